/*
 * Multiplies, inverts and applies 4x4 transforms and builds them from translations, 2-D
 * transforms, axes and frames. Halvex does the matrix arithmetic directly on the 16-value array,
 * while points and vectors are mapped by hand. Matrices act on column vectors, so the right-hand
 * factor of a product is applied first; the rotation and frame builders rely on that order.
 */
#include "Matrix4d.h"

#include "Matrix3d.h"
#include "VectorOps.h"

#include <Halvex.h>

#include <QTransform>

#include <cmath>
#include <cstring>
#include <type_traits>

static_assert(sizeof(Matrix4d) == 16 * sizeof(double), "Matrix4d must stay a plain array of 16 doubles");
static_assert(std::is_standard_layout<Matrix4d>::value, "Matrix4d must stay a plain array of 16 doubles");

Matrix4d::Matrix4d(std::nullptr_t)
{
    hxMatrixIdentity(m_values);
}

Matrix4d::Matrix4d(const double (&m)[9])
    : m_values{ m[0], m[1], m[2], 0.0,
                m[3], m[4], m[5], 0.0,
                m[6], m[7], m[8], 0.0,
                0.0, 0.0, 0.0, 1.0 }
{
}

void Matrix4d::copyTo(double *values) const
{
    std::memcpy(values, m_values, sizeof(m_values));
}

Matrix4d Matrix4d::operator*(const Matrix4d &other) const
{
    Matrix4d result;
    hxMatrixMultiply(result.m_values, m_values, other.m_values);
    return result;
}

Matrix4d Matrix4d::inverted(bool *ok) const
{
    Matrix4d result(*this);
    const bool invertible = hxMatrixInvert(result.m_values) == HXNoError;
    if (ok)
        *ok = invertible;
    // A failed inversion leaves the copy half eliminated: never hand that out.
    if (!invertible)
        return Matrix4d();
    return result;
}

void Matrix4d::mapPoint(const double *in, double *out) const
{
    // The inputs are read before any output is written, so in and out may be the same array. Row 3
    // is not used, so there is no perspective divide.
    const double x = in[0];
    const double y = in[1];
    const double z = in[2];
    for (int r = 0; r < 3; ++r)
        out[r] = m_values[4 * r] * x + m_values[4 * r + 1] * y + m_values[4 * r + 2] * z + m_values[4 * r + 3];
}

QVector3D Matrix4d::map(const QVector3D &point) const
{
    const double in[3] = { point.x(), point.y(), point.z() };
    double out[3];
    mapPoint(in, out);
    return QVector3D(float(out[0]), float(out[1]), float(out[2]));
}

void Matrix4d::mapVector(const double *in, double *out) const
{
    const double x = in[0];
    const double y = in[1];
    const double z = in[2];
    // Column 3 is left out, so a translation does not alter a direction: translation(5, 0, 0)
    // leaves (1, 0, 0) unchanged.
    for (int r = 0; r < 3; ++r)
        out[r] = m_values[4 * r] * x + m_values[4 * r + 1] * y + m_values[4 * r + 2] * z;
}

QVector3D Matrix4d::mapVector(const QVector3D &vector) const
{
    const double in[3] = { vector.x(), vector.y(), vector.z() };
    double out[3];
    mapVector(in, out);
    return QVector3D(float(out[0]), float(out[1]), float(out[2]));
}

Matrix4d Matrix4d::translation(double x, double y, double z)
{
    Matrix4d result;
    hxMatrixTranslation(result.m_values, x, y, z);
    return result;
}

Matrix4d Matrix4d::fromTransform(const QTransform &t)
{
    // QTransform multiplies row vectors, x' = m11*x + m21*y + m31, so its matrix is transposed
    // here and its offsets land in column 3. The projective terms m13, m23 and m33 are dropped.
    const double values[16] = {
        t.m11(), t.m21(), 0.0, t.m31(),
        t.m12(), t.m22(), 0.0, t.m32(),
        0.0, 0.0, 1.0, 0.0,
        0.0, 0.0, 0.0, 1.0,
    };
    return Matrix4d(values);
}

namespace {

using vectorops::normalizeOrLeave;

Matrix4d rowsMatrix(const double *r0, const double *r1, const double *r2)
{
    const double values[16] = {
        r0[0], r0[1], r0[2], 0.0,
        r1[0], r1[1], r1[2], 0.0,
        r2[0], r2[1], r2[2], 0.0,
        0.0, 0.0, 0.0, 1.0,
    };
    return Matrix4d(values);
}

Matrix4d columnsMatrix(const double *c0, const double *c1, const double *c2)
{
    const double values[16] = {
        c0[0], c1[0], c2[0], 0.0,
        c0[1], c1[1], c2[1], 0.0,
        c0[2], c1[2], c2[2], 0.0,
        0.0, 0.0, 0.0, 1.0,
    };
    return Matrix4d(values);
}

} // namespace

Matrix4d Matrix4d::rotationAboutAxis(const double *point, const double *direction, double angle)
{
    const Matrix4d toOrigin = translation(-point[0], -point[1], -point[2]);
    const Matrix4d back = translation(point[0], point[1], point[2]);

    double n[3] = { direction[0], direction[1], direction[2] };
    normalizeOrLeave(n);
    double c1[3] = { 0.0, n[2], -n[1] };  // n x (1, 0, 0)
    double c2[3] = { -n[2], 0.0, n[0] };  // n x (0, 1, 0)
    const double length1 = c1[0] * c1[0] + c1[1] * c1[1] + c1[2] * c1[2];
    const double length2 = c2[0] * c2[0] + c2[1] * c2[1] + c2[2] * c2[2];
    // One of the two perpendiculars vanishes when n lies along x or y, so the longer is taken. For
    // n = (1, 0, 0), c1 is zero, giving a = (0, 0, 1) and b = (0, 1, 0).
    double *a = length1 > length2 ? c1 : c2;
    normalizeOrLeave(a);
    const double b[3] = { a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0] };

    const Matrix4d frame = rowsMatrix(n, b, a);
    // For a non-zero direction the rows n, b, a are orthonormal, so the transpose is the inverse.
    const Matrix4d frameInverse = columnsMatrix(n, b, a);
    Matrix4d rotation;
    hxMatrixRotation(rotation.m_values, HXXAxis, angle);
    // Read from the right: move the axis to the origin, turn it onto x, rotate, then undo the
    // first two steps in reverse order.
    return back * (frameInverse * (rotation * (frame * toOrigin)));
}

Matrix4d Matrix4d::frameMatrix(const double *origin, const double *direction)
{
    const Matrix4d frame = frameBasis(direction).toMatrix4d();
    // The origin is shifted to zero before the basis rows take their dot products. The third
    // coordinate is a distance along direction only when direction has unit length.
    return frame * translation(-origin[0], -origin[1], -origin[2]);
}
