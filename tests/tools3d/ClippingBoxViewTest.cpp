/*
 * Drives a clipping box through a stub view that counts calls and keeps the planes it receives, so
 * the tests can compare numbers instead of a picture. For the plane tests resetClippingBox comes
 * first: it takes the box from the volume bounds, turns clipping on and sends the planes. After
 * that a test reads either the kept planes or isClipped, which answers for a single point. The
 * last test asks whether OpenGL can be used, and its answer only holds on the offscreen platform.
 */
#include "StubBoxView.h"

#include "OpenGLProbe.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QVector3D>

namespace {

TEST(ClippingBoxView, ResetPutsTheVolumeBoundsInForceFaceByFace)
{
    StubBoxView view;
    ASSERT_FALSE(view.isClippingEnabled());
    view.resetClippingBox();

    ASSERT_TRUE(view.isClippingEnabled());
    EXPECT_EQ(view.setPlaneCalls, 6);
    EXPECT_EQ(view.beginCalls, 1);
    EXPECT_EQ(view.endCalls, 1);
    EXPECT_EQ(view.boxCenter(), QVector3D(128.0f, 128.0f, 50.0f));
    // Plane i is face i of the unit box: w = 0, v = 0, u = 1, v = 1, u = 0, w = 1.
    const StubPlane expected[6] = {
        { 0, 0, 1, 0 }, { 0, 1, 0, 0 }, { -1, 0, 0, -256 }, { 0, -1, 0, -256 }, { 1, 0, 0, 0 }, { 0, 0, -1, -100 },
    };
    // A plane (a, b, c, d) keeps the points with a*x + b*y + c*z >= d. Plane 2, (-1, 0, 0, -256),
    // keeps -x >= -256, that is x up to 256.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(view.planes[i].a, expected[i].a, 1e-12);
        EXPECT_NEAR(view.planes[i].b, expected[i].b, 1e-12);
        EXPECT_NEAR(view.planes[i].c, expected[i].c, 1e-12);
        EXPECT_NEAR(view.planes[i].d, expected[i].d, 1e-12);
    }
}

TEST(ClippingBoxView, FacesCountAsInsideAndPointsJustOutsideAreClipped)
{
    StubBoxView view;
    // Before any box exists nothing is cut away.
    EXPECT_FALSE(view.isClipped(QVector3D(-1000.0f, 5000.0f, -3.0f)));
    view.resetClippingBox();

    struct Case {
        QVector3D point;
        bool clipped;
    };
    // Single precision: 1e-6 beside the faces through 0, a few float steps beside the far ones.
    const Case cases[] = {
        { QVector3D(0, 0, 0), false },
        { QVector3D(256, 256, 100), false },
        { QVector3D(128, 0, 50), false },
        { QVector3D(128, 128, 100), false },
        { QVector3D(-1e-6f, 128, 50), true },
        { QVector3D(128, -1e-6f, 50), true },
        { QVector3D(128, 128, -1e-6f), true },
        { QVector3D(256.0001f, 128, 50), true },
        { QVector3D(128, 256.0001f, 50), true },
        { QVector3D(128, 128, 100.0001f), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << ", " << c.point.y() << ", " << c.point.z());
        EXPECT_EQ(view.isClipped(c.point), c.clipped);
    }
}

TEST(ClippingBoxView, FlatBoxKeepsThePlanesInForceAndClipsNothing)
{
    StubBoxView view;
    view.resetClippingBox();
    const std::vector<StubPlane> before = view.planes;
    // Entries 0, 5 and 10 are the diagonal, so this box measures 256 by 0 by 100 and has no
    // inside. Applying it must send no planes, so the count stays at the 6 of the reset. The point
    // at -10 fails the kept plane z >= 0 and still is not clipped.
    Matrix4d flat(nullptr);
    flat.data()[0] = 256.0;
    flat.data()[5] = 0.0;
    flat.data()[10] = 100.0;
    view.setBoxMatrix(flat);
    view.applyClippingBox();

    EXPECT_EQ(view.setPlaneCalls, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(view.planes[i].d, before[i].d);
    EXPECT_FALSE(view.isClipped(QVector3D(-10.0f, -10.0f, -10.0f)));
}

TEST(ClippingBoxView, CentreNarrowsToFloatAndPointMappingsRoundTrip)
{
    StubBoxView view;
    // A float holds 1e10 exactly but not 0.1, so the expected x is float(0.1), compared without
    // tolerance.
    view.setBoxCenter(0.1, -2.5, 1e10);
    EXPECT_EQ(view.boxCenter().x(), float(0.1));
    EXPECT_EQ(view.boxCenter().y(), -2.5f);
    EXPECT_EQ(view.boxCenter().z(), float(1e10));

    for (const QPointF &p : { QPointF(0, 0), QPointF(-1, 1), QPointF(0.25, -0.75), QPointF(1, -1) }) {
        const QPointF back = view.toNormalizedPoint(view.toWidgetPoint(p));
        EXPECT_NEAR(back.x(), p.x(), 1e-12);
        EXPECT_NEAR(back.y(), p.y(), 1e-12);
    }
}

TEST(OpenGLProbe, AnswersFalseOnTheOffscreenPlatform)
{
    // TestMain's default platform; asking must not crash even with a display around.
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        GTEST_SKIP() << "runs on the offscreen platform";
    EXPECT_FALSE(isOpenGLAvailable());
}

} // namespace
