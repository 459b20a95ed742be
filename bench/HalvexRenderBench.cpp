// Frames of the CPU ray caster beside VTK's fixed-point ray caster, one round
// per run: halvex-render-vs-vtk.sh runs this and halvex-vtk-render.py in
// turn, several rounds, and takes the medians. Both sides render the same
// volumes in the same orientation with the same transfer functions, camera,
// light and samples per ray (VTK's sample distance is set per frame to the
// physical step this caster takes along the centre ray, reported as step_mm),
// and both correct the opacity for that step against the smallest spacing.
//
// Volumes: the 512^3 uint16 phantom (HALVEX_PHANTOM, 0.7 mm) and the head CT
// (HALVEX_HEAD: 256 x 256 x 108 int16, 0.957 x 0.957 x 1.5 mm).
// HALVEX_TURNS frames (default 3) turned by 10 degrees each after one warm-up
// frame at rest; the warm-up frame of each 8-thread case goes to
// HALVEX_FRAMES as PPM when that is set.
#include <Halvex.h>
#include <hxcontext.h>
#include <hxraycast.h>
#include <hxstepopacity.h>
#include <hxthreads.h>

// After the library's own headers, one of which names a member as Qt's
// keyword macros do.
#include "VolumeRenderView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

enum VolumeKind { Phantom, Head };
enum Mode { Composite, Shaded, Mip, MinIp };
const char *const kVolumeNames[] = { "phantom", "head" };
const char *const kModeNames[] = { "composite", "shaded", "mip", "minip" };

struct Loaded {
    HXVolume *volume = nullptr;
    std::string error;
    double smallestSpacing = 0;
};

template <typename T>
Loaded loadRaw(const char *variable, int nx, int ny, int nz, double sx, double sy, double sz, int densityMin,
               int densityMax, HXEnum type)
{
    Loaded loaded;
    const char *path = std::getenv(variable);
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        loaded.error = std::string(variable) + " names no readable raw volume (run bench/halvex-render-vs-vtk.sh)";
        return loaded;
    }
    HXThreads *threads = hxCreateThreads(8);
    hxStartThreads(threads);
    loaded.volume = hxCreateVolume();
    hxSetVolumeDimensions(loaded.volume, nx, ny, nz, sx, sy, sz);
    hxSetVolumeDensityRange(loaded.volume, densityMin, densityMax);
    if (type == HXTypeSigned16)
        hxSetVolumeDensityOffset(loaded.volume, 1);
    hxSetVolumeThreads(loaded.volume, threads);
    hxAllocateVolume(loaded.volume, 0, 0);
    std::vector<T> slice(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        if (std::fread(slice.data(), sizeof(T), slice.size(), file) != slice.size()) {
            loaded.error = std::string(path) + " is too short";
            break;
        }
        hxAddVolumeSlice(loaded.volume, slice.data(), type);
    }
    std::fclose(file);
    hxSetVolumeThreads(loaded.volume, nullptr);
    hxDestroyThreads(threads);
    loaded.smallestSpacing = std::min(sx, std::min(sy, sz));
    return loaded;
}

Loaded &volume(VolumeKind kind)
{
    static Loaded phantom =
        loadRaw<uint16_t>("HALVEX_PHANTOM", 512, 512, 512, 0.7, 0.7, 0.7, 0, 4095, HXTypeUnsigned16);
    static Loaded head =
        loadRaw<int16_t>("HALVEX_HEAD", 256, 256, 108, 0.957, 0.957, 1.5, -1024, 3071, HXTypeSigned16);
    return kind == Phantom ? phantom : head;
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

// The transfer functions of halvex-vtk-render.py: colour ramps interpolated
// in RGB, ambient 0.1, diffuse 0.7, white specular 0.2 of power 10 when
// shaded, the colour itself when not.
void loadTransferFunction(HXContext *context, VolumeKind kind, bool shaded)
{
    const float ambient = shaded ? 0.1f : 1.0f;
    auto set = [&](int d, double alpha, float r, float g, float b) {
        hxSetLayerOpacity(context, 0, d, float(alpha));
        hxSetLayerColor(context, 0, HXAmbientColor, d, r * ambient, g * ambient, b * ambient);
        if (shaded) {
            hxSetLayerColor(context, 0, HXDiffuseColor, d, r * 0.7f, g * 0.7f, b * 0.7f);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
        }
    };
    if (kind == Phantom) {
        const double xs[5] = { 0, 1100, 1200, 2000, 4095 };
        const double alpha[5] = { 0, 0, 0.05, 0.6, 0.9 };
        for (int d = 0; d <= 4095; ++d) {
            const double t = std::clamp((d - 1100) / 2995.0, 0.0, 1.0);
            set(d, ramp(d, xs, alpha, 5), float(0.8 + 0.2 * t), float(0.45 + 0.55 * t), float(0.3 + 0.6 * t));
        }
    } else {
        const double xs[4] = { -1024, 150, 400, 3071 };
        const double alpha[4] = { 0, 0, 0.8, 0.9 };
        for (int d = -1024; d <= 3071; ++d)
            set(d, ramp(d, xs, alpha, 4), 1.0f, 0.9f, 0.8f);
    }
}

// The bounding sphere of the model box (longest side 1) fits a view angle of
// 30 / 1.3 degrees, as VTK's ResetCamera and Zoom(1.3) place a cube; the VTK
// script places its camera from the same numbers for every volume.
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

// Our eye space has x to the right, y up and z into the screen; VTK's is
// right-handed, so the same camera shows VTK the picture mirrored left to
// right. The frame is written mirrored so that the two files line up.
void writeFrame(const std::vector<uint32_t> &image, int size, const std::string &name)
{
    const char *folder = std::getenv("HALVEX_FRAMES");
    if (!folder || !*folder)
        return;
    FILE *file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (!file)
        return;
    std::fprintf(file, "P6\n%d %d\n255\n", size, size);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = size - 1; x >= 0; --x) {
            const uint32_t p = image[size_t(y) * size + x];
            const unsigned char rgb[3] = { uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p) };
            std::fwrite(rgb, 1, 3, file);
        }
    }
    std::fclose(file);
}

int turns()
{
    const char *value = std::getenv("HALVEX_TURNS");
    return value && std::atoi(value) > 0 ? std::atoi(value) : 3;
}

double restDegrees(VolumeKind kind)
{
    // The head is seen from above its crown, the phantom from its front.
    return kind == Head ? 180.0 : 0.0;
}

void BM_Frame(benchmark::State &state)
{
    const VolumeKind kind = VolumeKind(state.range(0));
    const Mode mode = Mode(state.range(1));
    const int threadCount = int(state.range(2));
    const int size = int(state.range(3));
    Loaded &loaded = volume(kind);
    if (!loaded.volume || !loaded.error.empty()) {
        state.SkipWithError(loaded.error.c_str());
        return;
    }
    HXThreads *threads = hxCreateThreads(threadCount);
    hxStartThreads(threads);
    HXContext *context = hxCreateContext();
    std::vector<uint32_t> image(size_t(size) * size);
    hxSetContextThreads(context, threadCount > 1 ? threads : nullptr);
    hxSetLayerVolume(context, 0, loaded.volume);
    hxSetOutputImage(context, image.data(), uint16_t(size), uint16_t(size), 4 * size);
    loadTransferFunction(context, kind, mode == Shaded);
    if (mode == Shaded)
        hxSetLight(context, HXLightDirectional, 0, 0, 1, 10);
    if (mode == Mip)
        hxEnable(context, HXFlagMIPRender);
    if (mode == MinIp)
        hxEnable(context, HXFlagMinIPRender);

    const int frames = turns();
    const double rest = restDegrees(kind);
    std::vector<double> times;
    double stepMm = 0;
    for (auto _ : state) {
        times.clear();
        setCamera(context, rest);
        hxRender(context); // warm-up: tables
        if (threadCount == 8)
            writeFrame(image, size,
                       std::string("halvex-") + kVolumeNames[kind] + "-" + kModeNames[mode] + "-" + std::to_string(size));
        for (int frame = 0; frame < frames; ++frame) {
            setCamera(context, rest + 10.0 * (frame + 1));
            if (frame == 0) {
                double ratio = 0;
                if (hxFrameStepRatio(context, 0, 0, 0, &ratio) == HXNoError)
                    stepMm = ratio * loaded.smallestSpacing;
            }
            const auto start = std::chrono::steady_clock::now();
            hxRender(context);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        const double median = times.size() % 2 ? times[times.size() / 2]
                                               : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        state.SetIterationTime(median / 1000.0);
        state.counters["median_ms"] = median;
    }
    state.counters["step_mm"] = stepMm;
    state.SetLabel(std::string(kVolumeNames[kind]) + " " + kModeNames[mode]);
    hxDestroyContext(context);
    hxDestroyThreads(threads);
}

void cases(benchmark::internal::Benchmark *b)
{
    b->ArgNames({ "volume", "mode", "threads", "size" });
    for (int kind : { Phantom, Head })
        for (int mode = Composite; mode <= MinIp; ++mode)
            for (int threads : { 1, 8 })
                for (int size : { 512, 1024 })
                    b->Args({ kind, mode, threads, size });
}
BENCHMARK(BM_Frame)->Apply(cases)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a user of the 3-D view sees: a 1024 x 1024 view covered by the
// volume (zoom 1), shaded, 8 threads, at the image scale and quality level
// that the view's rule picks from the CPU's rating for the dynamic rate of
// 20 fps while dragging (Arg state 0) and the static 1 fps at rest (state 1).
// rays = the rays of the scaled image; halvex-adaptive-vs-vtk.sh sets VTK's
// fixed-point caster with automatic sample distances on the same frames.
void BM_AdaptiveFrame(benchmark::State &state)
{
    const VolumeKind kind = VolumeKind(state.range(0));
    const bool resting = state.range(1) != 0;
    const int size = 1024;
    Loaded &loaded = volume(kind);
    if (!loaded.volume || !loaded.error.empty()) {
        state.SkipWithError(loaded.error.c_str());
        return;
    }
    HXThreads *threads = hxCreateThreads(8);
    hxStartThreads(threads);
    HXContext *context = hxCreateContext();
    std::vector<uint32_t> image(size_t(size) * size);
    hxSetContextThreads(context, threads);
    hxSetLayerVolume(context, 0, loaded.volume);
    hxSetOutputImage(context, image.data(), uint16_t(size), uint16_t(size), 4 * size);
    loadTransferFunction(context, kind, true);
    hxSetLight(context, HXLightDirectional, 0, 0, 1, 10);
    const VolumeRenderView::QualityChoice choice =
        VolumeRenderView::chooseQuality(hxGetDevicePerformance(0), size * size, 1, resting ? 1.0 : 20.0);
    hxSetImageScale(context, choice.scale);
    hxSetQualityLevel(context, choice.level);

    const int frames = turns();
    const double rest = restDegrees(kind);
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        setCamera(context, rest);
        hxRender(context); // warm-up: tables
        for (int frame = 0; frame < frames; ++frame) {
            setCamera(context, rest + 10.0 * (frame + 1));
            const auto start = std::chrono::steady_clock::now();
            hxRender(context);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        const double median = times.size() % 2 ? times[times.size() / 2]
                                               : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        state.SetIterationTime(median / 1000.0);
        state.counters["median_ms"] = median;
    }
    const double side = std::ceil(size * choice.scale);
    state.counters["scale"] = choice.scale;
    state.counters["level"] = choice.level;
    state.counters["rays"] = side * side;
    state.SetLabel(std::string(kVolumeNames[kind]) + (resting ? " rest" : " drag"));
    hxDestroyContext(context);
    hxDestroyThreads(threads);
}
BENCHMARK(BM_AdaptiveFrame)
    ->ArgNames({ "volume", "state" })
    ->ArgsProduct({ { Phantom, Head }, { 0, 1 } })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
