#pragma once

#include <QColor>
#include <QFrame>
#include <QPointF>

class Form;
class MPRRenderView;
class MPRViewMimeData;
class QLabel;
class QMimeData;
class QScrollBar;
class QToolButton;
class TitleWidget;

// The cell of one MPR section: a title bar (colour mark, title, maximise and
// restore buttons) above the section view and its scroll bar. The scroll bar
// pages a planar section slice by slice and turns a curved one about its
// curve. The title bar selects the cell and drags it onto another cell of the
// same form, which exchanges the two.
class MPRView : public QFrame
{
    Q_OBJECT

public:
    MPRView(QWidget *parent, Form *form, bool curved = false);
    ~MPRView() override;

    MPRRenderView *renderView() const { return m_renderView; }
    Form *form() const { return m_form; }
    void setForm(Form *form) { m_form = form; }
    bool isCurved() const { return m_curved; }
    QString title() const;
    void setTitle(const QString &title);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isSelected() const;
    void setSelected(bool selected);
    void setMaximizeButtonVisible(bool visible);
    void setScrollBarVisible(bool visible);
    QScrollBar *scrollBar() const { return m_scrollBar; }
    QToolButton *maximizeButton() const { return m_maximizeButton; }
    QToolButton *restoreButton() const { return m_restoreButton; }
    TitleWidget *titleBar() const { return m_titleBar; }

    // The dragged cell named by drag data when this cell may take it; null otherwise.
    MPRView *acceptableSource(const QMimeData *data) const;

signals:
    void viewMaximized(MPRView *view);
    void viewUnmaximized(MPRView *view);
    void viewSelected(MPRView *view);

public slots:
    void onViewMaximized();
    void onViewUnmaximized();
    void onTitleClicked();
    void onRenderViewSelected();
    void onScrollbarValueChanged(int value);
    void onRenderViewMatrixChanged();
    void onCurveAngleChanged(double angle);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setScrollBarQuietly(int maximum, int value);

    Form *m_form = nullptr;
    bool m_curved = false;
    QColor m_color;
    TitleWidget *m_titleBar = nullptr;
    QToolButton *m_maximizeButton = nullptr;
    QToolButton *m_restoreButton = nullptr;
    MPRRenderView *m_renderView = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_colorMark = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    QPointF m_dragStart;
};
