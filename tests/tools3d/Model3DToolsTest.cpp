// The model camera tools and the model point tool on volume render views of
// the box volume, the point tool with a stub of the volume viewer form.
#include "VolumeToolFixture.h"

#include "HotkeySettings.h"
#include "Model3DRotationTool.h"
#include "Model3DScalingTool.h"
#include "Model3DShiftTool.h"
#include "MPRRenderView.h"
#include "Point3DPaintTool.h"
#include "Point3DTool.h"

#include <QFile>

#include <cmath>
#include <type_traits>

using namespace VolumeToolFixture;

namespace {

// The angle in degrees of the turn from one view matrix to the next, and its axis in eye space.
double turnDegrees(const double before[16], const double after[16], QVector3D *axis)
{
    // R = A_rot * B_rot^T on the upper-left 3 x 3 blocks.
    double r[3][3];
    // The matrices are stored row by row. The rotation blocks have no scale, so the transpose of
    // the first undoes it, and the product is the turn between the two views, free of their
    // translations.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[i][j] = 0.0;
            for (int k = 0; k < 3; ++k)
                r[i][j] += after[4 * i + k] * before[4 * j + k];
        }
    *axis = QVector3D(float(r[2][1] - r[1][2]), float(r[0][2] - r[2][0]), float(r[1][0] - r[0][1])).normalized();
    // The trace of a rotation is 1 + 2 cos(angle): a turn of 30 degrees has the trace 2.732, and
    // (2.732 - 1) / 2 = 0.866 leads back to 30. Rounding can push the quotient slightly past 1,
    // where acos would return NaN, hence the clamp. The axis comes from the antisymmetric part,
    // which vanishes at 0 and 180 degrees, so it is meaningful only in between.
    return std::acos(std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

} // namespace

// Gives each test its own box volume and a parallel-projection view of it, so zoom and camera
// start afresh.
class Model3DToolsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_series = boxSeries();
        m_model = boxModel(m_series.get());
        // A fatal failure in SetUp() makes googletest skip the test body, so the tests can use the
        // model without checking it.
        ASSERT_NE(m_model, nullptr);
        m_view = makeView<VolumeRenderView>();
    }

    template <typename View>
    std::unique_ptr<View> makeView()
    {
        std::unique_ptr<View> view;
        // The choice is made at compile time, and the constructor call of the other branch is not
        // instantiated for the given view type.
        if constexpr (std::is_same_v<View, MPRRenderView>)
            view = std::make_unique<View>(nullptr);
        else
            view = std::make_unique<View>(nullptr, HXParallelProjection);
        // The view gets its one volume slot before slot 0 is filled.
        view->setVolumeCount(1);
        view->setVolume(m_model.get(), 0);
        // The smaller side, 300 pixels, is the divisor the expected shift is computed with.
        view->resize(400, 300);
        view->requestRender();
        return view;
    }

    DeviceSetup m_setup;
    PlainForm m_form;
    // Members are destroyed in reverse order: the view goes before the model it was given by raw
    // pointer, and the model before the series it was built from. Keep this order.
    std::unique_ptr<TableSeries> m_series;
    std::unique_ptr<VolumeModel> m_model;
    std::unique_ptr<VolumeRenderView> m_view;
};

TEST_F(Model3DToolsTest, IdentityNamesIconsAndKeys)
{
    // Registers the icon resources when they are linked in from a static library; the icon checks
    // below depend on it. The macro must not be used inside a namespace, which the test body,
    // being outside the anonymous one, respects.
    Q_INIT_RESOURCE(VolumeViewerModule);
    // Done before the tools are built, so the expected shortcuts hold whether a tool reads its key
    // on construction or later.
    HotkeySettings::instance()->loadHotkeys();
    Model3DScalingTool scaling(&m_form);
    Model3DShiftTool shift(&m_form);
    Model3DRotationTool rotation(&m_form);
    Point3DTool point(&m_form);
    struct Case
    {
        BaseControllerTool *tool;
        const char *id, *name, *icon, *key;
    };
    const Case cases[] = {
        {&scaling, "6CC3AD52-DE99-402C-82B2-7451FD356035", "Model scaling", ":/VolumeViewerModule/images/zoom", "Z"},
        {&shift, "9FDA1FDF-3A0E-47BA-9BF6-E2E07CB1D23F", "Model shift", ":/VolumeViewerModule/images/move-32", "M"},
        {&rotation, "5411A22D-EE6C-4582-8B2D-29881CBC1E7C", "Model rotation", ":/VolumeViewerModule/images/rotate",
         "I"},
        {&point, "930BA75D-08FB-40B5-9E5A-B0676B9048D6", "Select model point",
         ":/VolumeViewerModule/images/model-point-32", "P"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tool->id(), QLatin1String(c.id));
        EXPECT_EQ(c.tool->name(), QLatin1String(c.name));
        EXPECT_TRUE(QFile::exists(QLatin1String(c.icon)));
        // Existence alone would accept a file that cannot be decoded; a pixmap that is not null
        // shows the image loads.
        EXPECT_FALSE(QIcon(QLatin1String(c.icon)).pixmap(32, 32).isNull());
        EXPECT_EQ(c.tool->shortcut(), QKeySequence(QLatin1String(c.key)));
    }
    EXPECT_EQ(scaling.createPaintTool(), nullptr);
    // The painter is the caller's to delete here, as it is not added to a view.
    std::unique_ptr<BasePaintTool> painter(point.createPaintTool());
    auto *pointPainter = qobject_cast<Point3DPaintTool *>(painter.get());
    ASSERT_NE(pointPainter, nullptr);
    // The painter carries the id of the tool that made it, and its point is not finite until
    // something has been picked.
    EXPECT_EQ(pointPainter->id(), point.id());
    EXPECT_FALSE(isFinite(pointPainter->point()));
}

// Ten pixels upwards multiply the zoom by 1.05, and twenty downwards divide it by 1.05 * 1.05 =
// 1.1025. The second move counts from the first one, not from the press. The sideways part of the
// drag, from 50 to 80, has no effect.
TEST_F(Model3DToolsTest, ScalingZoomsByTheVerticalDrag)
{
    Model3DScalingTool tool(&m_form);
    const double zoom = m_view->zoom();
    // Press and release report false and the dragging move true: just the move is consumed by the
    // tool.
    EXPECT_FALSE(pressMouse(tool, m_view.get(), QPointF(50, 100)));
    EXPECT_TRUE(moveMouse(tool, m_view.get(), QPointF(80, 90), Qt::LeftButton));
    EXPECT_NEAR(m_view->zoom() / zoom, 1.05, 1e-12);
    EXPECT_TRUE(moveMouse(tool, m_view.get(), QPointF(80, 110), Qt::LeftButton));
    EXPECT_NEAR(m_view->zoom() / zoom, 1.05 / 1.1025, 1e-12);
    EXPECT_TRUE(m_view->isInteracting());
    EXPECT_FALSE(releaseMouse(tool, m_view.get(), QPointF(70, 120)));
    // This tool records the release position, unlike the shift tool.
    EXPECT_EQ(tool.lastPos(), QPointF(70, 120));
}

TEST_F(Model3DToolsTest, ShiftPansByTheDragOverTheSmallerSide)
{
    Model3DShiftTool tool(&m_form);
    double before[16], after[16];
    // Applies whatever camera change is still pending, so that the matrix read next is a settled
    // starting point. Whether there was one does not matter, so the result is ignored.
    ASSERT_TRUE(m_view->applyPendingCameraChanges() || true);
    ASSERT_TRUE(m_view->viewMatrix(before));
    EXPECT_FALSE(pressMouse(tool, m_view.get(), QPointF(100, 100)));
    EXPECT_TRUE(moveMouse(tool, m_view.get(), QPointF(130, 100), Qt::LeftButton));
    // Here the result counts: the drag must have left a change, and the view matrix shows it after
    // this call.
    ASSERT_TRUE(m_view->applyPendingCameraChanges());
    ASSERT_TRUE(m_view->viewMatrix(after));
    // 30 pixels over min(400, 300) at zoom 1: a tenth of the world unit, along x only.
    EXPECT_NEAR(std::abs(after[3] - before[3]), 0.1, 1e-9);
    // Elements 3 and 7 are the x and y translations of the row-ordered matrix; a purely horizontal
    // drag must leave y alone.
    EXPECT_NEAR(after[7], before[7], 1e-12);
    // The release keeps the last position of the drag; the next press sets it.
    EXPECT_FALSE(releaseMouse(tool, m_view.get(), QPointF(150, 140)));
    EXPECT_EQ(tool.lastPos(), QPointF(130, 100));
    EXPECT_FALSE(pressMouse(tool, m_view.get(), QPointF(10, 20)));
    EXPECT_EQ(tool.lastPos(), QPointF(10, 20));
}

// The drag of 100 pixels gives 30 degrees, which is 0.3 degrees per pixel. A horizontal drag turns
// about the vertical eye axis; the direction of the turn is not checked, since the axis is
// compared by its absolute value.
TEST_F(Model3DToolsTest, RotationTurnsByAThirdOfADegreePerPixel)
{
    Model3DRotationTool tool(&m_form);
    double before[16], after[16];
    ASSERT_TRUE(m_view->viewMatrix(before));
    EXPECT_FALSE(pressMouse(tool, m_view.get(), QPointF(100, 100)));
    EXPECT_TRUE(moveMouse(tool, m_view.get(), QPointF(200, 100), Qt::LeftButton));
    ASSERT_TRUE(m_view->applyPendingCameraChanges());
    ASSERT_TRUE(m_view->viewMatrix(after));
    QVector3D axis;
    EXPECT_NEAR(turnDegrees(before, after, &axis), 30.0, 1e-6);
    EXPECT_NEAR(std::abs(axis.y()), 1.0, 1e-6);
    EXPECT_FALSE(releaseMouse(tool, m_view.get(), QPointF(210, 90)));
    EXPECT_EQ(tool.lastPos(), QPointF(210, 90));
}

// Without the left button none of the tools may change the camera, yet they differ in the rest:
// scaling and shift decline the move and keep the press position, while rotation consumes it and
// follows the pointer.
TEST_F(Model3DToolsTest, MovesWithoutAButton)
{
    Model3DScalingTool scaling(&m_form);
    Model3DShiftTool shift(&m_form);
    Model3DRotationTool rotation(&m_form);
    // The casts give the list one element type; from three different pointer types the loop could
    // not deduce it.
    for (BaseControllerTool *tool : {static_cast<BaseControllerTool *>(&scaling),
                                     static_cast<BaseControllerTool *>(&shift),
                                     static_cast<BaseControllerTool *>(&rotation)})
        pressMouse(*tool, m_view.get(), QPointF(5, 5));
    const double zoom = m_view->zoom();
    EXPECT_FALSE(moveMouse(scaling, m_view.get(), QPointF(40, 40), Qt::NoButton));
    EXPECT_FALSE(moveMouse(shift, m_view.get(), QPointF(40, 40), Qt::NoButton));
    EXPECT_TRUE(moveMouse(rotation, m_view.get(), QPointF(40, 40), Qt::NoButton));
    EXPECT_EQ(scaling.lastPos(), QPointF(5, 5));
    EXPECT_EQ(shift.lastPos(), QPointF(5, 5));
    EXPECT_EQ(rotation.lastPos(), QPointF(40, 40));
    EXPECT_EQ(m_view->zoom(), zoom);
    EXPECT_FALSE(m_view->applyPendingCameraChanges());
    // The right button is no drag of theirs either.
    EXPECT_FALSE(moveMouse(scaling, m_view.get(), QPointF(60, 60), Qt::RightButton));
    EXPECT_TRUE(moveMouse(rotation, m_view.get(), QPointF(60, 60), Qt::RightButton));
    EXPECT_FALSE(m_view->applyPendingCameraChanges());
}

// On a section view the rotation tool still consumes the drag and updates its last position, but
// leaves no camera change to apply.
TEST_F(Model3DToolsTest, RotationLeavesSectionViewsAlone)
{
    std::unique_ptr<MPRRenderView> section = makeView<MPRRenderView>();
    Model3DRotationTool tool(&m_form);
    pressMouse(tool, section.get(), QPointF(100, 100));
    EXPECT_TRUE(moveMouse(tool, section.get(), QPointF(200, 150), Qt::LeftButton));
    EXPECT_EQ(tool.lastPos(), QPointF(200, 150));
    EXPECT_FALSE(section->applyPendingCameraChanges());
    // Scaling and shifting work there.
    Model3DScalingTool scaling(&m_form);
    pressMouse(scaling, section.get(), QPointF(100, 100));
    EXPECT_TRUE(moveMouse(scaling, section.get(), QPointF(100, 90), Qt::LeftButton));
    // Comparing with 1.05 directly relies on a new view having zoom 1.
    EXPECT_NEAR(section->zoom(), 1.05, 1e-12);
}

// The point tool on the plane view: voxel (x, y, 0) at pixel (10 x + 20, 10 y + 30).
class Point3DToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_series = boxSeries();
        m_model = boxModel(m_series.get());
        ASSERT_NE(m_model, nullptr);
        m_view.setVolumeCount(1);
        m_view.setVolume(m_model.get(), 0);
        m_view.resize(500, 500);
    }

    // Connects tool and view as the application's parts would be: the painter is in the view
    // before setView(). The painter is then asked back from the tool, so a null result means the
    // tool did not find it.
    Point3DPaintTool *bind(Point3DTool &tool)
    {
        auto *painter = static_cast<Point3DPaintTool *>(tool.createPaintTool());
        m_view.addPaintTool(painter);
        tool.setState(BaseControllerTool::Active);
        tool.setView(&m_view);
        return qobject_cast<Point3DPaintTool *>(tool.currentPaintTool());
    }

    DeviceSetup m_setup;
    std::unique_ptr<TableSeries> m_series;
    std::unique_ptr<VolumeModel> m_model;
    PlaneView m_view;
};

TEST_F(Point3DToolTest, ClickCentresTheNavigationOnTheSurfacePoint)
{
    StubVolumeForm form;
    Point3DTool tool(&form);
    Point3DPaintTool *painter = bind(tool);
    ASSERT_NE(painter, nullptr);

    EXPECT_TRUE(pressMouse(tool, &m_view, QPointF(70, 80)));
    // Pixel (70, 80) is voxel ((70 - 20) / 10, (80 - 30) / 10) = (5, 5), on the plane z = 0.
    EXPECT_EQ(painter->point(), QVector3D(5, 5, 0));
    EXPECT_EQ(form.navigationCalls, QVector<QVector3D>{QVector3D(5, 5, 0)});

    // Beside the volume: no call, and the dot is gone.
    EXPECT_TRUE(pressMouse(tool, &m_view, QPointF(3, 3)));
    // Pixel (3, 3) would be voxel (-1.7, -2.7), outside the box. The click is consumed all the
    // same, and the earlier point is dropped.
    EXPECT_FALSE(isFinite(painter->point()));
    EXPECT_EQ(form.navigationCalls.size(), 1);

    // A right click is the view's and changes nothing.
    EXPECT_TRUE(pressMouse(tool, &m_view, QPointF(70, 80)));
    EXPECT_FALSE(pressMouse(tool, &m_view, QPointF(120, 130), Qt::RightButton));
    EXPECT_EQ(painter->point(), QVector3D(5, 5, 0));
    // Two left clicks hit the volume; neither the miss nor the right click added a call.
    EXPECT_EQ(form.navigationCalls.size(), 2);
}

TEST_F(Point3DToolTest, WithoutTheFormOrThePainterNothingIsConsumed)
{
    // This form is not a volume viewer form. The painter is bound properly, so it is the form
    // alone that stops the click, and no point may be set either.
    PlainForm plain;
    Point3DTool tool(&plain);
    Point3DPaintTool *painter = bind(tool);
    EXPECT_FALSE(pressMouse(tool, &m_view, QPointF(70, 80)));
    EXPECT_FALSE(isFinite(painter->point()));

    StubVolumeForm form;
    // The opposite case: the form fits, but the tool has no view and therefore no painter.
    Point3DTool unbound(&form);
    EXPECT_FALSE(pressMouse(unbound, &m_view, QPointF(70, 80)));
    EXPECT_TRUE(form.navigationCalls.isEmpty());

    // A painter on no volume view picks nothing.
    Point3DPaintTool loose;
    EXPECT_FALSE(loose.pickModelPoint(QPointF(70, 80)));
}
