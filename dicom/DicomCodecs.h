#pragma once

namespace DicomUtils {

// JPEG, JPEG-LS and RLE with their default options: registered once by
// the application object at start, cleaned up when it ends.
void registerCodecs();
void cleanupCodecs();

} // namespace DicomUtils
