// The voxel shell of the head CT (226 and -142 HU) and of a 512^3 phantom,
// serial and on 8 jobs, beside VTK's Flying Edges and Marching Cubes on the
// same volumes in the same run (timed inside python3-vtk9); ball dilation of
// the head map beside scipy.
#include "log.h"
#include "shell.h"
#include "voxelfilter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kMatrix = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat";

// Runs each submitted job on a new thread of its own and joins them all in wait. The count only
// goes into the record, so nothing here caps how many threads run at once. Jobs must be waited for
// before the pool dies, because destroying a joinable std::thread terminates the program.
struct ThreadPool {
    std::vector<std::thread> threads;
    std::mutex lock;
    VoxelJobPool record;
    explicit ThreadPool(int count)
    {
        // The callbacks get back to this object through the context pointer, so the pool has to
        // stay at one address while a map holds the record.
        record.context = this;
        record.threadCount = count;
        record.submit = [](void *context, void (*function)(void *), void *argument) {
            auto *pool = static_cast<ThreadPool *>(context);
            std::lock_guard<std::mutex> guard(pool->lock);
            pool->threads.emplace_back(function, argument);
        };
        // The lock is held during the joins, so a job that itself called submit would block on it
        // and wait would never return.
        record.wait = [](void *context) {
            auto *pool = static_cast<ThreadPool *>(context);
            std::lock_guard<std::mutex> guard(pool->lock);
            for (auto &thread : pool->threads)
                thread.join();
            pool->threads.clear();
        };
    }
};

// Reads the volume once, on the first call, and hands out the same vector afterwards. A missing or
// short file gives an empty vector, which the head benchmarks test before they start.
const std::vector<int16_t> &headCt()
{
    static const std::vector<int16_t> voxels = [] {
        std::vector<int16_t> v((size_t)256 * 256 * 108);
        std::ifstream file(kMatrix, std::ios::binary);
        file.read(reinterpret_cast<char *>(v.data()), (std::streamsize)(v.size() * 2));
        if (file.gcount() != (std::streamsize)(v.size() * 2))
            v.clear();
        return v;
    }();
    return voxels;
}

// The surface service's map: visible voxels, padded, gaps filled.
VoxelMap *headMap(int16_t threshold)
{
    const auto &voxels = headCt();
    VoxelMap *map = createVoxelMap(0, 255, 0, 255, 0, 107, VoxelMapBitsOnly);
    // The voxel index doubles as the bit index: i = 70 sets bit 6 of word 2. This holds only
    // before padding, which shifts the positions.
    for (uint64_t i = 0; i < voxels.size(); ++i)
        if (voxels[i] >= threshold)
            map->bits[i >> 5] |= 1u << (i & 31);
    // Padding may hand back a different map, so the old pointer is replaced. The count comes last
    // because filling gaps sets further bits.
    map = padVoxelMap(map);
    fillVoxelGaps(map);
    map->setCount = countVoxelMapBits(map);
    return map;
}

// Builds a solid ball of radius 200 around voxel 256, directly in padded form. The x range -1 to
// 542 spans 544 voxels, exactly 17 words of 32 bits, so each row starts on a word boundary.
VoxelMap *phantomMap()
{
    VoxelMap *map = createVoxelMap(-1, 542, -1, 512, -1, 512, VoxelMapPadded);
    for (int z = 0; z < 512; ++z)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                const int dx = x - 256, dy = y - 256, dz = z - 256;
                if (dx * dx + dy * dy + dz * dz <= 200 * 200) {
                    // The map starts at -1 on each axis, hence the + 1 on every coordinate. With
                    // rows of 544 and 514 rows per slice, voxel (0, 0, 0) lands on bit (514 + 1) *
                    // 544 + 1 = 280161.
                    const uint64_t i = ((uint64_t)(z + 1) * map->sizeY + (y + 1)) * map->sizeX + (x + 1);
                    map->bits[i >> 5] |= 1u << (i & 31);
                }
            }
    map->setCount = countVoxelMapBits(map);
    return map;
}

// Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process and never
// falls, so a benchmark also reports the peak of those run before it.
double peakMegabytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Times buildShellSurface alone: a fresh map is made, and map and surface are freed, while the
// clock is paused. Logging is off during the run and set back to 1 afterwards.
void shellOf(benchmark::State &state, VoxelMap *(*make)(int16_t), int16_t threshold, int jobs)
{
    geometryVerbose = 0;
    ThreadPool pool(jobs);
    const double origin[3] = { 0, 0, 0 };
    int32_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VoxelMap *map = make(threshold);
        // With one job no pool is attached, which gives the serial case.
        if (jobs > 1)
            map->pool = &pool.record;
        state.ResumeTiming();
        IndexedSurface *surface = buildShellSurface(map, origin, 1.0, 0, ShellFanCheck);
        state.PauseTiming();
        // The counter keeps the last iteration's value, and -1 marks a build that returned no
        // surface.
        triangles = surface ? surface->triangleCount : -1;
        freeIndexedSurface(surface);
        freeVoxelMap(map);
        state.ResumeTiming();
    }
    geometryVerbose = 1;
    state.counters["triangles"] = triangles;
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_HeadShell(benchmark::State &state)
{
    if (headCt().empty()) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    shellOf(state, headMap, (int16_t)state.range(0), (int)state.range(1));
}
BENCHMARK(BM_HeadShell)->Args({ 226, 1 })->Args({ 226, 8 })->Args({ -142, 1 })->Args({ -142, 8 })->Unit(benchmark::kMillisecond);

// Adapter that gives phantomMap the signature shellOf expects; the threshold is ignored.
VoxelMap *phantom(int16_t)
{
    return phantomMap();
}

void BM_PhantomShell(benchmark::State &state)
{
    shellOf(state, phantom, 0, (int)state.range(0));
}
// Two fixed iterations, since each one first fills a 512^3 map outside the timed part.
BENCHMARK(BM_PhantomShell)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(2);

// Runs the Python script and takes the seconds it prints as the iteration time, so interpreter
// start and file loading by the shell command are not measured by our clock. Callers must register
// with UseManualTime.
void vtkTiming(benchmark::State &state, const std::string &source, const char *filter, double value)
{
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-isosurface-timing.py " + source
                                    + " " + filter + " " + std::to_string(value) + " 3";
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = -1, triangles = 0;
        // The output is read before pclose, which waits for the script and yields its exit status.
        // A script that prints two numbers but exits with an error is therefore still rejected.
        if (!pipe || fscanf(pipe, "%lf %lf", &seconds, &triangles) != 2 || pclose(pipe) != 0 || seconds < 0) {
            state.SkipWithError("python3-vtk9 timing failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["triangles"] = triangles;
    }
}

void BM_HeadVtk(benchmark::State &state)
{
    if (headCt().empty()) {
        state.SkipWithError("head CT absent");
        return;
    }
    // Voxels are integers, so an isovalue half a unit lower separates the same voxels as our >=
    // test: 225.5 lies between 225 (outside) and 226 (inside).
    vtkTiming(state, kMatrix, state.range(1) ? "flyingedges" : "marchingcubes", state.range(0) - 0.5);
}
BENCHMARK(BM_HeadVtk)->Args({ 226, 1 })->Args({ -142, 1 })->Args({ 226, 0 })->Args({ -142, 0 })
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PhantomVtkFlyingEdges(benchmark::State &state)
{
    vtkTiming(state, "phantom", "flyingedges", 0.5);
}
BENCHMARK(BM_PhantomVtkFlyingEdges)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Each iteration needs a new map because the dilation changes it in place; a reused one would keep
// growing. Only the dilation is timed.
void BM_HeadDilateRadius3(benchmark::State &state)
{
    if (headCt().empty()) {
        state.SkipWithError("head CT absent");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        VoxelMap *map = headMap(226);
        state.ResumeTiming();
        dilateVoxelMap(map, 3);
        state.PauseTiming();
        freeVoxelMap(map);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HeadDilateRadius3)->Unit(benchmark::kMillisecond);

void BM_HeadScipyDilateRadius3(benchmark::State &state)
{
    if (headCt().empty()) {
        state.SkipWithError("head CT absent");
        return;
    }
    for (auto _ : state) {
        // The structuring element holds the offsets from -3 to 3 whose squared length is at most
        // 9: (2, 2, 1) gives 9 and is in, (2, 2, 2) gives 12 and is out. The start time is the
        // lambda's argument, so it is taken before the dilation, and the smallest of three runs is
        // printed.
        const std::string command = "/usr/bin/python3 -c \"import sys,time,numpy as np;from scipy import ndimage;"
                                    "m=np.fromfile('" + kMatrix + "',dtype='<i2').reshape(108,256,256)>=226;"
                                    "d=np.arange(-3,4);b=(d[:,None,None]**2+d[None,:,None]**2+d[None,None,:]**2)<=9;"
                                    "t=min((lambda s:(ndimage.binary_dilation(m,structure=b),time.perf_counter()-s)[1])(time.perf_counter()) for _ in range(3));print(t)\"";
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = -1;
        if (!pipe || fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 || seconds < 0) {
            state.SkipWithError("python3-scipy timing failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_HeadScipyDilateRadius3)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
