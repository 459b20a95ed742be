// A folder scan timed as a whole process, from start to exit, against two
// references run in the same job, round by round in turn so that the load
// of a busy machine falls on all three alike:
//   gdcm_ms   GDCM's scanner (the gdcmscanner program, recursive, with the
//             20 attributes the study list shows)
//   dcmtk_ms  a bare one-thread DCMTK scan of the same files and attributes
//             (bench_folder_scan_bare_child dcmtk: the system's allocator)
//   viewer_ms the study list's scan (bench_folder_scan_child viewer, with
//             the viewer's allocator)
// Medians of the rounds; ratio is viewer_ms / gdcm_ms, ratio_dcmtk
// viewer_ms / dcmtk_ms, load1 the load average when the case ended. The
// CPUs are the job's own: run under taskset for 1, 2 or 4 cores.
// ORBILUX_FOLDER_SCAN_BEFORE names another build's child to run in the same
// rounds, a change set against what was before it: before_ms its median,
// before_ratio before_ms / gdcm_ms, ratio_before viewer_ms / before_ms.
//
// The tree, made here from pydicom's MR_small.dcm with new UIDs, nests so
// that one set of files serves all three sizes: 1k/ holds 1 000 files,
// 5k/ those and 4 000 more, the root those and 5 000 more (studies of 10
// series of 100 images). It is in the page cache when the timing starts.
#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SeriesPerStudy = 10;
constexpr int ImagesPerSeries = 100;
constexpr int Rounds = 5;

QString s_root;

QString newUid(const char *root)
{
    char uid[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, root));
}

bool putUid(DcmItem *item, const DcmTagKey &tag, const QString &uid)
{
    return item->putAndInsertString(tag, uid.toLatin1().constData()).good();
}

bool writeStudy(DcmFileFormat *fileFormat, const QString &folder)
{
    DcmDataset *dataset = fileFormat->getDataset();
    DcmMetaInfo *meta = fileFormat->getMetaInfo();
    putUid(dataset, DCM_StudyInstanceUID, newUid(SITE_STUDY_UID_ROOT));
    for (int se = 0; se < SeriesPerStudy; ++se) {
        putUid(dataset, DCM_SeriesInstanceUID, newUid(SITE_SERIES_UID_ROOT));
        dataset->putAndInsertString(DCM_SeriesNumber, QByteArray::number(se + 1).constData());
        const QString series = QStringLiteral("%1/SE%2").arg(folder).arg(se, 2, 10, QLatin1Char('0'));
        if (!QDir().mkpath(series))
            return false;
        for (int im = 0; im < ImagesPerSeries; ++im) {
            const QString instance = newUid(SITE_INSTANCE_UID_ROOT);
            putUid(dataset, DCM_SOPInstanceUID, instance);
            putUid(meta, DCM_MediaStorageSOPInstanceUID, instance);
            dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(im + 1).constData());
            const QString path = QStringLiteral("%1/IM%2").arg(series).arg(im, 4, 10, QLatin1Char('0'));
            if (fileFormat->saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
                return false;
        }
    }
    return true;
}

bool synthesizeTree(const QString &root)
{
    DcmFileFormat fileFormat;
    if (fileFormat.loadFile("/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm").bad())
        return false;
    fileFormat.loadAllDataIntoMemory();
    // Study 0 in 1k/, studies 1-4 beside it in 5k/, 5-9 in the root.
    for (int st = 0; st < 10; ++st) {
        const QString parent = st == 0 ? root + QStringLiteral("/5k/1k")
            : st < 5                   ? root + QStringLiteral("/5k")
                                       : root;
        if (!writeStudy(&fileFormat, QStringLiteral("%1/ST%2").arg(parent).arg(st)))
            return false;
    }
    // Written back before the first round: the kernel flushing 10 000 new
    // files while the first case runs slowed whichever program it fell on.
    ::sync();
    return QProcess::execute(QStringLiteral("sh"),
                             {QStringLiteral("-c"), QStringLiteral("find \"$0\" -type f -exec cat {} + > /dev/null"), root})
        == 0;
}

// Wall time of one run in ms, or a negative value when it failed.
double runMs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_FolderScanProcess(benchmark::State &state)
{
    const int files = int(state.range(0));
    const QString folder = files == 1000 ? s_root + QStringLiteral("/5k/1k")
        : files == 5000                  ? s_root + QStringLiteral("/5k")
                                         : s_root;
    QStringList gdcm = { QStringLiteral("-r"), QStringLiteral("-d"), folder };
    for (const char *tag : { "0010,0010", "0010,0020", "0010,0030", "0010,0040", "0008,0020", "0008,0030",
                             "0008,0050", "0008,1030", "0020,000d", "0020,000e", "0008,0060", "0020,0011",
                             "0008,103e", "0008,0016", "0008,0018", "0020,0013", "0008,0023", "0008,0033",
                             "0028,0010", "0028,0011" })
        gdcm << QStringLiteral("-t") << QString::fromLatin1(tag);
    // Another build's child may be named, to set a change against what was before it.
    const QString child = qEnvironmentVariable("ORBILUX_FOLDER_SCAN_CHILD", QStringLiteral(FOLDER_SCAN_CHILD));
    // The same source without the viewer's allocator, as a plain DCMTK program is built.
    const QString bare = QStringLiteral(FOLDER_SCAN_BARE_CHILD);
    const QString before = qEnvironmentVariable("ORBILUX_FOLDER_SCAN_BEFORE");
    for (auto _ : state) {
        std::vector<double> gdcmMs;
        std::vector<double> dcmtkMs;
        std::vector<double> viewerMs;
        std::vector<double> beforeMs;
        for (int round = 0; round < Rounds; ++round) {
            gdcmMs.push_back(runMs(QStringLiteral("gdcmscanner"), gdcm));
            dcmtkMs.push_back(runMs(bare, { QStringLiteral("dcmtk"), folder }));
            viewerMs.push_back(runMs(child, { QStringLiteral("viewer"), folder }));
            if (!before.isEmpty())
                beforeMs.push_back(runMs(before, { QStringLiteral("viewer"), folder }));
            if (gdcmMs.back() < 0 || dcmtkMs.back() < 0 || viewerMs.back() < 0
                || (!beforeMs.empty() && beforeMs.back() < 0)) {
                state.SkipWithError("a scan failed");
                return;
            }
        }
        const double viewer = median(viewerMs);
        state.SetIterationTime(viewer / 1e3);
        state.counters["gdcm_ms"] = median(gdcmMs);
        state.counters["dcmtk_ms"] = median(dcmtkMs);
        state.counters["viewer_ms"] = viewer;
        state.counters["ratio"] = viewer / median(gdcmMs);
        state.counters["ratio_dcmtk"] = viewer / median(dcmtkMs);
        if (!beforeMs.empty()) {
            state.counters["before_ms"] = median(beforeMs);
            state.counters["before_ratio"] = median(beforeMs) / median(gdcmMs);
            state.counters["ratio_before"] = viewer / median(beforeMs);
        }
    }
    double load[1] = { 0 };
    if (getloadavg(load, 1) == 1)
        state.counters["load1"] = load[0];
}
BENCHMARK(BM_FolderScanProcess)->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QTemporaryDir dir;
    s_root = dir.path();
    if (!dir.isValid() || !synthesizeTree(s_root)) {
        std::fprintf(stderr, "could not write the tree of 10 000 files\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
