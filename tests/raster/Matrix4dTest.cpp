/*
 * Checks the double-precision 4x4 matrix, its 3x3 and vector companions and two frame and rotation
 * helpers against hand-worked results and against properties that must hold for random input. Two
 * small helpers do the numeric comparing, one for mapped points and one for the identity. Matrices
 * are built by a factory or constructor, applied to points or directions, and judged by the mapped
 * coordinates or raw elements. The random tests use fixed seeds, so a failing round comes back
 * when the same build is run again.
 */
#include "GeometryHelpers.h"
#include "Matrix3d.h"
#include "Matrix4d.h"
#include "Vector3d.h"

#include <gtest/gtest.h>

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <random>

namespace {


// The tolerance is absolute and applies to each component alone. The tight default suits small
// hand-picked inputs; random coordinates up to 100 need the looser 1e-9 that their callers pass.
void expectPoint(const double *actual, double x, double y, double z, double tolerance = 1e-12)
{
    EXPECT_NEAR(actual[0], x, tolerance);
    EXPECT_NEAR(actual[1], y, tolerance);
    EXPECT_NEAR(actual[2], z, tolerance);
}

// In row-by-row storage the diagonal sits at 0, 5, 10 and 15, the multiples of 5. A tolerance of
// 0.0 demands exact values, for results that must be set rather than computed.
void expectIdentity(const Matrix4d &m, double tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.data()[i], i % 5 == 0 ? 1.0 : 0.0, tolerance) << "element " << i;
}

TEST(Matrix4dTest, ConstructionAndCopies)
{
    expectIdentity(Matrix4d(nullptr), 0.0);
    // The cast fixes the pointer type, while the bare nullptr above leaves the choice to overload
    // resolution. Both must end in the identity.
    expectIdentity(Matrix4d(static_cast<const double *>(nullptr)), 0.0);
    expectIdentity(Matrix4d(), 0.0);

    // Sixteen distinct values make a swapped or transposed element visible, and halves are exact
    // in binary, so EXPECT_EQ is allowed.
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = i + 0.5;
    const Matrix4d m(values);
    double copy[16] = {};
    m.copyTo(copy);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(copy[i], i + 0.5);

    // The 3x3 form fills the upper-left block, Matrix3d says the same.
    const double r0[3] = { 1, 2, 3 };
    const double r2[3] = { 7, 8, 9 };
    const Matrix3d m3(r0, 4, 5, 6, r2);
    const double expected[16] = { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1 };
    const double upperLeft[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // Nine values are read as three rows of three and padded: the 4 at index 3 moves to index 4,
    // because a 0 closes the first row.
    const Matrix4d fromRows(upperLeft);
    const Matrix4d fromMatrix3d = m3.toMatrix4d();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(fromRows.data()[i], expected[i]);
        EXPECT_EQ(fromMatrix3d.data()[i], expected[i]);
    }
}

// A translation acts on points, through mapPoint and map, and must leave the result of mapVector
// untouched.
TEST(Matrix4dTest, TranslationsMovePointsNotDirections)
{
    const Matrix4d t = Matrix4d::translation(1, 2, 3);
    const double origin[3] = { 0, 0, 0 };
    const double direction[3] = { 4, 5, 6 };
    double out[3];
    t.mapPoint(origin, out);
    expectPoint(out, 1, 2, 3);
    t.mapVector(direction, out);
    expectPoint(out, 4, 5, 6);
    EXPECT_EQ(t.map(QVector3D(1, 1, 1)), QVector3D(2, 3, 4));
    EXPECT_EQ(t.mapVector(QVector3D(1, 1, 1)), QVector3D(1, 1, 1));

    // The product may be assigned back to either operand.
    Matrix4d a = Matrix4d::translation(1, 0, 0);
    a = a * Matrix4d::translation(0, 2, 0);
    Matrix4d b = Matrix4d::translation(0, 0, 3);
    // Here the right operand is overwritten, above it was the left one. Writing into the target
    // before both operands are fully read would spoil the product.
    b = a * b;
    b.mapPoint(origin, out);
    // Translations commute, so (1, 2, 3) shows that no factor was lost but says nothing about the
    // order of multiplication.
    expectPoint(out, 1, 2, 3);
}

TEST(Matrix4dTest, FromTransformActsOnXAndYOnly)
{
    const Matrix4d shift = Matrix4d::fromTransform(QTransform::fromTranslate(5, 7));
    EXPECT_EQ(shift.map(QVector3D(1, 1, 4)), QVector3D(6, 8, 4));

    QTransform affine;
    // QTransform applies the last call first: scale, then rotate, then shift. With these numbers
    // m12 is 1 and m21 is -0.25, so exchanging the two would move the mapped points.
    affine.translate(3, -2).rotate(30).scale(2, 0.5);
    const Matrix4d m = Matrix4d::fromTransform(affine);
    for (const QPointF p : { QPointF(0, 0), QPointF(1, 2), QPointF(-3.5, 7) }) {
        // The z of -9 must come out unchanged, since a QTransform knows only x and y.
        const double in[3] = { p.x(), p.y(), -9 };
        double out[3];
        m.mapPoint(in, out);
        const QPointF expected = affine.map(p);
        expectPoint(out, expected.x(), expected.y(), -9, 1e-12);
    }
}

TEST(Matrix4dTest, RotationAboutAxisKeepsItsLine)
{
    const double origin[3] = { 0, 0, 0 };
    const double zAxis[3] = { 0, 0, 1 };
    const double xPoint[3] = { 1, 0, 0 };
    double out[3];
    // Pins the direction of turning: a positive quarter turn about +z takes +x to -y, which is
    // clockwise when looking against the axis.
    Matrix4d::rotationAboutAxis(origin, zAxis, M_PI / 2).mapPoint(xPoint, out);
    expectPoint(out, 0, -1, 0);

    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-100, 100);
    std::uniform_real_distribution<double> angle(-2 * M_PI, 2 * M_PI);
    for (int i = 0; i < 1000; ++i) {
        const double point[3] = { coordinate(random), coordinate(random), coordinate(random) };
        // The axis is passed without normalising, with a length of up to about 173, and the checks
        // below must hold whatever that length is.
        const double direction[3] = { coordinate(random), coordinate(random), coordinate(random) };
        const double phi = angle(random);
        const Matrix4d r = Matrix4d::rotationAboutAxis(point, direction, phi);

        // A point on the axis stays put only if the translation part of the matrix cancels what
        // the rotation does to it.
        r.mapPoint(point, out);
        expectPoint(out, point[0], point[1], point[2], 1e-9);
        r.mapVector(direction, out);
        expectPoint(out, direction[0], direction[1], direction[2], 1e-9);

        // A rigid motion: lengths stay, and angle 0 is the identity.
        const double v[3] = { coordinate(random), coordinate(random), coordinate(random) };
        r.mapVector(v, out);
        EXPECT_NEAR(std::hypot(out[0], out[1], out[2]), std::hypot(v[0], v[1], v[2]), 1e-9);
        expectIdentity(Matrix4d::rotationAboutAxis(point, direction, 0.0), 1e-12);

        // The float helper builds the same rotation.
        double helper[16];
        // Floats near 100 are about 8e-6 apart, so narrowing the inputs already shifts the result.
        // That is why the comparison below allows 1e-3.
        const QVector3D centre { float(point[0]), float(point[1]), float(point[2]) };
        const QVector3D axis { float(direction[0]), float(direction[1]), float(direction[2]) };
        directionRotationMatrix(helper, centre, axis, phi);
        const Matrix4d single = Matrix4d::rotationAboutAxis(point, direction, phi);
        const QVector3D probe(1, 2, 3);
        const QVector3D a = single.map(probe);
        const QVector3D b = mapPoint(helper, probe);
        EXPECT_LT((a - b).length(), 1e-3);
    }
}

TEST(Matrix4dTest, InvertedTimesMatrixIsIdentity)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> entry(-1, 1);
    for (int i = 0; i < 1000; ++i) {
        double values[16];
        // Each diagonal entry is at least 3 and the other three in its row add up to at most 3 in
        // magnitude, which keeps the random matrices invertible.
        for (int k = 0; k < 16; ++k)
            values[k] = entry(random) + (k % 5 == 0 ? 4.0 : 0.0); // diagonally dominant
        const Matrix4d m(values);
        // The flag starts at the opposite of the expected answer, so a call that never writes it
        // fails the test.
        bool ok = false;
        const Matrix4d inverse = m.inverted(&ok);
        EXPECT_TRUE(ok);
        expectIdentity(inverse * m, 1e-9);
        expectIdentity(m * inverse, 1e-9);
    }

    // The first two rows are equal, so the determinant is zero. The inversion must then report
    // false and return an exact identity.
    const double singular[16] = { 1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1 };
    bool ok = true;
    const Matrix4d refused = Matrix4d(singular).inverted(&ok);
    EXPECT_FALSE(ok);
    expectIdentity(refused, 0.0);
    const double zeroRow[16] = { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    // The flag is optional. Without it the caller gets the identity and no other sign of the
    // failure.
    expectIdentity(Matrix4d(zeroRow).inverted(), 0.0);
}

TEST(Matrix4dTest, FrameBasisAndFrameMatrix)
{
    const double z[3] = { 0, 0, 1 };
    const Matrix3d basis = frameBasis(z);
    const double identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(basis.data()[i], identity[i]);

    // A zero direction has no frame. The result is all zeros, not NaN from a division by the
    // length.
    const double zero[3] = { 0, 0, 0 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(frameBasis(zero).data()[i], 0.0);

    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    for (int i = 0; i < 200; ++i) {
        const double d[3] = { coordinate(random), coordinate(random), coordinate(random) };
        const Matrix3d frame3 = frameBasis(d);
        const double *rows = frame3.data();
        // The nine values are stored row by row, so the rows start at offsets 0, 3 and 6.
        const Vector3d a(rows), b(rows + 3), n(rows + 6);
        // d stays as given: one of a, b is normalised, the other (a cross
        // product with d) carries the length of d.
        const double dd = Vector3d(d).lengthSquared();
        // Which of the two is normalised depends on d, so both checks are symmetric. For d = (0,
        // 0, 2) the squared lengths are 1 and 4 in some order: the smaller is 1, and the product
        // divided by 4 is 1.
        EXPECT_NEAR(std::min(a.lengthSquared(), b.lengthSquared()), std::min(1.0, dd), 1e-9);
        EXPECT_NEAR(a.lengthSquared() * b.lengthSquared() / dd, 1.0, 1e-12);
        EXPECT_EQ(n.x, d[0]);
        EXPECT_EQ(n.z, d[2]);
        EXPECT_NEAR(a.x * b.x + a.y * b.y + a.z * b.z, 0.0, 1e-12);
        EXPECT_NEAR(a.x * d[0] + a.y * d[1] + a.z * d[2], 0.0, 1e-9);

        // The frame matrix takes the origin to 0 and origin + d onto its third axis.
        const double origin[3] = { coordinate(random), coordinate(random), coordinate(random) };
        const Matrix4d frame = Matrix4d::frameMatrix(origin, d);
        double out[3];
        frame.mapPoint(origin, out);
        expectPoint(out, 0, 0, 0, 1e-9);
        const double ahead[3] = { origin[0] + d[0], origin[1] + d[1], origin[2] + d[2] };
        frame.mapPoint(ahead, out);
        // The third row is d itself, not a unit vector, so the step along d lands at d·d: for d =
        // (0, 0, 2) at 4, not at the distance 2.
        expectPoint(out, 0, 0, Vector3d(d).lengthSquared(), 1e-9);
    }
}

TEST(Matrix4dTest, Vector3dBasics)
{
    const Vector3d none(static_cast<const double *>(nullptr));
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.z, 0.0);
    const Vector3d fromFloat(QVector3D(1.5f, -2, 3));
    EXPECT_EQ(fromFloat.y, -2.0);
    const Vector3d c = Vector3d::crossProduct(Vector3d(1, 0, 0), Vector3d(0, 1, 0));
    EXPECT_EQ(c.x, 0.0);
    EXPECT_EQ(c.y, 0.0);
    EXPECT_EQ(c.z, 1.0);
    // Worked out: 3*7 - 4*6 = -3, 4*5 - 2*7 = 6 and 2*6 - 3*5 = -3.
    const Vector3d d = Vector3d::crossProduct(Vector3d(2, 3, 4), Vector3d(5, 6, 7));
    EXPECT_EQ(d.x, -3.0);
    EXPECT_EQ(d.y, 6.0);
    EXPECT_EQ(d.z, -3.0);
    EXPECT_EQ(Vector3d(1, 2, 2).lengthSquared(), 9.0);
}

} // namespace
