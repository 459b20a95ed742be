// The endoscope's direction search, one flight step's three passes, from an
// eye inside the volume: in the head CT's pharynx under an air-transparent
// step (opaque from -230 HU) and at the centre of the 512^3 phantom of
// halvex-phantom.py (HALVEX_PHANTOM) with its bone opaque, on the CPU device
// with 1 and 8 threads and, where PoCL is there (HALVEX_OPENCL_CPU_DEVICES=1
// set by this program), on PoCL. Counters: the milliseconds of the search and
// whether it found a way. Then one perspective frame of the view's library
// context at 1024^2 from the pharynx eye under "CT Skin", at full scale and
// quality level 0, beside VTK's vtkFixedPointVolumeRayCastMapper with the
// same eye, angle and clipping range (vtk-endoscopy-frame.py) in the same
// run: counters ours_ms, vtk_ms and ours_over_vtk.
#include "../tests/modules/volume/TableSeries.h"

#include "EndoscopyRenderView.h"
#include "RenderConfigStore.h"
#include "Halvex.h"
#include "RenderConfig.h"
#include "VolumeModel.h"
#include "WindowLevel.h"

#include <QApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace VolumeTestSupport;

class SearchView : public EndoscopyRenderView
{
public:
    using EndoscopyRenderView::findDirection;
};

struct Loaded
{
    std::unique_ptr<TableSeries> series;
    std::unique_ptr<VolumeModel> model;
};

// Slices of nx x ny voxels from a sample function, on a device.
template <typename Sample>
Loaded makeVolume(int nx, int ny, int nz, float pixel, double slice, const std::vector<Sample> &voxels,
                  bool flipRows, HXEnum type, int device)
{
    Loaded loaded;
    QVector<Frame> frames = axialFrames(QVector<double>(nz - 1, slice));
    for (Frame &f : frames) {
        f.size = QSize(nx, ny);
        f.spacing = pixel;
    }
    Pixels pixels;
    pixels.pixelSpacing = pixel;
    loaded.series = std::make_unique<TableSeries>(QVector<QVector<Frame>>{frames}, pixels);
    loaded.model = std::make_unique<VolumeModel>(loaded.series.get(), 0, 1);
    HXVolume *volume = loaded.model->volume();
    if (!volume || hxAllocateVolume(volume, device, device) != HXNoError) {
        loaded.model.reset();
        return loaded;
    }
    std::vector<Sample> rows(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        const Sample *source = voxels.data() + size_t(z) * nx * ny;
        for (int y = 0; y < ny; ++y)
            std::copy(source + size_t(flipRows ? ny - 1 - y : y) * nx,
                      source + size_t(flipRows ? ny - 1 - y : y) * nx + nx, rows.data() + size_t(y) * nx);
        if (hxAddVolumeSlice(volume, rows.data(), type) != HXNoError) {
            loaded.model.reset();
            return loaded;
        }
    }
    hxBuildVolumeOctree(volume);
    return loaded;
}

template <typename Sample>
std::vector<Sample> readRaw(const char *path, size_t count)
{
    std::vector<Sample> v(count);
    std::ifstream file(path ? path : "", std::ios::binary);
    file.read(reinterpret_cast<char *>(v.data()), std::streamsize(count * sizeof(Sample)));
    if (file.gcount() != std::streamsize(count * sizeof(Sample)))
        v.clear();
    return v;
}

// The first number a python3-vtk9 script of this folder prints; -1 without one.
double runVtkScript(const std::string &arguments)
{
    FILE *pipe = popen(("/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/" + arguments).c_str(), "r");
    if (!pipe)
        return -1.0;
    double first = -1.0;
    const int read = std::fscanf(pipe, "%lf", &first);
    pclose(pipe);
    return read == 1 ? first : -1.0;
}

RenderConfig stepPreset(double from)
{
    RenderConfig config;
    QVector<ChartPoint> &points = config.chartPoints(QStringLiteral("Step"));
    ChartPoint below, above;
    below.density = FixedDecimal(from - 1.0, 3);
    below.opacity = FixedDecimal(0.0, 3);
    above.density = FixedDecimal(from, 3);
    above.opacity = FixedDecimal(1.0, 3);
    points << below << above;
    return config;
}

// Volume 0 the head CT, 1 the phantom; device 0 the CPU, 1 PoCL.
void BM_DirectionSearch(benchmark::State &state)
{
    const bool head = state.range(0) == 0;
    const int threads = int(state.range(1));
    const int device = int(state.range(2));
    if (device >= hxGetDeviceCount()) {
        state.SkipWithError("no such device (PoCL absent)");
        return;
    }
    Loaded loaded;
    double eye[3];
    if (head) {
        const std::vector<int16_t> voxels =
            readRaw<int16_t>(ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat", size_t(256) * 256 * 108);
        if (voxels.empty()) {
            state.SkipWithError("head CT absent (scripts/fetch-geometry-data.sh)");
            return;
        }
        // Rows as the derived series has them; the pharynx at image 15, column 131, row 108.
        loaded = makeVolume<int16_t>(256, 256, 108, 0.957f, 1.5, voxels, true, HXTypeSigned16, device);
        eye[0] = 131.0;
        eye[1] = 108.0;
        eye[2] = 15.0;
    } else {
        const std::vector<uint16_t> voxels = readRaw<uint16_t>(std::getenv("HALVEX_PHANTOM"), size_t(512) * 512 * 512);
        if (voxels.empty()) {
            state.SkipWithError("HALVEX_PHANTOM names no 512^3 phantom (bench/halvex-phantom.py)");
            return;
        }
        loaded = makeVolume<uint16_t>(512, 512, 512, 0.7f, 0.7, voxels, false, HXTypeUnsigned16, device);
        eye[0] = eye[1] = eye[2] = 255.5;
    }
    if (!loaded.model) {
        state.SkipWithError("volume not built");
        return;
    }
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    SearchView view;
    view.setVolumeCount(1);
    view.setVolume(loaded.model.get(), 0);
    RenderConfig config = stepPreset(head ? -230.0 : 2000.0);
    WindowLevel windowLevel;
    view.applyRenderConfigs(&config, &windowLevel, 0);
    double m[16], w[4];
    hxGetVolumeVoxelMatrix(loaded.model->volume(), m);
    const double v[4] = {eye[0], eye[1], eye[2], 1.0};
    hxMatrixTransformVector(w, m, v);
    view.setEyePosition(w[0], w[1], w[2]);
    const double lookAhead = 20.0 / loaded.model->extent();
    // The first query classifies the octree; a flight's later steps find it done.
    bool found = view.findDirection(lookAhead);
    for (auto _ : state)
        found = view.findDirection(lookAhead);
    state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_DirectionSearch)
    ->ArgNames({"phantom", "threads", "device"})
    ->Args({0, 1, 0})
    ->Args({0, 8, 0})
    ->Args({0, 8, 1})
    ->Args({1, 1, 0})
    ->Args({1, 8, 0})
    ->Args({1, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_PharynxFrame(benchmark::State &state)
{
    const int threads = int(state.range(0));
    const char *const headPath = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat";
    const std::vector<int16_t> voxels = readRaw<int16_t>(headPath, size_t(256) * 256 * 108);
    if (voxels.empty()) {
        state.SkipWithError("head CT absent (scripts/fetch-geometry-data.sh)");
        return;
    }
    // Rows as in the file, as VTK reads them: the pharynx at row 255 - 108.
    Loaded loaded = makeVolume<int16_t>(256, 256, 108, 0.957f, 1.5, voxels, false, HXTypeSigned16, 0);
    if (!loaded.model) {
        state.SkipWithError("volume not built");
        return;
    }
    const double eye[3] = {131.0, 147.0, 15.0};
    RenderConfigStore store;
    RenderConfig preset;
    if (store.load(QStringLiteral(ORBILUX_BENCH_SOURCE_DIR "/../resources/hx_config.xml")))
        for (const RenderConfig &config : store.configs())
            if (config.name() == QStringLiteral("CT Skin"))
                preset = config;
    if (preset.name().isEmpty()) {
        state.SkipWithError("no CT Skin preset");
        return;
    }
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    EndoscopyRenderView view;
    view.setVolumeCount(1);
    view.setVolume(loaded.model.get(), 0);
    WindowLevel windowLevel;
    view.applyRenderConfigs(&preset, &windowLevel, 0);
    view.resize(1024, 1024);
    view.show();
    QApplication::processEvents();
    double m[16], w[4];
    hxGetVolumeVoxelMatrix(loaded.model->volume(), m);
    const double v[4] = {eye[0], eye[1], eye[2], 1.0};
    hxMatrixTransformVector(w, m, v);
    view.setEyePosition(w[0], w[1], w[2]);
    view.requestRender();
    view.refresh();
    view.repaint();
    if (view.embeddedParams()->image.size() != QSize(1024, 1024)) {
        state.SkipWithError("no 1024^2 output image");
        return;
    }
    HXContext *context = view.context();
    std::vector<double> times;
    for (auto _ : state) {
        hxSetImageScale(context, 1.0);
        hxSetQualityLevel(context, 0);
        const auto start = std::chrono::steady_clock::now();
        hxRender(context);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double ours = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["ours_ms"] = ours;
    const double extent = loaded.model->extent();
    const std::string arguments = "vtk-endoscopy-frame.py " + std::string(headPath) + " 131 147 15 "
        + std::to_string(view.nearClipDistance() * extent) + " " + std::to_string(view.farClipDistance() * extent)
        + " 1024 " + std::to_string(threads) + " 5";
    const double vtk = runVtkScript(arguments);
    if (vtk > 0.0) {
        state.counters["vtk_ms"] = vtk;
        state.counters["ours_over_vtk"] = ours / vtk;
    }
}
BENCHMARK(BM_PharynxFrame)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    setenv("HALVEX_OPENCL_CPU_DEVICES", "1", 0);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
