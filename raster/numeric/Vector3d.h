#pragma once

#include <QVector3D>

// A point or direction in patient space, in doubles.
struct Vector3d
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vector3d() = default;
    Vector3d(double px, double py, double pz) : x(px), y(py), z(pz) {}
    explicit Vector3d(const QVector3D &v) : x(v.x()), y(v.y()), z(v.z()) {}
    // A null pointer gives the origin.
    explicit Vector3d(const double *values)
    {
        if (values) {
            x = values[0];
            y = values[1];
            z = values[2];
        }
    }

    double lengthSquared() const { return x * x + y * y + z * z; }

    static Vector3d crossProduct(const Vector3d &a, const Vector3d &b)
    {
        return Vector3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
};
