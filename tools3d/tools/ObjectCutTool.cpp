/*
 * Cuts the object under a left click out of a volume view. The press handler has objectCutMask
 * find the object, hands the resulting bits to the view and frees the map.
 */
#include "ObjectCutTool.h"

#include "HotkeySettings.h"
#include "ObjectCutMask.h"
#include "VolumeRenderView.h"
#include "voxelmap.h"

#include <QMouseEvent>

ObjectCutTool::ObjectCutTool(QObject *parent)
    : BaseControllerTool(parent)
{
}

ObjectCutTool::~ObjectCutTool() = default;

QString ObjectCutTool::id() const
{
    return QStringLiteral("DDE92194-864C-45BC-BFCE-36B94B112232");
}

bool ObjectCutTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    auto *renderView = dynamic_cast<VolumeRenderView *>(view);
    if (!renderView || event->button() != Qt::LeftButton)
        return false;
    // A null map means that there is no object at this position, and the volume stays as it is.
    if (VoxelMap *map = objectCutMask(renderView, event->pos().x(), event->pos().y())) {
        // work3 holds the object alone; the map's main bits hold all visible voxels and would cut
        // those too.
        renderView->cutVolumeByMask(map->work3, 0);
        freeVoxelMap(map);
    }
    return false;
}

QString ObjectCutTool::name() const
{
    return tr("Cut object");
}

QIcon ObjectCutTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/object-cut-32"));
}

QKeySequence ObjectCutTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("cut_object_tool"));
}
