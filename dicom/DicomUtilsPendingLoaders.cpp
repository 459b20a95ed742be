#include "DicomUtils.h"

// The header reader and the frame and waveform decoders are not part of the
// build yet. Until they are, every lazy load fails, so records stay unloaded
// and cache entries stay empty, which every caller already handles.

bool DicomUtils::loadObjectData(DicomObject *, bool, bool, DcmFileFormat *, Series *,
                                MethodController *)
{
    return false;
}

bool DicomUtils::loadFramePixelData(PixelDataHandle *, int, DicomObject *, DcmFileFormat *)
{
    return false;
}

bool DicomUtils::loadWaveformData(PixelDataHandle *, DicomObject *, DcmFileFormat *)
{
    return false;
}
