/*
 * Presents studies in a tree view that also takes drops of form objects. A drag is admitted by its
 * format name alone; on the drop the objects are taken out, assigned to this view's frame and
 * given to the module directory, and the resulting form is added to that frame. The context menu
 * is filled by the owning form, which has to be set through setForm() first.
 */
#include "StudyListView.h"

#include "FrameManager.h"
#include "MimeData.h"
#include "ModuleDirectory.h"
#include "StudyListForm.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QPointer>
#include <QSize>

StudyListView::StudyListView(int frameIndex, QWidget *parent)
    : QTreeView(parent), m_frameIndex(frameIndex)
{
    setAcceptDrops(true);
}

StudyListView::~StudyListView() = default;

void StudyListView::applyColumnWidths()
{
    QAbstractItemModel *model = this->model();
    if (!model)
        return;
    const int columns = model->columnCount(QModelIndex());
    for (int column = 0; column < columns; ++column) {
        // A column whose header gives no valid size hint keeps its present width.
        const QSize size = model->headerData(column, Qt::Horizontal, Qt::SizeHintRole).toSize();
        if (size.isValid())
            setColumnWidth(column, size.width());
    }
}

void StudyListView::contextMenuEvent(QContextMenuEvent *event)
{
    // exec() runs its own event loop, in which this view and its child menu may be destroyed. The
    // guarded pointer then turns null, and the final delete does nothing.
    QPointer<QMenu> menu = new QMenu(this);
    if (auto *form = qobject_cast<StudyListForm *>(m_form))
        form->fillStudyContextMenu(menu);
    if (!menu->isEmpty())
        menu->exec(event->globalPos());
    delete menu.data();
}

void StudyListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(MimeData::formatName()))
        event->acceptProposedAction();
}

// The base class is left out on purpose of the accepted drag: its handler judges by the item under
// the cursor and could refuse it.
void StudyListView::dragMoveEvent(QDragMoveEvent *)
{
    // The decision of dragEnterEvent holds over the whole table.
}

void StudyListView::dropEvent(QDropEvent *event)
{
    // The cast needs the MimeData object itself, so a drag from another process is ignored even if
    // it offers the same format name.
    const auto *data = qobject_cast<const MimeData *>(event->mimeData());
    if (!data)
        return;
    const SharedFormObjectsList objects = data->formObjects();
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        // The frame index is set before the form is created, so the objects already carry it when
        // the directory receives them.
        if (object)
            object->setMonitorIndex(m_frameIndex);
    }
    if (objects.isEmpty())
        return;
    ModuleDirectory *registry = ModuleDirectory::instance();
    Form *form = registry ? registry->createFormForObjects(objects) : nullptr;
    if (!form)
        return;
    // Reached only once a form exists; a drop that no form can show is not accepted.
    event->acceptProposedAction();
    FrameManager::addForm(form, m_frameIndex);
}
