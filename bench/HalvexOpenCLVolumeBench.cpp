// OpenCL volumes on PoCL beside the CPU path: loading 256 slices of 512 x 512
// int16 (as given, and resampled along z), and a 512 x 512 oblique MIP slab
// and MPR plane through the loaded volume. Device 0 is the CPU path with a
// pool of HALVEX_BENCH_THREADS workers (default 2, the cores a timing run
// gets), device 1 PoCL with the opt-in.
#include <Halvex.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Times two things on either device: filling a fresh volume, and cutting an oblique image out of
// one already loaded. Each benchmark asks haveDevice first, which also sets the opt-in variable
// before the devices are counted, and skips its case when the device is missing. Both get their
// volumes from loadVolume, which feeds them the same generated slices and the one shared worker
// pool. The load benchmark builds and destroys a volume per iteration, while the image benchmark
// keeps one per device.
const int kSize = 512;
const int kSlices = 256;

int benchThreads()
{
    const char *count = std::getenv("HALVEX_BENCH_THREADS");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 2;
}

bool haveDevice(int device)
{
    // The static runs this once, so the variable is set before the count is taken and later calls
    // reuse that count.
    static const int count = [] {
        setenv("HALVEX_OPENCL_CPU_DEVICES", "1", 1);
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

const std::vector<int16_t> &sourceSlices()
{
    static const std::vector<int16_t> slices = [] {
        // Four distinct slices stand in for the whole stack. The fixed seed gives every run the
        // same values, from -1000 to 1999, inside the density range loadVolume sets.
        std::vector<int16_t> values(size_t(kSize) * kSize * 4);
        std::mt19937 random(1);
        for (int16_t &v : values)
            v = int16_t(int(random() % 3000) - 1000);
        return values;
    }();
    return slices;
}

HXVolume *loadVolume(int device, bool resample)
{
    HXVolume *volume = hxCreateVolume();
    hxSetVolumeDimensions(volume, kSize, kSize, kSlices, 0.7, 0.7, 1.0);
    // The slices come 1.0 apart, so 0.7 asks for the in-plane spacing along z too.
    if (resample)
        hxSetVolumeSpacing(volume, HXZAxis, 0.7);
    hxSetVolumeDensityOffset(volume, 1);
    hxSetVolumeDensityRange(volume, -1024, 3071);
    hxSetVolumeThreads(volume, pool());
    if (hxAllocateVolume(volume, device, device) != HXNoError) {
        hxDestroyVolume(volume);
        return nullptr;
    }
    const std::vector<int16_t> &slices = sourceSlices();
    // The four source slices repeat: z = 5 reads slice 1, which starts 262144 values in.
    for (int z = 0; z < kSlices; ++z)
        hxAddVolumeSlice(volume, slices.data() + size_t(z % 4) * kSize * kSize, HXTypeSigned16);
    return volume;
}

void BM_LoadVolume(benchmark::State &state)
{
    const int device = int(state.range(0));
    const bool resample = state.range(1) != 0;
    if (!haveDevice(device)) {
        state.SkipWithError("no OpenCL device (PoCL with HALVEX_OPENCL_CPU_DEVICES=1)");
        return;
    }
    for (auto _ : state) {
        HXVolume *volume = loadVolume(device, resample);
        if (!volume) {
            state.SkipWithError("placement failed");
            break;
        }
        hxDestroyVolume(volume);
    }
    // Counts the int16 input, 134217728 bytes per iteration, whether or not z is resampled.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * kSlices * 2);
    state.SetLabel(device == 0 ? "CPU" : "PoCL");
}

HXVolume *loadedVolume(int device)
{
    // Indexed by device, so only 0 and 1 are valid. A failed load leaves null here and is tried
    // again on the next call.
    static HXVolume *volumes[2] = { nullptr, nullptr };
    if (!volumes[device])
        volumes[device] = loadVolume(device, false);
    return volumes[device];
}

void BM_ObliqueImage(benchmark::State &state)
{
    const int device = int(state.range(0));
    const HXEnum method = HXEnum(state.range(1));
    HXVolume *volume = haveDevice(device) ? loadedVolume(device) : nullptr;
    if (!volume) {
        state.SkipWithError("no OpenCL device (PoCL with HALVEX_OPENCL_CPU_DEVICES=1)");
        return;
    }
    // A plane turned about two axes through the volume's centre.
    const double axes[6] = { 0.93, 0.25, 0.27, -0.3, 0.94, 0.15 };
    // Steps back 256 pixels along both axes from the centre (256, 256, 128), so pixel (256, 256)
    // lands on it. For x: 256 - 238.08 + 76.8 = 94.72.
    const double origin[3] = { 256 - 256 * axes[0] - 256 * axes[3], 256 - 256 * axes[1] - 256 * axes[4],
                               128 - 256 * axes[2] - 256 * axes[5] };
    std::vector<int16_t> image(size_t(kSize) * kSize);
    // PoCL compiles a kernel for its launch sizes on the first launch.
    hxGetVolumeSlab(volume, origin, axes, kSize, kSize, method, 20.0f, image.data(), HXTypeSigned16);
    for (auto _ : state) {
        if (hxGetVolumeSlab(volume, origin, axes, kSize, kSize, method, 20.0f, image.data(), HXTypeSigned16)
            != HXNoError) {
            state.SkipWithError("slab failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
    state.SetLabel(device == 0 ? "CPU" : "PoCL");
}

BENCHMARK(BM_LoadVolume)->ArgsProduct({ { 0, 1 }, { 0, 1 } })->ArgNames({ "device", "resample" })
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ObliqueImage)->ArgsProduct({ { 0, 1 }, { HXTraceMPR, HXTraceMIP } })->ArgNames({ "device", "method" })
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
