// An enhanced CT of 2 x 2 frames with one Per-frame Functional Groups item
// per frame (60 000 make a 3.6 MB file), opened as the 2-D viewer opens it:
// the header alone, and the header with every frame decoded into the cache.
// With the viewer's allocator. Memory is read from the process's peak: run
// one case per process (--benchmark_filter) to read it.
#include "DicomObject.h"
#include "DicomUtils.h"
#include "PerFrameFile.h"
#include "PixelDataCache.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <memory>

namespace {

QTemporaryDir *s_work = nullptr;

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Arguments: frames, and whether every frame is decoded too (1) or the
// header is read alone (0).
void PerFrameItems(benchmark::State &state)
{
    const int frames = int(state.range(0));
    const bool decoded = state.range(1) == 1;
    const QString path = s_work->filePath(QStringLiteral("perframe-%1.dcm").arg(frames));
    QVector<double> z(frames);
    for (int i = 0; i < frames; ++i)
        z[i] = i;
    if (!QFile::exists(path) && !SyntheticDicom::writeFile(path, perFrameFile(z))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const double before = peakRssMb();
    for (auto _ : state) {
        DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.997.1"), 1);
        object.setFilePath(path);
        benchmark::DoNotOptimize(DicomUtils::loadObjectData(&object, decoded, decoded, nullptr, nullptr, nullptr));
        // The frames' entries go with the record; the next read starts empty.
        PixelDataCache::instance()->setPoolBudget(0, 0, 512u << 20);
        PixelDataCache::instance()->setPoolBudget(0, 64u << 20, 512u << 20);
    }
    const double peak = peakRssMb();
    state.counters["peak_rss_MB"] = peak;
    state.counters["peak_growth_MB"] = peak - before;
}
BENCHMARK(PerFrameItems)
    ->ArgNames({"frames", "decoded"})
    ->Args({20000, 0})
    ->Args({60000, 0})
    ->Args({20000, 1})
    ->Args({60000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    QTemporaryDir workDir;
    if (!workDir.isValid())
        return 1;
    s_work = &workDir;
    PixelDataCache *cache = PixelDataCache::create();
    cache->setPoolBudget(0, 64u << 20, 512u << 20);
    DicomObject::registerCacheTypes();
    DicomUtils::registerCodecs();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
