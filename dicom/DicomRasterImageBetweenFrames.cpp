// The image of a frame sequence at any slice position along its axis: the
// frame at that position, or a blend of the two frames around it.
#include "DicomRasterImage.h"

#include "ImageFrameInfo.h"
#include "RasterPixelTraits.h"
#include "Series.h"

#include <cmath>

namespace {

template <typename Traits>
void blendFrames(const uchar *a, const uchar *b, uchar *out, qint64 count, float t)
{
    using T = typename Traits::Type;
    const T *pa = reinterpret_cast<const T *>(a);
    const T *pb = reinterpret_cast<const T *>(b);
    T *po = reinterpret_cast<T *>(out);
    // 0 < t < 1: the step lies between 0 and B - A, so the sum stays between
    // A and B, inside the element's range.
    for (qint64 i = 0; i < count; ++i)
        po[i] = T(int(pa[i]) + int(std::trunc(float(int(pb[i]) - int(pa[i])) * t)));
}

} // namespace

RasterImage DicomRasterImage::betweenFrames(Series *series, int frame, int kind, double position, int group)
{
    if (!series || !series->hasFrameSequence(kind) || !std::isfinite(position))
        return RasterImage();
    const double first = series->sequenceFirstPosition(kind);
    const double last = series->sequenceLastPosition(kind);
    const double span = std::fabs(last - first);
    const int n = series->frameCount(kind, group);
    if (n <= 0)
        return RasterImage();
    const double half = span * 0.5 / n;
    const double tolerance = half > 1e-6 ? half : 1e-6;
    const double margin = (span == 0.0 ? 1.0 : span) * tolerance;

    if (n == 1)
        return series->frameImage(kind, 0, group, frame);

    const double direction = last > first ? 1.0 : last < first ? -1.0 : 0.0;
    auto isBefore = [direction](double a, double b) { return (a - b) * direction < 0.0; };
    auto isAfter = [direction](double a, double b) { return (a - b) * direction > 0.0; };

    if (isBefore(position, first)) {
        if (!isBefore(position, first - direction * margin))
            return series->frameImage(kind, 0, group, frame);
        return RasterImage();
    }
    if (isAfter(position, last)) {
        if (!isAfter(position, last + direction * margin))
            return series->frameImage(kind, n - 1, group, frame);
        return RasterImage();
    }

    auto location = [&](int i) { return series->frameInfo(kind, i, group, frame).attributes.sliceLocation(); };
    // Ends whatever the locations: each pass narrows lo..hi. With unsorted
    // locations it finds some pair of neighbours, or none.
    int lo = 0, hi = n, found = -1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (isAfter(location(mid), position) || mid >= n - 1) {
            hi = mid;
        } else {
            lo = mid + 1;
            if (!isBefore(location(mid + 1), position)) {
                found = mid;
                break;
            }
        }
    }
    if (found < 0)
        return RasterImage();

    const RasterImage a = series->frameImage(kind, found, group, frame);
    const RasterImage b = series->frameImage(kind, found + 1, group, frame);
    if (!a.isValid() || !b.isValid())
        return RasterImage();
    const double l0 = location(found), l1 = location(found + 1);
    // Two frames at one position: the first of them.
    const double step = l1 - l0;
    float t = step != 0.0 ? float((position - l0) / step) : 0.0f;
    if (!std::isfinite(t))
        t = 0.0f;
    if (t < 1e-6f)
        return a;
    if (t > 0.999999f)
        return b;

    const ImageFrameInfo info = series->frameInfo(kind, found, group, frame);
    if (info.samplesPerPixel != 1)
        return RasterImage();
    RasterImage blended;
    initFromFrameInfo(blended, info);
    if (blended.format() != RasterImage::NoFormat) {
        // Frames of another layout than the description would be read past
        // their ends: no image then.
        if (a.format() != blended.format() || b.format() != blended.format() || a.size() != blended.size()
            || b.size() != blended.size() || !blended.isValid())
            return RasterImage();
        const qint64 count = qint64(blended.width()) * blended.height();
        dispatchFormat(blended.format(), [&](auto traits) {
            blendFrames<decltype(traits)>(a.constBits(), b.constBits(), blended.bits(), count, t);
        });
    }
    return blended;
}
