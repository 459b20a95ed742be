/*
 * Decides whether two series form a contrast and native pair, and removes bone from a contrast
 * frame with the help of its native counterpart. removeDualScanBones() turns the density into a
 * stored value of the contrast frame, brings the native frame into that scale if the two differ,
 * and passes both on to removeBones().
 */
#include "DualScan.h"

#include "ImageFrameInfo.h"
#include "Rescale.h"
#include "Series.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool storedRange(int format, double *low, double *high)
{
    switch (format) {
    case RasterImage::Signed8: *low = -128.0; *high = 127.0; return true;
    case RasterImage::Unsigned8: *low = 0.0; *high = 255.0; return true;
    case RasterImage::Signed16: *low = -32768.0; *high = 32767.0; return true;
    case RasterImage::Unsigned16: *low = 0.0; *high = 65535.0; return true;
    default: return false;
    }
}

bool sameStoredScale(const RasterImage &a, const RasterImage &b)
{
    // Exact equality is enough: a tiny difference merely sends the native frame through the
    // conversion.
    const Rescale ra(a.rescaleSlope(), a.rescaleIntercept());
    const Rescale rb(b.rescaleSlope(), b.rescaleIntercept());
    return a.format() == b.format() && ra.slope() == rb.slope() && ra.intercept() == rb.intercept();
}

// The native frame's densities as stored values of the contrast frame,
// rounded up so that "above the threshold" keeps its meaning, and held
// inside the contrast frame's pixel range.
RasterImage inContrastScale(const RasterImage &contrast, const RasterImage &native)
{
    double low = 0.0, high = 0.0;
    // Without a known pixel range, a single native channel and equal sizes there is no mapping,
    // and the native frame is returned as it is.
    if (!storedRange(contrast.format(), &low, &high) || native.channelCount() != 1
        || native.size() != contrast.size())
        return native;
    const Rescale from(native.rescaleSlope(), native.rescaleIntercept());
    const Rescale to(contrast.rescaleSlope(), contrast.rescaleIntercept());
    RasterImage mapped(contrast.size(), contrast);
    for (int y = 0; y < native.height(); ++y) {
        for (int x = 0; x < native.width(); ++x) {
            // Example with intercept -1024 for both, native slope 1 and contrast slope 2: stored
            // 1325 is 301 HU and maps to 662.5, rounded up to 663. A 300 HU threshold is 662, so
            // the pixel stays above it; rounding down would lose it.
            const double stored = std::ceil(to.applyInverse(from.apply(native.value(x, y, 0))));
            // For Unsigned16 a result of 70000 is held at 65535 and -5 at 0.
            mapped.setValue(x, y, 0, float(std::max(low, std::min(high, stored))));
        }
    }
    return mapped;
}

} // namespace

bool isDualScanPair(Series *first, Series *second)
{
    if (!first || !second || !first->hasFrameSequence(1) || !second->hasFrameSequence(1))
        return false;
    const int groups = first->groupCount(1);
    const int frames = first->frameCount(1, 0);
    if (groups != second->groupCount(1) || frames != second->frameCount(1, 0))
        return false;
    // Refuses two contrast scans as well as two native ones.
    if (first->imageInfo().hasContrast == second->imageInfo().hasContrast)
        return false;
    for (int g = 0; g < groups; ++g) {
        for (int f = 0; f < frames; ++f) {
            // Locations are compared without tolerance, position by position: 10.0 against 10.1
            // already refuses the pair.
            const ImageFrameInfo a = first->frameInfo(1, f, g, 0);
            const ImageFrameInfo b = second->frameInfo(1, f, g, 0);
            // A missing location is NaN and so never equal.
            if (a.frameCount != b.frameCount || !(a.sliceLocation == b.sliceLocation))
                return false;
        }
    }
    return true;
}

int boneThreshold(const RasterImage &contrast, int density)
{
    const Rescale rescale(contrast.rescaleSlope(), contrast.rescaleIntercept());
    // With slope 2 and intercept -1023, 300 HU gives 661.5 and so 661.
    const double stored = std::trunc(rescale.applyInverse(density));
    // A tiny slope in a header must not make the conversion undefined.
    const double limit = double(std::numeric_limits<int>::max());
    // Only NaN differs from itself. It has to be caught here, because the limits below would not
    // reliably stop it and converting it to int is undefined.
    if (!(stored == stored))
        return 0;
    return int(std::max(-limit, std::min(limit, stored)));
}

RasterImage removeDualScanBones(const RasterImage &contrast, const RasterImage &native,
                                int density)
{
    RasterImage result = contrast;
    const int threshold = boneThreshold(contrast, density);
    const RasterImage other = sameStoredScale(contrast, native) ? native
                                                                : inContrastScale(contrast, native);
    result.removeBones(other, threshold, 0);
    return result;
}
