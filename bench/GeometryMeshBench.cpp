// Triangle meshes on the head CT's surface_0 (399 757 triangles): creation
// with links and edges, one vertex-normal pass, and VTK's vtkPolyDataNormals
// on the same arrays in the same run (timed inside a python3-vtk9 process).
#include "trianglemesh.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kBase = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/surface_0";

struct Arrays {
    std::vector<double> vertices;
    std::vector<int32_t> triangles;
};

template <typename T> void readRaw(const std::string &path, std::vector<T> &out)
{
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
        if (!pipe || fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 || seconds < 0) {
            state.SkipWithError("python3-vtk9 timing failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_Surface0VtkPolyDataNormals)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
