/*
 * Shows series tiles, starts drags from them and offers the form's context menus. A left press
 * records its position, and a move far enough from it starts a drag carrying the objects set
 * beforehand with setDragObjects(). While the drag runs, m_safeToDelete is false and
 * deleteLaterSafely() just notes the request, which startSeriesDrag() honours at its end.
 */
#include "SeriesListView.h"

#include "Form.h"
#include "MimeData.h"
#include "SeriesSortFilterProxyModel.h"
#include "StudyListResources.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>

namespace {

// One runner shared by all views, created empty on first use; empty means the normal
// QDrag::exec().
SeriesListView::DragRunner &dragRunner()
{
    static SeriesListView::DragRunner runner;
    return runner;
}

} // namespace

SeriesListView::SeriesListView(int frameIndex, QWidget *parent)
    : QListView(parent), m_frameIndex(frameIndex)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

SeriesListView::~SeriesListView() = default;

void SeriesListView::setDragRunner(DragRunner runner)
{
    dragRunner() = std::move(runner);
}

void SeriesListView::deleteLaterSafely()
{
    if (!m_safeToDelete) {
        // The running drag belongs to this view: it goes once the drag ends.
        m_deleteRequested = true;
        return;
    }
    deleteLater();
}

void SeriesListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressPosition = event->pos();
    QListView::mousePressEvent(event);
}

void SeriesListView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        // The tile under the press counts, not the one now under the cursor, which may have moved
        // on to a neighbour.
        QModelIndex index = indexAt(m_pressPosition);
        if (auto *proxy = qobject_cast<SeriesSortFilterProxyModel *>(model()))
            index = proxy->mapToSource(index);
        if (index.isValid()) {
            if ((event->pos() - m_pressPosition).manhattanLength() > QApplication::startDragDistance())
                startSeriesDrag(index);
            // A press on a tile never becomes a rubber band.
            return;
        }
    }
    QListView::mouseMoveEvent(event);
}

void SeriesListView::startSeriesDrag(const QModelIndex &sourceIndex)
{
    // Without objects set by the owner there is nothing to carry, and no drag starts.
    if (m_dragObjects.isEmpty())
        return;
    auto *data = new MimeData();
    data->setFormObjects(m_dragObjects);
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // The index is a source index, so this reads the series model directly; a null image falls
    // back to the icon.
    QImage image = sourceIndex.data(Qt::DecorationRole).value<QImage>();
    if (image.isNull()) {
        ensureStudyListResources();
        image = QImage(QStringLiteral(":/StudyListViewerModule/images/cdr-32"));
    }
    drag->setPixmap(QPixmap::fromImage(image));

    m_safeToDelete = false;
    if (const DragRunner &runner = dragRunner()) {
        runner(drag);
        // QDrag::exec() leaves disposal of the drag to Qt; a custom runner need not call it, so
        // the drag is released here.
        drag->deleteLater();
    } else {
        drag->exec(Qt::CopyAction);
    }
    m_safeToDelete = true;
    if (m_deleteRequested)
        deleteLater();
}

bool SeriesListView::fillContextMenu(QMenu *menu, const QPoint &position)
{
    if (!m_form)
        return false;
    // Over a tile an empty menu is not shown; elsewhere the result is true whatever the form
    // added.
    if (indexAt(position).isValid()) {
        m_form->addObjectActionsToMenu(menu);
        return !menu->isEmpty();
    }
    m_form->addExclusiveActionsToMenu(menu);
    return true;
}

void SeriesListView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_form)
        return;
    // The view can be destroyed while the menu is open and takes this child with it; the guarded
    // pointer is then null and the delete harmless.
    QPointer<QMenu> menu = new QMenu(this);
    if (fillContextMenu(menu, event->pos()))
        menu->exec(event->globalPos());
    delete menu.data();
}
