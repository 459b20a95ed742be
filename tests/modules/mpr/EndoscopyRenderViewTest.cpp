// The endoscope's render view: its camera set-up, keys and gestures with
// exact camera values, and the flight through a bent air tube driven by the
// cine players' clock seam, plus a look from inside the head CT's pharynx.
#include "EndoscopyTestSupport.h"
#include "EndoscopyViewTestSupport.h"

#include "CinePlayerSteps.h"
#include "EndoscopyRenderView.h"
#include "OpenGLProbe.h"
#include "TestData.h"
#include "WindowLevel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <dlfcn.h>

using namespace EndoscopyTestSupport;
using namespace VolumeTestSupport;
using namespace EndoscopyViewTestSupport;

// PoCL, which the library's device list loads for the head CT's loader,
// hands threads stacks taken from malloc; AddressSanitizer would unmap them
// as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

constexpr double LibraryRadians = 0.017453292222222222;

qint64 s_now = 0;
qint64 testClock()
{
    return s_now;
}

void eyeOf(const EndoscopyRenderView &view, double out[3])
{
    double v[16];
    ASSERT_TRUE(view.viewMatrix(v));
    ASSERT_EQ(hxMatrixInvert(v), HXNoError);
    out[0] = v[3];
    out[1] = v[7];
    out[2] = v[11];
}

QVector3D eyeOf(const EndoscopyRenderView &view)
{
    double e[3] = {0, 0, 0};
    eyeOf(view, e);
    return QVector3D(float(e[0]), float(e[1]), float(e[2]));
}

// Row 2 of the view matrix: the viewing direction in world coordinates.
void directionOf(const EndoscopyRenderView &view, double out[3])
{
    double v[16];
    ASSERT_TRUE(view.viewMatrix(v));
    out[0] = v[8];
    out[1] = v[9];
    out[2] = v[10];
}

double angleBetween(const double a[3], const double b[3])
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::max(-1.0, std::min(1.0, dot))) / LibraryRadians;
}

void expectMatrixNear(const double *actual, const double *expected, double tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

void sendMouse(QWidget *view, QEvent::Type type, const QPointF &position, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, position, position, view->mapToGlobal(position.toPoint()), button, buttons, modifiers);
    QApplication::sendEvent(view, &event);
}

// A middle-button drag from one point to another, with the modifiers held.
void drag(QWidget *view, const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers)
{
    sendMouse(view, QEvent::MouseButtonPress, from, Qt::MiddleButton, Qt::MiddleButton, modifiers);
    sendMouse(view, QEvent::MouseMove, to, Qt::NoButton, Qt::MiddleButton, modifiers);
    sendMouse(view, QEvent::MouseButtonRelease, to, Qt::MiddleButton, Qt::NoButton, modifiers);
}

bool sendKey(QWidget *view, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    return event.isAccepted();
}

} // namespace

class EndoscopyRenderViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        m_cache = std::make_unique<CacheScope>();
        s_now = 1000000;
        CinePlayerSteps::setClockSource(&testClock);
    }
    void TearDown() override
    {
        CinePlayerSteps::setClockSource(nullptr);
        m_cache.reset();
    }

    // A view of the volume under the step preset (opaque from 500), not
    // shown: the flight's synchronous repaints have nothing to paint.
    std::unique_ptr<FlightView> makeView(VolumeModel *model)
    {
        auto view = std::make_unique<FlightView>();
        view->resize(200, 100);
        if (model) {
            view->setVolumeCount(1);
            view->setVolume(model, 0);
            RenderConfig config = stepConfig(500.0);
            WindowLevel windowLevel;
            view->applyRenderConfigs(&config, &windowLevel, 0);
        }
        return view;
    }

    // The world point of a voxel index of the view's volume.
    static void voxelToWorld(VolumeModel *model, double x, double y, double z, double out[3])
    {
        double m[16];
        hxGetVolumeVoxelMatrix(model->volume(), m);
        const double v[4] = {x, y, z, 1.0};
        double r[4];
        hxMatrixTransformVector(r, m, v);
        out[0] = r[0];
        out[1] = r[1];
        out[2] = r[2];
    }

    static void placeEye(FlightView &view, VolumeModel *model, double x, double y, double z)
    {
        double w[3];
        voxelToWorld(model, x, y, z, w);
        view.setEyePosition(w[0], w[1], w[2]);
    }

    std::unique_ptr<CacheScope> m_cache;
};

TEST_F(EndoscopyRenderViewTest, CameraSetUpKeepsThePlacedCamera)
{
    auto empty = makeView(nullptr);
    EXPECT_EQ(empty->projectionKind(), int(HXPerspectiveProjection));
    EXPECT_DOUBLE_EQ(empty->zoom(), 50.0);
    EXPECT_FLOAT_EQ(empty->nearClipDistance(), 0.01f);
    EXPECT_FLOAT_EQ(empty->farClipDistance(), 1.01f);
    EXPECT_FALSE(empty->requestRender());
    EXPECT_EQ(empty->pixelCount(), 200 * 100);

    MmVolume tube(64, tubeValue);
    ASSERT_TRUE(tube.model);
    auto view = makeView(tube.model.get());
    EXPECT_FLOAT_EQ(view->targetFps(), 1.0f);
    double placed[16];
    hxMatrixRotation(placed, HXYAxis, 0.3);
    placed[3] = 0.1;
    placed[11] = -0.2;
    ASSERT_TRUE(view->setViewMatrix(placed));
    QSignalSpy changed(view.get(), &VolumeRenderView::modelMatrixChanged);
    EXPECT_TRUE(view->requestRender());
    double after[16];
    ASSERT_TRUE(view->viewMatrix(after));
    expectMatrixNear(after, placed, 0.0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(view->isMoving());
    view->startFlight();
    EXPECT_TRUE(view->isMoving());

    // The eye moves, the orientation stays; the same place again is no change.
    double eye[3];
    voxelToWorld(tube.model.get(), 31.5, 31.5, 10.0, eye);
    EXPECT_TRUE(view->setEyePosition(eye[0], eye[1], eye[2]));
    EXPECT_EQ(changed.count(), 1);
    double moved[16];
    ASSERT_TRUE(view->viewMatrix(moved));
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        EXPECT_NEAR(moved[i], placed[i], 1e-12);
    double now[3];
    eyeOf(*view, now);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(now[i], eye[i], 1e-12);
    EXPECT_FALSE(view->setEyePosition(now[0], now[1], now[2]));
    EXPECT_FALSE(view->setEyePosition(now[0] + 5e-11, now[1], now[2] - 5e-11));
    EXPECT_EQ(changed.count(), 1);
}

// Each case starts from the identity camera, sends its events and applies
// the pending motion as a frame would.
TEST_F(EndoscopyRenderViewTest, KeysAndGesturesMoveTheEye)
{
    MmVolume tube(64, tubeValue);
    ASSERT_TRUE(tube.model);
    const double doubling = -10.0 * std::log(2.0) / std::log(1.05);
    double yawed[16], rolled[16], identity[16];
    hxMatrixRotation(yawed, HXYAxis, 10.0 * LibraryRadians);
    hxMatrixRotation(rolled, HXZAxis, -360.0 * LibraryRadians);
    hxMatrixIdentity(identity);
    struct Case
    {
        const char *name;
        std::function<void(FlightView *)> events;
        double eye[3];
        const double *rotation;
        double zoom;
    };
    const Case cases[] = {
        {"Up moves forward by 0.02", [](FlightView *v) { EXPECT_TRUE(sendKey(v, Qt::Key_Up)); }, {0, 0, 0.02},
         identity, 50.0},
        {"Down moves back", [](FlightView *v) { sendKey(v, Qt::Key_Down); }, {0, 0, -0.02}, identity, 50.0},
        {"Up twice sets, not adds",
         [](FlightView *v) {
             sendKey(v, Qt::Key_Up);
             sendKey(v, Qt::Key_Up);
         },
         {0, 0, 0.02}, identity, 50.0},
        {"Ctrl drag doubling the zoom halves the step",
         [doubling](FlightView *v) {
             drag(v, QPointF(100, 150), QPointF(100, 150 + doubling), Qt::ControlModifier);
             sendKey(v, Qt::Key_Up);
         },
         {0, 0, 0.01}, identity, 100.0},
        {"120 x Left rolls a full turn",
         [](FlightView *v) {
             for (int i = 0; i < 120; ++i)
                 sendKey(v, Qt::Key_Left);
         },
         {0, 0, 0}, rolled, 50.0},
        {"middle drag of 10 px right yaws 10 degrees",
         [](FlightView *v) { drag(v, QPointF(50, 50), QPointF(60, 50), Qt::NoModifier); }, {0, 0, 0}, yawed, 50.0},
        {"Shift drag moves sideways by 0.3 * 10 / width",
         [](FlightView *v) { drag(v, QPointF(50, 50), QPointF(60, 50), Qt::ShiftModifier); }, {0.015, 0, 0},
         identity, 50.0},
        {"wheel notch narrows the view",
         [](FlightView *v) {
             QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(v, &wheel);
         },
         {0, 0, 0}, identity, 52.5},
        {"other keys pass", [](FlightView *v) { EXPECT_FALSE(sendKey(v, Qt::Key_A)); }, {0, 0, 0}, identity, 50.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(tube.model.get());
        c.events(view.get());
        view->applyPendingCameraChanges();
        EXPECT_NEAR(view->zoom(), c.zoom, 1e-9);
        double v[16];
        ASSERT_TRUE(view->viewMatrix(v));
        for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(v[i], c.rotation[i], 1e-12) << i;
        double eye[3];
        eyeOf(*view, eye);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(eye[i], c.eye[i], 1e-12) << i;
    }
    // The library's degree factor is a little short of pi / 180: a full turn
    // of roll leaves a residue of about 1e-7, no more.
    auto view = makeView(tube.model.get());
    for (int i = 0; i < 120; ++i)
        sendKey(view.get(), Qt::Key_Left);
    view->applyPendingCameraChanges();
    double v[16];
    ASSERT_TRUE(view->viewMatrix(v));
    expectMatrixNear(v, identity, 2e-7);
}

TEST_F(EndoscopyRenderViewTest, InformationLineShowsTheSearchTime)
{
    auto view = makeView(nullptr);
    const struct
    {
        double seconds;
        const char *line;
    } cases[] = {{0.012, "step time: 0.012s(83.33fps)"}, {0.0, "step time: 0.000s(0.00fps)"},
                 {2.5, "step time: 2.500s(0.40fps)"}};
    for (const auto &c : cases) {
        view->m_searchTime = c.seconds;
        view->updateInfoText();
        ASSERT_FALSE(view->shownText(1).isEmpty());
        EXPECT_EQ(view->shownText(1).last(), QString::fromLatin1(c.line));
        EXPECT_TRUE(view->shownText(1).first().startsWith(QStringLiteral("Render device: ")));
    }
}

TEST_F(EndoscopyRenderViewTest, SearchFindsTheTubeAndTurnsTowardTheBend)
{
    MmVolume tube(64, tubeValue);
    ASSERT_TRUE(tube.model);
    const double lookAhead = 20.0 / tube.model->extent();
    auto view = makeView(tube.model.get());

    // On the axis, looking along it: straight on, within one grid step.
    placeEye(*view, tube.model.get(), 31.5, 31.5, 10.0);
    EXPECT_TRUE(view->findDirection(lookAhead));
    EXPECT_TRUE(view->m_pathFound);
    EXPECT_LE(std::fabs(view->m_steerYaw), 1.0 / 9.0 + 1e-12);
    EXPECT_LE(std::fabs(view->m_steerPitch), 1.0 / 9.0 + 1e-12);

    // Twelve voxels before the bend the way ahead leans toward +x.
    placeEye(*view, tube.model.get(), 31.5, 31.5, 20.0);
    EXPECT_TRUE(view->findDirection(lookAhead));
    EXPECT_GT(view->m_steerYaw, 5.0);
    EXPECT_LE(std::fabs(view->m_steerPitch), 2.0);

    // Flown from there, every step turns at most 15 degrees per second about
    // each axis, late ticks included, and the flight heads into the bend.
    view->m_pathFound = false;
    QSignalSpy stopped(view.get(), &EndoscopyRenderView::cameraStopped);
    view->startFlight();
    double before[3];
    directionOf(*view, before);
    for (qint64 dt : {50, 50, 400, 50, 1000, 50, 50, 2000}) {
        s_now += dt;
        view->tick();
        const double limit = 15.0 * dt / 1000.0;
        EXPECT_LE(std::fabs(view->m_steerYaw), limit + 1e-12);
        EXPECT_LE(std::fabs(view->m_steerPitch), limit + 1e-12);
        double after[3];
        directionOf(*view, after);
        EXPECT_LE(angleBetween(before, after), limit * std::sqrt(2.0) + 1e-6);
        std::copy(after, after + 3, before);
    }
    EXPECT_TRUE(view->isFlying());
    EXPECT_EQ(stopped.count(), 0);
    EXPECT_GT(before[0], std::sin(10.0 * LibraryRadians));
    view->stopFlight();
}

// Ticks move the eye 3 mm per second of clock time along the viewing
// direction, however late they come; stopFlight flies the rest once.
TEST_F(EndoscopyRenderViewTest, FlightAdvancesByClockTime)
{
    MmVolume tube(64, tubeValue);
    ASSERT_TRUE(tube.model);
    const double extent = tube.model->extent();
    auto view = makeView(tube.model.get());
    placeEye(*view, tube.model.get(), 31.5, 31.5, 4.0);
    QSignalSpy changed(view.get(), &VolumeRenderView::modelMatrixChanged);

    view->stopFlight();
    EXPECT_EQ(changed.count(), 0);
    view->startFlight();
    double start[3];
    eyeOf(*view, start);
    s_now += 50;
    view->tick(); // the first tick only searches and turns
    double eye[3];
    eyeOf(*view, eye);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(eye[i], start[i], 1e-15);
    ASSERT_TRUE(view->m_pathFound);

    for (qint64 dt : {50, 400, 1000, 130}) {
        SCOPED_TRACE(dt);
        double direction[3], before[3];
        directionOf(*view, direction);
        eyeOf(*view, before);
        s_now += dt;
        view->tick();
        eyeOf(*view, eye);
        const double move = 3.0 * dt / 1000.0 / extent;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(eye[i] - before[i], move * direction[i], 1e-12);
    }

    changed.clear();
    double direction[3], before[3];
    directionOf(*view, direction);
    eyeOf(*view, before);
    s_now += 200;
    view->stopFlight();
    EXPECT_FALSE(view->isFlying());
    EXPECT_EQ(changed.count(), 1);
    eyeOf(*view, eye);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(eye[i] - before[i], 0.6 / extent * direction[i], 1e-12);
    // Idle: nothing more.
    s_now += 200;
    view->stopFlight();
    EXPECT_EQ(changed.count(), 1);
    double still[3];
    eyeOf(*view, still);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(still[i], eye[i]);

    // A stop in the millisecond of the last tick moves nothing and goes on.
    view->startFlight();
    view->tick();
    ASSERT_TRUE(view->m_pathFound);
    changed.clear();
    QSignalSpy stopped(view.get(), &EndoscopyRenderView::cameraStopped);
    view->stopFlight();
    EXPECT_EQ(stopped.count(), 0);
    EXPECT_TRUE(view->m_pathFound);
}

// In a closed air ball smaller than the shortest look-ahead the first tick
// stops the flight once; so does a wall closer than the move. While the
// middle button is held the flight neither stops nor steers by itself.
TEST_F(EndoscopyRenderViewTest, BlockedFlightStopsOnceUnlessTheMouseSteers)
{
    MmVolume ball(64, ballValue);
    ASSERT_TRUE(ball.model);
    {
        auto view = makeView(ball.model.get());
        placeEye(*view, ball.model.get(), 31.5, 31.5, 31.5);
        QSignalSpy stopped(view.get(), &EndoscopyRenderView::cameraStopped);
        view->startFlight();
        s_now += 50;
        view->tick();
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_FALSE(view->isFlying());
        EXPECT_FALSE(view->m_pathFound);
        view->stopFlight();
        EXPECT_EQ(stopped.count(), 1);
    }
    {
        auto view = makeView(ball.model.get());
        placeEye(*view, ball.model.get(), 31.5, 31.5, 31.5);
        const QVector3D start = eyeOf(*view);
        view->m_pathFound = true;
        QSignalSpy stopped(view.get(), &EndoscopyRenderView::cameraStopped);
        view->startFlight();
        s_now += 2000; // 6 mm ahead, the wall at 3
        view->tick();
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_FALSE(view->isFlying());
        EXPECT_EQ(eyeOf(*view), start);
    }
    {
        auto view = makeView(ball.model.get());
        placeEye(*view, ball.model.get(), 31.5, 31.5, 31.5);
        QSignalSpy stopped(view.get(), &EndoscopyRenderView::cameraStopped);
        sendMouse(view.get(), QEvent::MouseButtonPress, QPointF(50, 50), Qt::MiddleButton, Qt::MiddleButton);
        view->startFlight();
        for (int i = 0; i < 6; ++i) {
            s_now += 700;
            view->tick();
        }
        EXPECT_EQ(stopped.count(), 0);
        EXPECT_TRUE(view->isFlying());
        // Released, the next blocked step ends it.
        sendMouse(view.get(), QEvent::MouseButtonRelease, QPointF(50, 50), Qt::MiddleButton, Qt::NoButton);
        s_now += 700;
        view->tick();
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_FALSE(view->isFlying());
    }
    MmVolume tube(64, tubeValue);
    ASSERT_TRUE(tube.model);
    {
        // Before the bend, held: straight on, though the way bends.
        auto view = makeView(tube.model.get());
        placeEye(*view, tube.model.get(), 31.5, 31.5, 14.0);
        double direction[3];
        directionOf(*view, direction);
        sendMouse(view.get(), QEvent::MouseButtonPress, QPointF(50, 50), Qt::MiddleButton, Qt::MiddleButton);
        view->startFlight();
        const QVector3D start = eyeOf(*view);
        for (int i = 0; i < 8; ++i) {
            s_now += 500;
            view->tick();
            double now[3];
            directionOf(*view, now);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(now[k], direction[k]);
        }
        EXPECT_GT((eyeOf(*view) - start).length() * tube.model->extent(), 5.0);
        EXPECT_TRUE(view->isFlying());
        view->stopFlight();
    }
}

// No volume: the flight waits. Too small for a classified octree: the query
// fails and counts as no direction.
TEST_F(EndoscopyRenderViewTest, FlightWithoutUsableVolume)
{
    auto empty = makeView(nullptr);
    QSignalSpy stopped(empty.get(), &EndoscopyRenderView::cameraStopped);
    QSignalSpy changed(empty.get(), &VolumeRenderView::modelMatrixChanged);
    empty->startFlight();
    s_now += 50;
    empty->tick();
    EXPECT_TRUE(empty->isFlying());
    EXPECT_EQ(stopped.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    empty->stopFlight();
    EXPECT_FALSE(empty->isFlying());

    MmVolume tiny(4, [](int, int, int) { return qint16(0); });
    ASSERT_TRUE(tiny.model);
    auto view = makeView(tiny.model.get());
    QSignalSpy tinyStopped(view.get(), &EndoscopyRenderView::cameraStopped);
    view->startFlight();
    s_now += 50;
    view->tick();
    EXPECT_EQ(tinyStopped.count(), 1);
    EXPECT_FALSE(view->isFlying());
}

namespace {

void saveScreenshot(const QImage &image, const char *name)
{
    const QString folder = qEnvironmentVariable("ORBILUX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

// The share of pixels that are not the black background.
double coveredShare(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 covered = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            covered += qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]) > 30 ? 1 : 0;
    }
    return double(covered) / double(rgb.width() * rgb.height());
}

} // namespace

// The pharynx of the head CT under "CT Skin", which leaves air transparent:
// from its widest air space the walls surround the eye in perspective.
TEST_F(EndoscopyRenderViewTest, HeadCtPharynxScreenshot)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    // Mesa's driver keeps a few blocks to its end; loaded for good, it stays
    // mapped at exit and the leak check can name (and skip) it.
    static void *const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    Q_UNUSED(driver);
    CinePlayerSteps::setClockSource(nullptr);
    const PixelDataHandle handle = cachedHeadCt(folder);
    ASSERT_NE(handle.entry(), nullptr);
    VolumeModel *model = static_cast<VolumeModel *>(handle.data());
    ASSERT_TRUE(model && model->volume());
    HXVolume *volume = model->volume();
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    std::vector<qint16> voxels(size_t(nx) * ny * nz);
    ASSERT_EQ(hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16), HXNoError);
    // Image 15, column 131, row 108: the widest air space of the head.
    EXPECT_LT(voxels[(size_t(15) * ny + 108) * nx + 131], -900);

    FlightView view;
    view.setVolumeCount(1);
    view.setVolume(model, 0);
    RenderConfig preset = shippedPreset(QStringLiteral("CT Skin"));
    ASSERT_FALSE(preset.name().isEmpty());
    WindowLevel windowLevel;
    view.applyRenderConfigs(&preset, &windowLevel, 0);
    view.resize(512, 512);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    placeEye(view, model, 131.0, 108.0, 15.0);
    ASSERT_TRUE(view.requestRender());
    view.refresh();
    view.repaint();
    QImage image;
    {
        std::lock_guard<std::mutex> lock(view.embeddedParams()->imageMutex);
        image = view.embeddedParams()->image.copy();
    }
    ASSERT_FALSE(image.isNull());
    saveScreenshot(image, "endoscopy-pharynx-up.png");
    saveScreenshot(view.grab().toImage(), "endoscopy-pharynx-up-view.png");
    EXPECT_GT(coveredShare(image), 0.95);
    // An open way on from there.
    EXPECT_TRUE(view.findDirection(20.0 / model->extent()));
    // Turned round, looking down the airway.
    double v[16];
    ASSERT_TRUE(view.viewMatrix(v));
    double turn[16], turned[16];
    hxMatrixRotation(turn, HXYAxis, M_PI);
    hxMatrixMultiply(turned, turn, v);
    view.setViewMatrix(turned);
    view.refresh();
    view.repaint();
    {
        std::lock_guard<std::mutex> lock(view.embeddedParams()->imageMutex);
        image = view.embeddedParams()->image.copy();
    }
    saveScreenshot(image, "endoscopy-pharynx-down.png");
    EXPECT_GT(coveredShare(image), 0.95);
}
