#include "DicomUtils.h"

// The frame and waveform decoders are not part of the build yet. Until they
// are, every decode fails, so cache entries stay empty, which every caller
// already handles; headers load without them.

bool DicomUtils::loadObjectFramesPixdata(DicomObject *, QVector<int> *, DcmFileFormat *,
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
