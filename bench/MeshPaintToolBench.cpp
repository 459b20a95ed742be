// Frame time of the surface painter of the volume views drawing the head
// CT's bone shell at 226 HU (bench/GeometryHeadShell.h), lit, into an
// OpenGL frame buffer of 640 x 480 with the eye turned a little every frame,
// beside VTK drawing the same triangles with vtkPolyDataMapper in a window
// of the same size (vtk-mesh-frame-timing.py) under the same X server in
// the same run. Both draw on the CPU rasteriser here: "ours_over_vtk"
// compares the drawing paths, not a GPU. Needs an X display (xvfb-run).
#include "GeometryHeadShell.h"

#include "BenchSurfaceForm.h"
#include "MeshPaintTool.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The shell as the form would hold it: floats with vertex normals.
QSharedPointer<IndexedSurface> boneSurface(const headshell::Triangles &shell)
{
    const size_t vertexCount = shell.vertices.size() / 3, triangleCount = shell.triangles.size() / 3;
    auto *vertices = static_cast<double *>(std::malloc(shell.vertices.size() * sizeof(double)));
    auto *triangles = static_cast<int32_t *>(std::malloc(shell.triangles.size() * sizeof(int32_t)));
    if (!vertices || !triangles) {
        std::free(vertices);
        std::free(triangles);
        return {};
    }
    std::memcpy(vertices, shell.vertices.data(), shell.vertices.size() * sizeof(double));
    std::memcpy(triangles, shell.triangles.data(), shell.triangles.size() * sizeof(int32_t));
    IndexedSurface *surface =
        createIndexedSurface(0, 1, vertices, int32_t(vertexCount), triangles, int32_t(triangleCount), nullptr);
    if (!surface) {
        std::free(vertices);
        std::free(triangles);
        return {};
    }
    QSharedPointer<IndexedSurface> result(surface, freeIndexedSurface);
    std::vector<uint32_t> visited(vertexCount / 32 + 1, 0u);
    if (!computeSurfaceNormals(surface, visited.data()))
        return {};
    return result;
}

// Mean seconds of one frame printed by the VTK script; -1 on failure.
double vtkFrameSeconds(const std::string &base, int frames)
{
    const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-mesh-frame-timing.py " + base
                                + " opaque " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " "
                                + std::to_string(frames);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1.0;
    double seconds = -1.0;
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1.0;
    pclose(pipe);
    return seconds;
}

void BM_MeshPaintToolFrame(benchmark::State &state)
{
    const headshell::Triangles &shell = headshell::boneShell();
    BenchSurfaceForm form;
    form.mesh = shell.triangles.empty() ? nullptr : boneSurface(shell);
    if (!form.mesh) {
        state.SkipWithError("needs the head CT (scripts/fetch-geometry-data.sh)");
        return;
    }
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context on this display");
        return;
    }
    QOpenGLFramebufferObject frame(kWidth, kHeight, QOpenGLFramebufferObject::Depth);
    frame.bind();
    MeshPaintTool painter(&form);

    // The shell's voxel box seen whole, as the volume view's parallel camera would.
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double aspect = double(kWidth) / kHeight;
    glOrtho(-200.0 * aspect, 200.0 * aspect, -200.0, 200.0, -400.0, 400.0);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHT0);
    double angle = 0.0;
    auto frameOnce = [&] {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glRotated(angle, 0.0, 1.0, 0.0);
        glTranslated(-128.0, -128.0, -54.0);
        angle += 2.9;
        const bool drawn = painter.paintGL();
        glFinish();
        return drawn;
    };
    // The first frame compiles the rasteriser's shaders.
    if (!frameOnce()) {
        state.SkipWithError("nothing drawn");
        return;
    }
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frameOnce();
        ++frames;
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
    state.counters["triangles"] = double(form.mesh->triangleCount);
    frame.release();
    context.doneCurrent();
    if (!shell.base.empty()) {
        const double vtk = vtkFrameSeconds(shell.base, 20);
        if (vtk > 0.0) {
            state.counters["vtk_ms"] = vtk * 1e3;
            state.counters["ours_over_vtk"] = ours / vtk;
        }
    }
}
BENCHMARK(BM_MeshPaintToolFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
