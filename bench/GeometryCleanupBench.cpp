// Voxel regions and hollowing on the head CT's bone mask (226 HU), beside
// scipy.ndimage on the same mask in the same run (timed inside python3).
#include "voxelclean.h"
#include "voxelmap.h"
#include "voxelregion.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The directory macro must expand to a string literal, as it is joined to the path at compile
// time.
const std::string kMatrix = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat";

// Each call builds a fresh map that the caller frees; only the voxel values, read from disk once,
// are shared. Null means the data couldn't be read in full.
VoxelMap *boneMap(int flags)
{
    static const std::vector<int16_t> voxels = [] {
        std::vector<int16_t> v((size_t)256 * 256 * 108);
        std::ifstream file(kMatrix, std::ios::binary);
        file.read(reinterpret_cast<char *>(v.data()), (std::streamsize)(v.size() * 2));
        // A missing or short file leaves the vector empty, so a partial volume is never measured.
        if (file.gcount() != (std::streamsize)(v.size() * 2))
            v.clear();
        return v;
    }();
    if (voxels.empty())
        return nullptr;
    VoxelMap *map = createVoxelMap(0, 255, 0, 255, 0, 107, flags);
    for (uint64_t i = 0; i < voxels.size(); ++i)
        if (voxels[i] >= 226) {
            // Voxel i is bit i & 31 of word i >> 5: voxel 37 is bit 5 of word 1. Since the bits
            // are written directly, setCount has to be kept in step by hand.
            map->bits[i >> 5] |= 1u << (i & 31);
            ++map->setCount;
        }
    return map;
}

void BM_HeadCtAllRegions(benchmark::State &state)
{
    VoxelMap *map = boneMap(VoxelMapBitsOnly);
    if (!map) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map, 0);
    int64_t regions = 0;
    for (auto _ : state) {
        // Visited starts as the inverse of the mask, so background counts as done and only bone
        // voxels can become seeds. It is rebuilt each iteration because the previous one used it
        // up.
        invertVoxelMapBits(map, buffer->visited, map->bits);
        setVoxelMapTailBits(map, buffer->visited);
        regions = 0;
        uint64_t from = 0;
        for (;;) {
            // The next voxel not yet visited starts a region.
            uint64_t seed = from;
            while (seed < map->voxelCount && ((buffer->visited[seed >> 5] >> (seed & 31)) & 1u)) {
                // A full word is skipped whole: from seed 40, 40 | 31 is 63, so the search goes on
                // at 64.
                if (buffer->visited[seed >> 5] == 0xFFFFFFFFu)
                    seed = (seed | 31) + 1;
                else
                    ++seed;
            }
            if (seed >= map->voxelCount)
                break;
            // The buffer is reused, so the runs of the previous region are dropped first.
            buffer->runCount = 0;
            int32_t box[6];
            benchmark::DoNotOptimize(collectVoxelRegion(buffer, map, seed, box));
            ++regions;
            // Everything up to the seed is already visited, so the search never has to go back;
            // one pass over the map finds all regions.
            from = seed + 1;
        }
    }
    state.counters["regions"] = (double)regions;
    free(buffer);
    freeVoxelMap(map);
}
BENCHMARK(BM_HeadCtAllRegions)->Unit(benchmark::kMillisecond);

void BM_HeadCtRemoveInternalVoxels(benchmark::State &state)
{
    VoxelMap *map = boneMap(0);
    if (!map) {
        state.SkipWithError("head CT absent");
        return;
    }
    int64_t internal = 0;
    for (auto _ : state) {
        // The work bits are cleared before each call, inside the timed part.
        clearVoxelMapBits(map, map->work3);
        internal = removeInternalVoxels(map, 2);
    }
    state.counters["internal"] = (double)internal;
    freeVoxelMap(map);
}
BENCHMARK(BM_HeadCtRemoveInternalVoxels)->Unit(benchmark::kMillisecond);

// Mode picks the operation the script times. It prints its seconds, which become the iteration
// time, so process start-up isn't counted.
void scipyTiming(benchmark::State &state, const char *mode)
{
    if (!std::ifstream(kMatrix)) {
        state.SkipWithError("head CT absent");
        return;
    }
    for (auto _ : state) {
        const std::string command
            = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/scipy-voxel-timing.py " + kMatrix + " " + mode + " 5";
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = -1;
        // pclose gives the exit status, so a script that prints a number and then fails is still
        // rejected.
        if (!pipe || fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 || seconds < 0) {
            state.SkipWithError("python3-scipy timing failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_HeadCtScipyLabel(benchmark::State &state)
{
    scipyTiming(state, "label");
}
BENCHMARK(BM_HeadCtScipyLabel)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HeadCtScipyErosion(benchmark::State &state)
{
    scipyTiming(state, "erosion");
}
BENCHMARK(BM_HeadCtScipyErosion)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
