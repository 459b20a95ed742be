// Volume loading: 512 slices of 512 x 512 int16 converted, optionally
// resampled along z, and written into the bricks with the octree kept
// current; against copying the same slices into one plain array.
#include <Halvex.h>
#include <hxvolume.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Width, height and slice count alike, so the volume is a cube of 512 voxels a side before any
// resampling.
const int kSize = 512;

// Holds four slices, 2 MiB in all, which both loaders reuse in turn. The fixed seed repeats the
// same values in every run, from -1000 to 1999, inside the density range set below.
const std::vector<int16_t> &sourceSlices()
{
    static const std::vector<int16_t> slices = [] {
        std::vector<int16_t> values(size_t(kSize) * kSize * 4);
        std::mt19937 random(1);
        for (int16_t &v : values)
            v = int16_t(int(random() % 3000) - 1000);
        return values;
    }();
    return slices;
}

void BM_LoadVolume(benchmark::State &state)
{
    const int threadCount = int(state.range(0));
    const bool resample = state.range(1) != 0;
    const std::vector<int16_t> &slices = sourceSlices();
    // The pool starts before the timed loop, so its start-up is not measured. It is made for one
    // thread too, but the volume is then given null instead.
    HXThreads *threads = hxCreateThreads(threadCount);
    hxStartThreads(threads);
    double bricks = 0, masks = 0, octree = 0, ring = 0;
    for (auto _ : state) {
        HXVolume *volume = hxCreateVolume();
        hxSetVolumeDimensions(volume, kSize, kSize, kSize, 0.7, 0.7, 0.7);
        // 512 slices at 0.7 span 358.4, which a spacing of 0.5 divides into about 717 slices.
        if (resample)
            hxSetVolumeSpacing(volume, HXZAxis, 0.5);
        hxSetVolumeDensityOffset(volume, 1);
        hxSetVolumeDensityRange(volume, -1024, 3071);
        hxSetVolumeThreads(volume, threadCount > 1 ? threads : nullptr);
        if (hxAllocateVolume(volume, 0, 0) != HXNoError) {
            state.SkipWithError("placement failed");
            break;
        }
        bricks = double(hxBrickStorageBytes(volume->nx, volume->ny, volume->nz));
        masks = 2.0 * double(volume->maskWords) * 4;
        const Octree *tree = volume->octree;
        // Cleared in each iteration because the levels are summed into it; otherwise the second
        // iteration would double the figure.
        octree = 0;
        for (int level = 0; level < tree->depth; ++level)
            octree += 4.0 * tree->cntNodes[level][0] * tree->cntNodes[level][1] * tree->cntNodes[level][2];
        ring = 2.0 * volume->largestZSpan * volume->nx * volume->ny;
        // Slice z = 5 takes source slice 1, which starts 262144 values into the array.
        for (int z = 0; z < kSize; ++z)
            hxAddVolumeSlice(volume, slices.data() + size_t(z % 4) * kSize * kSize, HXTypeSigned16);
        hxDestroyVolume(volume);
    }
    // Destroyed after the loop, since the volumes made in it may hold the pool.
    hxDestroyThreads(threads);
    state.counters["slices/s"] = benchmark::Counter(double(kSize), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["brick MiB"] = bricks / 1048576.0;
    state.counters["mask MiB"] = masks / 1048576.0;
    state.counters["octree MiB"] = octree / 1048576.0;
    state.counters["ring MiB"] = ring / 1048576.0;
}
// Real time is used because the work done on pool threads would not show in the main thread's
// processor time.
BENCHMARK(BM_LoadVolume)
    ->ArgNames({ "threads", "resample" })
    ->Args({ 1, 0 })->Args({ 2, 0 })->Args({ 8, 0 })
    ->Args({ 1, 1 })->Args({ 2, 1 })->Args({ 8, 1 })
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// What a plain loader does: one contiguous 256 MiB array, slices copied in.
void BM_CopyIntoPlainArray(benchmark::State &state)
{
    const std::vector<int16_t> &slices = sourceSlices();
    const size_t slice = size_t(kSize) * kSize;
    for (auto _ : state) {
        // A new vector is zero-filled in each iteration, so the timing covers that fill and the
        // allocation as well as the copies.
        std::vector<int16_t> volume(slice * kSize);
        for (int z = 0; z < kSize; ++z)
            std::memcpy(volume.data() + z * slice, slices.data() + (z % 4) * slice, slice * 2);
        benchmark::DoNotOptimize(volume.data());
    }
    state.counters["slices/s"] = benchmark::Counter(double(kSize), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyIntoPlainArray)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
