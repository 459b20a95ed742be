#pragma once

#include <QColor>
#include <QFrame>

class Form;
class MPRRenderView;
class QLabel;
class QScrollBar;
class QToolButton;

// The frame of one MPR section: a title bar with the view's colour mark and
// its maximise and restore buttons, the section view and a scroll bar.
class MPRView : public QFrame
{
    Q_OBJECT

public:
    MPRView(QWidget *parent, Form *form, bool curved = false);
    ~MPRView() override;

    MPRRenderView *renderView() const { return m_renderView; }
    Form *form() const { return m_form; }
    bool isCurved() const { return m_curved; }
    QString title() const;
    void setTitle(const QString &title);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setMaximizeButtonsVisible(bool visible);
    void setScrollBarVisible(bool visible);

signals:
    void viewSelected(MPRView *view);
    void viewMaximized(MPRView *view);
    void viewUnmaximized(MPRView *view);

private slots:
    void onViewSelected();

private:
    Form *m_form = nullptr;
    bool m_curved = false;
    bool m_selected = false;
    QColor m_color;
    MPRRenderView *m_renderView = nullptr;
    QLabel *m_colorMark = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_maximizeButton = nullptr;
    QToolButton *m_restoreButton = nullptr;
    QScrollBar *m_scrollBar = nullptr;
};
