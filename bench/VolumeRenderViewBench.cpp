// Full-quality frames (scale 1, level 0) at 1024 x 1024 through the 3-D
// render view on the X display, so the OpenGL layer's read-back and its
// compositing by depth count: layer 0 with no OpenGL tool, layer 1 with a
// tool whose plane through the volume's centre covers the frame.
//
// Volumes are numbered as in bench_halvex_render: 1 is the head CT series
// loaded as the viewer loads it, 0 the 512^3 phantom of halvex-phantom.py
// (HALVEX_PHANTOM), handed to the view's layer as a library volume in place
// of the head's, since it has no series. Both are shown with the shaded
// transfer function, light and camera of bench_halvex_render (the frame
// timed is the one turned by 10 degrees), so that halvex-render-vs-vtk.sh
// sets each beside the bare library and VTK.
// With HALVEX_FRAMES set, the rest frame of each volume goes there as
// view-VOLUME-shaded-1024.ppm, lined up with VTK's picture, and the window's
// own screenshot as view-VOLUME-window.png.
//
// Run under xvfb-run. ORBILUX_BENCH_DATA_DIR overrides the data folder
// (its headct series, written by scripts/make-head-ct-series.py).
#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"
#include "DicomObject.h"
#include "HalvexRenderCases.h"
#include "HeadCtViewBench.h"
#include "LoadVolumeForSeriesThread.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <GL/gl.h>

#include <memory>

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// An opaque plane over the whole frame, perpendicular to the view through
// the volume's centre (the library's eye looks along +z). Cleared rather than
// drawn: the cost measured is the layer's read-back and compositing, not
// llvmpipe's rasteriser, and a scissored or drawn clear leaves compiled
// shaders behind that LeakSanitizer cannot trace back to Mesa.
class PlaneTool : public BasePaintTool, public BaseVolumeGLPaintTool
{
public:
    PlaneTool(VolumeRenderView *view, HXVolume *volume) : m_renderView(view), m_volume(volume) {}
    QString id() const override { return QStringLiteral("plane"); }
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }
    bool paintGL() override
    {
        double m[16];
        if (hxGetLayerModelViewMatrix(m_renderView->context(), 0, m) != HXNoError)
            return false;
        const double c[3] = {hxGetVolumeSize(m_volume, HXXAxis) / 2.0, hxGetVolumeSize(m_volume, HXYAxis) / 2.0,
                             hxGetVolumeSize(m_volume, HXZAxis) / 2.0};
        const double eyeDepth = m[2] * c[0] + m[6] * c[1] + m[10] * c[2] + m[14];
        // The window depth glFrustum gives a point at that distance, under
        // the projection the bench sets on the library.
        const rendercases::Camera camera;
        const double n = camera.nearPlane, f = camera.farPlane;
        const double ndc = (f + n) / (f - n) - 2.0 * f * n / ((f - n) * eyeDepth);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth((ndc + 1.0) / 2.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        return true;
    }

private:
    VolumeRenderView *m_renderView;
    HXVolume *m_volume;
};

rendercases::Loaded &phantom()
{
    static rendercases::Loaded loaded = rendercases::loadPhantom();
    return loaded;
}

void BM_VolumeRenderViewFrame(benchmark::State &state)
{
    using namespace rendercases;
    const VolumeKind kind = VolumeKind(state.range(0));
    VolumeModel *model = headCt().model;
    if (!model || !isOpenGLAvailable()) {
        state.SkipWithError("no head CT series or no OpenGL");
        return;
    }
    HXVolume *volume = model->volume();
    if (kind == Phantom) {
        if (!phantom().volume || !phantom().error.empty()) {
            state.SkipWithError(phantom().error.c_str());
            return;
        }
        volume = phantom().volume;
    }
    VolumeRenderView view(nullptr, HXPerspectiveProjection);
    view.setVolumeCount(1);
    view.setVolume(model, 0);
    if (kind == Phantom && hxSetLayerVolume(view.context(), 0, volume) != HXNoError) {
        state.SkipWithError("the view's layer refused the phantom");
        return;
    }
    loadTransferFunction(view.context(), kind, true);
    if (state.range(1)) {
        auto *tool = new PlaneTool(&view, volume); // the view owns its paint tools
        tool->setView(&view);
        view.addPaintTool(tool);
    }
    if (const char *error = showRenderView(view, 1024)) {
        state.SkipWithError(error);
        return;
    }
    // The view has set its own projection for the new size; the bench's
    // camera replaces it and stays, as the size no longer changes.
    const std::string name = std::string("view-") + kVolumeNames[kind];
    setCamera(view.context(), restDegrees(kind));
    view.refresh();
    view.repaint();
    if (!state.range(1) && !qEnvironmentVariableIsEmpty("HALVEX_FRAMES")) {
        // The series holds the head's rows in the other order than its raw file.
        writeFrame(reinterpret_cast<const uint32_t *>(view.embeddedParams()->image.constBits()), 1024,
                   name + "-shaded-1024", kind == Head);
        view.grab().save(qEnvironmentVariable("HALVEX_FRAMES") + QStringLiteral("/%1-window.png")
                                                                    .arg(QString::fromStdString(name)));
    }
    setCamera(view.context(), restDegrees(kind) + 10.0);
    for (auto _ : state) {
        view.refresh();
        view.repaint();
    }
    state.counters["layer_drawn"] = view.embeddedParams()->glLayerDrawn ? 1 : 0;
}

} // namespace

BENCHMARK(BM_VolumeRenderViewFrame)
    ->ArgNames({"volume", "layer"})
    ->Args({rendercases::Head, 0})
    ->Args({rendercases::Head, 1})
    ->Args({rendercases::Phantom, 0})
    ->Args({rendercases::Phantom, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runHeadCtViewBench(argc, argv);
}
