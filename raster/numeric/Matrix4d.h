#pragma once

#include <QVector3D>

#include <cstddef>
#include <cstring>
#include <type_traits>

class QTransform;

// A 4x4 matrix of doubles with the memory layout of the Halvex matrix
// functions (16 doubles, row-major, column vectors, translation in column 3),
// so it can be handed to the library and back as a plain array.
class Matrix4d
{
public:
    // The identity.
    Matrix4d() : Matrix4d(nullptr) {}
    explicit Matrix4d(std::nullptr_t);
    // Copies 16 values; a null pointer gives the identity. (A template only so
    // that an array of 9 doubles picks the 3x3 form below unambiguously.)
    template <typename T, typename std::enable_if<std::is_same<T, double>::value, int>::type = 0>
    explicit Matrix4d(const T *values) : Matrix4d(nullptr)
    {
        if (values)
            std::memcpy(m_values, values, sizeof(m_values));
    }
    // The 3x3 (row-major) in the upper-left block, (0, 0, 0, 1) in row 3 and column 3.
    explicit Matrix4d(const double (&upperLeft)[9]);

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
