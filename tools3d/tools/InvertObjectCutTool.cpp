#include "InvertObjectCutTool.h"

#include "HotkeySettings.h"
#include "ObjectCutMask.h"
#include "VolumeRenderView.h"
#include "voxelfilter.h"
#include "voxelmap.h"

#include <QMouseEvent>

#include <utility>

namespace {

// The margin keeps the object's soft edge, which lies below the visibility
// threshold, from being shaved off.
constexpr int kMarginVoxels = 2;

} // namespace

InvertObjectCutTool::InvertObjectCutTool(QObject *parent)
    : BaseControllerTool(parent)
{
}

InvertObjectCutTool::~InvertObjectCutTool() = default;

QString InvertObjectCutTool::id() const
{
    return QStringLiteral("AA66CC27-2D4D-40E6-93B7-B581F3ECFA82");
}

bool InvertObjectCutTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    auto *renderView = dynamic_cast<VolumeRenderView *>(view);
    if (!renderView || event->button() != Qt::LeftButton)
        return false;
    VoxelMap *map = objectCutMask(renderView, event->pos().x(), event->pos().y());
    if (!map)
        return false;
    // The dilation grows the main array: the object goes there for it and
    // comes back grown, the visible voxels becoming scratch.
    std::swap(map->bits, map->work3);
    const bool grown = dilateVoxelMap(map, kMarginVoxels);
    std::swap(map->bits, map->work3);
    if (grown) {
        invertVoxelMapBits(map, map->bits, map->work3);
        renderView->cutVolumeByMask(map->bits, 0);
    }
    freeVoxelMap(map);
    return false;
}

QString InvertObjectCutTool::name() const
{
    return tr("Cut all except object");
}

QIcon InvertObjectCutTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/invert-cut-32"));
}

QKeySequence InvertObjectCutTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("cut_all_exept_object_tool"));
}
