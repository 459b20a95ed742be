// The polygon BSP tree on the head CT's bone shell at 226 HU: building the
// exact and the centroid tree (with the face octree's box nodes, as the
// mesh model does), and one back-to-front ordering per frame from eye
// points around the head, beside vtkDepthSortPolyData (an approximate
// cell-centre sort, timed inside a python3-vtk9 process) on the very same
// triangles in the same run.
#include "GeometryHeadShell.h"

#include "bsptree.h"
#include "octree.h"
#include "trianglemesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Eye points in one sweep. The order benchmark wraps around after this many frames, while the VTK
// script is handed the whole set in a file.
constexpr int kEyes = 16;

// Returns null when the shell has no triangles or the mesh can't be built. Every benchmark checks
// for that before its timed loop.
TriangleMesh *shellMesh()
{
    const headshell::Triangles &shell = headshell::boneShell();
    if (shell.triangles.empty())
        return nullptr;
    TriangleMesh *mesh = createMeshFromArrays(1, shell.vertices.data(), 0, (int32_t)(shell.vertices.size() / 3),
                                              shell.triangles.data(), 0, (int32_t)(shell.triangles.size() / 3),
                                              nullptr, MeshLinkFaces);
    if (!mesh)
        return nullptr;
    // buildTree copies these normals into the tree along with the positions, so they must exist
    // before any tree is built.
    computeMeshVertexNormals(mesh);
    computeMeshBounds(mesh);
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    // The bounds must be computed first, as they give the octree its box. The limit is a fortieth
    // of the faces but at least 10000: 1,000,000 faces give 25,000, while 200,000 would give 5,000
    // and so take 10,000.
    mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles,
                                                 mesh->faceCount / 40 > 10000 ? mesh->faceCount / 40 : 10000, box);
    // The octree is created without faces, so each one is inserted here before buildTree takes its
    // boxes.
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        insertMeshFaceIntoOctree(mesh, f);
    return mesh;
}

TriangleMesh *sharedMesh()
{
    // Built on the first call and kept for the whole process, so the benchmarks share one mesh and
    // none of them times its construction. A null result is kept too, and isn't retried. Callers
    // must not free it.
    static TriangleMesh *mesh = shellMesh();
    return mesh;
}

// The mesh model's calling order; null when anything fails.
BspTree *buildTree(const TriangleMesh *mesh, bool centroid)
{
    // The caller owns the result and releases it with freeBspTree.
    BspTree *tree = createBspTree(mesh->vertexCount, mesh->faceCount, mesh->faceCount);
    if (!tree)
        return nullptr;
    // The mode is set before any polygon goes in, since insertion works on the tree as flagged.
    if (centroid)
        tree->flags |= BspCentroidMode;
    // The root may come back negative, meaning there are no box nodes; the face loop then makes
    // the root itself.
    tree->root = buildBspBoxNodes(tree, mesh->faceOctree->root, mesh->faceOctree->box);
    // Positions and normals sit interleaved in the vertex array, hence the MeshVertex stride. All
    // points are added in mesh order before any triangle, so the faces can pass their vertex
    // indices straight to addBspTriangle.
    if (addBspPolygonPoints(tree, mesh->vertices[0].position, mesh->vertices[0].normal, sizeof(MeshVertex),
                            mesh->vertexCount)
        < 0) {
        freeBspTree(tree);
        return nullptr;
    }
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        tree->owners[v] = mesh->vertices[v].firstFace;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if (face.flags & MeshFaceDeleted)
            continue;
        // Deleted faces are skipped, so the handle can't be assumed to equal f; the face number is
        // passed along separately.
        const int32_t handle = addBspTriangle(tree, f, face.v[0], face.v[1], face.v[2]);
        double plane[4];
        planeFromTriangle(mesh->vertices[face.v[0]].position, mesh->vertices[face.v[1]].position,
                          mesh->vertices[face.v[2]].position, plane);
        // The order of the tests matters: a negative handle is never inserted, and with no root
        // yet insertion is skipped, leaving the face to the block below. Any failure drops the
        // partly built tree.
        if (handle < 0 || (tree->root >= 0 && insertBspPolygon(tree, tree->root, handle, plane, BSP_EPSILON) < 0)) {
            freeBspTree(tree);
            return nullptr;
        }
        // Reached at most for the first face kept, when there were no box nodes: its own plane
        // becomes the root, and later faces are inserted beneath it.
        if (tree->root < 0) {
            tree->root = addBspPlaneNode(tree, plane);
            tree->nodes[tree->root].polygon = handle;
            tree->nodes[tree->root].polygonIndex = 0;
        }
    }
    return tree;
}

// Eye points on a sphere around the head, three radii out.
std::vector<double> eyePoints(const TriangleMesh *mesh)
{
    // The fixed seed gives the BSP and VTK benchmarks the same eye points.
    std::mt19937 random(4);
    std::normal_distribution<double> gauss;
    std::vector<double> eyes;
    double centre[3], radius = 0;
    for (int a = 0; a < 3; ++a) {
        centre[a] = (mesh->boundsMin[a] + mesh->boundsMax[a]) / 2;
        // Half the longest side of the bounding box. A box of 200 x 240 x 180 gives 120, which
        // puts the eyes 360 from its centre.
        radius = std::max(radius, (mesh->boundsMax[a] - mesh->boundsMin[a]) / 2);
    }
    for (int i = 0; i < kEyes; ++i) {
        // Three independent Gaussian values, scaled to unit length, give directions spread evenly
        // over the sphere; uniform values in a cube would crowd towards its corners.
        double d[3] = { gauss(random), gauss(random), gauss(random) };
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Stored flat as x, y, z, so eye i starts at element 3 * i.
        for (int a = 0; a < 3; ++a)
            eyes.push_back(centre[a] + 3 * radius * d[a] / length);
    }
    return eyes;
}

void BM_BoneShellBspBuild(benchmark::State &state)
{
    const TriangleMesh *mesh = sharedMesh();
    if (!mesh) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    int32_t polygons = 0, nodes = 0;
    for (auto _ : state) {
        BspTree *tree = buildTree(mesh, state.range(0) == 1);
        if (!tree) {
            state.SkipWithError("tree not built");
            return;
        }
        // The counts are copied out because the tree is freed within the iteration, which also
        // makes freeing part of the measured time.
        polygons = tree->polygonCount;
        nodes = tree->nodeCount;
        freeBspTree(tree);
    }
    state.counters["faces"] = mesh->faceCount;
    state.counters["polygons"] = polygons;
    state.counters["nodes"] = nodes;
}
// Argument 0 builds the exact tree, 1 the centroid tree.
BENCHMARK(BM_BoneShellBspBuild)->Arg(0)->Arg(1)->ArgNames({ "centroid" })->Unit(benchmark::kMillisecond);

// One frame: the order for the next eye point, as the mesh view asks it.
void BM_BoneShellBspOrder(benchmark::State &state)
{
    const TriangleMesh *mesh = sharedMesh();
    if (!mesh) {
        state.SkipWithError("head CT absent");
        return;
    }
    // Built once outside the loop, so only the ordering is timed.
    BspTree *tree = buildTree(mesh, state.range(0) == 1);
    if (!tree) {
        state.SkipWithError("tree not built");
        return;
    }
    const std::vector<double> eyes = eyePoints(mesh);
    std::vector<int32_t> out(tree->nodeCount);
    int frame = 0;
    for (auto _ : state) {
        // Frame 17 wraps to eye 1 and reads from eyes[3]. The two benchmark calls keep the
        // compiler from discarding an order nobody reads.
        benchmark::DoNotOptimize(
            orderBspPolygonIndicesForPoint(tree, &eyes[3 * (frame++ % kEyes)], out.data()));
        benchmark::ClobberMemory();
    }
    state.counters["polygons"] = tree->polygonCount;
    // kIsRate divides the iteration count by the elapsed time, giving frames per second.
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    freeBspTree(tree);
}
BENCHMARK(BM_BoneShellBspOrder)->Arg(0)->Arg(1)->ArgNames({ "centroid" })->Unit(benchmark::kMillisecond);

// vtkDepthSortPolyData from the same eye points: the script's mean time of
// one sort, in seconds.
void BM_BoneShellVtkDepthSort(benchmark::State &state)
{
    const headshell::Triangles &shell = headshell::boneShell();
    const TriangleMesh *mesh = sharedMesh();
    if (!mesh || shell.base.empty()) {
        state.SkipWithError("head CT absent or its arrays not written");
        return;
    }
    const std::vector<double> eyes = eyePoints(mesh);
    const std::string eyesPath = shell.base + ".eyes";
    if (!headshell::writeRaw(eyesPath, eyes.data(), eyes.size() * sizeof(double))) {
        state.SkipWithError("eye points not written");
        return;
    }
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-depth-sort-timing.py "
                                    + shell.base + " " + eyesPath;
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = -1;
        // Checked left to right: the pipe opened, one number was read, the script exited with 0,
        // and the time isn't negative.
        if (!pipe || fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 || seconds < 0) {
            state.SkipWithError("python3-vtk9 timing failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["faces"] = mesh->faceCount;
}
// Manual time reports the script's own figure, leaving out interpreter start-up and loading; one
// iteration suffices because the script averages its sorts itself.
BENCHMARK(BM_BoneShellVtkDepthSort)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
