#pragma once

#include "DcmtkQuiet.h"
#include "DicomCodecs.h"
#include "DicomObject.h"
#include "HeldFileReads.h"
#include "PixelDataCache.h"
#include "TestData.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// The process-wide services a decoding test needs, set up the way the
// application object sets them up: the cache, the record's cache types and
// DCMTK's decoders through the application's own registration function.
class DecoderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        quietDcmtk();
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        DicomUtils::registerCodecs();
    }
    void TearDown() override
    {
        DicomUtils::cleanupCodecs();
        PixelDataCache::destroy();
    }
};

// Sets the frame pool's budget for one test; idle frames of earlier tests
// are evicted first, and the reads they kept given up (a kept read counts in
// the budget), so every test decodes its own.
class FramePoolBudget
{
public:
    explicit FramePoolBudget(quint32 budget)
        : m_cache(PixelDataCache::instance())
        , m_budget(m_cache->poolBudget(0))
        , m_capacity(m_cache->poolCapacity(0))
    {
        HeldFileReads::forgetAll();
        m_cache->setPoolBudget(0, 0, m_capacity);
        m_cache->setPoolBudget(0, budget, m_capacity);
    }
    ~FramePoolBudget() { m_cache->setPoolBudget(0, m_budget, m_capacity); }

private:
    PixelDataCache *m_cache;
    quint32 m_budget;
    quint32 m_capacity;
};

// A record of its own UID for a file, so no two cases share cache entries.
inline std::unique_ptr<DicomObject> recordFor(const QString &path)
{
    static std::atomic<int> counter{0};
    auto object = std::make_unique<DicomObject>(
        QStringLiteral("1.2.826.0.1.3680043.10.999.%1").arg(++counter), 1);
    object->setFilePath(path);
    return object;
}

inline QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Runs a reference tool; false (with its output in the failure) when it fails.
inline bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        ADD_FAILURE() << qPrintable(program) << " " << qPrintable(arguments.join(' ')) << ": "
                      << process.readAll().constData();
        return false;
    }
    return true;
}

// pydicom (Debian's, not the first python3 on PATH) reads each native file
// and writes its frames one after another in the layout of a frame entry:
// interleaved samples, little-endian words, YBR_FULL turned to RGB.
inline bool writePydicomFrames(const QStringList &sourcesAndTargets)
{
    static const char script[] = R"(
import sys, warnings, numpy as np, pydicom
from pydicom.pixel_data_handlers.util import convert_color_space
warnings.simplefilter('ignore')
args = sys.argv[1:]
for src, dst in zip(args[0::2], args[1::2]):
    ds = pydicom.dcmread(src)
    a = ds.pixel_array
    if int(ds.get('NumberOfFrames', 1) or 1) == 1:
        a = a[np.newaxis]
    if int(ds.SamplesPerPixel) == 3 and ds.PhotometricInterpretation == 'YBR_FULL':
        a = convert_color_space(a, 'YBR_FULL', 'RGB', per_frame=True)
    a.astype(a.dtype.newbyteorder('<')).tofile(dst)
)";
    return runTool(QStringLiteral("/usr/bin/python3"),
                   QStringList{QStringLiteral("-c"), QString::fromLatin1(script)}
                       + sourcesAndTargets);
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry of one frame, locked the way a view locks it.
inline QByteArray frameEntry(DicomObject *object, int frame, quint32 *size = nullptr)
{
    PixelDataHandle handle = object->lockFramePixelData(frame);
    if (!handle.data())
        return QByteArray();
    if (size)
        *size = handle.entry()->size();
    return QByteArray(static_cast<const char *>(handle.constData()), int(handle.entry()->size()));
}
