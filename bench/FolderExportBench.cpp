// The folder export as a whole: 1 000, 2 000 and 8 000 small CT images (10
// series of one study) listed by a folder scan, copied into a new folder and
// given their DICOMDIR, beside what a user would run instead on a folder
// already laid out: dcmmkdir on the same files. The disk's syncs are the
// system's, or stood in for (this program defines fsync, fdatasync and syncfs
// over the C library's) as free or as costing 5 ms each, as a slow disk's
// do; the counter syncs is how many one export made. The sources are in the
// page cache when the timing starts; times are wall-clock, dcmmkdir's with
// its process start.
#include "DicomFolderScan.h"
#include "StudyCollection.h"
#include "StudyListServiceThread.h"

#include "SmallCtImages.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr int SeriesCount = 10;

enum SyncCost { SystemSyncs = 0, FreeSyncs = 1, SlowSyncs = 2 };

std::atomic<int> s_syncCost{SystemSyncs};
std::atomic<long> s_syncs{0};
std::map<int, QString> s_sources;
QString s_targets;

// 0 where the sync is stood in for, else -1 for the C library's.
int standIn()
{
    const int cost = s_syncCost.load();
    if (cost == SystemSyncs)
        return -1;
    s_syncs.fetch_add(1);
    if (cost == SlowSyncs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto forward = real<int (*)(int)>("fsync");
    if (standIn() == 0)
        return 0;
    s_syncs.fetch_add(1);
    return forward(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto forward = real<int (*)(int)>("fdatasync");
    if (standIn() == 0)
        return 0;
    s_syncs.fetch_add(1);
    return forward(fd);
}

extern "C" int syncfs(int fd)
{
    static const auto forward = real<int (*)(int)>("syncfs");
    if (standIn() == 0)
        return 0;
    s_syncs.fetch_add(1);
    return forward(fd);
}

namespace {

using SmallCtImages::uid;
using SmallCtImages::writeImage;

bool writeSource(const QString &root, int images)
{
    const QByteArray study = uid(SITE_STUDY_UID_ROOT);
    const int perSeries = images / SeriesCount;
    for (int s = 0; s < SeriesCount; ++s) {
        const QByteArray series = uid(SITE_SERIES_UID_ROOT);
        // Names dcmmkdir takes: eight capitals or digits at most.
        const QString folder = QStringLiteral("SERIES%1").arg(s + 1, 2, 10, QLatin1Char('0'));
        if (!QDir(root).mkpath(folder))
            return false;
        for (int i = 0; i < perSeries; ++i) {
            const QString path =
                root + QLatin1Char('/') + folder + QStringLiteral("/IM%1").arg(i + 1, 6, 10, QLatin1Char('0'));
            if (!writeImage(path, study, series, s + 1, i + 1))
                return false;
        }
    }
    return true;
}

void BM_FolderExport(benchmark::State &state)
{
    const QString source = s_sources[int(state.range(0))];
    auto studies = QSharedPointer<StudyCollection>::create();
    if (!DicomUtils::createStudyListByFolder(source, studies.data(), nullptr)
        || studies->objectCount() != int(state.range(0))) {
        state.SkipWithError("the scan did not list every file");
        return;
    }
    s_syncCost = int(state.range(1));
    long syncs = 0;
    int round = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("export%1-%2-%3").arg(state.range(0)).arg(state.range(1)).arg(++round);
        s_syncs = 0;
        StudyListServiceThread thread(nullptr);
        thread.setOperation(StudyListServiceThread::SaveStudiesToFolder);
        thread.setStudyCollection(studies);
        thread.setTargetFolder(s_targets);
        thread.setTargetName(name);
        thread.start();
        thread.wait();
        syncs = s_syncs;
        state.PauseTiming();
        const QString error = thread.errorMessage();
        QDir(s_targets + QLatin1Char('/') + name).removeRecursively();
        state.ResumeTiming();
        if (!error.isEmpty()) {
            state.SkipWithError(error.toLocal8Bit().constData());
            break;
        }
    }
    s_syncCost = SystemSyncs;
    state.counters["syncs"] = double(syncs);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Dcmmkdir(benchmark::State &state)
{
    const QString source = s_sources[int(state.range(0))];
    QTemporaryDir out(s_targets + QStringLiteral("/dcmmkdir-XXXXXX"));
    const QStringList arguments = {QStringLiteral("--recurse"), QStringLiteral("--input-directory"), source,
                                   QStringLiteral("--output-file"), out.filePath(QStringLiteral("DICOMDIR"))};
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("dcmmkdir"), arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError(process.readAllStandardError().constData());
            break;
        }
        state.PauseTiming();
        QFile::remove(out.filePath(QStringLiteral("DICOMDIR")));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FolderExport)
    ->ArgsProduct({{1000, 2000, 8000}, {SystemSyncs, FreeSyncs, SlowSyncs}})
    ->ArgNames({"images", "syncs"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Dcmmkdir)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(8000)
    ->ArgName("images")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QTemporaryDir dir;
    s_targets = dir.filePath(QStringLiteral("targets"));
    if (!QDir().mkpath(s_targets))
        return 1;
    for (int images : {1000, 2000, 8000}) {
        const QString root = dir.filePath(QStringLiteral("source%1").arg(images));
        if (!QDir().mkpath(root) || !writeSource(root, images)) {
            std::fprintf(stderr, "could not write the source of %d images\n", images);
            return 1;
        }
        s_sources[images] = root;
    }
    // The sources on the disk, so that no export's sync writes them.
    ::sync();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
