// Frames of the CPU ray caster on a 512^3 uint16 phantom (0.7 mm), 1024^2
// output, the camera of VTK's ResetCamera and Zoom(1.3). Run by
// halvex-render-vs-vtk.sh, which writes the phantom once and runs VTK's
// fixed-point ray caster on the same data in the same run.
#include <Halvex.h>
#include <hxcontext.h>
#include <hxraycast.h>
#include <hxthreads.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kSize = 512;
const int kImage = 1024;
const double kPi = 3.14159265358979323846;

struct Phantom {
    HXVolume *volume = nullptr;
    std::string error;
};

Phantom &phantom()
{
    static Phantom loaded = [] {
        Phantom p;
        const char *path = std::getenv("HALVEX_PHANTOM");
        if (!path) {
            p.error = "HALVEX_PHANTOM names no raw phantom (run bench/halvex-render-vs-vtk.sh)";
            return p;
        }
        FILE *file = std::fopen(path, "rb");
        if (!file) {
            p.error = std::string("cannot open ") + path;
            return p;
        }
        HXThreads *threads = hxCreateThreads(8);
        hxStartThreads(threads);
        p.volume = hxCreateVolume();
        hxSetVolumeDimensions(p.volume, kSize, kSize, kSize, 0.7, 0.7, 0.7);
        hxSetVolumeDensityRange(p.volume, 0, 4095);
        hxSetVolumeThreads(p.volume, threads);
        hxAllocateVolume(p.volume, 0, 0);
        std::vector<uint16_t> slice(size_t(kSize) * kSize);
        for (int z = 0; z < kSize; ++z) {
            if (std::fread(slice.data(), 2, slice.size(), file) != slice.size()) {
                p.error = "phantom file too short";
                break;
            }
            hxAddVolumeSlice(p.volume, slice.data(), HXTypeUnsigned16);
        }
        std::fclose(file);
        hxSetVolumeThreads(p.volume, nullptr);
        hxDestroyThreads(threads);
        return p;
    }();
    return loaded;
}

double ramp(double x, const double *xs, const double *ys, int n)
{
    if (x <= xs[0])
        return ys[0];
    for (int i = 1; i < n; ++i) {
        if (x <= xs[i])
            return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    }
    return ys[n - 1];
}

void loadTransferFunction(HXContext *context, bool shaded)
{
    const double xs[5] = { 0, 1100, 1200, 2000, 4095 };
    const double alpha[5] = { 0, 0, 0.05, 0.6, 0.9 };
    for (int d = 0; d <= 4095; ++d) {
        const double t = std::clamp((d - 1100) / 2995.0, 0.0, 1.0);
        const float r = float(0.8 + 0.2 * t), g = float(0.45 + 0.55 * t), b = float(0.3 + 0.6 * t);
        hxSetLayerOpacity(context, 0, d, float(ramp(d, xs, alpha, 5)));
        const float ambient = shaded ? 0.1f : 1.0f;
        hxSetLayerColor(context, 0, HXAmbientColor, d, r * ambient, g * ambient, b * ambient);
        if (shaded) {
            hxSetLayerColor(context, 0, HXDiffuseColor, d, r * 0.7f, g * 0.7f, b * 0.7f);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
        }
    }
}

// VTK's ResetCamera: the bounding sphere fits a 30 degree view angle; Zoom(1.3)
// narrows the angle. Our model space has its longest side 1.
void setCamera(HXContext *context, double turnDegrees)
{
    const double radius = 0.5 * std::sqrt(3.0);
    const double distance = radius / std::sin(15.0 * kPi / 180.0);
    const double half = std::tan(30.0 / 1.3 / 2.0 * kPi / 180.0);
    const double nearPlane = distance - radius;
    hxSetProjection(context, HXPerspectiveProjection, -half * nearPlane, half * nearPlane, -half * nearPlane,
                    half * nearPlane, nearPlane, distance + radius);
    double view[16];
    hxMatrixRotation(view, HXYAxis, turnDegrees * kPi / 180.0);
    view[11] = distance;
    hxSetViewMatrix(context, view);
}

void writeFrame(const std::vector<uint32_t> &image, const std::string &name)
{
    const char *folder = std::getenv("HALVEX_FRAMES");
    if (!folder)
        return;
    FILE *file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (!file)
        return;
    std::fprintf(file, "P6\n%d %d\n255\n", kImage, kImage);
    for (int y = kImage - 1; y >= 0; --y) {
        for (int x = 0; x < kImage; ++x) {
            const uint32_t p = image[size_t(y) * kImage + x];
            const unsigned char rgb[3] = { uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p) };
            std::fwrite(rgb, 1, 3, file);
        }
    }
    std::fclose(file);
}

void emptyRows(void *) {}

// What a frame spends handing out its row chunks and joining them: the same
// number of empty chunks on the same pool.
double threadStartMs(HXThreads *threads, int threadCount)
{
    if (threadCount < 2)
        return 0.0;
    const int chunks = hxRowChunkCount(threadCount, kImage);
    std::vector<double> times;
    for (int round = 0; round < 9; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < chunks; ++k)
            threads->spawn(threads->set, emptyRows, nullptr);
        threads->join(threads->set);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[4];
}

enum Mode { Composite, Shaded, Mip, Aip, Mpr, Quality2, Scale05 };
const char *const kModeNames[] = { "composite", "shaded", "mip", "aip", "mpr", "quality2", "scale05" };

void BM_RenderFrame(benchmark::State &state)
{
    Phantom &p = phantom();
    if (!p.volume) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    const Mode mode = Mode(state.range(0));
    const int threadCount = int(state.range(1));
    const bool octree = state.range(2) != 0;
    HXThreads *threads = hxCreateThreads(threadCount);
    hxStartThreads(threads);
    HXContext *context = hxCreateContext();
    std::vector<uint32_t> image(size_t(kImage) * kImage);
    hxSetContextThreads(context, threadCount > 1 ? threads : nullptr);
    hxSetLayerVolume(context, 0, p.volume);
    hxSetOutputImage(context, image.data(), kImage, kImage, 4 * kImage);
    loadTransferFunction(context, mode == Shaded || mode == Quality2);
    if (mode == Shaded || mode == Quality2)
        hxSetLight(context, HXLightDirectional, 0, 0, 1, 10);
    if (mode == Mip)
        hxEnable(context, HXFlagMIPRender);
    if (mode == Aip)
        hxEnable(context, HXFlagAIPRender);
    if (mode == Mpr)
        hxEnable(context, HXFlagMPRRender);
    if (mode == Quality2)
        hxSetQualityLevel(context, 2);
    if (mode == Scale05)
        hxSetImageScale(context, 0.5);
    if (mode == Mpr)
        hxEnable(context, HXFlagClipByScreen);
    if (!octree)
        hxEnable(context, HXFlagDisableOctree);

    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        setCamera(context, 0);
        hxRender(context); // warm-up: tables
        if (threadCount == 8 && octree)
            writeFrame(image, std::string("halvex-") + kModeNames[mode]);
        for (int frame = 0; frame < 8; ++frame) {
            setCamera(context, 10.0 * (frame + 1));
            const auto start = std::chrono::steady_clock::now();
            hxRender(context);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        state.SetIterationTime((times[3] + times[4]) / 2 / 1000.0);
    }
    const double median = (times[3] + times[4]) / 2;
    state.counters["median_ms"] = median;
    state.counters["start_share"] = threadStartMs(threads, threadCount) / median;
    const double bricks = 103.0 * 57 * 31 * 1530;
    state.counters["brick_GB/s"] = bricks / (median / 1000.0) / 1e9;
    hxDestroyContext(context);
    hxDestroyThreads(threads);
}

void modes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({ "mode", "threads", "octree" });
    for (int mode = Composite; mode <= Scale05; ++mode) {
        for (int threads : { 1, 2, 4, 8 })
            b->Args({ mode, threads, 1 });
        b->Args({ mode, 8, 0 });
    }
}
BENCHMARK(BM_RenderFrame)->Apply(modes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The derived head CT (HALVEX_HEAD: 256 x 256 x 108 int16, 0.957 x 0.957 x
// 1.5 mm) shaded with a bone transfer function, as the VTK script renders it.
void BM_HeadCtFrame(benchmark::State &state)
{
    const char *path = std::getenv("HALVEX_HEAD");
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        state.SkipWithError("HALVEX_HEAD names no head CT");
        return;
    }
    const int nx = 256, ny = 256, nz = 108;
    std::vector<int16_t> slices(size_t(nx) * ny * nz);
    const bool complete = std::fread(slices.data(), 2, slices.size(), file) == slices.size();
    std::fclose(file);
    if (!complete) {
        state.SkipWithError("head CT file too short");
        return;
    }
    HXThreads *threads = hxCreateThreads(8);
    hxStartThreads(threads);
    HXVolume *volume = hxCreateVolume();
    hxSetVolumeDimensions(volume, nx, ny, nz, 0.957, 0.957, 1.5);
    hxSetVolumeDensityRange(volume, -1024, 3071);
    hxSetVolumeDensityOffset(volume, 1);
    hxSetVolumeThreads(volume, threads);
    hxAllocateVolume(volume, 0, 0);
    for (int z = 0; z < nz; ++z)
        hxAddVolumeSlice(volume, slices.data() + size_t(z) * nx * ny, HXTypeSigned16);
    HXContext *context = hxCreateContext();
    std::vector<uint32_t> image(size_t(kImage) * kImage);
    hxSetContextThreads(context, threads);
    hxSetLayerVolume(context, 0, volume);
    hxSetOutputImage(context, image.data(), kImage, kImage, 4 * kImage);
    const double xs[4] = { -1024, 150, 400, 3071 };
    const double alpha[4] = { 0, 0, 0.8, 0.9 };
    for (int d = -1024; d <= 3071; ++d) {
        hxSetLayerOpacity(context, 0, d, float(ramp(d, xs, alpha, 4)));
        hxSetLayerColor(context, 0, HXAmbientColor, d, 0.1f, 0.09f, 0.08f);
        hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.7f, 0.63f, 0.56f);
        hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
    }
    hxSetLight(context, HXLightDirectional, 0, 0, 1, 10);
    const bool octree = state.range(0) != 0;
    if (!octree)
        hxEnable(context, HXFlagDisableOctree);
    double median = 0;
    // VTK's camera looks down from the top of the head, ours at rest up.
    for (auto _ : state) {
        std::vector<double> times;
        setCamera(context, 180);
        hxRender(context);
        if (octree)
            writeFrame(image, "halvex-headct");
        for (int frame = 0; frame < 8; ++frame) {
            setCamera(context, 180 + 10.0 * (frame + 1));
            const auto start = std::chrono::steady_clock::now();
            hxRender(context);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        median = (times[3] + times[4]) / 2;
        state.SetIterationTime(median / 1000.0);
    }
    state.counters["median_ms"] = median;
    hxDestroyContext(context);
    hxDestroyVolume(volume);
    hxDestroyThreads(threads);
}
BENCHMARK(BM_HeadCtFrame)->ArgName("octree")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
