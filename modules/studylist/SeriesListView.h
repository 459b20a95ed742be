#pragma once

#include "BaseFormObject.h"

#include <QListView>
#include <QPoint>

#include <functional>

class Form;
class QDrag;
class QMenu;

// The grid of series tiles. A left-button drag from a tile carries the form
// objects of the selected series (set by the owner) to a frame, a tab or the
// study table; a short move neither drags nor starts a rubber band. The view
// may be asked to go while its own drag runs: it then goes when the drag ends.
class SeriesListView : public QListView
{
    Q_OBJECT

public:
    // Runs a drag to its end; the default runs it with the copy action.
    using DragRunner = std::function<Qt::DropAction(QDrag *drag)>;

    SeriesListView(int frameIndex, QWidget *parent = nullptr);
    ~SeriesListView() override;

    void setForm(Form *form) { m_form = form; }
    Form *form() const { return m_form; }
    void setFrameIndex(int index) { m_frameIndex = index; }
    int frameIndex() const { return m_frameIndex; }

    void setDragObjects(const SharedFormObjectsList &objects) { m_dragObjects = objects; }
    SharedFormObjectsList dragObjects() const { return m_dragObjects; }
    void deleteLaterSafely();
    bool isDragRunning() const { return !m_safeToDelete; }

    // Starts the drag of the drag objects from the tile of the source index.
    void startSeriesDrag(const QModelIndex &sourceIndex);
    // Fills the context menu for a position in the view; false when it is not to be shown.
    bool fillContextMenu(QMenu *menu, const QPoint &position);

    // Replaces how drags are run, for every series view (null restores the default).
    static void setDragRunner(DragRunner runner);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int m_frameIndex = 0;
    Form *m_form = nullptr;
    QPoint m_pressPosition;
    SharedFormObjectsList m_dragObjects;
    bool m_safeToDelete = true;
    bool m_deleteRequested = false;
};
