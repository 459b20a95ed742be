// A DICOMDIR read into a study list, as at start-up from a medium.
#include "DicomDirReader.h"
#include "FuzzSupport.h"

#include "StudyCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    const QString path = FuzzSupport::writeInput(QStringLiteral("medium/DICOMDIR"), data, size);
    StudyCollection collection;
    DicomUtils::createStudyListByDicomDir(QFileInfo(path).path(), &collection, nullptr);
    return 0;
}
