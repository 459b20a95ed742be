// A folder of one file scanned into a study list.
#include "FuzzSupport.h"

#include "StudyCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    const QString path = FuzzSupport::writeInput(QStringLiteral("scan/IM0001"), data, size);
    StudyCollection collection;
    DicomUtils::createStudyListByFolder(QFileInfo(path).path(), &collection, nullptr);
    return 0;
}
