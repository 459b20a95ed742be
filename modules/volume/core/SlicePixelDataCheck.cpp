#include "SlicePixelDataCheck.h"

#include "DicomFrameCapacity.h"
#include "DicomObject.h"
#include "Series.h"
#include "SliceList.h"

#include <QSet>

#include <algorithm>
#include <mutex>

namespace {

// Rows x columns x samples x bits allocated of every frame, in bytes rounded up.
quint64 declaredBytes(const ImagePixelInfo &info)
{
    const quint64 frames = quint64(std::max<qint32>(info.numberOfFrames, 1));
    const quint64 bits = quint64(info.rows) * info.columns * info.samplesPerPixel * info.bitsAllocated;
    return (bits * frames + 7) / 8;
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
        const qint64 held = DicomFrameCapacity::nativePixelDataLength(object->filePath());
        if (held < 0)
            continue;
        quint64 declared = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(object->mutex());
            declared = declaredBytes(object->imagePixelInfo());
        }
        if (quint64(held) < declared) {
            result.slice = k;
            result.held = held;
            result.declared = declared;
            return result;
        }
    }
    return result;
}
