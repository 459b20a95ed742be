// The endoscopy surface thread's stages after the visible-voxel read, on the
// head CT's air (below -230 HU, where the inverted "CT Skin" preset turns
// opaque) and on a 512^3 synthetic cavity (an air ellipsoid inside tissue,
// air in the eight corners). The kept region is written as a mask and VTK
// builds its surface in the same run (vtk-endoscopy-surface.py:
// vtkFlyingEdges3D at 0.5, one vtkWindowedSincPolyDataFilter pass,
// vtkQuadricDecimation to 300,000 triangles). Counters give each stage's
// seconds and ours over VTK's for time and triangles.
#include "GeometryHeadShell.h"
#include "MeshBenchSupport.h"

#include "CreateEndoscopySurfaceThread.h"
#include "MeshBuilding.h"

#include "log.h"
#include "trianglemesh.h"
#include "voxelfilter.h"
#include "voxelmap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The index splits into a word and a bit within it: index 70 is bit 6 of word 2 (70 >> 5 = 2, 70 &
// 31 = 6). Bits are only set here, and the index is not checked against the map's size.
void setBit(VoxelMap *map, uint64_t index)
{
    map->bits[index >> 5] |= 1u << (index & 31);
}

// Rows of whole words, as the volume model makes the visible-voxel map.
VoxelMap *visibleMap(int nx, int ny, int nz, const std::function<bool(int, int, int)> &visible)
{
    // Rounds the row up to a multiple of 32, so that each row starts on a word of its own: 256
    // stays 256, while 33 would become 64.
    const int row = ((nx - 1) / 32 + 1) * 32;
    VoxelMap *map = createVoxelMap(0, row - 1, 0, ny - 1, 0, nz - 1, VoxelMapBitsOnly);
    if (!map)
        return nullptr;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                if (visible(x, y, z))
                    setBit(map, (uint64_t(z) * ny + y) * row + x);
    return map;
}

// The map stays the caller's, which frees it afterwards; each iteration works on a copy because
// the stages change the map they are given. The scratch folder is static, so both cases share it.
void run(benchmark::State &state, VoxelMap *map, int nx, int ny, int nz)
{
    static headshell::ScratchFolder scratch;
    if (!map) {
        state.SkipWithError("no input");
        return;
    }
    geometryVerbose = 0;
    // Lowest corner, then highest, both inclusive. It uses the true nx, so the columns that round
    // a row up to whole words lie outside the box.
    const int box[6] = {0, 0, 0, nx - 1, ny - 1, nz - 1};
    // Each stage assigns its time instead of adding to it, so the counters hold the last
    // iteration's figures. Both cases are registered with one iteration; with more, they would not
    // be averages.
    double corners = 0, keep = 0, pad = 0, surface = 0, finish = 0, tree = 0;
    int32_t triangles = 0;
    std::vector<uint8_t> mask;
    for (auto _ : state) {
        state.PauseTiming();
        VoxelMap *work = copyVoxelMap(map, VoxelMapBitsOnly);
        state.ResumeTiming();
        Clock::time_point start = Clock::now();
        CreateEndoscopySurfaceThread::removeCornerRegions(work, box);
        corners = secondsSince(start);
        start = Clock::now();
        removeSecondaryVolumes(work);
        keep = secondsSince(start);
        state.PauseTiming();
        // Taken after the two removal stages and before padding, so VTK gets the region our
        // surface starts from, on the original nx by ny by nz grid. The timer is paused, as this
        // copy is no stage of the thread's.
        mask.assign(size_t(nx) * ny * nz, 0);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    // The map is read with its own row and slice sizes, the mask written tightly
                    // with nx and ny. Using one stride for both would shear the mask wherever nx
                    // is not a multiple of 32.
                    const uint64_t i = (uint64_t(z) * work->sizeY + y) * work->sizeX + x;
                    mask[(size_t(z) * ny + y) * nx + x] = (work->bits[i >> 5] >> (i & 31)) & 1u;
                }
        state.ResumeTiming();
        start = Clock::now();
        // If padding gives no map, the run goes on with the unpadded one and skips the gap
        // filling, so pad_fill_s then covers only the failed attempt.
        if (VoxelMap *padded = padVoxelMap(work)) {
            work = padded;
            fillVoxelGaps(work);
        }
        pad = secondsSince(start);
        start = Clock::now();
        QSharedPointer<TriangleMesh> mesh = createSurfaceFromVoxels(work, 6, QVector3D(0, 0, 0), 1.0);
        surface = secondsSince(start);
        freeVoxelMap(work);
        // The voxel map is already freed here, so leaving early needs no cleanup of it. No
        // counters are set in this case.
        if (!mesh) {
            state.SkipWithError("no surface");
            return;
        }
        start = Clock::now();
        CreateEndoscopySurfaceThread::finishSurface(mesh.data(), CreateEndoscopySurfaceThread::kMaximumTriangles);
        finish = secondsSince(start);
        start = Clock::now();
        // The flag depends on the face count left after decimation, so this has to follow
        // finishSurface.
        buildSearchableMesh(mesh.data(), mesh->faceCount > CreateEndoscopySurfaceThread::kCentroidTreeTriangles);
        tree = secondsSince(start);
        triangles = countLiveFaces(mesh.data());
    }
    const double ours = corners + keep + pad + surface + finish;
    state.counters["corners_s"] = corners;
    state.counters["keep_s"] = keep;
    state.counters["pad_fill_s"] = pad;
    state.counters["surface_s"] = surface;
    state.counters["smooth_decimate_normals_s"] = finish;
    state.counters["polygon_tree_s"] = tree;
    state.counters["triangles"] = triangles;
    // Our own counters are set by now. A missing scratch folder, a failed write or a failed VTK
    // run costs only the comparison counters, not the benchmark.
    if (scratch.path.empty())
        return;
    const std::string path = scratch.path + "/kept-mask.bin";
    if (!headshell::writeRaw(path, mask.data(), mask.size()))
        return;
    const std::pair<double, double> vtk = meshbench::runVtkScript(
        ORBILUX_BENCH_SOURCE_DIR,
        "vtk-endoscopy-surface.py " + path + " " + std::to_string(nx) + " " + std::to_string(ny) + " "
            + std::to_string(nz) + " " + std::to_string(CreateEndoscopySurfaceThread::kMaximumTriangles));
    // Both values are divisors below, so a zero or negative one counts as no result.
    if (vtk.first <= 0.0 || vtk.second <= 0.0)
        return;
    // The polygon tree is for drawing translucently; VTK's pipeline has none.
    state.counters["vtk_s"] = vtk.first;
    state.counters["vtk_triangles"] = vtk.second;
    state.counters["ours_over_vtk_time"] = ours / vtk.first;
    state.counters["ours_over_vtk_triangles"] = triangles / vtk.second;
}

void BM_EndoscopySurfaceHeadCt(benchmark::State &state)
{
    const std::vector<int16_t> voxels = headshell::loadHeadCt();
    // An empty volume gives a null map, which run reports as an error; it also keeps the lambda
    // from indexing an empty vector.
    VoxelMap *map = voxels.empty() ? nullptr : visibleMap(256, 256, 108, [&](int x, int y, int z) {
        return voxels[(size_t(z) * 256 + y) * 256 + x] < -230;
    });
    run(state, map, 256, 256, 108);
    freeVoxelMap(map);
}
BENCHMARK(BM_EndoscopySurfaceHeadCt)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EndoscopySurfaceSyntheticCavity512(benchmark::State &state)
{
    VoxelMap *map = visibleMap(512, 512, 512, [](int x, int y, int z) {
        // Centred at (235, 267, 255.5) with half-axes 200, 140 and 100, the ellipsoid spans x 35
        // to 435 and y 127 to 407, so it touches no face of the grid.
        const double ex = (x - 235.0) / 200.0, ey = (y - 267.0) / 140.0, ez = (z - 255.5) / 100.0;
        // The second test cuts off the corners: at (0, 0, 0) the sum is 766.5, and near that
        // corner it exceeds 533 while x + y + z is at most 233. The ellipsoid's sum stays below
        // 300, so cavity and corners never meet.
        return ex * ex + ey * ey + ez * ez <= 1.0 || std::abs(x - 255.5) + std::abs(y - 255.5) + std::abs(z - 255.5) > 533.0;
    });
    run(state, map, 512, 512, 512);
    freeVoxelMap(map);
}
BENCHMARK(BM_EndoscopySurfaceSyntheticCavity512)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
