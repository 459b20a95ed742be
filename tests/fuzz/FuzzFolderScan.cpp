// A folder of one file scanned into a study list, the file once under an
// image's name and once named DICOMDIR (whose meta header is read first).
// The input's start is also the file's mark of a killed save (an extended
// attribute the scan reads for every file), where the file system takes one.
#include "FuzzSupport.h"

#include "DicomFolderScan.h"
#include "KeptOriginalMark.h"
#include "StudyCollection.h"

#include <QFile>

#include <algorithm>

#include <sys/xattr.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    for (const QString &name : { QStringLiteral("scan/IM0001"), QStringLiteral("scan/DICOMDIR") }) {
        const QString path = FuzzSupport::writeInput(name, data, size);
        ::setxattr(QFile::encodeName(path).constData(), KeptOriginalMark::kName.constData(), data,
                   std::min<size_t>(size, 4096), 0);
        StudyCollection collection;
        DicomUtils::createStudyListByFolder(QFileInfo(path).path(), &collection, nullptr);
        QFile::remove(path);
    }
    return 0;
}
