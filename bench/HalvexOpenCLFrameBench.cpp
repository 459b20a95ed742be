// Frames on PoCL beside the CPU ray caster: a uint16 phantom of n^3 voxels
// rendered into 2n x 2n, as a MIP and as a shaded composite, one layer, and
// two layers fused on PoCL against the CPU's two passes. Device 0 is the CPU
// path, device 1 PoCL with the opt-in; both get the same cores: the CPU pool
// has HALVEX_BENCH_THREADS workers (default: the cores this process may run
// on) and PoCL as many threads, on the same affinity (run under taskset to
// choose them). Each PoCL case also renders its first frame on the CPU path
// and reports the difference (px_diff_mean: mean |PoCL - CPU| over the colour
// channels of the pixels either covers, in 1/255; px_diff_max the largest).
// 512^3 runs only with HALVEX_BENCH_LARGE=1: PoCL takes seconds per frame
// there.
#include <Halvex.h>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

int benchThreads()
{
    const char *count = std::getenv("HALVEX_BENCH_THREADS");
    if (count && std::atoi(count) > 0)
        return std::atoi(count);
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return 1;
}

bool haveDevice(int device)
{
    static const int count = [] {
        setenv("HALVEX_OPENCL_CPU_DEVICES", "1", 1);
        // PoCL's pthread device otherwise takes a thread per core it finds.
        setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(benchThreads()).c_str(), 0);
        return hxGetDeviceCount();
    }();
    return device < count;
}

HXThreads *pool()
{
    static HXThreads *threads = [] {
        HXThreads *created = hxCreateThreads(benchThreads());
        hxStartThreads(created);
        return created;
    }();
    return threads;
}

// A ball falling off from a denser core, with a thin shell, in a faint
// surround.
HXVolume *phantom(int device, int n)
{
    static std::map<std::pair<int, int>, HXVolume *> volumes;
    HXVolume *&volume = volumes[{ device, n }];
    if (volume)
        return volume;
    volume = hxCreateVolume();
    hxSetVolumeDimensions(volume, n, n, n, 0.7, 0.7, 0.7);
    hxSetVolumeDensityRange(volume, 0, 4095);
    hxSetVolumeThreads(volume, pool());
    if (hxAllocateVolume(volume, device, device) != HXNoError) {
        hxDestroyVolume(volume);
        volume = nullptr;
        return nullptr;
    }
    const double c = (n - 1) / 2.0, radius = 0.42 * n;
    std::vector<uint16_t> slice(size_t(n) * n);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
                double d = r < radius ? 300.0 + 1500.0 * (1.0 - r / radius) : 250.0;
                if (r < radius && r > radius - 2.0)
                    d += 700.0;
                slice[size_t(y) * n + x] = uint16_t(d);
            }
        hxAddVolumeSlice(volume, slice.data(), HXTypeUnsigned16);
    }
    return volume;
}

void loadLayer(HXContext *context, int layer, bool shaded)
{
    for (int d = 0; d <= 4095; ++d) {
        const float t = float(std::fmin(std::fmax((d - 300) / 1800.0, 0.0), 1.0));
        hxSetLayerOpacity(context, layer, d, 0.1f * t);
        hxSetLayerColor(context, layer, HXAmbientColor, d, 0.2f + 0.6f * t, 0.5f, 0.9f - 0.7f * t);
        if (shaded) {
            hxSetLayerColor(context, layer, HXDiffuseColor, d, 0.5f, 0.4f * t, 0.3f);
            hxSetLayerColor(context, layer, HXSpecularColor, d, 0.3f, 0.3f, 0.3f);
        }
    }
}

enum Mode { Mip, Shaded, TwoLayers };

HXContext *frameContext(HXVolume *volume, Mode mode, int size, std::vector<uint32_t> &image)
{
    HXContext *context = hxCreateContext();
    hxSetContextThreads(context, pool());
    image.assign(size_t(size) * size, 0);
    const int layers = mode == TwoLayers ? 2 : 1;
    hxSetLayerCount(context, layers);
    for (int i = 0; i < layers; ++i) {
        hxSetLayerVolume(context, i, volume);
        loadLayer(context, i, mode != Mip);
    }
    // The second layer a little to the side, as a registered series would be.
    if (layers == 2) {
        double shift[16];
        hxMatrixTranslation(shift, 0.08, 0.0, 0.0);
        hxSetLayerMatrix(context, 1, shift);
    }
    if (mode == Mip)
        hxEnable(context, HXFlagMIPRender);
    else
        hxSetLight(context, HXLightDirectional, 0.3f, -0.4f, 1.0f, 12.0);
    hxSetOutputImage(context, image.data(), uint16_t(size), uint16_t(size), 4 * size);
    double view[16];
    hxMatrixRotation(view, HXYAxis, 0.5);
    hxSetViewMatrix(context, view);
    hxSetProjection(context, HXParallelProjection, -0.6, 0.6, -0.6, 0.6, -2, 2);
    return context;
}

// Mean and largest |a - b| over the colour channels of the pixels either
// image covers.
std::pair<double, int> pixelDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    double sum = 0;
    int64_t count = 0;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i] & 0xffffffu) == 0 && (b[i] & 0xffffffu) == 0)
            continue;
        for (int shift : { 0, 8, 16 }) {
            const int d = std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff));
            sum += d;
            largest = std::max(largest, d);
            ++count;
        }
    }
    return { count ? sum / double(count) : 0.0, largest };
}

void BM_Frame(benchmark::State &state)
{
    const int device = int(state.range(0));
    const Mode mode = Mode(state.range(1));
    const int n = int(state.range(2));
    const int size = 2 * n;
    if (n > 256 && !std::getenv("HALVEX_BENCH_LARGE")) {
        state.SkipWithError("512^3 only with HALVEX_BENCH_LARGE=1");
        return;
    }
    HXVolume *volume = haveDevice(device) ? phantom(device, n) : nullptr;
    if (!volume) {
        state.SkipWithError("no OpenCL device (PoCL with HALVEX_OPENCL_CPU_DEVICES=1)");
        return;
    }
    std::vector<uint32_t> image;
    HXContext *context = frameContext(volume, mode, size, image);
    // Tables, the program build and PoCL's kernel compile stay out of the
    // timing.
    if (hxRender(context) != HXNoError) {
        state.SkipWithError("frame failed");
        hxDestroyContext(context);
        return;
    }
    if (device != 0) {
        HXVolume *onCpu = phantom(0, n);
        std::vector<uint32_t> cpuImage;
        HXContext *cpu = onCpu ? frameContext(onCpu, mode, size, cpuImage) : nullptr;
        if (cpu && hxRender(cpu) == HXNoError) {
            const std::pair<double, int> difference = pixelDifference(image, cpuImage);
            state.counters["px_diff_mean"] = difference.first;
            state.counters["px_diff_max"] = difference.second;
        }
        if (cpu)
            hxDestroyContext(cpu);
    }
    for (auto _ : state) {
        if (hxRender(context) != HXNoError) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
    state.counters["threads"] = benchThreads();
    state.SetLabel(device == 0 ? "CPU" : "PoCL");
    hxDestroyContext(context);
}

BENCHMARK(BM_Frame)
    ->ArgsProduct({ { 0, 1 }, { Mip, Shaded, TwoLayers }, { 128, 256, 512 } })
    ->ArgNames({ "device", "mode", "n" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
