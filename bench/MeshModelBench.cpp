// The mesh model's picks on the head CT's bone surface at 226 HU, with and
// without the face octree, beside vtkStaticCellLocator::IntersectWithLine
// (vtk-locator-timing.py, in the same run on the same triangles); and
// createSurfaceFromVoxels on the head CT beside vtkFlyingEdges3D
// (vtk-isosurface-timing.py); and the view model's drawing arrays and its
// back-to-front triangles on the centroid polygon tree beside
// vtkDepthSortPolyData (vtk-depth-sort-timing.py, a cell-centre sort) from
// the same eye points. Counters "ours_over_vtk" compare times per call; our
// picks report every face on the line, VTK's its first hit on the segment,
// and VTK's loop runs in Python.
#include "MeshBenchSupport.h"

#include "MeshBuilding.h"
#include "MeshModel.h"
#include "MeshPicking.h"
#include "MeshViewModel.h"

#include "log.h"
#include "octree.h"
#include "shell.h"
#include "trianglemesh.h"
#include "voxelmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Segments per round, and the count the VTK script is asked for. The run without the octree takes
// a twentieth of them, 100, and each side's time is divided by its own count before the two are
// compared.
constexpr int kQueries = 2000;

// A null mesh means the head CT could not be loaded or gave no surface; the benchmarks that use it
// then skip themselves.
struct BoneSurface
{
    QSharedPointer<TriangleMesh> mesh;
    std::string base; // raw arrays for the VTK script, empty when not written
};

// Built on the first call and shared by the benchmarks after that, so the voxel work stays out of
// their timings. What a benchmark changes on the mesh is seen by the next one.
const BoneSurface &boneSurface()
{
    // Declared before the surface because the initialiser below reads its path, so the folder has
    // to exist first.
    static headshell::ScratchFolder scratch;
    static const BoneSurface surface = [] {
        BoneSurface s;
        s.mesh = meshbench::boneSurface();
        if (!s.mesh || scratch.path.empty())
            return s;
        // Vertices are written in full, including those no live face uses, so the face indices
        // stay valid in the raw file without renumbering.
        std::vector<double> vertices;
        std::vector<int32_t> triangles;
        for (int32_t v = 0; v < s.mesh->vertexCount; ++v)
            vertices.insert(vertices.end(), s.mesh->vertices[v].position, s.mesh->vertices[v].position + 3);
        for (int32_t f = 0; f < s.mesh->faceCount; ++f)
            if (!(s.mesh->faces[f].flags & MeshFaceDeleted))
                triangles.insert(triangles.end(), s.mesh->faces[f].v, s.mesh->faces[f].v + 3);
        // The base is stored only after both files are written, so a non-empty base means the
        // script has vertices and triangles to read.
        const std::string base = scratch.path + "/mesh-bone";
        if (headshell::writeRaw(base + ".vertices", vertices.data(), vertices.size() * sizeof(double))
            && headshell::writeRaw(base + ".triangles", triangles.data(), triangles.size() * sizeof(int32_t)))
            s.base = base;
        return s;
    }();
    return surface;
}

// Segment ends in the bounds widened by 10 % per side, as the VTK script draws them.
std::vector<double> segmentEnds(const TriangleMesh *mesh)
{
    // The bounds start from vertex 0, so the mesh must have at least one vertex.
    double low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = high[a] = mesh->vertices[0].position[a];
        for (int32_t v = 0; v < mesh->vertexCount; ++v) {
            low[a] = std::min(low[a], mesh->vertices[v].position[a]);
            high[a] = std::max(high[a], mesh->vertices[v].position[a]);
        }
    }
    // The fixed seed gives the same segments with and without the octree. The draws run x, y, z
    // for one end and then the other, an order that has to stay as it is to keep matching the
    // script.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> ends;
    // Two ends of three coordinates make six doubles a query: query i starts at element 6i and
    // ends at 6i + 3. With bounds 0 to 100 a coordinate falls between -10 and 110.
    for (int i = 0; i < 2 * kQueries; ++i)
        for (int a = 0; a < 3; ++a)
            ends.push_back(low[a] - 0.1 * (high[a] - low[a]) + unit(random) * 1.2 * (high[a] - low[a]));
    return ends;
}

// Least wall time of three runs, which drops rounds slowed by other work on the machine. The
// action really runs three more times, so whatever it adds to captured variables grows as well.
template <typename Action> double bestSeconds(Action action)
{
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        action();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Argument 1 builds the face octree before the timed loop, and argument 0 picks without one.
void BM_MeshModelPicks(benchmark::State &state)
{
    const BoneSurface &surface = boneSurface();
    if (!surface.mesh) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    // The surface is const but its shared pointer still hands out a mutable mesh, so the octree
    // built here hangs on the mesh the other benchmarks use.
    TriangleMesh *mesh = surface.mesh.data();
    const bool withOctree = state.range(0) != 0;
    if (withOctree) {
        markHighValenceVertices(mesh);
        buildMeshOctree(mesh);
    }
    const std::vector<double> ends = segmentEnds(mesh);
    // Fewer segments without the octree keep that run short; they are the first 100 of the same
    // list.
    const int queries = withOctree ? kQueries : kQueries / 20;
    size_t hits = 0;
    auto picks = [&] {
        for (int i = 0; i < queries; ++i)
            hits += (size_t)pickMeshTriangles(mesh, &ends[6 * i], &ends[6 * i + 3]).size();
    };
    for (auto _ : state)
        picks();
    state.counters["faces"] = mesh->faceCount;
    // Has to be computed before bestSeconds, whose three extra rounds add to hits without being
    // counted in the iterations.
    state.counters["hits/pick"] = (double)hits / ((double)queries * (double)state.iterations());
    // The library multiplies the value by the iterations and divides by the time: 2000 picks in 3
    // iterations over 0.6 s show as 10000 a second.
    state.counters["picks/s"] = benchmark::Counter((double)queries, benchmark::Counter::kIsIterationInvariantRate);
    const double ours = bestSeconds(picks) / queries;
    if (!surface.base.empty()) {
        // A script that fails yields -1, which stays negative after the division, so the counter
        // is left out. With 5 microseconds a pick for ours and 20 for VTK the ratio is 0.25; below
        // 1 ours is faster.
        const double vtk = meshbench::runVtkScript(ORBILUX_BENCH_SOURCE_DIR, "vtk-locator-timing.py " + surface.base + " static-picks "
                                     + std::to_string(kQueries))
                               .first
            / kQueries;
        if (vtk > 0.0)
            state.counters["ours_over_vtk"] = ours / vtk;
    }
    // The tree is taken off the shared mesh so that the run without it, registered second, does
    // not find it, and the pointer is cleared so nothing follows it to freed memory.
    freeTriangleOctree(mesh->faceOctree);
    mesh->faceOctree = nullptr;
}
BENCHMARK(BM_MeshModelPicks)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// Builds its own voxel map, outside the timing, instead of using the shared surface, because
// making the surface is what is measured.
void BM_CreateSurfaceFromVoxels(benchmark::State &state)
{
    VoxelMap *map = meshbench::boneMap();
    if (!map) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    geometryVerbose = 0;
    const int options = (int)state.range(0);
    int32_t triangles = 0;
    // The mesh is released when the lambda ends, so each timed call includes counting its live
    // faces and freeing it. A failed build leaves the count at 0.
    auto build = [&] {
        QSharedPointer<TriangleMesh> mesh = createSurfaceFromVoxels(map, options, QVector3D(0, 0, 0), 1.0);
        triangles = mesh ? countLiveFaces(mesh.data()) : 0;
    };
    for (auto _ : state)
        build();
    state.counters["triangles"] = triangles;
    const double ours = bestSeconds(build);
    // The threshold of 226 matches the one in boneMap; change both together or the two sides cut
    // different surfaces.
    const std::pair<double, double> vtk = meshbench::runVtkScript(ORBILUX_BENCH_SOURCE_DIR, 
        "vtk-isosurface-timing.py " ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat flyingedges 226 3");
    // Both numbers are divisors below, so a script that printed only its time gives neither ratio.
    if (vtk.first > 0.0 && vtk.second > 0.0) {
        state.counters["ours_over_vtk"] = ours / vtk.first;
        state.counters["triangles_over_vtk"] = triangles / vtk.second;
    }
    freeVoxelMap(map);
}
// The options of the surface service (fan check, repair) and 6 (all pieces, no repair).
BENCHMARK(BM_CreateSurfaceFromVoxels)->Arg(ShellFanCheck)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(2);

// Eye points on a sphere three radii round the surface.
std::vector<double> eyePoints(const TriangleMesh *mesh, int count)
{
    double low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = high[a] = mesh->vertices[0].position[a];
        for (int32_t v = 0; v < mesh->vertexCount; ++v) {
            low[a] = std::min(low[a], mesh->vertices[v].position[a]);
            high[a] = std::max(high[a], mesh->vertices[v].position[a]);
        }
    }
    // Half the longest side of the bounds: a box of 200 x 160 x 100 has radius 100, which puts the
    // eyes 300 from its centre.
    double radius = 0.0;
    for (int a = 0; a < 3; ++a)
        radius = std::max(radius, (high[a] - low[a]) / 2);
    std::mt19937 random(4);
    std::normal_distribution<double> gauss;
    std::vector<double> eyes;
    for (int i = 0; i < count; ++i) {
        // Three independent normal draws scaled to unit length point evenly in all directions;
        // uniform draws from a cube would crowd towards its corners.
        const double d[3] = {gauss(random), gauss(random), gauss(random)};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int a = 0; a < 3; ++a)
            eyes.push_back((low[a] + high[a]) / 2 + 3 * radius * d[a] / length);
    }
    return eyes;
}

// The rebuild a model change causes: lines, smooth and flat triangles.
void BM_MeshViewModelArrays(benchmark::State &state)
{
    const BoneSurface &surface = boneSurface();
    if (!surface.mesh) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    QSharedPointer<MeshModel> model(new MeshModel);
    model->setMesh(surface.mesh, {});
    MeshViewModel view(model);
    // The rebuild is called directly, so nothing in the mesh has to change between iterations.
    for (auto _ : state)
        view.onMeshChanged();
    state.counters["triangles"] = view.triangleCount() + view.flatTriangleCount();
    state.counters["lines"] = view.lineCount();
}
BENCHMARK(BM_MeshViewModelArrays)->Unit(benchmark::kMillisecond);

// One translucent frame's order for each of 20 eyes.
void BM_MeshViewModelOrderForEye(benchmark::State &state)
{
    constexpr int kEyes = 20;
    const BoneSurface &surface = boneSurface();
    if (!surface.mesh) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    QSharedPointer<MeshModel> model(new MeshModel);
    model->setMesh(surface.mesh, {});
    // The polygon mesh is prepared before the view and the loop, so its cost does not fall on the
    // first timed frame.
    if (!model->ensurePolygonMesh(true)) {
        state.SkipWithError("polygon tree not built");
        return;
    }
    MeshViewModel view(model);
    const std::vector<double> eyes = eyePoints(surface.mesh.data(), kEyes);
    auto frames = [&] {
        for (int i = 0; i < kEyes; ++i)
            benchmark::DoNotOptimize(view.orderForEye(eyes[3 * i], eyes[3 * i + 1], eyes[3 * i + 2]));
    };
    for (auto _ : state)
        frames();
    state.counters["triangles"] = view.orderedTriangleCount();
    // Each iteration orders 20 frames, so the rate is 20 times the iterations over the time.
    state.counters["frames/s"] = benchmark::Counter((double)kEyes, benchmark::Counter::kIsIterationInvariantRate);
    const double ours = bestSeconds(frames) / kEyes;
    // The eye points go into a file beside the shared arrays, so the script sorts from the same
    // positions. An empty base is tested first, as there is then no folder to write into.
    if (!surface.base.empty()
        && headshell::writeRaw(surface.base + ".eyes", eyes.data(), eyes.size() * sizeof(double))) {
        const double vtk =
            meshbench::runVtkScript(ORBILUX_BENCH_SOURCE_DIR, "vtk-depth-sort-timing.py " + surface.base + " " + surface.base + ".eyes").first;
        // The script's number is used undivided, against our time for a single eye.
        if (vtk > 0.0)
            state.counters["ours_over_vtk"] = ours / vtk;
    }
}
BENCHMARK(BM_MeshViewModelOrderForEye)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
