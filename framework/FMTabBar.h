#pragma once

#include <QPoint>
#include <QTabBar>

class FormManager;
class QDropEvent;

// The tab bar of a frame's tab area. A tab dragged beyond the start-drag
// distance leaves for a floating frame; form objects dropped on a tab go to
// that tab's form when it takes them.
class FMTabBar : public QTabBar
{
    Q_OBJECT

public:
    explicit FMTabBar(QWidget *parent);
    ~FMTabBar() override;

    bool canDropOnTab(QDropEvent *event);
    bool isDragging() const { return m_dragging; }

signals:
    // Positions are in tab-bar coordinates; the index is the dragged tab's.
    void tabDragged(const QPoint &pos, int index);
    void tabMoved(const QPoint &pos, int index);
    void tabDropped(const QPoint &pos, int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    FormManager *m_formManager = nullptr;
    QPoint m_dragStartPos;
    bool m_dragging = false;
    int m_dragIndex = -1;
};
