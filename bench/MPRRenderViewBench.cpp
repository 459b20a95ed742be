// The MPR section view: on the head CT an oblique 512 x 512 section frame,
// plain and as 10 mm and 50 mm MIP and AIP slabs, the slice image of the
// section, and the scrolling rate (one notch and its frame) at 1024 x 1024
// with one worker thread against all; on the 512^3 phantom, when
// ORBILUX_MPR_PHANTOM_SERIES names its series (bench/mpr-phantom-series.py;
// halvex-query-vs-vtk.sh writes it), the frames and slice images of the
// oblique plane that bench_halvex_query and VTK's reslice time.
// Offscreen: the view has no OpenGL layer. ORBILUX_BENCH_DATA_DIR overrides
// the data folder (its headct series, written by scripts/make-head-ct-series.py).
#include "HeadCtVolumeBench.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "MPRRenderView.h"
#include "PixelDataCache.h"
#include "RenderConfigPresets.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"
#include "WindowLevel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>

#include <cmath>
#include <memory>

extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

void setUpCache()
{
    static const bool done = [] {
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        VolumeModel::registerCacheType({0});
        return true;
    }();
    Q_UNUSED(done);
}

LoadedHeadCt &phantom()
{
    static LoadedHeadCt loaded = [] {
        setUpCache();
        return loadSeriesVolume(qEnvironmentVariable("ORBILUX_MPR_PHANTOM_SERIES"));
    }();
    return loaded;
}

// A shown, windowed view of the head CT turned 25 degrees about x and 15
// about y from the series' orientation; null when it cannot be made.
std::unique_ptr<MPRRenderView> makeView(const QSize &size, bool oblique)
{
    VolumeModel *model = headCt().model;
    if (!model)
        return nullptr;
    auto view = std::make_unique<MPRRenderView>();
    view->setVolumeCount(1);
    view->setVolume(model, 0);
    double m[16];
    model->orientationMatrix(m);
    if (oblique) {
        double rx[16], ry[16], r[16], turned[16];
        hxMatrixRotation(rx, HXXAxis, 25.0 * M_PI / 180.0);
        hxMatrixRotation(ry, HXYAxis, -15.0 * M_PI / 180.0);
        hxMatrixMultiply(r, ry, rx);
        hxMatrixMultiply(turned, r, m);
        std::copy(turned, turned + 16, m);
    }
    view->setViewMatrix(m);
    view->resize(size);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    view->requestRender();
    RenderConfig config = createGreyLevelConfig(false);
    WindowLevel window(40.0f, 400.0f);
    view->applyRenderConfigs(&config, &window, 0);
    view->repaint();
    if (view->embeddedParams()->image.size() != size)
        return nullptr;
    return view;
}

// Arg 0: render method (0 plain, 1 MIP, 3 AIP); arg 1: slab in mm.
void BM_MPRSectionFrame(benchmark::State &state)
{
    auto view = makeView(QSize(512, 512), true);
    if (!view) {
        state.SkipWithError("no head CT series or no 512 x 512 view");
        return;
    }
    view->setSlabThickness(double(state.range(1)));
    view->setRenderMethod(int(state.range(0)));
    for (auto _ : state) {
        view->refresh();
        view->repaint();
    }
}

void BM_MPRLayerSliceImage(benchmark::State &state)
{
    auto view = makeView(QSize(512, 512), true);
    if (!view) {
        state.SkipWithError("no head CT series or no 512 x 512 view");
        return;
    }
    view->setSlabThickness(double(state.range(1)));
    view->setRenderMethod(int(state.range(0)));
    qint64 pixels = 0;
    for (auto _ : state) {
        const RasterImage image = view->layerSliceImage(0, 1.0);
        pixels += qint64(image.width()) * image.height();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["pixels"] = benchmark::Counter(double(pixels), benchmark::Counter::kAvgIterations);
}

// Arg 0: worker threads of the view's library pool (0: all of the machine's).
void BM_MPRScrollHeadCt(benchmark::State &state)
{
    const int all = QThreadPool::globalInstance()->maxThreadCount();
    if (state.range(0) > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(int(state.range(0)));
    auto view = makeView(QSize(1024, 1024), false);
    QThreadPool::globalInstance()->setMaxThreadCount(all);
    if (!view) {
        state.SkipWithError("no head CT series or no 1024 x 1024 view");
        return;
    }
    int direction = 1, steps = 0;
    const QPointF centre(512, 512);
    for (auto _ : state) {
        // Back and forth through the middle of the head.
        if (++steps % 40 == 0)
            direction = -direction;
        QWheelEvent event(centre, view->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120 * direction),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
        view->repaint();
    }
    state.counters["slices_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The oblique plane of bench_halvex_query and halvex-query-vtk.py through the
// phantom's centre: u = (cos a, 0, -sin a), v = (sin a sin b, cos b,
// cos a sin b), a = 30 and b = 20 degrees; at 512 x 512 and zoom 1 a pixel
// is a voxel.
std::unique_ptr<MPRRenderView> phantomView()
{
    VolumeModel *model = phantom().model;
    if (!model)
        return nullptr;
    auto view = std::make_unique<MPRRenderView>();
    view->setVolumeCount(1);
    view->setVolume(model, 0);
    const double a = 30.0 * M_PI / 180.0, b = 20.0 * M_PI / 180.0;
    const double u[3] = {std::cos(a), 0.0, -std::sin(a)};
    const double v[3] = {std::sin(a) * std::sin(b), std::cos(b), std::cos(a) * std::sin(b)};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double m[16] = {u[0], u[1], u[2], 0, v[0], v[1], v[2], 0, w[0], w[1], w[2], 0, 0, 0, 0, 1};
    view->setViewMatrix(m);
    view->resize(512, 512);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    view->requestRender();
    RenderConfig config = createGreyLevelConfig(false);
    WindowLevel window(1064.0f, 2400.0f);
    view->applyRenderConfigs(&config, &window, 0);
    view->repaint();
    if (view->embeddedParams()->image.size() != QSize(512, 512))
        return nullptr;
    return view;
}

// Arg 0: render method (0 plain, 1 MIP, 3 AIP); arg 1: slab in mm.
void BM_MPRPhantomFrame(benchmark::State &state)
{
    auto view = phantomView();
    if (!view) {
        state.SkipWithError("no phantom series (ORBILUX_MPR_PHANTOM_SERIES)");
        return;
    }
    view->setSlabThickness(double(state.range(1)));
    view->setRenderMethod(int(state.range(0)));
    for (auto _ : state) {
        view->refresh();
        view->repaint();
    }
}

void BM_MPRPhantomSliceImage(benchmark::State &state)
{
    auto view = phantomView();
    if (!view) {
        state.SkipWithError("no phantom series (ORBILUX_MPR_PHANTOM_SERIES)");
        return;
    }
    view->setSlabThickness(double(state.range(1)));
    view->setRenderMethod(int(state.range(0)));
    for (auto _ : state) {
        const RasterImage image = view->layerSliceImage(0, 1.0);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_MPRPhantomFrame)
    ->Args({0, 0})
    ->Args({1, 10})
    ->Args({3, 10})
    ->Args({1, 50})
    ->Args({3, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MPRPhantomSliceImage)
    ->Args({0, 0})
    ->Args({1, 10})
    ->Args({1, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MPRSectionFrame)
    ->Args({0, 0})
    ->Args({1, 10})
    ->Args({3, 10})
    ->Args({1, 50})
    ->Args({3, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MPRLayerSliceImage)->Args({0, 0})->Args({1, 10})->Args({3, 50})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MPRScrollHeadCt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    headCt().loader.reset();
    phantom().loader.reset();
    PixelDataCache::destroy();
    return 0;
}
