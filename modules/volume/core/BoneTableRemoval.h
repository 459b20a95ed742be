#pragma once

#include <QtGlobal>

class QWidget;
class RenderConfig;
class Series;
class VolumeRenderView;
class WindowLevel;

// The options of "Remove bones", which a form keeps for as long as it lives:
// the lowest bone density in HU, how far the bone mask grows and how far
// visible soft tissue around it is spared, in voxels.
struct BoneRemovalOptions
{
    int threshold = 700;
    int growBones = 3;
    int growTissues = 0;
};

// Runs the options dialog over the form; on OK the options take the fields
// (an empty field reads 0), else they stay as they were. True on OK.
bool askBoneRemovalOptions(QWidget *parent, BoneRemovalOptions *options);

// Cuts every voxel of layer 0 at or above the threshold, grown and spared as
// the options say, through the view's layer cut, which keeps the undo
// record. Runs on the GUI thread and blocks it. True when a cut was made.
bool removeBones(VolumeRenderView *view, const BoneRemovalOptions &options);

// Where the table search starts and stops, and the spacing in millimetres
// that scales the thinness ratio and the growth of the cut.
struct TableRemovalPlan
{
    int threshold = -300;
    int lowestThreshold = -600;
    double spacing = 0.625;
};

// CT steps from -300 down to -600 HU; another modality makes one attempt at
// the lower edge of layer 0's window. A spacing that is not a positive
// finite number keeps the default.
TableRemovalPlan tableRemovalPlan(const Series *series, const WindowLevel &layerWindowLevel);

struct TableRemovalResult
{
    bool cut = false;
    int attempts = 0;
    int threshold = 0;          // of the last attempt
    qint64 examined = 0;        // voxels above it
    qint64 selected = 0;        // of them in large thin regions
};

// Looks for the large thin plates among the voxels of layer 0 above the
// threshold, lowering it by 100 HU while those plates are more than three
// quarters of them, and cuts the last selection grown by about 2 mm.
TableRemovalResult removeTable(VolumeRenderView *view, const TableRemovalPlan &plan);

// The single-step transfer function of a removal mask: opacity 0 at
// lowDensity, 1 from lowDensity + 1 on.
RenderConfig removalStepConfig(const QString &chartName, int lowDensity);
