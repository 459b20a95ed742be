// A folder of one file scanned into a study list, the file once under an
// image's name and once named DICOMDIR (whose meta header is read first).
#include "FuzzSupport.h"

#include "StudyCollection.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    for (const QString &name : { QStringLiteral("scan/IM0001"), QStringLiteral("scan/DICOMDIR") }) {
        const QString path = FuzzSupport::writeInput(name, data, size);
        StudyCollection collection;
        DicomUtils::createStudyListByFolder(QFileInfo(path).path(), &collection, nullptr);
        QFile::remove(path);
    }
    return 0;
}
