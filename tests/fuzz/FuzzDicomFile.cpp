// A DICOM file read as the viewer reads an image: its header into a record,
// the Pixel Data length and the encapsulated items the volume loader checks,
// then every frame decoded into the cache through the record's own path.
#include "FuzzSupport.h"

#include "DicomFrameCapacity.h"
#include "DicomObjectLoad.h"
#include "EncapsulatedFragmentWalk.h"
#include "SeriesObjectFacts.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    const QString path = FuzzSupport::writeInput(QStringLiteral("image.dcm"), data, size);
    DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.999.7"), 1);
    object.setFilePath(path);
    DcmFileFormat fileFormat;
    DicomFrameCapacity::nativePixelData(path);
    walkEncapsulatedFragments(path, 1);
    if (!DicomUtils::loadObjectHeader(&object, &fileFormat, true, nullptr))
        return 0;
    // Enough frames to reach multi-frame paths; the count itself is checked
    // by the reader.
    const int frames = std::min(SeriesObjectFacts::frameCount(&object), 16);
    for (int frame = 0; frame < frames; ++frame)
        object.lockFramePixelData(frame);
    return 0;
}
