#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>

class DcmFileFormat;
class DcmItem;
class DicomObject;
class DicomWaveform;
class PixelDataHandle;

// An ECG object's waveform into the pixel-data cache.

namespace DicomUtils {

// The first multiplex group of an ECG object into the handle's entry.
bool loadWaveform(PixelDataHandle *handle, DcmItem *dataset);
bool loadWaveformData(PixelDataHandle *handle, DicomObject *object,
                      DcmFileFormat *fileFormat);
// Channel-interleaved 16-bit words into the channels' sample blocks.
void demultiplexWaveform(const Uint16 *words, unsigned long count,
                         DicomWaveform *waveform);

} // namespace DicomUtils
