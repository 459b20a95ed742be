// Building the volume of a 512-slice series of 512 x 512 CT slices (synthetic,
// written by make-volume-bench-series.py into the build tree on the first
// run; files in the page cache) with the volume loader, from the folder's
// files found to the volume ready in the cache: slices per second and the
// process's peak resident size. Beside it, DCMTK decoding the same files on
// one thread and keeping every frame, as the cache keeps them; a second
// form's load of the cached volume (expected near zero, with no growth of
// the resident size); and VTK's vtkDICOMImageReader reading the same files
// (vtk-dicom-reader-timing.py), with the ratio of the loader's time to VTK's.
// ORBILUX_BENCH_DATA_DIR overrides the data folder.
#include "DicomCodecs.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSlices = 512;
QString s_folder;
double s_loadSeconds = 0.0;

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double currentRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0.0;
}

void freshCache()
{
    PixelDataCache::destroy();
    PixelDataCache *cache = PixelDataCache::create();
    // Room for every frame (256 MiB) and the volume beside them.
    cache->setPoolBudget(0, 2048u << 20, 3072u << 20);
    DicomObject::registerCacheTypes();
    VolumeModel::registerCacheType({0});
}

struct Scanned
{
    std::unique_ptr<StudyCollection> collection = std::make_unique<StudyCollection>();
    QSharedPointer<Series> series;
};

Scanned scan()
{
    Scanned result;
    if (DicomUtils::createStudyListByFolder(s_folder, result.collection.get(), nullptr)
        && result.collection->count() > 0 && result.collection->studyAt(0)->seriesCount() > 0)
        result.series = result.collection->studyAt(0)->seriesAt(0);
    return result;
}

bool runLoader(const QSharedPointer<Series> &series, benchmark::State &state)
{
    LoadVolumeForSeriesThread thread;
    thread.setSeries(series);
    thread.start();
    thread.wait();
    if (!thread.errorText().isEmpty()) {
        state.SkipWithError(thread.errorText().toStdString().c_str());
        return false;
    }
    return true;
}

void BM_LoadVolume(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        freshCache();
        Scanned scanned = scan();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        if (!scanned.series || !runLoader(scanned.series, state))
            return;
        s_loadSeconds = timer.nsecsElapsed() / 1e9;
        state.PauseTiming();
        scanned = Scanned();
        PixelDataCache::destroy();
        state.ResumeTiming();
    }
    state.counters["slices_per_second"] =
        benchmark::Counter(double(kSlices) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_LoadVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DcmtkDecodeAlone(benchmark::State &state)
{
    const QStringList files = QDir(s_folder).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
    for (auto _ : state) {
        std::vector<std::vector<Uint16>> frames;
        frames.reserve(size_t(files.size()));
        for (const QString &name : files) {
            DcmFileFormat file;
            if (file.loadFile(QFile::encodeName(QDir(s_folder).filePath(name)).constData()).bad()) {
                state.SkipWithError("DCMTK could not read a file");
                return;
            }
            const Uint16 *pixels = nullptr;
            unsigned long count = 0;
            if (file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad()) {
                state.SkipWithError("DCMTK found no pixel data");
                return;
            }
            frames.emplace_back(pixels, pixels + count);
        }
        benchmark::DoNotOptimize(frames.data());
    }
    state.counters["slices_per_second"] =
        benchmark::Counter(double(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DcmtkDecodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SecondForm(benchmark::State &state)
{
    freshCache();
    Scanned scanned = scan();
    if (!scanned.series || !runLoader(scanned.series, state))
        return;
    const double before = currentRssMiB();
    for (auto _ : state) {
        if (!runLoader(scanned.series, state))
            return;
    }
    state.counters["rss_growth_MiB"] = currentRssMiB() - before;
    scanned = Scanned();
    PixelDataCache::destroy();
}
BENCHMARK(BM_SecondForm)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);

void compareWithVtk()
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ORBILUX_BENCH_VTK_SCRIPT), s_folder});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("VTK vtkDICOMImageReader: not run (%s)\n",
                    process.readAllStandardError().trimmed().constData());
        return;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    const double vtkSeconds = fields.value(0).toDouble();
    std::printf("VTK vtkDICOMImageReader: %.3f s for %s x %s x %s voxels\n", vtkSeconds,
                fields.value(1).constData(), fields.value(2).constData(), fields.value(3).constData());
    if (vtkSeconds > 0.0 && s_loadSeconds > 0.0)
        std::printf("volume loader %.3f s / VTK %.3f s = %.2f\n", s_loadSeconds, vtkSeconds,
                    s_loadSeconds / vtkSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    QString dataDir = qEnvironmentVariable("ORBILUX_BENCH_DATA_DIR");
    if (dataDir.isEmpty())
        dataDir = QStringLiteral(ORBILUX_BENCH_DATA_DIR);
    s_folder = dataDir + QStringLiteral("/volume-bench");
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(ORBILUX_BENCH_SERIES_SCRIPT), s_folder, QString::number(kSlices)})
        != 0) {
        std::fprintf(stderr, "the synthetic series could not be written\n");
        return 1;
    }
    DicomUtils::registerCodecs();
    // The library lists its devices on this thread, not on a loader's.
    std::printf("render devices: %d\n", hxGetDeviceCount());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    compareWithVtk();
    benchmark::Shutdown();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
