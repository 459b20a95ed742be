#pragma once

class DcmFileFormat;
class QImage;

namespace DicomUtils {

// The frame of the file format rendered through the grey-level preset with
// its own window, scaled into width x height keeping its aspect ratio and
// centred on opaque black, its overlay drawn over it in white. The frame
// is decoded into the cache under the key a viewer of the same object
// uses. *success tells whether the frame was drawn.
void renderFrameWithOverlay(QImage *result, DcmFileFormat *fileFormat, int frame,
                            int width, int height, bool *success);

} // namespace DicomUtils
