/*
 * Cuts bones or the patient table out of a rendered volume by means of voxel masks. Both
 * operations turn a density threshold into a one-step opacity function, let the model mark the
 * voxels it makes visible, reshape that mask and hand its bits to the view's cut. For bones the
 * mask is grown and then relieved of visible tissue nearby; for the table it is reduced to large
 * thin regions, with lower thresholds tried while too much is selected. The masks are freed by
 * hand, so each early return has to release the one it holds.
 */
#include "BoneTableRemoval.h"

#include "BonesRemovalOptionsDialog.h"
#include "DialogRunner.h"
#include "Halvex.h"
#include "RenderConfig.h"
#include "Series.h"
#include "ThinVoxelRegions.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"
#include "voxelfilter.h"
#include "voxelmap.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The masks keep only what their operations use: bones the main array and
// the dilation's, the table every work array of the region selection.
constexpr int BoneMaskFlags = 0x36;
constexpr int TableMaskFlags = 0;

QString formText(const char *source)
{
    // The context is named outright because free functions have no tr() of their own; the texts
    // are looked up among those of that context.
    return QCoreApplication::translate("VolumeViewerForm", source);
}

int clampedField(int value, int minimum, int maximum)
{
    return std::min(std::max(value, minimum), maximum);
}

// Converts toward zero, so -160.7 gives -160. NaN and infinity give the fallback, because casting
// them to int is undefined.
int truncatedToInt(double value, int fallback)
{
    if (!std::isfinite(value))
        return fallback;
    // Half the int range leaves room for the later steps of 1 and 100 below the threshold without
    // overflow.
    const double limit = double(std::numeric_limits<int>::max()) / 2;
    return int(std::trunc(std::min(std::max(value, -limit), limit)));
}

} // namespace

RenderConfig removalStepConfig(const QString &chartName, int lowDensity)
{
    RenderConfig config;
    config.setMarked(false);
    config.setType(0);
    RenderConfigChart chart;
    chart.name = chartName;
    for (int step = 0; step < 2; ++step) {
        ChartPoint point;
        // The two points lie one density unit apart: for lowDensity 699, opacity is 0 at 699 and 1
        // at 700.
        point.density = FixedDecimal(double(lowDensity) + step, 3);
        point.opacity = FixedDecimal(double(step), 3);
        chart.points << point;
    }
    config.addChart(chart);
    return config;
}

bool askBoneRemovalOptions(QWidget *parent, BoneRemovalOptions *options)
{
    BonesRemovalOptionsDialog dialog(options->threshold, options->growBones, options->growTissues, parent);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return false;
    // The validators let a too long number stand while it is typed, and OK
    // takes the field as it is: the values are held to the dialog's ranges.
    options->threshold = clampedField(dialog.minDensity(), -1000, 100000);
    options->growBones = clampedField(dialog.growBones(), 0, 100);
    options->growTissues = clampedField(dialog.growTissues(), 0, 100);
    return true;
}

bool removeBones(VolumeRenderView *view, const BoneRemovalOptions &options)
{
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    if (!model || !model->volume())
        return false;
    // One below the threshold, so that a voxel exactly at it is already fully opaque and enters
    // the mask.
    const RenderConfig config = removalStepConfig(formText("Bones"), options.threshold - 1);
    VoxelMap *bones = model->createVisibleVoxelMap(config, WindowLevel(0, 0, 0), BoneMaskFlags);
    if (!bones)
        return false;
    // A grow or a spare that fails would cut other voxels than asked for:
    // nothing is cut then.
    bool ok = options.growBones == 0 || dilateVoxelMap(bones, options.growBones);
    if (ok && options.growTissues != 0) {
        HXVolume *volume = model->volume();
        const int nx = hxGetVolumeSize(volume, HXXAxis);
        const int ny = hxGetVolumeSize(volume, HXYAxis);
        const int nz = hxGetVolumeSize(volume, HXZAxis);
        // Rows are padded to whole 32-bit words: 500 voxels take 512 and 512 stay 512. The
        // subtractions below work on raw bits, so the rows of both masks must match.
        const int rowWidth = ((nx - 1) / 32 + 1) * 32;
        VoxelMap *tissue = createVoxelMap(0, rowWidth - 1, 0, ny - 1, 0, nz - 1, BoneMaskFlags);
        if (tissue) {
            ok = view->readVisibleVoxels(tissue->bits, rowWidth, 0.01f, 0);
            if (ok) {
                // Bones are visible too and must leave the tissue mask before it grows. Otherwise
                // the grown tissue would cover them and the subtraction below would leave nothing
                // to cut.
                subtractVoxelMapBits(tissue, tissue->bits, bones->bits);
                ok = dilateVoxelMap(tissue, options.growTissues);
            }
            // Where grown tissue and grown bone overlap, the tissue wins and is spared.
            if (ok)
                subtractVoxelMapBits(bones, bones->bits, tissue->bits);
            freeVoxelMap(tissue);
        }
    }
    const bool cut = ok && view->cutVolumeByMask(bones->bits, 0);
    freeVoxelMap(bones);
    return cut;
}

TableRemovalPlan tableRemovalPlan(const Series *series, const WindowLevel &layerWindowLevel)
{
    TableRemovalPlan plan;
    if (!series)
        return plan;
    const double spacing = double(series->imageInfo().pixelSpacing);
    if (std::isfinite(spacing) && spacing > 0.0)
        plan.spacing = spacing;
    if (series->modality() != QLatin1String("CT")) {
        const double edge = layerWindowLevel.center() - layerWindowLevel.width() * 0.5;
        // Equal thresholds leave the search no room to step down. A window centered at 300 with
        // width 800 gives -100 for both; an edge that is not finite keeps the starting threshold
        // for both.
        plan.threshold = plan.lowestThreshold = truncatedToInt(edge, plan.threshold);
    }
    return plan;
}

TableRemovalResult removeTable(VolumeRenderView *view, const TableRemovalPlan &plan)
{
    TableRemovalResult result;
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    // The spacing is a divisor below, so it is checked here too, whoever filled in the plan. NaN
    // fails the comparison and is refused.
    if (!model || !model->volume() || !(plan.spacing > 0.0) || !std::isfinite(plan.spacing))
        return result;
    int threshold = plan.threshold;
    int highMargin = 0;
    VoxelMap *map = nullptr;
    // A break leaves the loop with the chosen mask in map, while a failed step returns without a
    // cut. The result's fields are overwritten on each attempt and so describe the last one.
    for (;;) {
        const RenderConfig config = removalStepConfig(formText("Table"), threshold);
        map = model->createVisibleVoxelMap(config, WindowLevel(0, 0, 0), TableMaskFlags);
        if (!map)
            return result;
        ++result.attempts;
        result.threshold = threshold;
        result.examined = countVoxelMapBits(map);
        // One empty voxel on every side, and rows of whole words again.
        const int width = map->sizeX;
        // For width 512 this gives 31: one voxel before, 512 and 31 after make 544, or 17 words.
        highMargin = ((width + 1) / 32 + 1) * 32 - width - 1;
        VoxelMap *expanded = expandVoxelMap(map, 1, highMargin, 1, 1, 1, 1, 0);
        if (!expanded || !selectThinVoxelRegions(expanded, 3.0 / plan.spacing)) {
            // Only one mask is freed: the code treats the old one as gone once the expansion has
            // succeeded, and as still its own when it has failed.
            freeVoxelMap(expanded ? expanded : map);
            return result;
        }
        map = expanded;
        result.selected = countVoxelMapBits(map);
        // With 100 voxels examined, 75 selected ends the search and 76 tries a lower threshold. An
        // empty mask also ends it.
        if (double(result.selected) <= 0.75 * double(result.examined))
            break;
        // The default plan tries -300, -400, -500 and -600 at most. The last selection is kept
        // even if it is still above three quarters.
        if (threshold - 100 < plan.lowestThreshold)
            break;
        threshold -= 100;
        freeVoxelMap(map);
    }
    // Takes off exactly the margins added above, so the bits line up with the volume again before
    // the cut.
    VoxelMap *shrunk = shrinkVoxelMap(map, 1, highMargin, 1, 1, 1, 1);
    if (!shrunk) {
        freeVoxelMap(map);
        return result;
    }
    map = shrunk;
    // Two millimetres in voxels, rounded to the nearest whole: 2.0 / 0.625 is 3.2 and gives 3. A
    // spacing of 5 gives 0, and the growth is skipped.
    const double grow = std::floor(2.0 / plan.spacing + 0.5);
    // A growth beyond any map's size cannot be made; nothing is cut then.
    bool ok = grow < double(std::numeric_limits<int32_t>::max() / 4);
    if (ok && grow != 0.0)
        ok = dilateVoxelMap(map, int32_t(grow));
    result.cut = ok && view->cutVolumeByMask(map->bits, 0);
    freeVoxelMap(map);
    return result;
}
