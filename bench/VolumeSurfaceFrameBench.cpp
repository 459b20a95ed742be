// Full-quality frames of the volume view with a surface shown: the head CT
// series loaded as the viewer loads it, the bone surface the surface service
// builds from it at 226 HU (smoothed once, with normals and traced colours)
// drawn by the form's surface painter into the view's OpenGL layer, and the
// shaded volume of bench_volume_render_view cast behind it. The eye turns
// 30 degrees about the vertical axis every frame, a whole turn a round.
//
// VTK renders the same voxels (vtkFixedPointVolumeRayCastMapper, the
// samples and tables of halvex-vtk-render.py) and the same triangles
// (vtkPolyDataMapper, our normals and colours) in one render window under
// the same X server and Mesa: vtk-volume-surface-frame.py, one process kept
// open and handed a round after each of ours. Both use the cores the bench
// is given (taskset). Counters: frames a second of both (the median round),
// ours_over_vtk the ratio of frame times; surface 0 runs both without the
// surface, so that the surface's share shows; layer_ms is the view's OpenGL
// layer alone (surface drawn and read back), read_back_ms its read-back.
//
// With HALVEX_FRAMES set, the first frame of each side goes there as
// surface-view-SURFACE.ppm and vtk-surface-view-SURFACE.png, lined up.
// Run under xvfb-run, from a Release build.
#include "BenchSurfaceForm.h"
#include "HalvexRenderCases.h"
#include "HeadCtViewBench.h"
#include "MeshPaintTool.h"
#include "OpenGLProbe.h"
#include "SurfaceServiceThread.h"
#include "SurfaceStepConfig.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"
#include "log.h"
#include "surface.h"

#include <benchmark/benchmark.h>

#include <QGLPixelBuffer>
#include <QProcess>
#include <QTemporaryDir>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

constexpr int kSize = 1024;
constexpr int kFramesPerRound = 12;
constexpr double kTurnDegrees = 360.0 / kFramesPerRound;
constexpr int kBoneThreshold = 226;

// The surface and the voxels as the bench hands them to VTK, in a scratch
// folder that lives as long as the program.
struct SurfaceScene
{
    BenchSurfaceForm form;
    QTemporaryDir scratch;
    QStringList vtkArguments;
    QString error;
};

template <typename T>
bool writeArray(const QString &path, const T *data, size_t count)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    const bool ok = file && std::fwrite(data, sizeof(T), count, file) == count;
    return file && std::fclose(file) == 0 && ok;
}

// The library volume's voxels and the surface in its millimetres (voxel
// index times spacing, as VTK places an image at the origin).
bool exportScene(SurfaceScene &scene, HXVolume *volume)
{
    const int n[3] = {hxGetVolumeSize(volume, HXXAxis), hxGetVolumeSize(volume, HXYAxis),
                      hxGetVolumeSize(volume, HXZAxis)};
    const double spacing[3] = {hxGetVolumeSpacing(volume, HXXAxis), hxGetVolumeSpacing(volume, HXYAxis),
                               hxGetVolumeSpacing(volume, HXZAxis)};
    std::vector<int16_t> voxels(size_t(n[0]) * n[1] * n[2]);
    if (hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16) != HXNoError)
        return false;
    const IndexedSurface *mesh = scene.form.mesh.data();
    if (mesh->doublePrecision || !mesh->normals)
        return false;
    const auto *positions = static_cast<const float *>(mesh->vertices);
    const auto *normals = static_cast<const float *>(mesh->normals);
    const double *m = scene.form.matrix;
    std::vector<double> world(3 * size_t(mesh->vertexCount));
    for (size_t v = 0; v < size_t(mesh->vertexCount); ++v)
        for (int r = 0; r < 3; ++r)
            world[3 * v + r] = (m[4 * r] * positions[3 * v] + m[4 * r + 1] * positions[3 * v + 1]
                                + m[4 * r + 2] * positions[3 * v + 2] + m[4 * r + 3])
                               * spacing[r];
    const QString folder = scene.scratch.path();
    const size_t values = 3 * size_t(mesh->vertexCount);
    if (!writeArray(folder + "/volume.raw", voxels.data(), voxels.size())
        || !writeArray(folder + "/surface.vertices", world.data(), values)
        || !writeArray(folder + "/surface.normals", normals, values)
        || !writeArray(folder + "/surface.triangles", mesh->triangles, 3 * size_t(mesh->triangleCount))
        || !writeArray(folder + "/surface.colours", scene.form.colours.constData(), size_t(scene.form.colours.size())))
        return false;
    scene.vtkArguments = QStringList() << QStringLiteral(ORBILUX_BENCH_SOURCE_DIR "/vtk-volume-surface-frame.py")
                                       << folder + "/volume.raw";
    for (int axis = 0; axis < 3; ++axis)
        scene.vtkArguments << QString::number(n[axis]);
    for (int axis = 0; axis < 3; ++axis)
        scene.vtkArguments << QString::number(spacing[axis], 'g', 17);
    scene.vtkArguments << folder + "/surface" << QString::number(kSize);
    return true;
}

void buildScene(SurfaceScene &s)
{
    LoadedHeadCt &head = headCt();
    if (!head.model) {
        s.error = QStringLiteral("no head CT series");
        return;
    }
    geometryVerbose = 0;
    SurfaceServiceThread thread;
    thread.setOperation(SurfaceServiceThread::CreateOperation);
    thread.setVolumeModel(head.loader->layerHandles().value(0).value(0));
    thread.setRenderConfig(stepConfig(kBoneThreshold));
    thread.setWindowLevel(WindowLevel(float(kBoneThreshold), 1000.0f, 0.0f));
    thread.start();
    thread.wait();
    geometryVerbose = 1;
    if (!thread.surface()) {
        s.error = QStringLiteral("no surface: ") + thread.errorText();
        return;
    }
    s.form.mesh = thread.surface();
    thread.surfaceMatrix(s.form.matrix);
    // The form hands the painter the service's 0xAARRGGBB colours as bytes red, green, blue, alpha.
    for (quint32 c : thread.colors())
        s.form.colours << ((c & 0xff00ff00u) | ((c >> 16) & 0xffu) | ((c & 0xffu) << 16));
    if (!s.scratch.isValid() || !exportScene(s, head.model->volume()))
        s.error = QStringLiteral("could not write the scene for VTK");
}

SurfaceScene &scene()
{
    static SurfaceScene built;
    static const bool once = (buildScene(built), true);
    (void)once;
    return built;
}

// The VTK side, one process for every round: a line "SURFACE FRAMES" times
// that many frames turned as ours and answers the mean seconds of one.
class VtkSide
{
public:
    bool start(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        return m_process.waitForStarted(30000) && !readLine().isEmpty();
    }
    double frameSeconds(int surface, int frames)
    {
        m_process.write(QStringLiteral("%1 %2\n").arg(surface).arg(frames).toLatin1());
        bool ok = false;
        const double seconds = readLine().toDouble(&ok);
        return ok ? seconds : -1.0;
    }
    void grab(int surface, const QString &path)
    {
        m_process.write(QStringLiteral("%1 grab %2\n").arg(surface).arg(path).toLocal8Bit());
        readLine();
    }
    ~VtkSide()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }

private:
    QString readLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(300000))
                return {};
        return QString::fromLatin1(m_process.readLine()).trimmed();
    }
    QProcess m_process;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_VolumeViewSurfaceFrame(benchmark::State &state)
{
    using namespace rendercases;
    const bool surfaceShown = state.range(0) != 0;
    SurfaceScene &s = scene();
    if (!s.error.isEmpty() || !isOpenGLAvailable()) {
        state.SkipWithError(s.error.isEmpty() ? "no OpenGL" : qPrintable(s.error));
        return;
    }
    VtkSide vtk;
    if (!vtk.start(s.vtkArguments)) {
        state.SkipWithError("python3-vtk9 did not start");
        return;
    }
    VolumeRenderView view(nullptr, HXPerspectiveProjection);
    view.setVolumeCount(1);
    view.setVolume(headCt().model, 0);
    loadTransferFunction(view.context(), Head, true);
    if (surfaceShown) {
        auto *painter = new MeshPaintTool(&s.form); // the view owns its paint tools
        painter->setView(&view);
        view.addPaintTool(painter);
    }
    if (const char *error = showRenderView(view, kSize)) {
        state.SkipWithError(error);
        return;
    }
    // The GL layer takes the library's projection, as the view's own
    // projection update hands it both.
    const Camera camera;
    setCamera(view.context(), restDegrees(Head));
    QGLPixelBuffer *layer = view.embeddedParams()->pixelBuffer;
    if (!layer) {
        state.SkipWithError("the view has no OpenGL layer");
        return;
    }
    layer->makeCurrent();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-camera.half, camera.half, -camera.half, camera.half, camera.nearPlane, camera.farPlane);
    glMatrixMode(GL_MODELVIEW);
    layer->doneCurrent();
    int turn = 0;
    auto frame = [&] {
        setCamera(view.context(), restDegrees(Head) + kTurnDegrees * turn++);
        view.refresh();
        view.repaint();
    };
    // The first frame builds the tables and the rasteriser's shaders.
    frame();
    turn = 0;
    const QString folder = qEnvironmentVariable("HALVEX_FRAMES");
    if (!folder.isEmpty()) {
        const std::string name = "surface-view-" + std::to_string(int(surfaceShown));
        writeFrame(reinterpret_cast<const uint32_t *>(view.embeddedParams()->image.constBits()), kSize, name);
        vtk.grab(int(surfaceShown), folder + "/vtk-" + QString::fromStdString(name) + ".png");
    }
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFramesPerRound; ++i)
            frame();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFramesPerRound;
        state.SetIterationTime(seconds);
        ours.push_back(seconds);
        const double vtkSeconds = vtk.frameSeconds(int(surfaceShown), kFramesPerRound);
        if (vtkSeconds <= 0.0) {
            state.SkipWithError("python3-vtk9 timing failed");
            return;
        }
        theirs.push_back(vtkSeconds);
    }
    // Where our frame goes: the OpenGL layer as the frame prepares it (the
    // surface drawn and read back), and the read-back of its colour and depth
    // alone; the rest is the cast behind the surface and the window's paint.
    std::vector<double> layerTimes, readBackTimes;
    std::vector<float> depth(size_t(kSize) * kSize);
    std::vector<uint32_t> colour(size_t(kSize) * kSize);
    layer->makeCurrent();
    for (int i = 0; i < kFramesPerRound; ++i) {
        setCamera(view.context(), restDegrees(Head) + kTurnDegrees * i);
        auto start = std::chrono::steady_clock::now();
        view.prepareGLLayer(view.embeddedParams());
        glFinish();
        layerTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        glReadPixels(0, 0, kSize, kSize, GL_BGRA, GL_UNSIGNED_BYTE, colour.data());
        glReadPixels(0, 0, kSize, kSize, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        readBackTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    layer->doneCurrent();
    state.counters["layer_ms"] = median(layerTimes) * 1e3;
    state.counters["read_back_ms"] = median(readBackTimes) * 1e3;
    const double oursFrame = median(ours), vtkFrame = median(theirs);
    state.counters["ours_fps"] = 1.0 / oursFrame;
    state.counters["vtk_fps"] = 1.0 / vtkFrame;
    state.counters["ours_over_vtk"] = oursFrame / vtkFrame;
    state.counters["triangles"] = surfaceShown ? double(s.form.mesh->triangleCount) : 0.0;
    state.counters["layer_drawn"] = view.embeddedParams()->glLayerDrawn ? 1 : 0;
}

} // namespace

BENCHMARK(BM_VolumeViewSurfaceFrame)
    ->ArgNames({"surface"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runHeadCtViewBench(argc, argv);
}
