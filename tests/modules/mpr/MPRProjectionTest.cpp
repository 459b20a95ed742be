// Going between model points and screen points of a section view, and
// bringing its plane to a point, on the derived head CT.
#include "MprTestSupport.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRProjection.h"
#include "MPRRenderView.h"
#include "TestData.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace MprTestSupport;

TEST(MPRProjection, NoViewGivesZeroAndNothing)
{
    // A null view must be tolerated by each helper: a point comes back as the zero vector, a
    // polyline as an empty list, and the move simply returns.
    EXPECT_EQ(projectToView(nullptr, QVector3D(1, 2, 3)), QVector3D());
    EXPECT_EQ(unprojectFromView(nullptr, QVector3D(1, 2, 3)), QVector3D());
    EXPECT_TRUE(projectPolylineToView(nullptr, {QVector3D(1, 2, 3)}).isEmpty());
    moveSectionToPoint(QVector3D(1, 2, 3), nullptr);
    MPRRenderView view;
    EXPECT_TRUE(projectPolylineToView(&view, {}).isEmpty());
}

// The volume is loaded once for the whole suite and shared through the static pointers, while each
// test builds its own view. Tests must therefore leave the volume itself unchanged.
class MPRProjectionOnHeadCt : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without the data both pointers stay null, and SetUp skips each test before touching
        // them.
        if (headCtSeriesFolder().isEmpty())
            return;
        s_devices = setUpCpuDevices();
        // The raw pointer takes over ownership; TearDownTestSuite deletes it.
        s_loaded = loadVolume(headCtSeriesFolder()).release();
    }
    static void TearDownTestSuite()
    {
        // The volume goes before the devices are torn down. Deleting null is harmless when nothing
        // was loaded.
        delete s_loaded;
        s_loaded = nullptr;
        if (s_devices)
            tearDownCpuDevices(s_devices);
        s_devices = nullptr;
    }
    void SetUp() override
    {
        // The skip must come first, since without the data the assertions below would report a
        // failure.
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_loaded, nullptr);
        ASSERT_NE(s_loaded->model, nullptr);
    }

    // An oblique section of the head CT, shown, zoomed and turned on screen.
    std::unique_ptr<MPRRenderView> makeView()
    {
        auto view = std::make_unique<MPRRenderView>();
        view->setVolumeCount(1);
        view->setVolume(s_loaded->model, 0);
        double rotation[16], orientation[16], m[16];
        s_loaded->model->orientationMatrix(orientation);
        hxMatrixRotation(rotation, HXXAxis, 0.4);
        hxMatrixMultiply(m, rotation, orientation);
        view->setViewMatrix(m);
        view->resize(320, 240);
        view->show();
        // EXPECT rather than ASSERT, because this function returns a value and ASSERT needs a void
        // one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Zoom and flip make the screen mapping differ from a plain one, so a dropped scale or
        // sign would show in the tests.
        view->setZoomFactor(1.3);
        view->flip(Qt::XAxis, true);
        view->requestRender();
        view->repaint();
        return view;
    }

    static FakeRenderDevices *s_devices;
    static LoadedVolume *s_loaded;
};

FakeRenderDevices *MPRProjectionOnHeadCt::s_devices = nullptr;
LoadedVolume *MPRProjectionOnHeadCt::s_loaded = nullptr;

TEST_F(MPRProjectionOnHeadCt, RoundTripAndSectionDepth)
{
    auto view = makeView();
    // The last point has a negative x: projecting is plain matrix work and must not clamp to the
    // volume.
    const QVector3D points[] = {{0, 0, 0}, {100, 120, 60}, {255.5f, 3, 17}, {-40, 300, 200}};
    for (const QVector3D &p : points) {
        const QVector3D screen = projectToView(view.get(), p);
        EXPECT_TRUE(isFinite(screen));
        const QVector3D back = unprojectFromView(view.get(), screen);
        EXPECT_NEAR(back.x(), p.x(), 2e-3) << p.x();
        EXPECT_NEAR(back.y(), p.y(), 2e-3) << p.x();
        EXPECT_NEAR(back.z(), p.z(), 2e-3) << p.x();
    }

    // The section lies at eye depth 0: its screen depth is the projection's image of that depth.
    const auto planeDepth = [&] {
        double projection[16];
        EXPECT_EQ(hxGetProjectionMatrix(view->context(), projection), HXNoError);
        // The eye point (0, 0, 0, 1) picks out the last column of the row-major matrix: entry 11
        // is its z and entry 15 its w, and their quotient is the screen depth.
        return projection[11] / projection[15];
    };
    const QVector3D p(120, 90, 40);
    // The point must start off the plane, otherwise the move below would prove nothing.
    EXPECT_GT(std::fabs(projectToView(view.get(), p).z() - planeDepth()), 1e-3);
    QSignalSpy moved(view.get(), &VolumeRenderView::modelMatrixChanged);
    moveSectionToPoint(p, view.get());
    EXPECT_EQ(moved.count(), 1);
    EXPECT_NEAR(projectToView(view.get(), p).z(), planeDepth(), 1e-5);
    double modelView[16];
    hxGetLayerModelViewMatrix(view->context(), 0, modelView);
    // The same result seen in eye space, without the projection: the section is the plane z = 0
    // there.
    EXPECT_NEAR(mapPoint(modelView, p).z(), 0.0, 1e-6);
    // The plane moved along its own normal: the point stays put on screen, and a second move changes nothing.
    const QVector3D screen = projectToView(view.get(), p);
    moveSectionToPoint(p, view.get());
    EXPECT_NEAR(projectToView(view.get(), p).x(), screen.x(), 1e-3);
    EXPECT_NEAR(projectToView(view.get(), p).y(), screen.y(), 1e-3);
    EXPECT_NEAR(projectToView(view.get(), p).z(), planeDepth(), 1e-5);

    // A polyline through a planar view is its points projected.
    const QVector<QVector3D> line = {points[0], points[1], points[2]};
    const QVector<QVector3D> projected = projectPolylineToView(view.get(), line);
    ASSERT_EQ(projected.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(projected[i], projectToView(view.get(), line[i]));
}

TEST_F(MPRProjectionOnHeadCt, NaNThroughAMatrixThatCannotBeInverted)
{
    auto view = makeView();
    double flat[16];
    hxMatrixIdentity(flat);
    flat[10] = 0.0;  // squashes depth: no inverse
    ASSERT_TRUE(view->setViewMatrix(flat));
    view->repaint();
    const QVector3D lost = unprojectFromView(view.get(), QVector3D(10, 10, 0));
    EXPECT_FALSE(isFinite(lost));

    // A NaN point leaves the plane where it is.
    hxMatrixIdentity(flat);
    // The identity can be inverted again, so what follows tests the NaN point alone and not the
    // squashed matrix.
    ASSERT_TRUE(view->setViewMatrix(flat));
    double before[16], after[16];
    ASSERT_TRUE(view->viewMatrix(before));
    // The spy is created after the matrix is set, so it counts only what the move itself emits.
    QSignalSpy moved(view.get(), &VolumeRenderView::modelMatrixChanged);
    moveSectionToPoint(lost, view.get());
    EXPECT_EQ(moved.count(), 0);
    ASSERT_TRUE(view->viewMatrix(after));
    // Compared exactly, since a move that is refused must not even rewrite the matrix with rounded
    // values.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after[i], before[i]) << i;
}

TEST_F(MPRProjectionOnHeadCt, CurvedLayoutAlongTheCurveImage)
{
    auto view = makeView();
    const QVector<QVector3D> curve = {{30, 128, 70}, {90, 128, 70}, {150, 128, 70}, {210, 128, 70}};
    // The curve is a straight line along x, so one pair of axes fits each of its points.
    const QVector<QVector3D> yAxes(curve.size(), QVector3D(0, 1, 0));
    const QVector<QVector3D> zAxes(curve.size(), QVector3D(0, 0, 1));
    view->setCurvedMPRMode(true);
    ASSERT_TRUE(view->setCurve(curve, yAxes, zAxes, 0));
    view->repaint();

    // Points one, one and two units apart: fractions 0, 1/4, 1/4 (a repeat), 1/2, 1.
    const QVector<QVector3D> line = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 2}};
    const QVector<QVector3D> laid = projectPolylineToView(view.get(), line);
    ASSERT_EQ(laid.size(), line.size());
    // Each entry is the fraction of the length walked minus one half. The steps are 1, 0, 1 and 2,
    // in all 4, so the fourth point lies at 2 / 4 - 0.5 = 0. The points' own positions do not
    // matter, only the distances between them.
    const double u[] = {-0.5, -0.25, -0.25, 0.0, 0.5};
    for (int i = 0; i < line.size(); ++i) {
        const QPointF expected = view->curvedToWidget(QPointF(u[i], 0.0));
        EXPECT_NEAR(laid[i].x(), expected.x(), 1e-3) << i;
        EXPECT_NEAR(laid[i].y(), expected.y(), 1e-3) << i;
        EXPECT_EQ(laid[i].z(), 0.0f) << i;
    }

    // Coincident points all sit where the first one does.
    const QVector<QVector3D> same(4, QVector3D(5, 6, 7));
    const QVector<QVector3D> stacked = projectPolylineToView(view.get(), same);
    ASSERT_EQ(stacked.size(), 4);
    const QPointF start = view->curvedToWidget(QPointF(-0.5, 0.0));
    for (const QVector3D &s : stacked) {
        EXPECT_TRUE(isFinite(s));
        EXPECT_NEAR(s.x(), start.x(), 1e-3);
        EXPECT_NEAR(s.y(), start.y(), 1e-3);
    }
}
