// Voxel maps: the head CT's bone map built, padded and counted as the volume
// viewer does, and the counting kernel against a plain popcount loop.
#include "voxelmap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Loads the volume on the first call and keeps it for the process. Anything shorter than 256 * 256
// * 108 samples of two bytes becomes an empty vector, on which the benchmarks skip.
const std::vector<int16_t> &headCt()
{
    static const std::vector<int16_t> voxels = [] {
        std::vector<int16_t> v((size_t)256 * 256 * 108);
        std::ifstream file(ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat", std::ios::binary);
        file.read(reinterpret_cast<char *>(v.data()), (std::streamsize)(v.size() * 2));
        if (file.gcount() != (std::streamsize)(v.size() * 2))
            v.clear();
        return v;
    }();
    return voxels;
}

// Sets one bit for each voxel of at least 226, with x running fastest, and counts while it does
// so, so setCount is right without a second pass. The caller owns the map.
VoxelMap *buildBoneMap(const std::vector<int16_t> &voxels)
{
    VoxelMap *map = createVoxelMap(0, 255, 0, 255, 0, 107, VoxelMapBitsOnly);
    int64_t set = 0;
    for (uint64_t i = 0; i < voxels.size(); ++i)
        if (voxels[i] >= 226) {
            map->bits[i >> 5] |= 1u << (i & 31);
            ++set;
        }
    map->setCount = set;
    return map;
}

void BM_HeadCtBuildPadCount(benchmark::State &state)
{
    const auto &voxels = headCt();
    if (voxels.empty()) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    for (auto _ : state) {
        // Only the pointer padVoxelMap returns is kept and freed; the unpadded map must not be
        // used after this call. Allocation, thresholding and padding all fall within the timed
        // part.
        VoxelMap *map = padVoxelMap(buildBoneMap(voxels));
        benchmark::DoNotOptimize(countVoxelMapBits(map));
        freeVoxelMap(map);
    }
}
BENCHMARK(BM_HeadCtBuildPadCount)->Unit(benchmark::kMillisecond);

// Measures padding without the threshold loop, which runs while the clock is paused. The final
// free is still inside the timed part.
void BM_HeadCtPad(benchmark::State &state)
{
    const auto &voxels = headCt();
    if (voxels.empty()) {
        state.SkipWithError("head CT absent");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        VoxelMap *map = buildBoneMap(voxels);
        state.ResumeTiming();
        map = padVoxelMap(map);
        benchmark::DoNotOptimize(map);
        freeVoxelMap(map);
    }
}
BENCHMARK(BM_HeadCtPad)->Unit(benchmark::kMillisecond);

void BM_HeadCtCountAndBounds(benchmark::State &state)
{
    const auto &voxels = headCt();
    if (voxels.empty()) {
        state.SkipWithError("head CT absent");
        return;
    }
    // One padded map serves all iterations, so the loop measures just the two queries.
    VoxelMap *map = padVoxelMap(buildBoneMap(voxels));
    int32_t bounds[6];
    for (auto _ : state) {
        benchmark::DoNotOptimize(countVoxelMapBits(map));
        benchmark::DoNotOptimize(getVoxelMapBounds(map, bounds));
    }
    freeVoxelMap(map);
}
BENCHMARK(BM_HeadCtCountAndBounds)->Unit(benchmark::kMicrosecond);

// 512^3 with a sphere of bone in the middle, empty and full words included.
VoxelMap *sphereMap()
{
    VoxelMap *map = createVoxelMap(0, 511, 0, 511, 0, 511, VoxelMapBitsOnly);
    // The fixed seed gives both counting benchmarks the same bits, so their times can be compared.
    std::mt19937 random(3);
    for (int z = 0; z < 512; ++z)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                const int dx = x - 256, dy = y - 256, dz = z - 256;
                const bool inside = dx * dx + dy * dy + dz * dz < 200 * 200;
                // The && draws a random number only within radius 230, including voxels already
                // inside the ball. Changing the order of these tests would change the sequence and
                // so the pattern. Between radius 200 and 230 about half the bits are set, which
                // gives mixed words.
                const bool noise = dx * dx + dy * dy + dz * dz < 230 * 230 && random() % 2;
                if (inside || noise) {
                    const uint64_t i = ((uint64_t)z * 512 + y) * 512 + x;
                    map->bits[i >> 5] |= 1u << (i & 31);
                }
            }
    return map;
}

void BM_Count512Cubed(benchmark::State &state)
{
    VoxelMap *map = sphereMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(countVoxelMapBits(map));
    freeVoxelMap(map);
}
BENCHMARK(BM_Count512Cubed)->Unit(benchmark::kMillisecond);

// Baseline for BM_Count512Cubed: the same map counted one 32-bit word at a time.
void BM_Count512CubedPopcountLoop(benchmark::State &state)
{
    VoxelMap *map = sphereMap();
    for (auto _ : state) {
        int64_t count = 0;
        for (uint64_t w = 0; w < map->wordCount; ++w)
            count += __builtin_popcount(map->bits[w]);
        // Without this use of the result the compiler could drop the whole counting loop.
        benchmark::DoNotOptimize(count);
    }
    freeVoxelMap(map);
}
BENCHMARK(BM_Count512CubedPopcountLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
