#include "GeometryHelpers.h"
#include "Matrix4d.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDomDocument>
#include <QXmlStreamWriter>

#include <cmath>
#include <limits>

namespace {

const float kUntouched = -123.0f;

void expectNear(const QPointF &actual, const QPointF &expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

void expectNear(const QVector3D &actual, const QVector3D &expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

TEST(GeometryHelpersTest, EllipseHelpers)
{
    const QRectF rect(0, 0, 4, 2); // a = 2, b = 1 about (2, 1)
    expectNear(ellipsePointToward(rect, QPointF(2, 1)), QPointF(4, 1));
    expectNear(ellipsePointToward(rect, QPointF(2, 5)), QPointF(2, 2));
    expectNear(ellipsePointToward(QRectF(4, 2, -4, -2), QPointF(-10, 1)), QPointF(0, 1));
    EXPECT_NEAR(distanceToEllipse(rect, QPointF(2, 1)), 2.0, 1e-12);
    EXPECT_NEAR(distanceToEllipse(rect, QPointF(2, 5)), 3.0, 1e-12);

    EXPECT_TRUE(pointInEllipse(QPointF(4, 1), 2, 1, QPointF(2, 1)));
    EXPECT_TRUE(pointInEllipse(QPointF(2, 0), 2, 1, QPointF(2, 1)));
    EXPECT_FALSE(pointInEllipse(QPointF(4.01, 1), 2, 1, QPointF(2, 1)));
    EXPECT_FALSE(pointInEllipse(QPointF(3.5, 1.8), 2, 1, QPointF(2, 1)));
}

TEST(GeometryHelpersTest, ProjectPointOnLine)
{
    const QLineF line(0, 0, 10, 0);
    expectNear(projectPointOnLine(line, QPointF(3, 5), true), QPointF(3, 0));
    expectNear(projectPointOnLine(line, QPointF(-3, 5), true), QPointF(0, 0));
    expectNear(projectPointOnLine(line, QPointF(13, 5), true), QPointF(10, 0));
    expectNear(projectPointOnLine(line, QPointF(13, 5), false), QPointF(13, 0));
    expectNear(projectPointOnLine(QLineF(2, 3, 2, 3), QPointF(7, 7), false), QPointF(2, 3));
}

TEST(GeometryHelpersTest, DistanceToPolyline)
{
    const QVector<QPointF> square { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    struct Case { QVector<QPointF> polyline; QPointF point; bool closed; double expected; };
    const Case cases[] = {
        { {}, { 3, 4 }, false, -1.0 },
        { {}, { 3, 4 }, true, -1.0 },
        { { { 1, 1 } }, { 4, 5 }, false, 25.0 },
        { { { 1, 1 } }, { 4, 5 }, true, 25.0 },
        { square, { 0.5, -1 }, true, 1.0 },
        { square, { -1, 0.5 }, false, 1.25 },   // open: no edge back to the start
        { square, { -1, 0.5 }, true, 1.0 },
        { { { 0, 0 }, { 0, 0 }, { 2, 0 } }, { 1, 1 }, false, 1.0 }, // repeated vertex skipped
        { { { 0, 0 }, { 1e-13, 0 } }, { 0, 1 }, false, 1.0 },
    };
    for (const Case &c : cases)
        EXPECT_NEAR(distanceToPolyline(c.point, c.polyline, c.closed), c.expected, 1e-12);
}

TEST(GeometryHelpersTest, IntersectLineRect)
{
    const QRectF rect(0, 0, 10, 10);
    struct Case { QLineF line; bool hit; float tNear; float tFar; };
    const Case cases[] = {
        { QLineF(-5, 5, 15, 5), true, 0.25f, 0.75f },
        { QLineF(-5, 0, 15, 0), true, 0.25f, 0.75f },    // along the top edge
        { QLineF(5, -10, 5, 30), true, 0.25f, 0.5f },
        { QLineF(-5, 20, 15, 20), false, -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() },
        { QLineF(-10, -10, 20, 20), true, 1.0f / 3, 2.0f / 3 },
    };
    for (const Case &c : cases) {
        float tNear = kUntouched;
        float tFar = kUntouched;
        EXPECT_EQ(intersectLineRect(rect, c.line, &tNear, &tFar), c.hit);
        if (std::isinf(c.tNear)) {
            EXPECT_TRUE(std::isinf(tFar));
        } else {
            EXPECT_NEAR(tNear, c.tNear, 1e-6);
            EXPECT_NEAR(tFar, c.tFar, 1e-6);
        }
    }

    float tNear = kUntouched;
    float tFar = kUntouched;
    EXPECT_FALSE(intersectLineRect(rect, QLineF(3, 3, 3, 3), &tNear, &tFar));
    EXPECT_EQ(tNear, kUntouched);
    EXPECT_EQ(tFar, kUntouched);
}

TEST(GeometryHelpersTest, IntersectPlaneWithRect)
{
    const Matrix4d target;
    // The plane x = x0: its third row is the normal (1, 0, 0).
    const auto planeAtX = [](double x0) {
        const double values[16] = { 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, -x0, 0, 0, 0, 1 };
        return Matrix4d(values);
    };
    const QRectF rect(0, 0, 10, 10);

    const QLineF cut = intersectPlaneWithRect(target.data(), planeAtX(3).data(), rect);
    expectNear(cut.p1(), QPointF(3, 0));
    expectNear(cut.p2(), QPointF(3, 10));

    // An invalid rectangle gives one direction length from the base point.
    const QLineF unclipped = intersectPlaneWithRect(target.data(), planeAtX(3).data(), QRectF());
    expectNear(unclipped.p1(), QPointF(3, 0));
    expectNear(unclipped.p2(), QPointF(3, 1));

    // Oblique plane x + y = 4 (normalised), clipped to the square.
    const double s = std::sqrt(0.5);
    const double obliqueValues[16] = { s, -s, 0, 0, 0, 0, 1, 0, s, s, 0, -4 * s, 0, 0, 0, 1 };
    const QLineF oblique = intersectPlaneWithRect(target.data(), obliqueValues, rect);
    EXPECT_FALSE(oblique.isNull());
    for (const QPointF &end : { oblique.p1(), oblique.p2() })
        EXPECT_NEAR(end.x() + end.y(), 4.0, 1e-9);
    EXPECT_NEAR(oblique.length(), 4.0 * std::sqrt(2.0), 1e-9);

    // Parallel planes, a line beside the rectangle, a singular plane matrix.
    EXPECT_TRUE(intersectPlaneWithRect(target.data(), Matrix4d().data(), rect).isNull());
    EXPECT_TRUE(intersectPlaneWithRect(target.data(), planeAtX(20).data(), rect).isNull());
    EXPECT_TRUE(intersectPlaneWithRect(target.data(), planeAtX(-0.5).data(), rect).isNull());
    const double plane[16] = { 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1 };
    EXPECT_TRUE(intersectPlaneWithRect(target.data(), plane, rect).isNull());
    const double zeros[16] = {};
    EXPECT_TRUE(intersectPlaneWithRect(target.data(), zeros, rect).isNull());
}

TEST(GeometryHelpersTest, LineCircleAndRayBox)
{
    float t1 = kUntouched;
    float t2 = kUntouched;
    ASSERT_TRUE(intersectLineCircle(1.0f, QLineF(-2, 0, 2, 0), &t1, &t2));
    EXPECT_FLOAT_EQ(t1, 0.25f);
    EXPECT_FLOAT_EQ(t2, 0.75f);
    t1 = t2 = kUntouched;
    EXPECT_FALSE(intersectLineCircle(1.0f, -2, 2, 2, 2, &t1, &t2));
    EXPECT_EQ(t1, kUntouched);
    EXPECT_EQ(t2, kUntouched);

    const float box[6] = { 0, 0, 0, 1, 1, 1 };
    float tNear = 0;
    float tFar = 0;
    ASSERT_TRUE(rayIntersectsBox(box, QVector3D(-1, 0.5f, 0.5f), QVector3D(2, 0.5f, 0.5f), &tNear, &tFar));
    EXPECT_FLOAT_EQ(tNear, 1.0f / 3);
    EXPECT_FLOAT_EQ(tFar, 2.0f / 3);
    const float along[3] = { -1, 0, 0 };   // in the face y = 0
    const float alongEnd[3] = { 2, 0, 0 };
    EXPECT_TRUE(rayIntersectsBox(box, along, alongEnd, &tNear, &tFar));
    EXPECT_FALSE(rayIntersectsBox(box, QVector3D(-1, 2, 0.5f), QVector3D(2, 2, 0.5f), &tNear, &tFar));
    // The whole line counts: a box behind the start gives negative parameters.
    ASSERT_TRUE(rayIntersectsBox(box, QVector3D(2, 2, 2), QVector3D(3, 3, 3), &tNear, &tFar));
    EXPECT_FLOAT_EQ(tNear, -2.0f);
    EXPECT_FLOAT_EQ(tFar, -1.0f);
}

TEST(GeometryHelpersTest, PointsAndVectors)
{
    EXPECT_FALSE(isFinite(invalidPointF()));
    EXPECT_FALSE(isFinite(invalidVector3D()));
    EXPECT_FALSE(isFinite(QPointF(1, std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(isFinite(QVector3D(1, 2, std::nanf(""))));
    EXPECT_TRUE(isFinite(QPointF(1, 2)));
    EXPECT_TRUE(isFinite(QVector3D(1, 2, 3)));

    EXPECT_EQ(normalized(QPointF(0, 0)), QPointF(0, 0));
    expectNear(normalized(QPointF(3, -4)), QPointF(0.6, -0.8));
    EXPECT_DOUBLE_EQ(vectorLength(QPointF(3, 4)), 5.0);
    EXPECT_DOUBLE_EQ(dotProduct(QPointF(1, 2), QPointF(3, 4)), 11.0);
    EXPECT_EQ(midPoint(QPointF(1, 2), QPointF(3, 6)), QPointF(2, 4));
}

TEST(GeometryHelpersTest, MatrixHelpers)
{
    const double m3[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    expectNear(mapVector3x3(m3, QVector3D(1, 0, -1)), QVector3D(-2, -2, -2));

    const Matrix4d shift = Matrix4d::translation(1, 2, 3);
    expectNear(mapPoint(shift.data(), QVector3D(1, 1, 1)), QVector3D(2, 3, 4));
    expectNear(mapVector(shift.data(), QVector3D(1, 1, 1)), QVector3D(1, 1, 1));

    double product[9];
    multiplyMatrix3x3(product, m3, m3);
    const double expected[9] = { 30, 36, 42, 66, 81, 96, 102, 126, 150 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(product[i], expected[i]);
    double inPlace[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    multiplyMatrix3x3(inPlace, inPlace, m3);
    EXPECT_EQ(inPlace[8], 150.0);

    double t3[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    transposeMatrix3x3(t3);
    EXPECT_EQ(t3[1], 4.0);
    EXPECT_EQ(t3[6], 3.0);
    double t4[16];
    for (int i = 0; i < 16; ++i)
        t4[i] = i;
    transposeMatrix4x4(t4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t4[4 * r + c], 4 * c + r);
}

TEST(GeometryHelpersTest, BasesAndRotations)
{
    double basis[9];
    orthonormalBasis(basis, QVector3D(0, 0, 1));
    const double identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(basis[i], identity[i], 1e-15);
    orthonormalBasis(basis, QVector3D(0, 0, 0));
    for (double v : basis)
        EXPECT_EQ(v, 0.0);

    double r[9];
    rotationMatrixBetween(r, QVector3D(0.6f, 0.8f, 0), QVector3D(0.6f, 0.8f, 0));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r[i], identity[i]);
    rotationMatrixBetween(r, QVector3D(1, 0, 0), QVector3D(0, 1, 0));
    expectNear(mapVector3x3(r, QVector3D(1, 0, 0)), QVector3D(0, 1, 0));
    // 135 degrees apart turns by 90 only.
    rotationMatrixBetween(r, QVector3D(1, 0, 0), QVector3D(-1, 1, 0).normalized());
    expectNear(mapVector3x3(r, QVector3D(1, 0, 0)), QVector3D(0, 1, 0));

    expectNear(rotateAroundAxis(QVector3D(0, 0, 1), QVector3D(1, 0, 0), 90), QVector3D(0, -1, 0));
    expectNear(rotateAroundAxis(QVector3D(0, 0, 2), QVector3D(3, 4, 5), 180), QVector3D(-3, -4, 5));
    EXPECT_EQ(rotateAroundAxis(QVector3D(0, 0, 1), QVector3D(0, 0, -3), 45), QVector3D(0, 0, -3));
    EXPECT_EQ(rotateAroundAxis(QVector3D(0, 0, 0), QVector3D(1, 2, 3), 45), QVector3D(1, 2, 3));

    double m[16];
    directionRotationMatrix(m, QVector3D(0, 0, 0), QVector3D(0, 0, 1), M_PI / 2);
    expectNear(mapPoint(m, QVector3D(1, 0, 0)), QVector3D(0, -1, 0));
    directionRotationMatrix(m, QVector3D(1, 1, 0), QVector3D(0, 0, 1), M_PI / 2);
    expectNear(mapPoint(m, QVector3D(1, 1, 5)), QVector3D(1, 1, 5));
    expectNear(mapPoint(m, QVector3D(2, 1, 0)), QVector3D(1, 0, 0));
}

TEST(GeometryHelpersTest, PointsWrittenAndReadAsXml)
{
    QByteArray xml;
    {
        QBuffer buffer(&xml);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        writer.writeStartElement(QStringLiteral("points"));
        writePoint3D(QVector3D(1, 2.5f, 0.1234567f), writer);
        writePoint3D(QVector3D(2000000, -0.5f, 0), writer);
        writer.writeEndElement();
    }
    QDomDocument document;
    ASSERT_TRUE(document.setContent(xml));
    const QDomElement first = document.documentElement().firstChildElement(QStringLiteral("point"));
    EXPECT_EQ(first.attribute(QStringLiteral("x")), QStringLiteral("1"));
    EXPECT_EQ(first.attribute(QStringLiteral("y")), QStringLiteral("2.5"));
    EXPECT_EQ(first.attribute(QStringLiteral("z")), QStringLiteral("0.123457"));
    EXPECT_EQ(readPoint3D(first), QVector3D(1, 2.5f, 0.123457f));
    const QDomElement second = first.nextSiblingElement(QStringLiteral("point"));
    EXPECT_EQ(second.attribute(QStringLiteral("x")), QStringLiteral("2e+06"));
    EXPECT_EQ(readPoint3D(second), QVector3D(2000000, -0.5f, 0));

    QDomDocument broken;
    ASSERT_TRUE(broken.setContent(QByteArray("<point x=\"abc\" z=\"1..2\" y=\"\"/>")));
    EXPECT_EQ(readPoint3D(broken.documentElement()), QVector3D(0, 0, 0));
    ASSERT_TRUE(broken.setContent(QByteArray("<point y=\"7\"/>")));
    EXPECT_EQ(readPoint3D(broken.documentElement()), QVector3D(0, 7, 0));
}

} // namespace
