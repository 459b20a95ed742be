/*
 * Works out paging, wheel actions, display windows, mask positions and grid sizes from plain
 * arguments, with no state kept between calls. The paging functions share scrollStep, so the
 * scroll bar's range and its position count in the same unit. Bad or missing input mostly falls
 * back to a fixed value, such as 0, 1 or -1, instead of reporting an error.
 */
#include "SeriesViewRules.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace SeriesViewRules {

int scrollStep(bool scrollOneImage, int rows, int columns)
{
    return scrollOneImage ? 1 : rows * columns;
}

int lastPageIndex(int imageCount, int rows, int columns, bool scrollOneImage)
{
    const int step = scrollStep(scrollOneImage, rows, columns);
    if (imageCount < 1 || rows * columns <= 0 || step <= 0)
        return 0;
    // Ten images in a 2 by 2 grid give 9 / 4 = 2, so positions 0 to 2; stepping by one image gives
    // 9.
    return (imageCount - 1) / step;
}

int scrollTarget(int start, int delta, int imageCount, int imagesPerPage)
{
    int target = start + delta;
    if (target >= imageCount)
        target = 0;
    // With 10 images and 4 per page, start 0 and delta -4 give -4, which becomes 6. Start 2 and
    // delta -4 give -2, whose page still overlaps the images, so the negative start is returned
    // unchanged.
    if (target + imagesPerPage <= 0)
        target = std::max(0, imageCount - imagesPerPage);
    return target;
}

int scrollBarValue(int start, int imageCount, int rows, int columns, bool scrollOneImage)
{
    const int step = scrollStep(scrollOneImage, rows, columns);
    // When everything fits on one page the bar stays at 0, whatever the start.
    if (imageCount <= rows * columns || step <= 0)
        return 0;
    return start / step;
}

QMap<int, int> wheelOperations(int plainOperation, int altOperation)
{
    QMap<int, int> operations;
    if (plainOperation != NoWheelOperation)
        operations.insert(plainOperation, int(Qt::NoModifier));
    // The operation is the key, so a second insert replaces the modifiers of the first: 1 for both
    // settings leaves images on Alt only.
    if (altOperation != NoWheelOperation)
        operations.insert(altOperation, int(Qt::AltModifier));
    return operations;
}

int sliderPositions(int minimum, int maximum, int singleStep)
{
    if (singleStep <= 0)
        return 1;
    // A range of 0 to 9 has ten positions at step 1 and three at step 4, since 13 / 4 rounds down.
    return (maximum - minimum + singleStep) / singleStep;
}

int wheelOperation(int frameSliderPositions, int imageSliderPositions,
                   const QMap<int, int> &operations, Qt::KeyboardModifiers modifiers)
{
    // This test comes first, so with a single position on both sliders the wheel acts on images.
    if (frameSliderPositions <= 1)
        return WheelImages;
    if (imageSliderPositions <= 1)
        return WheelFrames;
    for (auto it = operations.constBegin(); it != operations.constEnd(); ++it) {
        // The whole modifier set must be equal: Ctrl with Alt matches neither the plain nor the
        // Alt entry.
        if (it.value() == int(modifiers))
            return it.key();
    }
    return NoWheelOperation;
}

double wheelZoom(double baseZoom, int angleDelta)
{
    return std::pow(1.05, double(angleDelta) / 120.0) * baseZoom;
}

void initialWindowLevels(const WindowLevel &seriesDefault, const QVariant &dsaCenterSetting,
                         const QVariant &dsaWidthSetting, WindowLevel out[3])
{
    const int center = int(seriesDefault.center());
    const int width = int(seriesDefault.width());
    out[NormalMode] = WindowLevel(float(center), float(width), 0.0f);
    out[AdcMode] = out[NormalMode];
    // Integer division truncates toward zero: 400 gives -133.
    const int dsaCenter = dsaCenterSetting.isValid() ? int(dsaCenterSetting.toDouble())
                                                     : width / -3;
    const int dsaWidth = dsaWidthSetting.isValid() ? int(dsaWidthSetting.toDouble()) : width;
    out[DsaMode] = WindowLevel(float(dsaCenter), float(dsaWidth), 0.0f);
}

WindowLevel effectiveWindowLevel(const WindowLevel &user, const WindowLevel &initial)
{
    return user.isValid() ? user : initial;
}

FrameLocation dsaMaskLocation(int image, int phase, int maskIndex, int objectFrameCount,
                              int groupCount)
{
    FrameLocation mask;
    // Frames take precedence over groups, so a multi-frame image in a series of several groups is
    // masked within its own group. Fields not set here stay 0.
    if (objectFrameCount > 1) {
        mask.image = image;
        mask.group = phase;
        mask.frame = maskIndex;
    } else if (groupCount > 1) {
        mask.image = image;
        mask.group = maskIndex;
    } else {
        mask.image = maskIndex;
        mask.group = phase;
    }
    return mask;
}

int adcPartnerGroup(int phase, int groupCount)
{
    // With two groups, phase 0 gives 1 and phase 1 gives 0.
    return groupCount == 2 ? 1 - phase : -1;
}

int imageGridCount(const QVariant &setting)
{
    // A missing or non-numeric setting reads as 0 and is raised to 1.
    return qBound(1, setting.toInt(), 10);
}

void seriesGridCounts(const QVariant &rowsSetting, const QVariant &columnsSetting, int &rows,
                      int &columns)
{
    rows = qBound(0, rowsSetting.toInt(), 10);
    columns = qBound(0, columnsSetting.toInt(), 10);
    // Rows 3 with columns 0 become 0 and 0, so callers never see a half-automatic grid. Missing
    // settings read as 0 and end here too.
    if (rows == 0 || columns == 0) {
        rows = 0;
        columns = 0;
    }
}

QString joinTitle(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            kept.append(part);
    }
    return kept.join(QStringLiteral(", "));
}

} // namespace SeriesViewRules
