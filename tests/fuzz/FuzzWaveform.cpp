// A waveform object (an ECG) read into the cache as the ECG viewer reads it.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    const QString path = FuzzSupport::writeInput(QStringLiteral("ecg.dcm"), data, size);
    DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.999.8"), 5);
    object.setFilePath(path);
    object.lockWaveformData();
    return 0;
}
