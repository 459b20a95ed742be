#pragma once

#include "RasterImage.h"

#include <QImage>
#include <QSize>
#include <QTransform>

class DcmDataset;
class DicomFrameRef;
class DicomObject;
class PixelDataHandle;
class RenderConfig;
class Series;
class WindowLevel;
struct ImageFrameInfo;

// DICOM frames as raster images, and raster images as DICOM image modules.
// The raster library knows nothing of DICOM; its images are made from
// frames, and written into datasets, here.
class DicomRasterImage
{
public:
    // Size, rescale, format and window/level from a frame description, with
    // zero-filled pixels; true when the layout is one of the five formats.
    static bool initFromFrameInfo(RasterImage &image, const ImageFrameInfo &info);

    // A decoded frame: the description from info, then (for a known format)
    // width x height x bytes-per-pixel bytes copied from bytes, which the
    // caller guarantees. Null bytes give an invalid image.
    static RasterImage fromFrame(const ImageFrameInfo &info, const uchar *bytes);
    // The same from a block of available bytes: invalid when the description
    // asks for more than the block holds.
    static RasterImage fromFrame(const ImageFrameInfo &info, const uchar *bytes, qint64 available);

    // A frame held in the pixel-data cache, as fromFrame makes it from the
    // held block (invalid where fromFrame's is). The window of a frame whose
    // file states none is read from the block once and kept with it, for
    // every later image and window of the same block.
    static RasterImage fromHeldFrame(const ImageFrameInfo &info, const PixelDataHandle &handle);

    // A frame of a per-instance record, decoded into the pixel-data cache
    // when it is not there; an invalid image when it cannot be had.
    static RasterImage fromObject(DicomObject *object, int frame);

    // The window fromObject's image takes from its values (for a frame whose
    // file states none), read in the cache without copying the frame; false
    // where fromObject gives no image or a colour one.
    static bool valueWindowOfObject(DicomObject *object, int frame, WindowLevel *windowLevel);

    // A frame of a series, located in its natural order; an invalid image
    // when the series does not hold the frame.
    static RasterImage fromSeries(Series *series, const DicomFrameRef &reference);

    // The image of a frame sequence of the series at a slice position: the
    // frame there, or the two frames around it blended linearly; frames just
    // beyond the ends (within a margin) give the end frame. Frame is passed to
    // the series' frame accessors unchanged. Invalid when the position lies
    // outside the sequence.
    static RasterImage betweenFrames(Series *series, int frame, int kind, double position, int group);

    // The image-pixel module of the image, one frame, stored values as held.
    // False for a null dataset, or a size that Rows and Columns cannot hold
    // (nothing written then).
    static bool writeToDataset(const RasterImage &image, DcmDataset *dataset);

    // A grey module without frames, window or rescale: 12 bits stored for
    // 16-bit images; an RGB image becomes its 8-bit grey values.
    static bool writeGrayToDataset(const RasterImage &image, DcmDataset *dataset);
};

// A frame of a per-instance record (decoded into the pixel-data cache when it
// is not there) rendered as renderImage renders an image. Null when the frame
// gives no image.
QImage renderSeriesFrame(DicomObject *object, int frame, const QSize &size,
                         const QTransform &transform, int interpolation,
                         const WindowLevel &windowLevel, const RenderConfig &config);

// A frame of a per-instance record blended over the target as blendImage
// does; false when the frame gives no image.
bool blendObjectFrame(DicomObject *object, int frame, QImage &target, const QTransform &transform,
                      int interpolation, const WindowLevel &windowLevel, const RenderConfig &config);
