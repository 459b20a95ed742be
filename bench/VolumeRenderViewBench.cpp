// Full-quality frames (scale 1, level 0) of the head CT at 1024 x 1024
// through the 3-D render view on the X display, so the OpenGL layer's
// read-back and its compositing by depth count: Arg 0 with no OpenGL tool,
// Arg 1 with a tool whose plane through the head's centre covers the frame.
// Run under xvfb-run. ORBILUX_BENCH_DATA_DIR overrides the data folder
// (its headct series, written by scripts/make-head-ct-series.py).
#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"
#include "DicomObject.h"
#include "DicomUtils.h"
#include "Halvex.h"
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
// the head's centre (the library's eye looks along +z). Cleared rather than
// drawn: the cost measured is the layer's read-back and compositing, not
// llvmpipe's rasteriser, and a scissored or drawn clear leaves compiled
// shaders behind that LeakSanitizer cannot trace back to Mesa.
class PlaneTool : public BasePaintTool, public BaseVolumeGLPaintTool
{
public:
    explicit PlaneTool(VolumeRenderView *view) : m_renderView(view) {}
    QString id() const override { return QStringLiteral("plane"); }
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }
    bool paintGL() override
    {
        double m[16];
        if (hxGetLayerModelViewMatrix(m_renderView->context(), 0, m) != HXNoError)
            return false;
        const QVector3D c = m_renderView->rotationCenter();
        const double eyeDepth = m[2] * c.x() + m[6] * c.y() + m[10] * c.z() + m[14];
        // The window depth glFrustum gives a point at that distance.
        const double n = m_renderView->nearClipDistance(), f = m_renderView->farClipDistance();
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
};

// Bone above 300 HU, shaded, and faint soft tissue.
void setHeadLook(HXContext *context, HXVolume *volume)
{
    for (int d = hxGetVolumeDensityMin(volume); d <= hxGetVolumeDensityMax(volume); ++d) {
        const bool bone = d >= 300;
        const bool tissue = d > -300 && d < 100;
        hxSetLayerOpacity(context, 0, d, bone ? 0.8f : tissue ? 0.02f : 0.0f);
        hxSetLayerColor(context, 0, HXAmbientColor, d, 0.3f, 0.25f, 0.2f);
        hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.7f, 0.65f, 0.6f);
        hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
    }
}

struct Loaded
{
    std::unique_ptr<StudyCollection> collection;
    std::unique_ptr<LoadVolumeForSeriesThread> loader;
    VolumeModel *model = nullptr;
};

Loaded &headCt()
{
    static Loaded loaded = [] {
        Loaded result;
        const QString folder = qEnvironmentVariableIsSet("ORBILUX_BENCH_DATA_DIR")
                                   ? qEnvironmentVariable("ORBILUX_BENCH_DATA_DIR")
                                   : QStringLiteral(ORBILUX_BENCH_DATA_DIR);
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        VolumeModel::registerCacheType({0});
        result.collection = std::make_unique<StudyCollection>();
        if (!DicomUtils::createStudyListByFolder(folder + QStringLiteral("/headct"), result.collection.get(),
                                                 nullptr)
            || result.collection->count() < 1 || result.collection->studyAt(0)->seriesCount() < 1)
            return result;
        result.loader = std::make_unique<LoadVolumeForSeriesThread>();
        result.loader->setSeries(result.collection->studyAt(0)->seriesAt(0));
        result.loader->start();
        result.loader->wait();
        if (result.loader->errorText().isEmpty())
            result.model = static_cast<VolumeModel *>(result.loader->layerHandles().value(0).value(0).data());
        return result;
    }();
    return loaded;
}

void BM_VolumeRenderViewFrame(benchmark::State &state)
{
    VolumeModel *model = headCt().model;
    if (!model || !isOpenGLAvailable()) {
        state.SkipWithError("no head CT series or no OpenGL");
        return;
    }
    VolumeRenderView view(nullptr, HXPerspectiveProjection);
    view.setVolumeCount(1);
    view.setVolume(model, 0);
    setHeadLook(view.context(), model->volume());
    if (state.range(0)) {
        auto *tool = new PlaneTool(&view); // the view owns its paint tools
        tool->setView(&view);
        view.addPaintTool(tool);
    }
    view.resize(1024, 1024);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        state.SkipWithError("window not exposed");
        return;
    }
    view.requestRender();
    view.repaint();
    if (view.embeddedParams()->image.size() != QSize(1024, 1024)) {
        state.SkipWithError("the window manager did not give 1024 x 1024");
        return;
    }
    for (auto _ : state) {
        view.refresh();
        view.repaint();
    }
    state.counters["layer_drawn"] = view.embeddedParams()->glLayerDrawn ? 1 : 0;
}

} // namespace

BENCHMARK(BM_VolumeRenderViewFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    headCt().loader.reset();
    PixelDataCache::destroy();
    return 0;
}
