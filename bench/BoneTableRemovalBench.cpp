// How long "Remove bones" (the defaults: 700 HU, grown by 3, no tissue test)
// and "Remove table" block the GUI thread on the head CT, through the 3-D
// render view as the form calls them (the undo between rounds not timed);
// and, on the 512^3 phantom of halvex-phantom.py (HALVEX_PHANTOM, values
// taken as densities: bone spheres >= 1700, the body > 500), the same mask
// work without a volume model: the threshold, the ball growth and the
// thin-region selection. Beside each, scipy doing the mask work in the same
// run (scipy-removal-timing.py): threshold, binary_dilation with the ball,
// ndimage.label with 6-connectivity; the counters give ours / scipy's.
//
// Run under xvfb-run. ORBILUX_BENCH_DATA_DIR overrides the data folder
// (its headct series, written by scripts/make-head-ct-series.py).
#include "BoneTableRemoval.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "HeadCtViewBench.h"
#include "LoadVolumeForSeriesThread.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "ThinVoxelRegions.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"
#include "voxelfilter.h"
#include "voxelmap.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// scipy's best seconds for the bone and the table mask work, or negative.
std::pair<double, double> scipyTimes(const QString &kind, const QString &file, int bone, int table)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ORBILUX_BENCH_SCIPY_SCRIPT), kind, file, QString::number(bone),
                   QString::number(table), QStringLiteral("3")});
    if (!process.waitForFinished(1800000) || process.exitCode() != 0)
        return {-1.0, -1.0};
    const QStringList out = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    return {out.value(0).toDouble(), out.value(1).toDouble()};
}

std::pair<double, double> &headScipy()
{
    static std::pair<double, double> times = [] {
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("head.raw"));
        if (!headCt().model || !headCt().model->saveRawVolume(dump))
            return std::make_pair(-1.0, -1.0);
        return scipyTimes(QStringLiteral("raw"), dump, 700, -300);
    }();
    return times;
}

void BM_HeadCtCommand(benchmark::State &state)
{
    const bool table = state.range(0) != 0;
    VolumeModel *model = headCt().model;
    if (!model || !isOpenGLAvailable()) {
        state.SkipWithError("no head CT series or no OpenGL");
        return;
    }
    VolumeRenderView view(nullptr, HXPerspectiveProjection);
    view.setVolumeCount(1);
    view.setVolume(model, 0);
    view.resize(256, 256);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        state.SkipWithError("window not exposed");
        return;
    }
    view.requestRender();
    view.repaint();
    const TableRemovalPlan plan =
        tableRemovalPlan(headCt().collection->studyAt(0)->seriesAt(0).data(), WindowLevel(40, 400));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool cut = table ? removeTable(&view, plan).cut : removeBones(&view, BoneRemovalOptions());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (!cut || !model->undoCut())
            state.SkipWithError("no cut");
        model->discardRedoCuts();
        state.ResumeTiming();
    }
    const std::pair<double, double> scipy = headScipy();
    const double scipySeconds = table ? scipy.second : scipy.first;
    state.counters["scipy_ms"] = scipySeconds * 1000.0;
    state.counters["ours_per_scipy"] = seconds / double(state.iterations()) / scipySeconds;
}

// The phantom's densities as a mask of rows of whole words, as the volume
// model makes it.
VoxelMap *phantomMask(const uint16_t *voxels, int above, int flags)
{
    constexpr int n = 512;
    VoxelMap *map = createVoxelMap(0, n - 1, 0, n - 1, 0, n - 1, flags);
    if (!map)
        return nullptr;
    for (uint64_t i = 0; i < uint64_t(n) * n * n; ++i)
        if (voxels[i] > above)
            map->bits[i / 32] |= 1u << (i % 32);
    return map;
}

void BM_PhantomMaskWork(benchmark::State &state)
{
    const bool table = state.range(0) != 0;
    QFile file(qEnvironmentVariable("HALVEX_PHANTOM"));
    if (file.size() != qint64(512) * 512 * 512 * 2 || !file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("HALVEX_PHANTOM names no 512^3 phantom");
        return;
    }
    const auto *voxels = reinterpret_cast<const uint16_t *>(file.map(0, file.size()));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        VoxelMap *map = phantomMask(voxels, table ? 500 : 1699, table ? 0 : 0x36);
        bool ok = map != nullptr;
        if (ok && table) {
            VoxelMap *expanded = expandVoxelMap(map, 1, 31, 1, 1, 1, 1, 0);
            ok = expanded && selectThinVoxelRegions(expanded, 3.0 / 0.7);
            map = expanded ? expanded : map;
        } else if (ok) {
            ok = dilateVoxelMap(map, 3);
        }
        freeVoxelMap(map);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
            state.SkipWithError("out of memory");
    }
    static const std::pair<double, double> scipy =
        scipyTimes(QStringLiteral("phantom"), file.fileName(), 1700, 500);
    const double scipySeconds = table ? scipy.second : scipy.first;
    state.counters["scipy_ms"] = scipySeconds * 1000.0;
    state.counters["ours_per_scipy"] = seconds / double(state.iterations()) / scipySeconds;
}

} // namespace

BENCHMARK(BM_HeadCtCommand)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PhantomMaskWork)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runHeadCtViewBench(argc, argv);
}
