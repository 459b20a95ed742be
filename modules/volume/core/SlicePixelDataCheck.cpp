#include "SlicePixelDataCheck.h"

#include "DicomFrameCapacity.h"
#include "DicomObject.h"
#include "Series.h"
#include "SliceList.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// Rows x columns x samples x bits allocated of every frame, in bytes rounded
// up. A frame of four 16-bit counts fits 64 bits, but not times a Number of
// Frames of up to 2^31: a crafted header would wrap to a few bytes and pass.
// Past 64 bits the figure stays at the largest, which no file holds.
quint64 declaredBytes(const ImagePixelInfo &info)
{
    const quint64 frames = quint64(std::max<qint32>(info.numberOfFrames, 1));
    const quint64 frameBits = quint64(info.rows) * info.columns * info.samplesPerPixel * info.bitsAllocated;
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    if (frameBits > (largest - 7) / frames)
        return largest;
    return (frameBits * frames + 7) / 8;
}

} // namespace

ShortPixelData findShortPixelData(const SliceList &slices)
{
    ShortPixelData result;
    Series *series = slices.series();
    if (!series)
        return result;
    QSet<DicomObject *> judged;
    for (int k = 0; k < slices.sliceCount(); ++k) {
        DicomObject *object = series->object(slices.frameRef(k).objectUid());
        if (!object || judged.contains(object))
            continue;
        judged.insert(object);
        quint64 declared = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(object->mutex());
            const ImagePixelInfo &info = object->imagePixelInfo();
            // A native YBR_FULL_422 frame holds two bytes of its three
            // samples a pixel: colour is left to the volume, which takes
            // none, rather than called short.
            if (info.samplesPerPixel != 1)
                continue;
            declared = declaredBytes(info);
        }
        const DicomFrameCapacity::NativePixelData pixels = DicomFrameCapacity::nativePixelData(object->filePath());
        // A file that ends inside its value is cut short, whatever the
        // header asks of it.
        const bool cut = pixels.held < pixels.declared;
        if (pixels.held >= 0 && (cut || quint64(pixels.held) < declared)) {
            result.slice = k;
            result.held = pixels.held;
            result.declared = cut ? quint64(pixels.declared) : declared;
            result.cut = cut;
            return result;
        }
    }
    return result;
}
