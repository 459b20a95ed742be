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
#include "CpuCeiling.h"
#include "HalvexRenderCases.h"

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
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace rendercases;

enum Mode { Composite, Shaded, Mip, MinIp };
const char *const kModeNames[] = { "composite", "shaded", "mip", "minip" };

Loaded &volume(VolumeKind kind)
{
    static Loaded phantom = loadPhantom();
    static Loaded head = loadHead();
    return kind == Phantom ? phantom : head;
}

int turns()
{
    const char *value = std::getenv("HALVEX_TURNS");
    return value && std::atoi(value) > 0 ? std::atoi(value) : 3;
}

// A frame's context on its own threads (none for one), drawing a volume
// into an image of its own in one of the modes.
struct FrameContext {
    HXThreads *threads = nullptr;
    HXContext *context = nullptr;
    std::vector<uint32_t> image;

    FrameContext(const Loaded &loaded, VolumeKind kind, Mode mode, int threadCount, int size)
        : threads(hxCreateThreads(threadCount)), context(hxCreateContext()), image(size_t(size) * size)
    {
        hxStartThreads(threads);
        hxSetContextThreads(context, threadCount > 1 ? threads : nullptr);
        hxSetLayerVolume(context, 0, loaded.volume);
        hxSetOutputImage(context, image.data(), uint16_t(size), uint16_t(size), 4 * size);
        loadTransferFunction(context, kind, mode == Shaded);
        if (mode == Mip)
            hxEnable(context, HXFlagMIPRender);
        if (mode == MinIp)
            hxEnable(context, HXFlagMinIPRender);
    }
    ~FrameContext()
    {
        hxDestroyContext(context);
        hxDestroyThreads(threads);
    }
    FrameContext(const FrameContext &) = delete;
    FrameContext &operator=(const FrameContext &) = delete;
};

double medianOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
}

// The volume of a case, or null with the case skipped.
Loaded *loadedOrSkip(benchmark::State &state, VolumeKind kind)
{
    Loaded &loaded = volume(kind);
    if (!loaded.volume || !loaded.error.empty()) {
        state.SkipWithError(loaded.error.c_str());
        return nullptr;
    }
    return &loaded;
}

// The median time of frames rendered after beforeFrame(frame) each.
template <typename BeforeFrame>
double medianFrameMs(HXContext *context, int frames, BeforeFrame beforeFrame)
{
    std::vector<double> times;
    for (int frame = 0; frame < frames; ++frame) {
        beforeFrame(frame);
        const auto start = std::chrono::steady_clock::now();
        hxRender(context);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return medianOf(times);
}

void BM_Frame(benchmark::State &state)
{
    const VolumeKind kind = VolumeKind(state.range(0));
    const Mode mode = Mode(state.range(1));
    const int threadCount = int(state.range(2));
    const int size = int(state.range(3));
    const Loaded *loaded = loadedOrSkip(state, kind);
    if (!loaded)
        return;
    FrameContext frameContext(*loaded, kind, mode, threadCount, size);
    HXContext *context = frameContext.context;
    const std::vector<uint32_t> &image = frameContext.image;

    const double rest = restDegrees(kind);
    double stepMm = 0;
    for (auto _ : state) {
        setCamera(context, rest);
        hxRender(context); // warm-up: tables
        if (threadCount == 8)
            writeFrame(image.data(), size,
                       std::string("halvex-") + kVolumeNames[kind] + "-" + kModeNames[mode] + "-" + std::to_string(size));
        const double median = medianFrameMs(context, turns(), [&](int frame) {
            setCamera(context, rest + 10.0 * (frame + 1));
            double ratio = 0;
            if (frame == 0 && hxFrameStepRatio(context, 0, 0, &ratio) == HXNoError)
                stepMm = ratio * loaded->smallestSpacing;
        });
        state.SetIterationTime(median / 1000.0);
        state.counters["median_ms"] = median;
    }
    state.counters["step_mm"] = stepMm;
    state.SetLabel(std::string(kVolumeNames[kind]) + " " + kModeNames[mode]);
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

// The head CT from every side (kSideViews), parallel and filling the
// frame, unshaded and shaded composite: HALVEX_TURNS frames of the same
// view after a warm-up frame; the warm-up frame of each 8-thread case goes
// to HALVEX_FRAMES as halvex-head-viewN-MODE-SIZE.
void BM_SideView(benchmark::State &state)
{
    const Mode mode = Mode(state.range(0));
    const int view = int(state.range(1));
    const int threadCount = int(state.range(2));
    const int size = int(state.range(3));
    const Loaded *loaded = loadedOrSkip(state, Head);
    if (!loaded)
        return;
    FrameContext frameContext(*loaded, Head, mode, threadCount, size);
    HXContext *context = frameContext.context;
    const std::vector<uint32_t> &image = frameContext.image;
    setSideView(context, kSideViews[view]);
    double stepMm = 0;
    for (auto _ : state) {
        hxRender(context); // warm-up: tables
        if (threadCount == 8)
            writeFrame(image.data(), size,
                       std::string("halvex-head-view") + std::to_string(view) + "-" + kModeNames[mode] + "-"
                           + std::to_string(size));
        double ratio = 0;
        if (hxFrameStepRatio(context, 0, 0, &ratio) == HXNoError)
            stepMm = ratio * loaded->smallestSpacing;
        const double median = medianFrameMs(context, turns(), [](int) {});
        state.SetIterationTime(median / 1000.0);
        state.counters["median_ms"] = median;
    }
    state.counters["step_mm"] = stepMm;
    state.SetLabel(std::string("head ") + kModeNames[mode] + " azimuth " + std::to_string(int(kSideViews[view].azimuth))
                   + " elevation " + std::to_string(int(kSideViews[view].elevation)));
}
BENCHMARK(BM_SideView)
    ->ArgNames({ "mode", "view", "threads", "size" })
    ->ArgsProduct({ { Composite, Shaded }, { 0, 1, 2, 3, 4 }, { 1, 8 }, { 512, 1024 } })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The machine's ceiling for the frames' thread scaling, in the same run:
// halvex-render-compare.py prints the frames' speed-up from 1 to 8 threads
// beside this loop's.
void BM_CpuCeiling(benchmark::State &state)
{
    const int threadCount = int(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(cpuceiling::runMs(threadCount, 1ull << 28) / 1000.0);
}
BENCHMARK(BM_CpuCeiling)->ArgName("threads")->Arg(1)->Arg(8)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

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
    const Loaded *loaded = loadedOrSkip(state, kind);
    if (!loaded)
        return;
    FrameContext frameContext(*loaded, kind, Shaded, 8, size);
    HXContext *context = frameContext.context;
    hxSetLight(context, HXLightDirectional, 0, 0, 1, 10);
    const VolumeRenderView::QualityChoice choice =
        VolumeRenderView::chooseQuality(hxGetDevicePerformance(0), size * size, 1, resting ? 1.0 : 20.0);
    hxSetImageScale(context, choice.scale);
    hxSetQualityLevel(context, choice.level);

    const double rest = restDegrees(kind);
    for (auto _ : state) {
        setCamera(context, rest);
        hxRender(context); // warm-up: tables
        const double median =
            medianFrameMs(context, turns(), [&](int frame) { setCamera(context, rest + 10.0 * (frame + 1)); });
        state.SetIterationTime(median / 1000.0);
        state.counters["median_ms"] = median;
    }
    const double side = std::ceil(size * choice.scale);
    state.counters["scale"] = choice.scale;
    state.counters["level"] = choice.level;
    state.counters["rays"] = side * side;
    state.SetLabel(std::string(kVolumeNames[kind]) + (resting ? " rest" : " drag"));
}
BENCHMARK(BM_AdaptiveFrame)
    ->ArgNames({ "volume", "state" })
    ->ArgsProduct({ { Phantom, Head }, { 0, 1 } })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
