#include "SlicePixelDataCheck.h"

#include "DicomFrameCapacity.h"
#include "DicomObject.h"
#include "EncapsulatedFragmentWalk.h"
#include "Series.h"
#include "SliceList.h"

#include <QSet>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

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

// Native data: a file that ends inside its value is cut short, whatever the
// header asks of it; else it must hold what the frames need.
bool judgeNative(const DicomFrameCapacity::NativePixelData &pixels, quint64 needed, SlicePixelDataFault *fault)
{
    const bool cut = pixels.held < pixels.declared;
    if (!cut && quint64(pixels.held) >= needed)
        return false;
    fault->kind = cut ? SlicePixelDataFault::Cut : SlicePixelDataFault::Short;
    fault->held = pixels.held;
    fault->declared = cut ? quint64(pixels.declared) : needed;
    return true;
}

// Encapsulated data: every item must end within the file, every frame
// needs a fragment of its own, and the frames may not have more fragments
// than the decoder takes, which it would refuse without a cause the loader
// could name.
bool judgeEncapsulated(const EncapsulatedFragmentWalk &walk, int frames, SlicePixelDataFault *fault)
{
    if (!walk.walked)
        return false;
    if (walk.fragments > walk.fragmentBound) {
        fault->kind = SlicePixelDataFault::TooManyFragments;
        fault->fragments = walk.fragments;
        fault->frames = frames;
        fault->fragmentsPerFrameBound = walk.fragmentBound / frames;
        return true;
    }
    if (walk.cutItem < 0 && walk.fragments >= frames)
        return false;
    fault->kind = walk.cutItem >= 0 ? SlicePixelDataFault::FragmentCut : SlicePixelDataFault::MissingFragments;
    fault->fileSize = walk.fileSize;
    fault->item = walk.cutItem;
    fault->itemEnd = walk.itemEnd;
    fault->fragments = walk.fragments;
    fault->frames = frames;
    return true;
}

} // namespace

SlicePixelDataFault findSlicePixelDataFault(const SliceList &slices)
{
    SlicePixelDataFault result;
    Series *series = slices.series();
    if (!series)
        return result;
    QSet<DicomObject *> judged;
    for (int k = 0; k < slices.sliceCount(); ++k) {
        DicomObject *object = series->object(slices.frameRef(k).objectUid());
        if (!object || judged.contains(object))
            continue;
        judged.insert(object);
        quint64 needed = 0;
        int frames = 1;
        {
            std::lock_guard<std::recursive_mutex> lock(object->mutex());
            const ImagePixelInfo &info = object->imagePixelInfo();
            // A slice of no pixels has nothing to give the volume.
            if (info.rows == 0 || info.columns == 0) {
                result.kind = info.rows == 0 ? SlicePixelDataFault::NoRows : SlicePixelDataFault::NoColumns;
                result.slice = k;
                return result;
            }
            // A native YBR_FULL_422 frame holds two bytes of its three
            // samples a pixel: colour is left to the volume, which takes
            // none, rather than called short.
            if (info.samplesPerPixel != 1)
                continue;
            needed = declaredBytes(info);
            frames = std::max<qint32>(info.numberOfFrames, 1);
        }
        const QString path = object->filePath();
        // Each way reads the header up to the Pixel Data: a syntax known
        // from the header read already picks the one that applies.
        const QString uid = object->transferSyntaxUid();
        const bool encapsulated = !uid.isEmpty() && DcmXfer(uid.toLatin1().constData()).isEncapsulated();
        const DicomFrameCapacity::NativePixelData pixels =
            encapsulated ? DicomFrameCapacity::NativePixelData() : DicomFrameCapacity::nativePixelData(path);
        const bool faulty = pixels.held >= 0 ? judgeNative(pixels, needed, &result)
                                             : judgeEncapsulated(walkEncapsulatedFragments(path, frames), frames,
                                                                 &result);
        if (faulty) {
            result.slice = k;
            return result;
        }
    }
    return result;
}
