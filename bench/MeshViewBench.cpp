// Frame time of the mesh view drawing the head CT's bone surface (the shell
// at 226 HU) opaque and translucent (back-to-front order included, the eye
// moved every frame), beside VTK drawing the same triangles in a window of
// the same size (vtk-mesh-frame-timing.py: vtkPolyDataMapper, translucent
// through vtkDepthSortPolyData) under the same X server in the same run.
// Both draw on the CPU rasteriser here: "ours_over_vtk" compares the
// drawing paths, not a GPU. Needs an X display (run under xvfb-run).
#include "MeshBenchSupport.h"

#include "MeshBuilding.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"
#include "MeshView.h"
#include "MeshViewModel.h"
#include "OpenGLProbe.h"

#include "log.h"
#include "trianglemesh.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct BoneView {
    QSharedPointer<MeshModel> model;
    QSharedPointer<MeshTreeItem> item;
    std::unique_ptr<MeshView> view;
    std::string base; // raw arrays for the VTK script, empty when not written
};

BoneView &boneView()
{
    static headshell::ScratchFolder scratch;
    static BoneView bone = [] {
        BoneView b;
        if (!isOpenGLAvailable())
            return b;
        QSharedPointer<TriangleMesh> mesh = meshbench::boneSurface();
        if (!mesh)
            return b;
        computeMeshVertexNormals(mesh.data());
        b.model.reset(new MeshModel);
        b.model->setMesh(mesh, {});
        b.model->ensurePolygonMesh(true);
        b.item.reset(new MeshTreeItem);
        b.item->setMeshModel(b.model);
        b.item->setDrawFlags(MeshViewModel::DrawFill, false);
        b.view.reset(new MeshView(nullptr));
        b.view->setBackgroundColor(Qt::black);
        b.view->resize(kWidth, kHeight);
        b.view->show();
        if (!QTest::qWaitForWindowExposed(b.view.get()))
            return b;
        b.view->setTreeItem(b.item);

        std::vector<double> vertices;
        std::vector<int32_t> triangles;
        for (int32_t v = 0; v < mesh->vertexCount; ++v)
            vertices.insert(vertices.end(), mesh->vertices[v].position, mesh->vertices[v].position + 3);
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            if (!(mesh->faces[f].flags & MeshFaceDeleted))
                triangles.insert(triangles.end(), mesh->faces[f].v, mesh->faces[f].v + 3);
        const std::string base = scratch.path + "/view-bone";
        if (!scratch.path.empty()
            && headshell::writeRaw(base + ".vertices", vertices.data(), vertices.size() * sizeof(double))
            && headshell::writeRaw(base + ".triangles", triangles.data(), triangles.size() * sizeof(int32_t)))
            b.base = base;
        return b;
    }();
    return bone;
}

// Mean seconds of one frame printed by the VTK script; -1 on failure.
double vtkFrameSeconds(const std::string &base, bool translucent, int frames)
{
    const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-mesh-frame-timing.py " + base
                                + (translucent ? " translucent " : " opaque ") + std::to_string(kWidth) + " "
                                + std::to_string(kHeight) + " " + std::to_string(frames);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1.0;
    double seconds = -1.0;
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1.0;
    pclose(pipe);
    return seconds;
}

void BM_MeshViewFrame(benchmark::State &state)
{
    BoneView &bone = boneView();
    if (!bone.view) {
        state.SkipWithError("needs the head CT (scripts/fetch-geometry-data.sh) and an X display with OpenGL");
        return;
    }
    const bool translucent = state.range(0) != 0;
    bone.item->viewModel()->setColor(QColor(255, 255, 255, translucent ? 160 : 255));
    // The first frame of a state compiles the rasteriser's shaders.
    bone.view->updateGL();
    glFinish();
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new eye every frame, as while the user turns the model.
        bone.view->rotateByAngles(0.0, 0.05);
        bone.view->updateGL();
        glFinish();
        ++frames;
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
    state.counters["triangles"] = bone.item->viewModel()->triangleCount() + bone.item->viewModel()->flatTriangleCount();
    if (!bone.base.empty()) {
        const double vtk = vtkFrameSeconds(bone.base, translucent, 20);
        if (vtk > 0.0) {
            state.counters["vtk_ms"] = vtk * 1e3;
            state.counters["ours_over_vtk"] = ours / vtk;
        }
    }
}
BENCHMARK(BM_MeshViewFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    boneView().view.reset();
    return 0;
}
