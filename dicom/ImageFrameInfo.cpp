/*
 * Copies a record's pixel description and one frame's attributes into a single value for views.
 * What the source lacks becomes a recognisable absence, an invalid size or a NaN slice location,
 * instead of zeros that could pass for real values.
 */
#include "ImageFrameInfo.h"

#include "ImagePixelInfo.h"

#include <limits>

ImageFrameInfo::ImageFrameInfo() : sliceLocation(std::numeric_limits<float>::quiet_NaN())
{
}

// The instance number is the caller's; pixelInfo's own is not read. The slice location is chosen
// by its flag, since 0 is both its unset default and a possible location.
ImageFrameInfo::ImageFrameInfo(const DicomFrameAttributes &frameAttributes,
                               const ImagePixelInfo &pixelInfo, int number)
    : attributes(frameAttributes),
      samplesPerPixel(pixelInfo.samplesPerPixel),
      bitsAllocated(pixelInfo.bitsAllocated),
      bitsStored(pixelInfo.bitsStored),
      pixelRepresentation(pixelInfo.pixelRepresentation),
      monochrome1(pixelInfo.monochrome1),
      instanceNumber(number),
      echoTime(float(pixelInfo.echoTime)),
      repetitionTime(float(pixelInfo.repetitionTime)),
      sliceLocation(pixelInfo.hasSliceLocation ? pixelInfo.sliceLocation
                                               : std::numeric_limits<float>::quiet_NaN()),
      frameCount(pixelInfo.numberOfFrames),
      frameTime(float(pixelInfo.frameTime)),
      frameTimingKind(pixelInfo.frameTimingKind),
      windowCoversStoredRange(pixelInfo.windowCoversStoredRange)
{
    // A description whose header was never read has 0 columns and rows: that
    // is no size, and views and the slice spacing must see it as none.
    if (pixelInfo.columns > 0 && pixelInfo.rows > 0)
        size = QSize(pixelInfo.columns, pixelInfo.rows);
    // With either dimension 0 the overlay size stays invalid and the origin (0, 0).
    if (pixelInfo.overlayRows != 0 && pixelInfo.overlayColumns != 0) {
        overlaySize = QSize(pixelInfo.overlayColumns, pixelInfo.overlayRows);
        overlayOrigin = pixelInfo.overlayOrigin;
    }
}
