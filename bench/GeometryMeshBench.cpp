// Triangle meshes on the head CT's surface_0 (399 757 triangles): creation
// with links and edges, one vertex-normal pass, and VTK's vtkPolyDataNormals
// on the same arrays in the same run (timed inside a python3-vtk9 process).
// Then 64 000 faces on one vertex: linking them, and reading them from an OBJ.
#include "geometryfiles.h"
#include "trianglemesh.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Measures mesh creation, the normal pass, face linking and OBJ reading. The first cases work on
// arrays that surface0 reads once and keeps; empty arrays mean the files are absent, and those
// cases then skip. The linking and OBJ cases need no data files, because facesOnOneVertex makes
// their meshes from a shape number. Each case frees the meshes it creates.
const std::string kBase = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/surface_0";

// Flat arrays with three coordinates per vertex and three indices per triangle, hence the
// divisions by 3 in create.
struct Arrays {
    std::vector<double> vertices;
    std::vector<int32_t> triangles;
};

template <typename T> void readRaw(const std::string &path, std::vector<T> &out)
{
    // Opening at the end makes tellg return the file's size. A file that doesn't open leaves out
    // empty, which the benchmarks take as the sign to skip.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return;
    const std::streamsize size = file.tellg();
    out.resize((size_t)size / sizeof(T));
    file.seekg(0);
    file.read(reinterpret_cast<char *>(out.data()), size);
}

const Arrays &surface0()
{
    static const Arrays arrays = [] {
        Arrays a;
        readRaw(kBase + ".vertices", a.vertices);
        readRaw(kBase + ".triangles", a.triangles);
        return a;
    }();
    return arrays;
}

TriangleMesh *create(const Arrays &a, int flags)
{
    return createMeshFromArrays(1, a.vertices.data(), 0, (int32_t)(a.vertices.size() / 3), a.triangles.data(), 0,
                                (int32_t)(a.triangles.size() / 3), nullptr, flags);
}

void BM_Surface0CreateLinkEdgesNormals(benchmark::State &state)
{
    const Arrays &a = surface0();
    if (a.triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    for (auto _ : state) {
        // Creation, normals and release are all inside the timed loop.
        TriangleMesh *mesh = create(a, MeshLinkFaces | MeshBuildEdges);
        computeMeshVertexNormals(mesh);
        benchmark::DoNotOptimize(mesh->vertices[0].normal[0]);
        freeMesh(mesh);
    }
}
BENCHMARK(BM_Surface0CreateLinkEdgesNormals)->Unit(benchmark::kMillisecond);

void BM_Surface0NormalPass(benchmark::State &state)
{
    const Arrays &a = surface0();
    if (a.triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    // Created once outside the loop and without links or edges, so the time is that of the normal
    // pass alone, repeated on the same mesh.
    TriangleMesh *mesh = create(a, 0);
    for (auto _ : state) {
        computeMeshVertexNormals(mesh);
        benchmark::DoNotOptimize(mesh->vertices[0].normal[0]);
    }
    freeMesh(mesh);
}
BENCHMARK(BM_Surface0NormalPass)->Unit(benchmark::kMillisecond);

// The best of 10 vtkPolyDataNormals runs, measured inside python3-vtk9.
void BM_Surface0VtkPolyDataNormals(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-normals-timing.py " + kBase + " 10";
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = -1;
        // The script must print one number and also exit with 0; a number followed by a failing
        // exit is rejected.
        if (!pipe || fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 || seconds < 0) {
            state.SkipWithError("python3-vtk9 timing failed");
            return;
        }
        // The script's own figure is reported, so starting Python and loading the arrays don't
        // count unless the script includes them.
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_Surface0VtkPolyDataNormals)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 64 000 faces round vertex 0, ring vertices 1 .. 128 000: a fan wound so
// that every side from the centre is looked up from there, faces that meet
// only at the centre, and faces that all hold the side 0 1 (both ways).
const int32_t kFanFaces = 64000;
// Indexed by the shape number, so the order must match the branches of facesOnOneVertex.
const char *const kFanShapes[] = { "fan", "centre only", "one side" };

TriangleMesh *facesOnOneVertex(int shape)
{
    // All shapes get the same 128 001 vertices, though the fan uses the ring only up to 64 000 and
    // the one-side shape up to 64 001. Vertex 0 stays at the origin because the vector starts
    // zeroed.
    std::vector<double> vertices(3 * (size_t)(2 * kFanFaces + 1));
    for (int32_t v = 1; v <= 2 * kFanFaces; ++v) {
        vertices[3 * v] = v % 2;
        vertices[3 * v + 1] = v;
    }
    std::vector<int32_t> faces;
    for (int32_t i = 0; i < kFanFaces; ++i) {
        // The modulo closes the fan: the last face, i = 63 999, is 0, 1, 64 000. In the second
        // shape faces 0 and 1 take ring vertices 1, 2 and 3, 4 and share none. In the third, even
        // faces run 0 to 1 and odd faces 1 to 0, each with its own third vertex.
        if (shape == 0)
            faces.insert(faces.end(), { 0, 1 + (i + 1) % kFanFaces, 1 + i });
        else if (shape == 1)
            faces.insert(faces.end(), { 0, 1 + 2 * i, 2 + 2 * i });
        else
            faces.insert(faces.end(), { i % 2, 1 - i % 2, 2 + i });
    }
    return createMeshFromArrays(1, vertices.data(), 0, 2 * kFanFaces + 1, faces.data(), 0, kFanFaces, nullptr, 0);
}

void BM_LinkFacesOnOneVertex(benchmark::State &state)
{
    const int shape = (int)state.range(0);
    TriangleMesh *mesh = facesOnOneVertex(shape);
    for (auto _ : state)
        benchmark::DoNotOptimize(buildMeshLinksEx(mesh, 0));
    state.SetLabel(kFanShapes[shape]);
    freeMesh(mesh);
}
BENCHMARK(BM_LinkFacesOnOneVertex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ReadObjFacesOnOneVertex(benchmark::State &state)
{
    const int shape = (int)state.range(0);
    // The process id keeps two benchmark runs at the same time from sharing a file.
    const std::string path = "/tmp/orbilux-bench-fan-" + std::to_string((long long)getpid()) + ".obj";
    TriangleMesh *written = facesOnOneVertex(shape);
    const int ok = writeMeshObj(written, path.c_str());
    freeMesh(written);
    if (!ok) {
        state.SkipWithError("cannot write the OBJ file");
        return;
    }
    for (auto _ : state) {
        TriangleMesh *mesh = readMeshObj(path.c_str(), 0);
        benchmark::DoNotOptimize(mesh);
        freeMesh(mesh);
    }
    state.SetLabel(kFanShapes[shape]);
    // The library may call this function several times while it settles the iteration count; each
    // call writes the file anew and removes it here.
    unlink(path.c_str());
}
BENCHMARK(BM_ReadObjFacesOnOneVertex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
