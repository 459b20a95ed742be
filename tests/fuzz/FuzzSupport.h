#pragma once

// What every fuzz target shares: process set-up done once, and the input
// written to a file of this process's own scratch folder, since the readers
// take paths.

#include "DicomCodecs.h"
#include "DicomObject.h"
#include "FuzzScratch.h"
#include "PixelDataCache.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace FuzzSupport {

// The input under `relative` inside the scratch folder (subfolders made).
inline QString writeInput(const QString &relative, const uint8_t *data, size_t size)
{
    const QString path = QDir(scratchFolder()).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    return path;
}

// DCMTK's console warnings and its decoders, once per process.
inline void initialiseDcmtk()
{
    static const bool done = [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        DicomUtils::registerCodecs();
        return true;
    }();
    (void)done;
}

// A fresh pixel-data cache for one input, so that no entry of an earlier
// input (decoded, failed or idle) is carried into the next. The record types
// are registered once per process; a later cache gets the same names in the
// same order, hence the same type numbers, and the same deleters.
class CacheScope
{
public:
    CacheScope()
    {
        initialiseDcmtk();
        static bool registered = false;
        PixelDataCache *cache = PixelDataCache::create();
        if (!registered) {
            registered = DicomObject::registerCacheTypes();
            return;
        }
        const int pixels = cache->registerType(QStringLiteral("DicomObjectPixdata"));
        const int waveform = cache->registerType(QStringLiteral("DicomObjectWaveform"));
        if (pixels != DicomObject::pixelDataCacheType()
            || waveform != DicomObject::waveformCacheType()) {
            std::abort();
        }
        cache->setTypeDeleter(0, pixels, &std::free);
        cache->setTypeDeleter(0, waveform, [](void *block) {
            deleteWaveformData(static_cast<DicomWaveform *>(block));
        });
    }
    ~CacheScope() { PixelDataCache::destroy(); }
    CacheScope(const CacheScope &) = delete;
    CacheScope &operator=(const CacheScope &) = delete;
};

} // namespace FuzzSupport
