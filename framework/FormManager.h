#pragma once

#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTabWidget>

class FMTabBar;
class Form;

// The tabs of one frame, each holding a form. While it has no tabs it is the
// drop target that opens a form for dragged form objects; its tab strip
// lights up and takes a floating form back when one is released over it.
class FormManager : public QTabWidget
{
    Q_OBJECT

public:
    FormManager(int frameIndex, QWidget *parent);
    ~FormManager() override;

    int frameIndex() const { return m_frameIndex; }
    FMTabBar *fmTabBar() const;
    bool isDropHighlighted() const { return m_dropHighlighted; }
    void clearDropHighlight();

    // Appends the form as the current tab; the new tab's index, -1 for a null form.
    int addForm(Form *form);
    // Puts the form back at the tab index as the current tab (content is not created).
    void insertForm(Form *form, int index);
    // Takes the tab's widget out without deleting or reparenting it.
    QWidget *takeTab(int index);
    bool canCloseTab(int index);
    // The tab's widget as a form, null when it is not one.
    Form *formAt(int index) const;

    // Sends the tab's form to a new floating frame at the point (in this widget's coordinates).
    void undockTab(const QPoint &pos, int index);
    // The active floating frame's form becomes a tab before the tab under the point.
    void dockFormFromActiveFloatingFrame(const QPoint &globalPos);

    // Change the form's tab when the form is a tab of this manager.
    void setTabIcon(Form *form, const QIcon &icon);
    void setTabText(Form *form, const QString &text);
    void setTabToolTip(Form *form, const QString &text);

public slots:
    void onCloseCurrentTab();
    void onCloseTab(int index);
    void onCloseForm(Form *form);
    void onTabDragged(const QPoint &pos, int index);
    void onTabMoved(const QPoint &pos, int index);
    void onTabDropped(const QPoint &pos, int index);
    void onActiveFloatingFrameMoved(const QPoint &pos);
    void onActiveFloatingFrameReleased(const QPoint &pos);

protected:
    bool event(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // What the tab widget's layout of its strip, corners and page reads, and
    // where that layout put them.
    struct Placement
    {
        QSize size;
        QSize stripHint, leftCornerHint, rightCornerHint;
        QRect strip, leftCorner, rightCorner, page;
        bool operator==(const Placement &other) const;
    };
    Placement placement() const;

    // The tab strip as the floating frames' drop target, in this widget's coordinates.
    QRect tabStripRect() const;
    void placeForm(Form *form);

    int m_frameIndex = 0;
    bool m_dropHighlighted = false;
    // The running tab drag took its form out into a floating frame: only
    // then do its moves and its release steer the active floating frame.
    bool m_tabDragUndocked = false;
    // As the last layout request found it, once laid out.
    Placement m_laidOut;
};
