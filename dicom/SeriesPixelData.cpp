// The operations of a series that reach pixel data, and the description of
// one frame for display.
#include "DicomFrameDecoder.h"
#include "DicomObjectLoad.h"
#include "Series.h"

#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "Logger.h"
#include "MethodController.h"
#include "OverlayPlane.h"
#include "PixelDataCacheEntry.h"
#include "PixelDataHandle.h"
#include "RasterImage.h"
#include "RasterImageRendering.h"
#include "RenderConfig.h"
#include "RenderConfigPresets.h"
#include "SeriesObjectFacts.h"
#include "WindowLevel.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// Null until a function is installed. The release store in the setter pairs with the acquire load
// in the reader, so a thread that sees the pointer also sees what was written before it was set.
std::atomic<Series::HistogramProvider> s_histogramProvider{nullptr};
std::atomic<Series::BuiltDataReleaser> s_builtDataReleaser{nullptr};

ImageFrameInfo noFrameInfo()
{
    return ImageFrameInfo(DicomFrameAttributes(), ImagePixelInfo(), -1);
}

} // namespace

void Series::setHistogramProvider(HistogramProvider provider)
{
    s_histogramProvider.store(provider, std::memory_order_release);
}

void Series::setBuiltDataReleaser(BuiltDataReleaser releaser)
{
    s_builtDataReleaser.store(releaser, std::memory_order_release);
}

Series::BuiltDataReleaser Series::builtDataReleaser()
{
    return s_builtDataReleaser.load(std::memory_order_acquire);
}

// The entry is taken under the series' lock, the record asked without it:
// an unread header is read there. Records live as long as their series.
ImageFrameInfo Series::frameInfo(int kind, int index, int group, int frame) const
{
    // An entry with a frame number of 0 or more stands for that one frame of its object, so the
    // caller's frame must then be 0. A negative number stands for the whole object, and the
    // caller's frame chooses within it.
    const DicomFrameEntry entry = frameEntry(kind, index, group);
    if (entry.objectUid.isEmpty() || !entry.object)
        return noFrameInfo();
    if (entry.frame >= 0 && frame != 0)
        return noFrameInfo();
    const int frameNumber = entry.frame >= 0 ? entry.frame : frame;
    int instanceNumber = -1;
    if (entry.frame >= 0) {
        // Frames count from 0 and instance numbers from 1, so frame 4 of a split object is shown
        // as number 5.
        instanceNumber = entry.frame + 1;
    } else {
        const QString text = entry.object->imageNumber();
        // An empty text leaves the number at -1, while a text that is not a number gives 0.
        if (!text.isEmpty())
            instanceNumber = text.toInt();
    }
    const DicomFrameAttributes attributes = entry.object->frameAttributes(frameNumber);
    ImageFrameInfo info(attributes, SeriesObjectFacts::pixelInfo(entry.object), instanceNumber);
    // The pixel description carries the frame count of the whole object, but this entry shows a
    // single frame of it.
    if (entry.frame >= 0)
        info.frameCount = 1;
    return info;
}

// The decode, which may read the whole file, runs without the series' lock
// (the GUI thread takes it to draw); the cache keeps two threads from
// decoding one frame.
PixelDataHandle Series::lockFramePixelData(int kind, int index, int group, int frame) const
{
    // Resolves the entry by the same rules as frameInfo(), so equal arguments describe and decode
    // the same frame. An address that leads nowhere gives an empty handle.
    const DicomFrameEntry entry = frameEntry(kind, index, group);
    if (entry.objectUid.isEmpty() || !entry.object)
        return PixelDataHandle();
    if (entry.frame >= 0 && frame != 0)
        return PixelDataHandle();
    return entry.object->lockFramePixelData(entry.frame >= 0 ? entry.frame : frame);
}

QList<PixelDataHandle> Series::lockFramesPixelData(int kind, int index, int group,
                                                   int frame) const
{
    QList<PixelDataHandle> handles;
    // The list has one handle even when the frame could not be locked, so callers must check the
    // handle and not the length of the list.
    handles.append(lockFramePixelData(kind, index, group, frame));
    return handles;
}

void Series::valueRange(int &minimum, int &maximum) const
{
    Guard g(m_mutex);
    // The first image object answers for the whole series. When there is none, or it cannot tell,
    // the modality decides, and both outputs are overwritten with a fixed range.
    if (!m_imageObjects.isEmpty() && m_imageObjects.first()->storedValueRange(minimum, maximum))
        return;
    if (m_modality == QLatin1String("CT")) {
        minimum = -1024;
        maximum = 3071;
    } else if (m_modality == QLatin1String("SC")) {
        minimum = -1024;
        maximum = 4095;
    } else if (m_modality == QLatin1String("MR")) {
        minimum = 0;
        maximum = 4095;
    } else {
        minimum = 0;
        maximum = 32767;
    }
}

namespace {

// Counts every stored value of a frame, values outside low..high piling up in
// the first and last counter.
template <typename Sample>
void countValues(const void *data, qint64 count, int *counts, int low, int high)
{
    const Sample *values = static_cast<const Sample *>(data);
    for (qint64 i = 0; i < count; ++i) {
        // Clamping comes before the subtraction, so the index stays within the counters. For
        // -1024..3071 a value of -2000 lands in counter 0 and 5000 in counter 4095. The difference
        // is taken in 64 bits because a wide range can exceed an int.
        const int v = std::min(std::max(int(values[i]), low), high);
        ++counts[qint64(v) - low];
    }
}

// Built once: thumbnails are rendered on the thumbnail thread while views use
// their own configurations; this one is only read.
const RenderConfig &thumbnailConfig()
{
    // Initialization of a local static is guarded by the language, so two threads arriving
    // together still build one configuration.
    static const RenderConfig config = createGreyLevelConfig(false);
    return config;
}

} // namespace

bool Series::frameHistogram(int *counts, int low, int high, bool fromObject,
                            const QString &objectUid)
{
    // Without fromObject the installed provider does the counting and objectUid plays no part;
    // with no provider the answer is false. Otherwise frame 0 of the named object is counted here.
    if (!fromObject) {
        const HistogramProvider provider = s_histogramProvider.load(std::memory_order_acquire);
        return provider ? provider(this, counts, low, high) : false;
    }
    // The caller holds high - low + 1 counters; a reversed range holds none,
    // and clearing "0..high - low" would write in front of them.
    if (!counts || high < low)
        return false;
    DicomObject *found = object(objectUid);
    if (!found)
        return false;
    // The handle must outlive the counting below, because data points into the entry it holds.
    PixelDataHandle handle = found->lockFramePixelData(0);
    const void *data = handle.constData();
    if (!data)
        return false;
    // Cleared before the format checks: a false returned from here on leaves zeroed counters,
    // while the earlier returns leave the caller's array as it was.
    std::fill(counts, counts + (qint64(high) - low + 1), 0);

    const ImagePixelInfo info = SeriesObjectFacts::pixelInfo(found);
    // One counter array suits one value per pixel, and countValues() reads samples of one or two
    // bytes.
    if (info.samplesPerPixel != 1 || (info.bitsAllocated != 8 && info.bitsAllocated != 16))
        return false;
    // The product is taken in 64 bits and compared with the bytes really held, since the loop
    // trusts count. A frame of 512 by 512 at 16 bits needs 524288 bytes; a shorter entry is
    // refused.
    const qint64 count = qint64(info.columns) * info.rows;
    if (count * (info.bitsAllocated / 8) > qint64(handle.entry()->size()))
        return false;
    // The same bits count differently by sign: 0xFFFF is -1 when signed and 65535 when unsigned.
    const bool isSigned = info.pixelRepresentation != 0;
    if (info.bitsAllocated == 8) {
        if (isSigned)
            countValues<qint8>(data, count, counts, low, high);
        else
            countValues<quint8>(data, count, counts, low, high);
    } else {
        if (isSigned)
            countValues<qint16>(data, count, counts, low, high);
        else
            countValues<quint16>(data, count, counts, low, high);
    }
    return true;
}

bool Series::frameHistogram(int *counts, int low, int high, int objectType,
                            const QString &objectUid)
{
    // Any objectType other than 0 selects counting from the object.
    return frameHistogram(counts, low, high, objectType != 0, objectUid);
}

RasterImage Series::frameImage(int kind, int index, int group, int frame) const
{
    PixelDataHandle handle = lockFramePixelData(kind, index, group, frame);
    if (!handle.constData())
        return RasterImage();
    // A description that promises more bytes than the entry holds (a header
    // at odds with its pixel data) gives no image rather than a read past it.
    return DicomRasterImage::fromHeldFrame(frameInfo(kind, index, group, frame), handle);
}

QBitmap Series::frameOverlay(int kind, int index, int group, int frame) const
{
    const ImageFrameInfo info = frameInfo(kind, index, group, frame);
    // Tested before the pixel data is locked, so a frame without an overlay costs no decode here.
    if (!info.overlaySize.isValid() || info.overlaySize.isEmpty())
        return QBitmap();
    PixelDataHandle handle = lockFramePixelData(kind, index, group, frame);
    return OverlayPlane::bitmapOfEntry(handle, info.size, info.bitsAllocated, info.samplesPerPixel,
                                       info.overlaySize);
}

// Handles each object once, at its first mention, with all the frames asked of it. The first
// failure or a stop returns false: objects loaded by then stay loaded, but the series' load state
// is not raised.
bool Series::loadFramesPixelData(const QVector<DicomFrameRef> &references, bool withPixels,
                                 MethodController *controller)
{
    // The frames asked of each object, in ascending order, duplicates kept.
    QHash<QString, QVector<int>> framesByObject;
    // References A:3, B:-1, A:1 become A with 1 and 3, and B with -1, which asks for the whole
    // object.
    for (const DicomFrameRef &reference : references)
        framesByObject[reference.objectUid()].append(reference.frame());
    for (QVector<int> &frames : framesByObject)
        std::sort(frames.begin(), frames.end());

    // Frame counts come from the files: sums are taken in 64 bits and must
    // stay within the int the progress reports carry.
    int objectsDone = 0;
    qint64 framesDone = 0;
    // A reference to a whole object counts as one frame until its real frame count is known.
    qint64 total = references.size();
    for (const DicomFrameRef &reference : references) {
        const auto pending = framesByObject.find(reference.objectUid());
        // The object's group was erased when an earlier reference handled it.
        if (pending == framesByObject.end())
            continue;
        if (controller && controller->isStopped())
            return false;
        DicomObject *found = object(reference.objectUid());
        if (!found) {
            Logger::warn() << "Series::loadFramesPixelData() - series " << m_seriesInstanceUid
                           << " holds no object " << reference.objectUid();
            return false;
        }
        // Kept for the decoder when the header is read here, so that the
        // object's file is read once.
        std::unique_ptr<DcmFileFormat> fileFormat;
        if (!found->isLoaded()) {
            fileFormat.reset(new DcmFileFormat);
            if (!DicomUtils::loadObjectHeader(found, fileFormat.get(), true, nullptr))
                return false;
        }

        if (!withPixels) {
            // Without pixels a step is an object, not a frame.
            if (controller)
                controller->notifyCurrentStep(objectsDone);
        } else {
            const bool whole = pending->contains(-1);
            const qint64 count = whole ? SeriesObjectFacts::frameCount(found) : pending->size();
            // The one step set aside for the whole object is replaced by its real count: three
            // references, one of them to an object of 20 frames, give 3 - 1 + 20 = 22.
            const qint64 grownTotal = whole && count > 1 ? total - 1 + count : total;
            // Must precede the casts to int below. It also refuses an absurd frame count before
            // any decoding is started for it.
            if (framesDone + count > std::numeric_limits<int>::max()
                || grownTotal > std::numeric_limits<int>::max()) {
                Logger::error() << "Series::loadFramesPixelData() - object " << reference.objectUid()
                                << " claims " << count << " frames, more than can be loaded";
                return false;
            }
            if (controller) {
                // Frames finished in earlier objects become the base for the steps of this one, so
                // that progress runs on across objects instead of starting again.
                controller->setStepOffset(int(framesDone));
                if (grownTotal != total) {
                    total = grownTotal;
                    controller->notifyTotalCount(int(total), QString());
                }
            }
            // An empty list asks for every frame, so the -1 marker is not passed on.
            QVector<int> frames;
            if (!whole)
                frames = *pending;
            if (!DicomUtils::loadObjectFramesPixdata(found, &frames, fileFormat.get(), controller))
                return false;
            framesDone += count;
        }
        ++objectsDone;
        // Erasing marks the object as done. The iterator is still good here because nothing was
        // inserted into the hash since the lookup.
        framesByObject.erase(pending);
    }
    // Reached when no reference failed: 2 stands for headers and pixels, 1 for headers alone.
    raiseLoadState(withPixels ? 2 : 1);
    return true;
}

bool Series::createThumbnail(const DicomFrameRef &reference, const QSize &size)
{
    return createThumbnailImage(reference, size.width(), size.height(), 0);
}

bool Series::createThumbnail(const DicomFrameRef &reference, int width, int height)
{
    return createThumbnail(reference, QSize(width, height));
}

bool Series::createThumbnailImage(const DicomFrameRef &reference, int width, int height, int kind)
{
    int index = 0, group = 0, frame = 0;
    // Turns the reference into the kind, index, group and frame address that the frame methods
    // here take.
    if (!findFrame(kind, reference, index, group, frame))
        return false;
    // A reference to a whole object shows its first frame.
    frame = std::max(frame, 0);

    const RasterImage image = frameImage(kind, index, group, frame);
    const QImage rendered = renderImage(image, QSize(), QTransform(), 1, WindowLevel(0.0f, 0.0f, 0.0f),
                                        thumbnailConfig());
    if (rendered.isNull())
        return false;

    // The canvas has exactly the requested size, and a width or height that is not positive gives
    // a null image. Filled with opaque black, it shows bars where the picture does not reach.
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return false;
    canvas.fill(0xff000000u);
    // A rendered image of 512 by 256 in a 128 by 128 canvas becomes 128 by 64, with dx 0 and dy 32
    // centering it.
    const QImage scaled = rendered.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const int dx = (width - scaled.width()) / 2;
    const int dy = (height - scaled.height()) / 2;
    {
        // The inner block ends the painter before the canvas is handed to setThumbnail().
        QPainter painter(&canvas);
        painter.translate(dx, dy);
        painter.drawImage(0, 0, scaled);

        const ImageFrameInfo info = frameInfo(kind, index, group, frame);
        if (info.overlaySize.isValid() && !info.overlaySize.isEmpty()) {
            const QBitmap overlay = frameOverlay(kind, index, group, frame);
            if (!overlay.isNull()) {
                // The aspect ratio is kept, so the widths give the factor for both axes: 128 / 512
                // is 0.25.
                const double s = double(scaled.width()) / double(rendered.width());
                // Qt applies the leftmost factor first: shift by the overlay's origin in image
                // pixels, shrink, then center. An origin of (40,80) with s 0.25, dx 0 and dy 32
                // lands at (10,52). setTransform() replaces the earlier translate(), so dx and dy
                // are needed again.
                painter.setTransform(QTransform::fromTranslate(info.overlayOrigin.x(), info.overlayOrigin.y())
                                     * QTransform::fromScale(s, s) * QTransform::fromTranslate(dx, dy));
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                // A bitmap is drawn in the pen's color where its bits are set; the transparent
                // background mode lets the image show through elsewhere.
                painter.setPen(Qt::white);
                painter.setBackgroundMode(Qt::TransparentMode);
                painter.drawPixmap(0, 0, overlay);
            }
        }
    }
    setThumbnail(canvas);
    return true;
}
