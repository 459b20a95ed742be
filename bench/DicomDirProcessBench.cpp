// The first read of a DICOMDIR in a fresh process, as a user meets it: each
// round starts bench_dicomdir_process_child twice, once for the study list's
// read and once for DCMTK's DcmDicomDir walk of the same records, in turn
// (the order swapped every round so that a busy machine's load falls on both
// alike). Each child times itself inside, from the first call to the end of
// its clean-up; process start and exit are left out on both sides.
//   dcmtk_ms   DcmDicomDir read, walked for the same attributes, destroyed
//              (bench_dicomdir_process_bare_child: the system's allocator)
//   viewer_ms  createStudyListByDicomDir, the collection destroyed (with the
//              viewer's allocator)
// Medians of the rounds; ratio is viewer_ms / dcmtk_ms, load1 the load
// average when the case ended. The CPUs are the job's own: run under
// taskset for 1, 2 or 4 cores.
//
// Media: pydicom's dicomdirtests (images=0 below), and DICOMDIRs of 1 000 and
// 10 000 image records written here. All files are in the page cache, and
// each child has run once, before the first timed round.
#include "DicomDirMedium.h"

#include <benchmark/benchmark.h>

#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 15;
const char PydicomMedium[] = "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests";

std::map<int, QString> s_roots;

struct ChildRun
{
    double ms = -1;
    int images = -1;
};

ChildRun runChild(const QString &program, const QString &mode, const QString &folder)
{
    QProcess process;
    process.start(program, { mode, folder });
    ChildRun run;
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return run;
    const QList<QByteArray> fields = process.readAllStandardOutput().simplified().split(' ');
    if (fields.size() >= 2) {
        run.ms = fields.at(0).toDouble();
        run.images = fields.at(1).toInt();
    }
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_DicomDirFirstRead(benchmark::State &state)
{
    const int images = int(state.range(0));
    const QString folder = s_roots[images];
    // Another build's child may be named, to set a change against what was before it.
    const QString child =
        qEnvironmentVariable("ORBILUX_DICOMDIR_PROCESS_CHILD", QStringLiteral(DICOMDIR_PROCESS_CHILD));
    const QString modes[] = { QStringLiteral("dcmtk"), QStringLiteral("viewer") };
    // DCMTK's side from the same source without the viewer's allocator, as a
    // plain DCMTK program is built.
    const QString children[] = { QStringLiteral(DICOMDIR_PROCESS_BARE_CHILD), child };
    for (int side = 0; side < 2; ++side)
        runChild(children[side], modes[side], folder);
    for (auto _ : state) {
        std::vector<double> times[2];
        int counts[2] = { -1, -1 };
        for (int round = 0; round < Rounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                const int side = (round + k) % 2;
                const ChildRun run = runChild(children[side], modes[side], folder);
                if (run.ms < 0 || (counts[side] >= 0 && counts[side] != run.images)) {
                    state.SkipWithError("a read failed");
                    return;
                }
                counts[side] = run.images;
                times[side].push_back(run.ms);
            }
        }
        if (counts[0] != counts[1] || (images > 0 && counts[1] != images)) {
            state.SkipWithError("the two reads list different records");
            return;
        }
        const double dcmtk = median(times[0]);
        const double viewer = median(times[1]);
        state.SetIterationTime(viewer / 1e3);
        state.counters["records"] = counts[1];
        state.counters["dcmtk_ms"] = dcmtk;
        state.counters["viewer_ms"] = viewer;
        state.counters["ratio"] = viewer / dcmtk;
    }
    double load[1] = { 0 };
    if (getloadavg(load, 1) == 1)
        state.counters["load1"] = load[0];
}
BENCHMARK(BM_DicomDirFirstRead)->Arg(0)->Arg(1000)->Arg(10000)->ArgName("images")->Iterations(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

bool cached(const QString &folder)
{
    return QProcess::execute(QStringLiteral("sh"),
                             { QStringLiteral("-c"),
                               QStringLiteral("find \"$0\" -type f -exec cat {} + > /dev/null"), folder })
        == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QTemporaryDir dir;
    // The records are written before the files they name exist where DCMTK
    // looks for them; its complaints about that say nothing here.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    s_roots[0] = QString::fromLatin1(PydicomMedium);
    for (int images : { 1000, 10000 }) {
        const QString root = dir.filePath(QString::number(images));
        if (!QDir().mkpath(root) || !DicomDirMedium::writeMedium(root, images)) {
            std::fprintf(stderr, "could not write the medium of %d images\n", images);
            return 1;
        }
        s_roots[images] = root;
    }
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    // Written back before the first round, so that no round shares its cores
    // with the kernel flushing the new media.
    ::sync();
    for (const auto &root : s_roots) {
        if (!cached(root.second)) {
            std::fprintf(stderr, "could not read %s\n", qPrintable(root.second));
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
