/*
 * Derives a right-handed basis from one direction as a 3x3 matrix, which Matrix4d::frameMatrix
 * widens to 4x4.
 */
#include "Matrix3d.h"

#include "Matrix4d.h"
#include "VectorOps.h"

#include <cmath>

Matrix3d::Matrix3d(const double *row0, double m10, double m11, double m12, const double *row2)
    : m_values{ row0[0], row0[1], row0[2], m10, m11, m12, row2[0], row2[1], row2[2] }
{
}

Matrix4d Matrix3d::toMatrix4d() const
{
    // The array itself picks the nine-value constructor; a plain pointer would make the other one
    // read 16 values.
    return Matrix4d(m_values);
}

using vectorops::cross;
using vectorops::normalizeOrLeave;

Matrix3d frameBasis(const double *d)
{
    double c1[3] = { d[2], 0.0, -d[0] };  // (0, 1, 0) x d
    double c2[3] = { 0.0, d[2], -d[1] };  // d x (1, 0, 0)
    const double length1 = c1[0] * c1[0] + c1[1] * c1[1] + c1[2] * c1[2];
    const double length2 = c2[0] * c2[0] + c2[1] * c2[1] + c2[2] * c2[2];
    double a[3];
    double b[3];
    // Taking the longer candidate avoids dividing by a near-zero length; d = (0, 0, 1) ties and
    // gives b = (0, 1, 0), a = (1, 0, 0).
    if (length1 > length2) {
        normalizeOrLeave(c1);
        a[0] = c1[0]; a[1] = c1[1]; a[2] = c1[2];
        cross(d, a, b);
    } else {
        normalizeOrLeave(c2);
        b[0] = c2[0]; b[1] = c2[1]; b[2] = c2[2];
        cross(b, d, a);
    }
    return Matrix3d(a, b[0], b[1], b[2], d);
}
