// A list file naming the images of a series. The seeds name the image file
// written next to it here, so paths the reader meets stay in the scratch
// folder.
#include "FuzzSupport.h"

#include "DicomListFileImport.h"
#include "StudyCollection.h"
#include "SyntheticDicom.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::CacheScope cache;
    using namespace SyntheticDicom;
    static const QByteArray image =
        part10("1.2.840.10008.1.2.1", imageHeader(2, 2, 1, 8)
                                          + element(0x7FE0, 0x0010, "OB", QByteArray(4, '\x10')));
    const QString folder = FuzzSupport::scratchFolder();
    FuzzSupport::writeInput(QStringLiteral("list/IM1"),
                            reinterpret_cast<const uint8_t *>(image.constData()),
                            size_t(image.size()));
    // Read lines are resolved from the working folder.
    QDir::setCurrent(folder + QStringLiteral("/list"));
    const QString path = FuzzSupport::writeInput(QStringLiteral("list/series.lst"), data, size);
    StudyCollection collection;
    DicomUtils::createStudyListByListFiles(QStringList{path}, &collection, nullptr);
    return 0;
}
