// The 3-D render view on the X display: frames of the head CT on the CPU
// device and on PoCL, the OpenGL layer composited by depth, the texts, the
// camera and the input.
#include "VolumeTestSupport.h"
#include "FrameDifference.h"
#include "HeadCtVolume.h"

#include "../../dicom/DcmtkQuiet.h"

#include "BaseControllerTool.h"
#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"
#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Form.h"
#include "LoadVolumeForSeriesThread.h"
#include "SettingsStore.h"
#include "GeometryHelpers.h"
#include "Halvex.h"
#include "OpenGLProbe.h"
#include "PoclChild.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "TestData.h"
#include "ViewportInfo.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace VolumeTestSupport;

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// Counts what goes to the library's background inputs and the GL read-back,
// and can change the requested size in the middle of a frame.
class SeamView : public VolumeRenderView
{
public:
    using VolumeRenderView::VolumeRenderView;

    int readBacks = 0;
    std::vector<bool> backgrounds;
    std::function<void()> duringFrame;
    // The target of every frame's quality choice.
    std::vector<float> targets;
    // When positive, every frame is rendered at this image scale instead.
    double forcedScale = 0.0;

    void applyTargetFps(float target) override
    {
        targets.push_back(target);
        VolumeRenderView::applyTargetFps(target);
        if (forcedScale > 0.0)
            hxSetImageScale(context(), forcedScale);
    }

protected:
    void readBackGLLayer(RenderParams *block) override
    {
        ++readBacks;
        VolumeRenderView::readBackGLLayer(block);
    }
    void applyBackground(RenderParams *block, bool drawn) override
    {
        backgrounds.push_back(drawn);
        VolumeRenderView::applyBackground(block, drawn);
        if (duringFrame) {
            auto once = std::move(duringFrame);
            duringFrame = nullptr;
            once();
        }
    }
};

// A flat opaque red plane perpendicular to the view at a given eye depth
// (the library's eye looks along +z), covering the whole window. Written by
// clearing the colour and depth buffers to the plane's values: llvmpipe's
// shader compilation for a drawn primitive leaves allocations behind that
// LeakSanitizer cannot trace back to Mesa.
class PlaneTool : public BasePaintTool, public BaseVolumeGLPaintTool
{
public:
    double eyeDepth = 1.5;
    double nearPlane = 0.5;
    double farPlane = 2.5;

    QString id() const override { return QStringLiteral("plane"); }
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }
    bool paintGL() override
    {
        // The window depth glFrustum gives a point at this distance.
        const double n = nearPlane, f = farPlane;
        const double ndc = (f + n) / (f - n) - 2.0 * f * n / ((f - n) * eyeDepth);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth((ndc + 1.0) / 2.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        return true;
    }
};

// Opaque white above the threshold (Hounsfield units), nothing below.
void setBoneTransferFunction(HXContext *context, HXVolume *volume, int threshold)
{
    for (int d = hxGetVolumeDensityMin(volume); d <= hxGetVolumeDensityMax(volume); ++d) {
        const bool bone = d >= threshold;
        hxSetLayerOpacity(context, 0, d, bone ? 1.0f : 0.0f);
        hxSetLayerColor(context, 0, HXAmbientColor, d, 0.3f, 0.3f, 0.3f);
        hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.7f, 0.7f, 0.7f);
        hxSetLayerColor(context, 0, HXSpecularColor, d, 0.0f, 0.0f, 0.0f);
    }
}

class ToolForm : public Form
{
public:
    ToolForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

// Takes every event, or none; counts the presses it saw.
class InputTool : public BaseControllerTool
{
public:
    explicit InputTool(bool handles) : m_handles(handles) {}
    QString id() const override { return QStringLiteral("input-tool"); }
    QString name() const override { return QStringLiteral("Input"); }
    QIcon icon() const override { return QIcon(); }
    bool mousePressEvent(BaseToolView *, QMouseEvent *) override
    {
        ++presses;
        return m_handles;
    }
    bool wheelEvent(BaseToolView *, QWheelEvent *) override { return m_handles; }
    bool keyPressEvent(BaseToolView *, QKeyEvent *) override { return m_handles; }
    int presses = 0;

private:
    bool m_handles;
};

constexpr int kBone = 300;

bool isBlack(QRgb p)
{
    return qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8;
}

int litPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += !isBlack(image.pixel(x, y));
    return count;
}

// The head CT as a maximum intensity projection, a grey ramp over the whole
// range without shading: the library's CPU and OpenCL frames of it agree
// closely, so a fault of the view on one device shows.
void setMipLook(HXContext *context, HXVolume *volume)
{
    const int low = hxGetVolumeDensityMin(volume), high = hxGetVolumeDensityMax(volume);
    for (int d = low; d <= high; ++d) {
        const float ramp = float(d - low) / float(std::max(high - low, 1));
        hxSetLayerOpacity(context, 0, d, ramp);
        hxSetLayerColor(context, 0, HXAmbientColor, d, ramp, 0.6f * ramp, 0.8f * ramp);
    }
    hxEnable(context, HXFlagMIPRender);
}

// Devices of different ratings would choose different qualities.
class FullQualityView : public VolumeRenderView
{
public:
    using VolumeRenderView::VolumeRenderView;
    void applyTargetFps(float) override
    {
        hxSetImageScale(context(), 1.0);
        hxSetQualityLevel(context(), 0);
    }
};

// The frame of a shown bare view of the model at the default camera, at
// full resolution and the coarsest ray step.
QImage mipFrameOf(VolumeModel *model, const QSize &size)
{
    FullQualityView view(nullptr, HXPerspectiveProjection);
    view.setVolumeCount(1);
    view.setVolume(model, 0);
    setMipLook(view.context(), model->volume());
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return QImage();
    view.requestRender();
    view.refresh();
    view.repaint();
    return view.embeddedParams()->image.copy();
}

const QSize kCompareSize(160, 160);
const char *const kPoclFrameVariable = "ORBILUX_TEST_POCL_FRAME";

} // namespace

class VolumeRenderViewTest : public testing::Test
{
protected:
    // The head CT built once by the loader on the CPU device.
    static void SetUpTestSuite()
    {
        if (!isOpenGLAvailable() || headCtSeriesFolder().isEmpty())
            return;
        s_headCt.load();
        s_model = s_headCt.model();
    }
    static void TearDownTestSuite()
    {
        s_model = nullptr;
        s_headCt.release();
    }

    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_model, nullptr);
        ASSERT_NE(s_model->volume(), nullptr);
    }

    // A shown view of the head CT with the bone transfer function, its first frame rendered.
    std::unique_ptr<SeamView> makeView(int kind = HXPerspectiveProjection, const QSize &size = QSize(192, 160))
    {
        auto view = std::make_unique<SeamView>(nullptr, kind);
        view->setVolumeCount(1);
        view->setVolume(s_model, 0);
        EXPECT_EQ(view->volumeModel(0), s_model);
        setBoneTransferFunction(view->context(), s_model->volume(), kBone);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(view->requestRender());
        view->refresh();
        view->repaint();
        return view;
    }

    static QImage frame(VolumeRenderView &view) { return view.embeddedParams()->image.copy(); }

    static HeadCtVolume s_headCt;
    static VolumeModel *s_model;
};

HeadCtVolume VolumeRenderViewTest::s_headCt;
VolumeModel *VolumeRenderViewTest::s_model = nullptr;

TEST_F(VolumeRenderViewTest, HeadCtFrameOnTheCpuWithoutGLLayer)
{
    auto view = makeView();
    const QImage image = frame(*view);
    ASSERT_EQ(image.size(), QSize(192, 160));
    // The skull in the middle, nothing in the corners.
    EXPECT_GT(litPixels(image, QRect(76, 60, 40, 40)), 1200);
    EXPECT_EQ(litPixels(image, QRect(0, 0, 8, 8)), 0);
    // No tool draws into the layer: no background, no read-back.
    ASSERT_FALSE(view->backgrounds.empty());
    for (bool drawn : view->backgrounds)
        EXPECT_FALSE(drawn);
    EXPECT_EQ(view->readBacks, 0);
    EXPECT_TRUE(std::isfinite(view->measuredFps()));
    EXPECT_GT(view->measuredFps(), 0.0f);
    EXPECT_EQ(view->renderDeviceName(), RenderDeviceManager::deviceName(hxGetVolumeDevice(s_model->volume()), true));

    // Requests between two paints give one frame.
    view->backgrounds.clear();
    view->refresh();
    view->refresh();
    view->refreshOverlay();
    view->repaint();
    EXPECT_EQ(view->backgrounds.size(), 1u);

    const QString shot = qEnvironmentVariable("ORBILUX_RENDER_VIEW_SHOT");
    if (!shot.isEmpty()) {
        view->resize(512, 512);
        view->repaint();
        view->grab().toImage().save(shot);
    }
}

TEST_F(VolumeRenderViewTest, ResizeDuringAFrameIsRenderedBeforeItReturns)
{
    auto view = makeView();
    RenderParams *block = view->embeddedParams();
    view->backgrounds.clear();
    view->duringFrame = [block] {
        std::lock_guard<std::mutex> lock(block->sizeMutex);
        block->requestedSize = QSize(100, 90);
        block->resizeRequested = true;
    };
    view->renderFrame(block, false);
    EXPECT_EQ(view->backgrounds.size(), 2u);
    EXPECT_EQ(block->image.size(), QSize(100, 90));
    EXPECT_FALSE(block->resizeRequested);
    EXPECT_GT(litPixels(block->image, QRect(40, 35, 20, 20)), 100);
}

// The layer at an eye depth in front of, inside and behind the head: it
// shows where no bone lies before it and hides what lies behind it.
TEST_F(VolumeRenderViewTest, GLLayerIsCompositedByDepth)
{
    auto view = makeView(HXPerspectiveProjection, QSize(160, 160));
    const QImage bare = frame(*view);
    double modelView[16];
    ASSERT_EQ(hxGetLayerModelViewMatrix(view->context(), 0, modelView), HXNoError);
    const float centreDepth = mapPoint(modelView, view->rotationCenter()).z();

    // The view owns its paint tools.
    auto *tool = new PlaneTool;
    tool->nearPlane = view->nearClipDistance();
    tool->farPlane = view->farClipDistance();
    tool->setView(view.get());
    view->addPaintTool(tool);
    const QPoint centre(80, 80), corner(3, 3);
    const QRgb red = qRgb(255, 0, 0);
    struct Case
    {
        double offset;
        bool centreRed;
    } cases[] = {{-0.7, true}, {0.7, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        tool->eyeDepth = centreDepth + c.offset;
        view->readBacks = 0;
        view->backgrounds.clear();
        view->refreshOverlay();
        view->repaint();
        ASSERT_EQ(view->backgrounds.size(), 1u);
        EXPECT_TRUE(view->backgrounds[0]);
        EXPECT_EQ(view->readBacks, 1);
        const QImage image = frame(*view);
        // Outside the head the layer always shows.
        EXPECT_EQ(image.pixel(corner), red);
        if (c.centreRed)
            EXPECT_EQ(image.pixel(centre), red);
        else
            EXPECT_EQ(image.pixel(centre), bare.pixel(centre));
    }
    // Halfway: some skull in front of the plane keeps its colour, some behind it turns red.
    tool->eyeDepth = centreDepth;
    view->refresh();
    view->repaint();
    const QImage half = frame(*view);
    int kept = 0, hidden = 0;
    for (int y = 0; y < 160; y += 2)
        for (int x = 0; x < 160; x += 2) {
            if (isBlack(bare.pixel(x, y)))
                continue;
            kept += half.pixel(x, y) == bare.pixel(x, y);
            hidden += half.pixel(x, y) == red;
        }
    EXPECT_GT(kept, 100);
    EXPECT_GT(hidden, 100);
}

TEST_F(VolumeRenderViewTest, PickLandsOnTheSkullSurface)
{
    auto view = makeView(HXPerspectiveProjection, QSize(160, 160));
    HXVolume *volume = s_model->volume();
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    std::vector<qint16> voxels(size_t(nx) * ny * nz);
    ASSERT_EQ(hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16), HXNoError);
    // The largest value among the eight voxels around a point (centres at integers).
    auto around = [&](const QVector3D &p) {
        int best = -32768;
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = std::clamp(int(std::floor(p.x())) + dx, 0, nx - 1);
                    const int y = std::clamp(int(std::floor(p.y())) + dy, 0, ny - 1);
                    const int z = std::clamp(int(std::floor(p.z())) + dz, 0, nz - 1);
                    best = std::max<int>(best, voxels[(size_t(z) * ny + y) * nx + x]);
                }
        return best;
    };
    for (const QPointF position : {QPointF(80, 80), QPointF(70, 95), QPointF(90, 60)}) {
        SCOPED_TRACE(position.x());
        const QVector3D hit = view->pickSurfacePoint(position);
        ASSERT_TRUE(isFinite(hit));
        QVector3D a, b;
        ASSERT_TRUE(view->pickPoint(position, &a, &b, 0));
        EXPECT_GE(around(hit), kBone);
        EXPECT_LT(around(hit - 1.5f * b.normalized()), kBone);
    }
    // Outside the head the ray meets nothing visible.
    EXPECT_FALSE(isFinite(view->pickSurfacePoint(QPointF(2, 2))));
}

TEST_F(VolumeRenderViewTest, TextsAndMessage)
{
    auto view = makeView(HXPerspectiveProjection, QSize(320, 320));
    view->setTopRightText({QStringLiteral("Series 3"), QStringLiteral("   "), QString()});
    view->setBottomLeftText({QStringLiteral(""), QStringLiteral("W 80 L 40")});
    struct Case
    {
        double volume;
        QString line;
    } cases[] = {{0.0, QString()}, {2500.0, QStringLiteral("Surface internal volume: 2.500 cm\u00b3")}};
    for (const Case &c : cases) {
        view->setSurfaceVolume(c.volume);
        const QStringList topRight = view->shownText(1);
        ASSERT_GE(topRight.size(), 4);
        EXPECT_EQ(topRight[0], QStringLiteral("Series 3"));
        EXPECT_TRUE(topRight[1].startsWith(QStringLiteral("Render device: ")));
        EXPECT_EQ(topRight[2], QStringLiteral("Zoom: 2.000"));
        EXPECT_TRUE(topRight[3].startsWith(QStringLiteral("FPS: ")));
        EXPECT_EQ(topRight.size() == 5 ? topRight[4] : QString(), c.line);
    }
    EXPECT_EQ(view->shownText(2), QStringList{QStringLiteral("W 80 L 40")});

    // Rendering off: black with the texts.
    view->setRenderingEnabled(false);
    EXPECT_TRUE(view->embeddedParams()->image.isNull());
    view->repaint();
    QImage shown = view->grab().toImage();
    EXPECT_EQ(litPixels(shown, QRect(100, 130, 120, 100)), 0);
    EXPECT_GT(litPixels(shown, QRect(200, 0, 120, 30)), 20);
    EXPECT_GT(litPixels(shown, QRect(0, 290, 120, 30)), 20);
    view->setRenderingEnabled(true);
    EXPECT_EQ(view->embeddedParams()->image.size(), QSize(320, 320));
    view->refresh();
    view->repaint();
    EXPECT_GT(litPixels(frame(*view), QRect(140, 140, 40, 40)), 400);

    // A message hides everything but itself.
    view->setMessageText(QStringLiteral("Not enough memory"));
    view->repaint();
    shown = view->grab().toImage();
    EXPECT_EQ(litPixels(shown, QRect(200, 0, 120, 30)), 0);
    EXPECT_EQ(litPixels(shown, QRect(0, 290, 120, 30)), 0);
    EXPECT_GT(litPixels(shown, QRect(0, 140, 320, 40)), 20);
}

TEST_F(VolumeRenderViewTest, ZoomByWheelDragAndReset)
{
    auto view = makeView(HXPerspectiveProjection, QSize(160, 160));
    EXPECT_DOUBLE_EQ(view->zoom(), 2.0);
    struct Case
    {
        const char *name;
        std::function<void(VolumeRenderView *)> act;
        double factor;
    } cases[] = {
        {"wheel up", [](VolumeRenderView *v) {
             QWheelEvent e(QPointF(80, 80), QPointF(80, 80), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
             QApplication::sendEvent(v, &e);
         }, 1.05},
        {"wheel down", [](VolumeRenderView *v) {
             QWheelEvent e(QPointF(80, 80), QPointF(80, 80), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
             QApplication::sendEvent(v, &e);
         }, 1.0 / 1.05},
        {"ctrl middle drag up", [](VolumeRenderView *v) {
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(80, 80), Qt::MiddleButton, Qt::MiddleButton,
                               Qt::ControlModifier);
             QApplication::sendEvent(v, &press);
             QMouseEvent move(QEvent::MouseMove, QPointF(80, 70), Qt::NoButton, Qt::MiddleButton,
                              Qt::ControlModifier);
             QApplication::sendEvent(v, &move);
             EXPECT_TRUE(v->isCameraGestureActive());
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(80, 70), Qt::MiddleButton, Qt::NoButton,
                                 Qt::ControlModifier);
             QApplication::sendEvent(v, &release);
             EXPECT_FALSE(v->isCameraGestureActive());
         }, 1.05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double before = view->zoom();
        c.act(view.get());
        EXPECT_NEAR(view->zoom(), before * c.factor, 1e-12);
    }
    // A larger zoom shows the head larger.
    view->setZoomFactor(1.0);
    view->repaint();
    const int small = litPixels(frame(*view), QRect(0, 0, 160, 160));
    view->setZoomFactor(2.0);
    view->repaint();
    EXPECT_GT(litPixels(frame(*view), QRect(0, 0, 160, 160)), small * 2);

    view->resetZoom();
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);
}

// The quality rule with a rating that makes the estimate a round number:
// 200000 covered pixels of one layer cost 1 at 5e-06 per pixel.
TEST(VolumeRenderViewQuality, ChoiceOfScaleAndLevel)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        double rating;
        int area;
        int layers;
        double target;
        int level;
        double scale;
    } cases[] = {
        {"twice as fast as needed twice over", 12.0, 200000, 1, 3.0, 2, 1.0},
        {"three levels, then supersampled at most twice", 100.0, 200000, 1, 3.0, 3, 2.0},
        {"too slow: the area shrinks by the deficit", 0.75, 200000, 1, 3.0, 0, 0.5},
        {"exactly on target", 3.0, 200000, 1, 3.0, 0, 1.0},
        {"two layers cost twice", 12.0, 100000, 2, 3.0, 2, 1.0},
        {"one level and some supersampling", 10.0, 200000, 1, 3.0, 1, std::sqrt(5.0 / 3.0)},
        {"no layer", 1.0, 200000, 0, 3.0, 3, 2.0},
        {"nothing covered", 1.0, 0, 1, 3.0, 3, 2.0},
        {"at rest on the CPU, 1 fps", 3.0, 1024 * 1024, 1, 1.0, 0, std::sqrt(3.0 / (1024 * 1024 * 5e-06))},
        {"a rating of 0", 0.0, 200000, 1, 3.0, 0, 1.0},
        {"a rating that is not a number", nan, 200000, 1, 3.0, 0, 1.0},
        {"a target of 0", 12.0, 200000, 1, 0.0, 0, 1.0},
        {"a negative target", 12.0, 200000, 1, -3.0, 0, 1.0},
        {"an infinite target", 12.0, 200000, 1, inf, 0, 1.0},
        {"a target that is not a number", 12.0, 200000, 1, nan, 0, 1.0},
        {"an infinite rating", inf, 200000, 1, 3.0, 3, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VolumeRenderView::QualityChoice choice =
            VolumeRenderView::chooseQuality(c.rating, c.area, c.layers, c.target);
        EXPECT_EQ(choice.level, c.level);
        EXPECT_NEAR(choice.scale, c.scale, 1e-12);
    }
}

// Mouse moves between two paints turn the view once, about the box centre
// while the box is active, else about the volume's centre.
TEST_F(VolumeRenderViewTest, RotationCentreAndCoalescedRotation)
{
    for (const bool boxActive : {false, true}) {
        SCOPED_TRACE(boxActive);
        auto view = makeView(HXParallelProjection, QSize(160, 160));
        if (boxActive) {
            view->createClippingPlanes();
            view->resetClippingBoxGeometry();
            // A plane that keeps everything, which turns the box on.
            view->setClippingPlane(0, 1.0, 0.0, 0.0, -1000.0);
            view->setBoxCenter(40.0, 60.0, 30.0);
        }
        const QVector3D centre = view->rotationCenter();
        EXPECT_EQ(centre, boxActive ? QVector3D(40, 60, 30)
                                    : QVector3D(hxGetVolumeSize(s_model->volume(), HXXAxis) / 2.0f,
                                                hxGetVolumeSize(s_model->volume(), HXYAxis) / 2.0f,
                                                hxGetVolumeSize(s_model->volume(), HXZAxis) / 2.0f));
        double before[16], after[16];
        ASSERT_EQ(hxGetLayerModelViewMatrix(view->context(), 0, before), HXNoError);
        int changes = 0;
        QObject::connect(view.get(), &VolumeRenderView::modelMatrixChanged, [&] { ++changes; });
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), Qt::MiddleButton, Qt::MiddleButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.get(), &press);
        for (int i = 1; i <= 3; ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(50 + 20 * i, 50), Qt::NoButton, Qt::MiddleButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view.get(), &move);
        }
        view->repaint();
        EXPECT_EQ(changes, 1);
        ASSERT_EQ(hxGetLayerModelViewMatrix(view->context(), 0, after), HXNoError);
        const QVector3D eyeBefore = mapPoint(before, centre), eyeAfter = mapPoint(after, centre);
        EXPECT_NEAR((eyeAfter - eyeBefore).length(), 0.0, 1e-5);
        // 18 degrees about the eye's y axis: another point moves.
        const QVector3D other = centre + QVector3D(30, 0, 0);
        EXPECT_GT((mapPoint(after, other) - mapPoint(before, other)).length(), 1e-3);
        Matrix4d model;
        ASSERT_TRUE(view->modelMatrix(model));
        EXPECT_NEAR(model.data()[0], std::cos(18.0 * M_PI / 180.0), 1e-6);
    }
}

TEST_F(VolumeRenderViewTest, ArrowKeysReplaceThePendingShift)
{
    auto view = makeView(HXParallelProjection, QSize(160, 160));
    struct Case
    {
        Qt::Key key;
        int axis;
        double sign;
    } cases[] = {{Qt::Key_Left, 3, 1.0}, {Qt::Key_Right, 3, -1.0}, {Qt::Key_Up, 11, -1.0}, {Qt::Key_Down, 11, 1.0}};
    for (const Case &c : cases) {
        double before[16], after[16];
        ASSERT_TRUE(view->viewMatrix(before));
        // Two presses before one paint: the second replaces the first.
        QTest::keyClick(view.get(), c.key);
        QTest::keyClick(view.get(), c.key);
        view->repaint();
        ASSERT_TRUE(view->viewMatrix(after));
        EXPECT_NEAR(after[c.axis] - before[c.axis], c.sign * 0.01 / view->zoom(), 1e-12) << c.key;
    }
}

// Box edges from eye-space points: behind the eye nothing is drawn, an edge
// crossing the eye plane reaches the window's border.
TEST_F(VolumeRenderViewTest, ClippingBoxEdgesBehindTheEye)
{
    auto view = makeView(HXPerspectiveProjection, QSize(160, 160));
    double modelView[16];
    ASSERT_EQ(hxGetLayerModelViewMatrix(view->context(), 0, modelView), HXNoError);
    double toModel[16];
    std::copy(modelView, modelView + 16, toModel);
    ASSERT_EQ(hxMatrixInvert(toModel), HXNoError);
    auto model = [&](double x, double y, double z, double *out) {
        const double eye[4] = {x, y, z, 1.0};
        hxMatrixTransformVector(out, toModel, eye);
    };
    struct Case
    {
        const char *name;
        double from[3], to[3];
        bool drawn;
    } cases[] = {
        {"both behind", {0.0, 0.0, -0.2}, {0.1, 0.0, -0.5}, false},
        {"crossing", {0.0, 0.0, 1.5}, {0.6, 0.0, -0.5}, true},
        {"in front", {-0.1, 0.0, 1.5}, {0.1, 0.1, 1.5}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double a[4], b[4];
        model(c.from[0], c.from[1], c.from[2], a);
        model(c.to[0], c.to[1], c.to[2], b);
        QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view->drawClippingBox(&painter, Qt::green, a, b);
        painter.end();
        int painted = 0, border = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x)
                if (qAlpha(image.pixel(x, y))) {
                    ++painted;
                    border += x <= 1 || x >= 158;
                }
        EXPECT_EQ(painted > 0, c.drawn);
        if (std::string(c.name) == "crossing") {
            EXPECT_GT(border, 0);
        }
    }
}

// A capture block renders at its own size with the view turned, and leaves
// the view's matrix and its own block as they were.
TEST_F(VolumeRenderViewTest, RotatedFrameIntoACaptureBlock)
{
    auto view = makeView(HXPerspectiveProjection, QSize(160, 120));
    double before[16], after[16];
    ASSERT_TRUE(view->viewMatrix(before));
    RenderParams *block = view->createRenderParams(QSize(96, 96));
    QImage straight, turned;
    view->grabRotatedFrame(&straight, block, HXYAxis, 0.0, false);
    view->grabRotatedFrame(&turned, block, HXYAxis, 90.0, false);
    ASSERT_EQ(straight.size(), QSize(96, 96));
    ASSERT_EQ(turned.size(), QSize(96, 96));
    EXPECT_GT(litPixels(straight, QRect(38, 38, 20, 20)), 200);
    EXPECT_GT(litPixels(turned, QRect(38, 38, 20, 20)), 200);
    EXPECT_NE(straight, turned);
    ASSERT_TRUE(view->viewMatrix(after));
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(after[i], before[i]) << i;
    view->destroyRenderParams(block);
    EXPECT_EQ(view->currentParams(), view->embeddedParams());
    view->refresh();
    view->repaint();
    EXPECT_EQ(frame(*view).size(), QSize(160, 120));
    EXPECT_GT(litPixels(frame(*view), QRect(70, 50, 20, 20)), 200);
}

// Without its GL layer a block has no pixel buffer: a GL tool draws nothing
// and the library gets no background; switching it back on restores both.
TEST_F(VolumeRenderViewTest, GLLayerSwitchedOff)
{
    auto view = makeView(HXPerspectiveProjection, QSize(120, 120));
    auto *tool = new PlaneTool;
    tool->setView(view.get());
    view->addPaintTool(tool);
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        view->setGLLayerEnabled(enabled);
        EXPECT_EQ(view->embeddedParams()->pixelBuffer != nullptr, enabled);
        view->readBacks = 0;
        view->backgrounds.clear();
        view->refresh();
        view->repaint();
        ASSERT_EQ(view->backgrounds.size(), 1u);
        EXPECT_EQ(view->backgrounds[0], enabled);
        EXPECT_EQ(view->readBacks, enabled ? 1 : 0);
    }
}

// The form's active tool sees the input first; what it takes does not move
// the camera. A camera gesture's press never reaches it.
TEST_F(VolumeRenderViewTest, ActiveToolServedFirst)
{
    auto view = makeView(HXParallelProjection, QSize(120, 120));
    ToolForm form;
    view->setForm(&form);
    for (const bool handles : {true, false}) {
        SCOPED_TRACE(handles);
        InputTool tool(handles);
        form.setActiveTool(&tool);
        const double zoom = view->zoom();
        QWheelEvent wheel(QPointF(60, 60), QPointF(60, 60), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &wheel);
        EXPECT_EQ(view->zoom() == zoom, handles);
        double before[16], after[16];
        ASSERT_TRUE(view->viewMatrix(before));
        QTest::keyClick(view.get(), Qt::Key_Left);
        view->repaint();
        ASSERT_TRUE(view->viewMatrix(after));
        EXPECT_EQ(after[3] == before[3], handles);

        QMouseEvent left(QEvent::MouseButtonPress, QPointF(60, 60), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &left);
        QMouseEvent middle(QEvent::MouseButtonPress, QPointF(60, 60), Qt::MiddleButton, Qt::MiddleButton,
                           Qt::NoModifier);
        QApplication::sendEvent(view.get(), &middle);
        EXPECT_EQ(tool.presses, 1);
        form.setActiveTool(nullptr);
    }
    view->setForm(nullptr);
}

// The same frame of the head CT, built and rendered on PoCL in a fresh copy
// of this program (the X connection and the library's device list of this
// process cannot be shared with a forked child), against the CPU's. Bound:
// the library's unshaded frames agree within a mean of 1.5 per channel over
// covered pixels; its projections differ by rounding only (measured here:
// mean 0.78, largest 1), so a 99th percentile above 3 is the view's fault.
TEST_F(VolumeRenderViewTest, SamePictureOnPoclAndOnTheCpu)
{
    const QImage cpu = mipFrameOf(s_model, kCompareSize);
    ASSERT_EQ(cpu.size(), kCompareSize);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("pocl.frame"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVEX_OPENCL_CPU_DEVICES"), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(kPoclFrameVariable), path);
    environment.remove(QStringLiteral("GTEST_OUTPUT"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VolumeRenderViewOnPocl.*")});
    // Only guards a hang: PoCL compiles its kernels under AddressSanitizer.
    ASSERT_TRUE(child.waitForFinished(900000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no PoCL device";
    QImage pocl(kCompareSize, cpu.format());
    ASSERT_EQ(file.read(reinterpret_cast<char *>(pocl.bits()), pocl.sizeInBytes()), pocl.sizeInBytes());

    const FrameDifference d = compareCovered(pocl, cpu);
    std::fprintf(stderr, "head CT through the view, PoCL against CPU: mean %.3f p99 %d largest %d over %d covered\n",
                 d.mean, d.p99, d.largest, d.covered);
    EXPECT_GT(d.covered, 5000);
    EXPECT_LE(d.mean, 1.5);
    EXPECT_LE(d.p99, 3);
}

// The PoCL half of the case above, run only as its child: writes the frame's
// bytes where told, or nothing without a PoCL device.
TEST(VolumeRenderViewOnPocl, WritesTheHeadCtFrame)
{
    const QString path = qEnvironmentVariable(kPoclFrameVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by VolumeRenderViewTest.SamePictureOnPoclAndOnTheCpu";
    if (!isOpenGLAvailable() || hxGetDeviceCount() != 2)
        return;
    const QString folder = headCtSeriesFolder();
    ASSERT_FALSE(folder.isEmpty());
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));
    RenderDeviceManager::setDeviceList(nullptr);
    PixelDataCache::destroy();
    PixelDataCache *cache = PixelDataCache::create();
    ASSERT_NE(cache, nullptr);
    cache->definePool(kPocl, 200u << 20, 400u << 20);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    ASSERT_TRUE(VolumeModel::registerCacheType({0, kPocl}));
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Render_device"), RenderDeviceManager::deviceId(kPocl));
    {
        FolderSeries loaded = loadFolderSeries(folder);
        ASSERT_TRUE(loaded.series);
        LoadVolumeForSeriesThread loader;
        loader.setSeries(loaded.series);
        loader.start();
        loader.wait();
        ASSERT_TRUE(loader.errorText().isEmpty()) << qPrintable(loader.errorText());
        auto *model = static_cast<VolumeModel *>(loader.layerHandles().value(0).value(0).data());
        ASSERT_TRUE(model && model->volume());
        ASSERT_EQ(hxGetVolumeDevice(model->volume()), kPocl);
        const QImage image = mipFrameOf(model, kCompareSize);
        ASSERT_EQ(image.size(), kCompareSize);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()),
                  image.sizeInBytes());
    }
    SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
    PixelDataCache::destroy();
    RenderDeviceManager::setDeviceList(nullptr);
}

// The covered area follows the zoom; a rotation renders at the dynamic rate
// and its end at the static rate, once; tools that mark an interaction do
// the same.
TEST_F(VolumeRenderViewTest, FramesAimAtTheStaticRateAtRestAndTheDynamicOneWhileInteracting)
{
    auto view = makeView(HXParallelProjection, QSize(200, 100));
    view->setZoomFactor(0.5);
    EXPECT_EQ(view->fittedImageArea(), 50 * 50);
    view->setZoomFactor(1.0);
    EXPECT_EQ(view->fittedImageArea(), 100 * 100);
    view->setZoomFactor(3.0);
    EXPECT_EQ(view->fittedImageArea(), 200 * 100);
    view->setZoomFactor(1.0);
    view->repaint();

    const int device = RenderDeviceManager::currentDevice();
    const QString keys[] = {RenderDeviceManager::settingKey(device, RenderDeviceManager::StaticFps),
                            RenderDeviceManager::settingKey(device, RenderDeviceManager::DynamicFps)};
    view->setStaticFps(2.0f);
    view->setDynamicFps(25.0f);
    EXPECT_EQ(RenderDeviceManager::staticFps(device), 2.0f);
    EXPECT_EQ(RenderDeviceManager::dynamicFps(device), 25.0f);
    // A new static rate renders a new frame at once.
    view->targets.clear();
    view->repaint();
    EXPECT_EQ(view->targets, std::vector<float>{2.0f});

    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    };
    view->targets.clear();
    send(QEvent::MouseButtonPress, QPointF(50, 50), Qt::MiddleButton, Qt::MiddleButton);
    send(QEvent::MouseMove, QPointF(70, 50), Qt::NoButton, Qt::MiddleButton);
    EXPECT_TRUE(view->isInteracting());
    EXPECT_EQ(view->targetFps(), 25.0f);
    view->repaint();
    send(QEvent::MouseButtonRelease, QPointF(70, 50), Qt::MiddleButton, Qt::NoButton);
    EXPECT_FALSE(view->isInteracting());
    view->repaint();
    view->repaint();
    EXPECT_EQ(view->targets, (std::vector<float>{25.0f, 2.0f}));

    struct Case
    {
        const char *name;
        std::function<void()> begin, end;
    } cases[] = {
        {"window/level drag", [&] { view->onToolDynamicQuality(true); }, [&] { view->onToolDynamicQuality(false); }},
        {"3-D tool", [&] { view->beginInteraction(); }, [&] { view->endInteraction(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view->targets.clear();
        c.begin();
        EXPECT_TRUE(view->isInteracting());
        view->refresh();
        view->repaint();
        c.end();
        view->repaint();
        view->repaint();
        EXPECT_EQ(view->targets, (std::vector<float>{25.0f, 2.0f}));
    }
    // Marking the same state again asks for nothing.
    EXPECT_FALSE(view->setToolInteraction(false));
    view->targets.clear();
    view->onToolDynamicQuality(false);
    view->endInteraction();
    view->repaint();
    EXPECT_TRUE(view->targets.empty());
    EXPECT_TRUE(view->setToolInteraction(true));
    EXPECT_TRUE(view->setToolInteraction(false));

    // An overlay-only change keeps the last choice.
    view->targets.clear();
    view->refreshOverlay();
    view->repaint();
    EXPECT_TRUE(view->targets.empty());

    for (const QString &key : keys)
        SettingsStore::instance()->remove(key);
}

// A still frame follows the device's static rate as a frame during an
// interaction follows its dynamic rate: a static rate four times what the
// rating estimates for the window renders the frame at half its size and
// resamples it, the user's trade of a still frame's resolution for its time.
TEST_F(VolumeRenderViewTest, StillFrameRendersAtTheScaleItsStaticRateAllows)
{
    const int device = RenderDeviceManager::currentDevice();
    const QString key = RenderDeviceManager::settingKey(device, RenderDeviceManager::StaticFps);
    SettingsStore::instance()->remove(key);
    auto view = makeView(HXPerspectiveProjection, QSize(192, 160));
    const int area = view->fittedImageArea();
    const float rate = float(4.0 * view->performanceRating() / (area * 5e-06));
    const double scale = VolumeRenderView::chooseQuality(view->performanceRating(), area, 1, rate).scale;
    ASSERT_NEAR(scale, 0.5, 1e-3);
    view->targets.clear();
    view->setStaticFps(rate);
    view->repaint();
    SettingsStore::instance()->remove(key);
    ASSERT_FALSE(view->isInteracting());
    EXPECT_EQ(view->targets, std::vector<float>{rate});
    const QImage still = frame(*view);

    const auto frameAt = [&](double forced) {
        view->forcedScale = forced;
        view->refresh();
        view->repaint();
        return frame(*view);
    };
    const QImage atScale = frameAt(scale), whole = frameAt(1.0);
    ASSERT_EQ(still.size(), QSize(192, 160));
    EXPECT_TRUE(still == atScale);
    const FrameDifference fromWhole = compareCovered(still, whole);
    EXPECT_GT(fromWhole.covered, 5000);
    EXPECT_GT(fromWhole.mean, 1.0);
}

TEST_F(VolumeRenderViewTest, StoredRatesThatAreNoRatesGiveTheDefaults)
{
    const int device = RenderDeviceManager::currentDevice();
    const QString keys[] = {RenderDeviceManager::settingKey(device, RenderDeviceManager::StaticFps),
                            RenderDeviceManager::settingKey(device, RenderDeviceManager::DynamicFps)};
    const QVariant stored[] = {QVariant(QStringLiteral("fast")), QVariant(0.0), QVariant(-2.5),
                               QVariant(std::numeric_limits<double>::infinity()),
                               QVariant(std::numeric_limits<double>::quiet_NaN())};
    for (const QVariant &value : stored) {
        SCOPED_TRACE(value.toString().toStdString());
        for (const QString &key : keys)
            SettingsStore::instance()->setValue(key, value);
        VolumeRenderView view(nullptr, HXPerspectiveProjection);
        // The software device's defaults.
        EXPECT_EQ(view.staticFps(), 1.0f);
        EXPECT_EQ(view.dynamicFps(), 20.0f);
        EXPECT_EQ(view.targetFps(), 1.0f);
    }
    for (const QString &key : keys)
        SettingsStore::instance()->remove(key);
}
