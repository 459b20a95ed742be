#include "DicomRasterImage.h"

#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "ImageFrameInfo.h"
#include "PixelDataCacheEntry.h"
#include "RasterImageRendering.h"
#include "Series.h"

#include <cstring>
#include <mutex>
#include <limits>

namespace {

// Under the record's lock: a save may make it let go of its file meanwhile.
ImageFrameInfo frameInfoOf(DicomObject *object, int frame)
{
    std::lock_guard<std::recursive_mutex> guard(object->mutex());
    return ImageFrameInfo(object->frameAttributes(frame), object->imagePixelInfo(), -1);
}

// Bits stored and planar configuration are not part of the layout a raster
// image knows.
int rasterFormat(const ImageFrameInfo &info)
{
    const int samples = info.samplesPerPixel, bits = info.bitsAllocated;
    const bool isSigned = info.pixelRepresentation > 0;
    if (samples == 1 && bits == 8)
        return isSigned ? RasterImage::Signed8 : RasterImage::Unsigned8;
    if (samples == 1 && bits == 16)
        return isSigned ? RasterImage::Signed16 : RasterImage::Unsigned16;
    if (samples == 3 && bits == 8)
        return RasterImage::Rgb24;
    return RasterImage::NoFormat;
}

// The frame's window and grey-scale direction, which every grey table
// rendering the image honours; the window keeps its meaning.
void describeFrame(RasterImage &image, const ImageFrameInfo &info)
{
    const DicomFrameAttributes &attributes = info.attributes;
    image.setWindowLevel(WindowLevel(attributes.windowCenter, attributes.windowWidth, 0.0f));
    image.setMonochrome1(info.monochrome1 && info.samplesPerPixel == 1);
}

// The frame copied from available bytes and described, pixels or not, as
// initFromFrameInfo describes it; its window is the file's.
RasterImage copiedFrame(const ImageFrameInfo &info, const uchar *bytes, qint64 available)
{
    const DicomFrameAttributes &attributes = info.attributes;
    RasterImage image = RasterImage::copiedFrom(info.size, rasterFormat(info), attributes.rescaleSlope(),
                                                attributes.rescaleIntercept(), bytes, available);
    describeFrame(image, info);
    return image;
}

// The window spanning the held block's first count values, read as the grey
// format: from the range kept with the block when one reader before found
// it, else read here and kept for the next. False for colour and no format.
bool blockValueWindow(const PixelDataHandle &handle, int format, qint64 count, float rescaleSlope,
                      float rescaleIntercept, WindowLevel *windowLevel)
{
    PixelDataValueRange range;
    if (!handle.valueRange(&range) || range.elementType != format || range.count != count) {
        if (!RasterImage::rangeOfValues(handle.constData(), count, format, &range.lowest, &range.highest))
            return false;
        range.elementType = format;
        range.count = count;
        handle.keepValueRange(range);
    }
    *windowLevel = RasterImage::windowOfRange(range.lowest, range.highest, rescaleSlope, rescaleIntercept);
    return true;
}

} // namespace

bool DicomRasterImage::initFromFrameInfo(RasterImage &image, const ImageFrameInfo &info)
{
    const DicomFrameAttributes &attributes = info.attributes;
    const int format = rasterFormat(info);
    image = RasterImage(info.size, format, attributes.rescaleSlope(), attributes.rescaleIntercept());
    describeFrame(image, info);
    return format != RasterImage::NoFormat;
}

RasterImage DicomRasterImage::fromFrame(const ImageFrameInfo &info, const uchar *bytes, qint64 available)
{
    if (!bytes)
        return RasterImage();
    RasterImage image = copiedFrame(info, bytes, available);
    if (!image.isValid())
        return image;
    if (info.windowCoversStoredRange)
        image.setWindowFromValues();
    return image;
}

RasterImage DicomRasterImage::fromFrame(const ImageFrameInfo &info, const uchar *bytes)
{
    return fromFrame(info, bytes, std::numeric_limits<qint64>::max());
}

RasterImage DicomRasterImage::fromObject(DicomObject *object, int frame)
{
    if (!object)
        return RasterImage();
    // The handle keeps the decoded block in the cache while it is copied and
    // is released on every path when it goes out of scope.
    PixelDataHandle handle = object->lockFramePixelData(frame);
    const PixelDataCacheEntry *entry = handle.entry();
    if (!entry || !entry->data())
        return RasterImage();
    if (!object->isLoaded()
        && !DicomUtils::loadObjectData(object, false, false, nullptr, nullptr, nullptr))
        return RasterImage();
    const ImageFrameInfo info = frameInfoOf(object, frame);
    // A header that promises more pixels than the decoded block holds would
    // make the copy read past it: such a frame gives no image.
    return fromHeldFrame(info, handle);
}

RasterImage DicomRasterImage::fromHeldFrame(const ImageFrameInfo &info, const PixelDataHandle &handle)
{
    const PixelDataCacheEntry *entry = handle.entry();
    if (!entry || !entry->data())
        return RasterImage();
    RasterImage image = copiedFrame(info, static_cast<const uchar *>(entry->data()), qint64(entry->size()));
    if (!image.isValid())
        return RasterImage();
    if (info.windowCoversStoredRange) {
        WindowLevel window;
        const qint64 count = qint64(image.width()) * image.height();
        if (blockValueWindow(handle, image.format(), count, image.rescaleSlope(), image.rescaleIntercept(),
                             &window)) {
            image.setWindowLevel(window);
        }
    }
    return image;
}

bool DicomRasterImage::valueWindowOfObject(DicomObject *object, int frame, WindowLevel *windowLevel)
{
    if (!object || !windowLevel)
        return false;
    // As fromObject, up to the copy.
    PixelDataHandle handle = object->lockFramePixelData(frame);
    const PixelDataCacheEntry *entry = handle.entry();
    if (!entry || !entry->data())
        return false;
    if (!object->isLoaded()
        && !DicomUtils::loadObjectData(object, false, false, nullptr, nullptr, nullptr))
        return false;
    const ImageFrameInfo info = frameInfoOf(object, frame);
    const int format = rasterFormat(info);
    const int bytesPerPixel = RasterImage::bytesPerPixel(format);
    if (!info.size.isValid() || info.size.isEmpty() || bytesPerPixel == 0)
        return false;
    const qint64 count = qint64(info.size.width()) * info.size.height();
    if (qint64(entry->size()) < count * bytesPerPixel)
        return false;
    return blockValueWindow(handle, format, count, info.attributes.rescaleSlope(),
                            info.attributes.rescaleIntercept(), windowLevel);
}

RasterImage DicomRasterImage::fromSeries(Series *series, const DicomFrameRef &reference)
{
    if (!series)
        return RasterImage();
    int index = 0, group = 0, frame = 0;
    if (!series->findFrame(0, reference, index, group, frame))
        return RasterImage();
    return series->frameImage(0, index, group, frame);
}

// The raster image holds a copy of the frame: its cache handle is released
// inside fromObject, on every path, before the rendering starts.
QImage renderSeriesFrame(DicomObject *object, int frame, const QSize &size,
                         const QTransform &transform, int interpolation,
                         const WindowLevel &windowLevel, const RenderConfig &config)
{
    const RasterImage image = DicomRasterImage::fromObject(object, frame);
    if (!image.isValid())
        return QImage();
    return renderImage(image, size, transform, interpolation, windowLevel, config);
}

bool blendObjectFrame(DicomObject *object, int frame, QImage &target, const QTransform &transform,
                      int interpolation, const WindowLevel &windowLevel, const RenderConfig &config)
{
    const RasterImage image = DicomRasterImage::fromObject(object, frame);
    if (!image.isValid())
        return false;
    return blendImage(image, target, transform, interpolation, windowLevel, config);
}
