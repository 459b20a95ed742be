// Decimation of the head's bone shell at 226 HU to 10 % and 1 % of its
// faces, and of surface_0 (open, 399 757 triangles) to 10 %, beside VTK's
// vtkQuadricDecimation on the same triangles in the same run (timed inside
// python3-vtk9). Each result's faces, Hausdorff distance to the original,
// and volume and area change are counters, computed by the same script for
// both.
#include "GeometryHeadShell.h"
#include "geometryfiles.h"
#include "meshdecimate.h"
#include "trianglemesh.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kSurface0 = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/surface_0";

struct Source {
    std::vector<double> vertices;
    std::vector<int32_t> triangles;
    std::string base;
    int flags; // the bone shell is closed and links strictly; surface_0 is open
};

template <typename T> std::vector<T> readRaw(const std::string &path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<T> out;
    if (!file)
        return out;
    out.resize((size_t)file.tellg() / sizeof(T));
    file.seekg(0);
    file.read(reinterpret_cast<char *>(out.data()), (std::streamsize)(out.size() * sizeof(T)));
    return out;
}

const Source *source(int which)
{
    static const Source bone = [] {
        const headshell::Triangles &shell = headshell::boneShell();
        return Source { shell.vertices, shell.triangles, shell.base, 7 };
    }();
    static const Source surface0 = [] {
        return Source { readRaw<double>(kSurface0 + ".vertices"), readRaw<int32_t>(kSurface0 + ".triangles"), kSurface0,
                        MeshLinkFaces | MeshBuildEdges };
    }();
    const Source *s = which == 0 ? &bone : &surface0;
    return s->triangles.empty() || s->base.empty() ? nullptr : s;
}

TriangleMesh *meshOf(const Source &s)
{
    return createMeshFromArrays(1, s.vertices.data(), 0, (int32_t)(s.vertices.size() / 3), s.triangles.data(), 0,
                                (int32_t)(s.triangles.size() / 3), nullptr, s.flags);
}

// Runs the script and reads the figures it prints into counters.
bool scriptFigures(benchmark::State &state, const std::string &arguments, bool timed)
{
    const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-decimation.py " + arguments;
    FILE *pipe = popen(command.c_str(), "r");
    double seconds = 0, faces = 0, hausdorff = 0, volume = 0, area = 0;
    const int wanted = timed ? 5 : 4;
    const int got = !pipe ? 0
                    : timed ? std::fscanf(pipe, "%lf %lf %lf %lf %lf", &seconds, &faces, &hausdorff, &volume, &area)
                            : std::fscanf(pipe, "%lf %lf %lf %lf", &faces, &hausdorff, &volume, &area);
    if (!pipe || pclose(pipe) != 0 || got != wanted)
        return false;
    if (timed)
        state.SetIterationTime(seconds);
    state.counters["faces"] = faces;
    state.counters["hausdorff"] = hausdorff;
    state.counters["volume_%"] = volume;
    state.counters["area_%"] = area;
    return true;
}

// Arguments: source (0 bone shell, 1 surface_0), per mille of faces kept.
void BM_Decimate(benchmark::State &state)
{
    const Source *s = source((int)state.range(0));
    if (!s) {
        state.SkipWithError("data absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    const int32_t faces = (int32_t)(s->triangles.size() / 3);
    const int32_t maximum = (int32_t)((int64_t)faces * state.range(1) / 1000);
    TriangleMesh *result = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        freeMesh(result);
        state.ResumeTiming();
        // The linked mesh is timed too: VTK's Update() builds its links.
        result = meshOf(*s);
        if (!result) {
            state.SkipWithError("mesh not built");
            return;
        }
        benchmark::DoNotOptimize(decimateSurface(result, maximum, 1));
    }
    const std::string path = "/tmp/orbilux-decimated-" + std::to_string((long long)getpid()) + ".obj";
    const bool written = writeMeshObj(result, path.c_str()) == 1;
    freeMesh(result);
    if (!written || !scriptFigures(state, s->base + " " + std::to_string(state.range(1) / 1000.0) + " " + path, false))
        state.SkipWithError("quality figures failed");
    std::remove(path.c_str());
}
BENCHMARK(BM_Decimate)->Args({ 0, 100 })->Args({ 0, 10 })->Args({ 1, 100 })->Unit(benchmark::kMillisecond);

void BM_VtkQuadricDecimation(benchmark::State &state)
{
    const Source *s = source((int)state.range(0));
    if (!s) {
        state.SkipWithError("data absent");
        return;
    }
    for (auto _ : state)
        if (!scriptFigures(state, s->base + " " + std::to_string(state.range(1) / 1000.0), true)) {
            state.SkipWithError("python3-vtk9 decimation failed");
            return;
        }
}
BENCHMARK(BM_VtkQuadricDecimation)->Args({ 0, 100 })->Args({ 0, 10 })->Args({ 1, 100 })
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
