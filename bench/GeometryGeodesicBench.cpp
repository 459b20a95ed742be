// Exact geodesics from one vertex over the head CT's bone shell (226 HU),
// the map scaled down by 1.7 so the shell has about 100 000 triangles, beside a
// Dijkstra over the mesh edges (the approximation a user would reach for)
// on the same mesh in the same run.
#include "geodesic.h"
#include "log.h"
#include "shell.h"
#include "voxelclean.h"
#include "voxelfilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <queue>
#include <string>
#include <vector>

namespace {

// Times two ways of finding distances from vertex 0 on one mesh, which headBoneMesh builds at the
// first call and both benchmarks share. The exact case writes its propagation state into that
// mesh, so it resets the state before each run. The Dijkstra case only reads the edges and keeps
// its distances in a vector of its own. If the voxel file can't be read in full or no shell comes
// out, the mesh pointer is null and both cases skip with an error.
const std::string kMatrix = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat";

// The shell as a geodesic mesh, built once; null when the data is absent.
GeodesicMesh *headBoneMesh()
{
    // The static initialiser runs once, so a null result is remembered too and the file isn't
    // tried again. The mesh stays allocated until the process ends.
    static GeodesicMesh *mesh = [] {
        std::vector<int16_t> voxels((size_t)256 * 256 * 108);
        std::ifstream file(kMatrix, std::ios::binary);
        file.read(reinterpret_cast<char *>(voxels.data()), (std::streamsize)(voxels.size() * 2));
        // The read must deliver all 256 * 256 * 108 * 2 = 14 155 776 bytes; a missing or shorter
        // file gives less and ends here.
        if (file.gcount() != (std::streamsize)(voxels.size() * 2))
            return static_cast<GeodesicMesh *>(nullptr);
        geometryVerbose = 0;
        VoxelMap *full = createVoxelMap(0, 255, 0, 255, 0, 107, VoxelMapBitsOnly);
        // Voxel i goes to bit i & 31 of word i >> 5: voxel 70 sets bit 6 of word 2.
        for (uint64_t i = 0; i < voxels.size(); ++i)
            if (voxels[i] >= 226)
                full->bits[i >> 5] |= 1u << (i & 31);
        // The loop wrote the bits directly, so the stored count has to be brought up to date by
        // hand.
        full->setCount = countVoxelMapBits(full);
        VoxelMap *scaled = scaleVoxelMap(full, 1.7);
        freeVoxelMap(full);
        VoxelMap *map = padVoxelMap(scaled);
        fillVoxelGaps(map);
        map->setCount = countVoxelMapBits(map);
        ShellMesh *shell = buildShellMesh(map, 0);
        GeodesicMesh *result = shell ? createGeodesicMeshFromShellSurface(shell) : nullptr;
        freeShellMesh(shell);
        freeVoxelMap(map);
        geometryVerbose = 1;
        return result;
    }();
    return mesh;
}

double poolMegabytes(const BlockPool &pool)
{
    // Adds up whole blocks with their headers, however few entries are in use, so the result is
    // memory reserved rather than memory filled.
    double bytes = 0;
    for (const BlockPoolBlock *block = pool.first; block; block = block->next)
        bytes += (double)pool.entriesPerBlock * block->stride + sizeof(BlockPoolBlock);
    return bytes / (1024.0 * 1024.0);
}

void BM_ExactGeodesicFromVertex(benchmark::State &state)
{
    GeodesicMesh *mesh = headBoneMesh();
    if (!mesh) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    geometryVerbose = 0;
    for (auto _ : state) {
        // The reset lies inside the timed loop, so its cost is part of the reported time.
        resetGeodesicState(mesh);
        if (!initGeodesicVertexSource(mesh, 0))
            state.SkipWithError("propagation failed");
    }
    geometryVerbose = 1;
    state.counters["triangles"] = mesh->triangleCount;
    state.counters["windows_created"] = (double)mesh->windowsCreated;
    state.counters["windows_processed"] = (double)mesh->windowsProcessed;
    state.counters["pool_MB"] = poolMegabytes(mesh->windowPool) + poolMegabytes(mesh->nodePool);
    state.counters["farthest_sampled_voxels"] = [&] {
        double far = 0;
        // Reads the distances the last run left in the mesh, outside the timing. Only every 97th
        // vertex is asked, so the true maximum may be larger.
        for (int32_t v = 0; v < mesh->vertexCount; v += 97)
            far = std::fmax(far, getGeodesicDistance(mesh, v, nullptr, -1));
        return far;
    }();
}
BENCHMARK(BM_ExactGeodesicFromVertex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EdgeDijkstraFromVertex(benchmark::State &state)
{
    GeodesicMesh *mesh = headBoneMesh();
    if (!mesh) {
        state.SkipWithError("head CT absent");
        return;
    }
    // Compressed adjacency, as a careful caller would build it once.
    std::vector<int32_t> first(mesh->vertexCount + 1, 0), next, target;
    std::vector<double> weight;
    for (int32_t e = 0; e < mesh->edgeCount; ++e) {
        // Degrees are counted one slot late so that the running sum turns them into start offsets:
        // degrees 2 and 3 give 0, 2, 3 and then 0, 2, 5, and vertex 1 owns entries 2 to 4.
        ++first[mesh->edges[e].start + 1];
        ++first[mesh->edges[e].end + 1];
    }
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        first[v + 1] += first[v];
    target.resize(first.back());
    weight.resize(first.back());
    // A moving write position per vertex; first itself must stay unchanged, as the search reads
    // its ranges from it.
    std::vector<int32_t> fill(first.begin(), first.end() - 1);
    for (int32_t e = 0; e < mesh->edgeCount; ++e) {
        const int32_t a = mesh->edges[e].start, b = mesh->edges[e].end;
        const double l = geodesicEdgeLength(mesh, e);
        // Each edge is entered from both ends. The position advances only in the weight line, so
        // target has to be written before it.
        target[fill[a]] = b;
        weight[fill[a]++] = l;
        target[fill[b]] = a;
        weight[fill[b]++] = l;
    }
    std::vector<double> distance;
    for (auto _ : state) {
        distance.assign(mesh->vertexCount, INFINITY);
        using Item = std::pair<double, int32_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        distance[0] = 0;
        open.push({ 0, 0 });
        while (!open.empty()) {
            auto [d, v] = open.top();
            open.pop();
            // A vertex is pushed again whenever a shorter way is found, and the old entry stays
            // queued. If it was queued at 5 and then at 3, the entry with 5 comes out later and is
            // dropped here.
            if (d > distance[v])
                continue;
            for (int32_t i = first[v]; i < first[v + 1]; ++i)
                if (d + weight[i] < distance[target[i]]) {
                    distance[target[i]] = d + weight[i];
                    open.push({ distance[target[i]], target[i] });
                }
        }
        benchmark::DoNotOptimize(distance.data());
    }
    state.counters["triangles"] = mesh->triangleCount;
}
BENCHMARK(BM_EdgeDijkstraFromVertex)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
