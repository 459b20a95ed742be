/*
 * Turns mouse moves into tab drags and takes form objects dropped on tabs. A left press notes
 * where it began, the first move beyond the start distance emits tabDragged, later moves tabMoved,
 * and the release tabDropped. Drops need a FormManager as parent and are refused without one.
 */
#include "FMTabBar.h"

#include "Form.h"
#include "FormManager.h"
#include "MimeData.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>

FMTabBar::FMTabBar(QWidget *parent)
    : QTabBar(parent), m_formManager(qobject_cast<FormManager *>(parent))
{
    setAcceptDrops(true);
}

FMTabBar::~FMTabBar() = default;

void FMTabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragStartPos = event->pos();
    QTabBar::mousePressEvent(event);
}

void FMTabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        emit tabMoved(event->pos(), m_dragIndex);
    } else if (event->buttons() & Qt::LeftButton) {
        m_dragIndex = tabAt(m_dragStartPos);
        // With a start distance of 10, an offset of (6, 4) counts 10 and starts nothing, while (6,
        // 5) counts 11 and does.
        if (m_dragIndex >= 0
            && (event->pos() - m_dragStartPos).manhattanLength() > QApplication::startDragDistance()) {
            emit tabDragged(event->pos(), m_dragIndex);
            m_dragging = true;
        }
    }
    QTabBar::mouseMoveEvent(event);
}

void FMTabBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // Cleared before the signal, so its receivers already see isDragging() false.
        m_dragging = false;
        emit tabDropped(event->pos(), m_dragIndex);
        return;
    }
    QTabBar::mouseReleaseEvent(event);
}

void FMTabBar::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(MimeData::formatName()))
        event->acceptProposedAction();
}

void FMTabBar::dragMoveEvent(QDragMoveEvent *event)
{
    const int index = tabAt(event->pos());
    // Hovering brings the tab forward even if its form then refuses the objects.
    if (index >= 0)
        setCurrentIndex(index);
    if (canDropOnTab(event))
        event->accept();
    else
        event->ignore();
}

bool FMTabBar::canDropOnTab(QDropEvent *event)
{
    const int index = tabAt(event->pos());
    // dragEnterEvent let the drag in by its format name alone; the objects come only with a
    // MimeData object of this process, so other data is refused here.
    const auto *data = qobject_cast<const MimeData *>(event->mimeData());
    if (index < 0 || !m_formManager || !data)
        return false;
    const SharedFormObjectsList objects = data->formObjects();
    Form *form = m_formManager->formAt(index);
    if (objects.isEmpty() || !form)
        return false;
    return form->canAddFormObjects(objects);
}

void FMTabBar::dropEvent(QDropEvent *event)
{
    const int index = tabAt(event->pos());
    const auto *data = qobject_cast<const MimeData *>(event->mimeData());
    if (index < 0 || !m_formManager || !data)
        return;
    const SharedFormObjectsList objects = data->formObjects();
    for (const auto &object : objects) {
        // Set before the form is asked, so it sees the objects with the frame they would land in.
        if (object)
            object->setMonitorIndex(m_formManager->frameIndex());
    }
    Form *form = m_formManager->formAt(index);
    if (objects.isEmpty() || !form || !form->canAddFormObjects(objects))
        return;
    form->addFormObjects(objects);
    setCurrentIndex(index);
}
