#pragma once

#include <QVector3D>

class QTransform;

// A 4x4 matrix of doubles with the memory layout of the Halvex matrix
// functions (16 doubles, row-major, column vectors, translation in column 3),
// so it can be handed to the library and back as a plain array.
class Matrix4d
{
public:
    // Copies 16 values; a null pointer gives the identity.
    explicit Matrix4d(const double *values = nullptr);
    // The 3x3 in the upper-left block, (0, 0, 0, 1) in row 3 and column 3.
    Matrix4d(double m00, double m01, double m02,
             double m10, double m11, double m12,
             double m20, double m21, double m22);

    const double *data() const { return m_values; }
    double *data() { return m_values; }
    void copyTo(double *values) const;

    Matrix4d operator*(const Matrix4d &other) const;
    // The identity when the matrix cannot be inverted, with *ok set to false.
    Matrix4d inverted(bool *ok = nullptr) const;

    void mapPoint(const double *in, double *out) const;
    QVector3D map(const QVector3D &point) const;
    void mapVector(const double *in, double *out) const;
    QVector3D mapVector(const QVector3D &vector) const;

    static Matrix4d translation(double x, double y, double z);
    static Matrix4d fromTransform(const QTransform &transform);
    // Rotates points by angle (radians) about the line through point along
    // direction, in the sense of the library's rotation matrices.
    static Matrix4d rotationAboutAxis(const double *point, const double *direction, double angle);
    // World to the frame with the given origin whose third axis is direction.
    static Matrix4d frameMatrix(const double *origin, const double *direction);

private:
    double m_values[16];
};
