// A device program cache file of the workspace folder, read as the start-up
// reads it before anything reaches the driver.
#include "FuzzSupport.h"

#include "ProgramBinaryCache.h"

#include <QCryptographicHash>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The digest the seeds' first lines carry.
    static const QByteArray sources =
        QCryptographicHash::hash("fuzz program sources", QCryptographicHash::Md5).toHex();
    QFile file(FuzzSupport::writeInput(QStringLiteral("opencl.fuzz.0.binary"), data, size));
    if (file.open(QIODevice::ReadOnly)) {
        const CachedProgramBinary cached = readProgramBinaryFile(file, sources);
        if ((cached.status == CachedProgramBinary::Ready) == cached.binary.isEmpty())
            std::abort();
    }
    return 0;
}
