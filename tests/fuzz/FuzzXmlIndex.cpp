// An XML study index read into a study list.
#include "DicomXmlIndexReader.h"
#include "FuzzSupport.h"

#include "StudyCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    const QString path = FuzzSupport::writeInput(QStringLiteral("index/index.xml"), data, size);
    StudyCollection collection;
    DicomUtils::createStudyListByXml(path, &collection, nullptr);
    return 0;
}
