/*
 * Does component-wise arithmetic on Vector3d and returns each result by value, leaving the inputs
 * unchanged; only toFloat narrows to single precision, so converting after the last calculation
 * keeps that rounding out of the intermediate steps.
 */
#pragma once

#include "Vector3d.h"

#include <QVector3D>

// Small vector arithmetic on patient-space triples, shared by the record types.
namespace PatientVectorMath {

inline double dot(const Vector3d &a, const Vector3d &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline Vector3d sum(const Vector3d &a, const Vector3d &b)
{
    return Vector3d(a.x + b.x, a.y + b.y, a.z + b.z);
}

inline Vector3d difference(const Vector3d &a, const Vector3d &b)
{
    return Vector3d(a.x - b.x, a.y - b.y, a.z - b.z);
}

inline Vector3d scaled(const Vector3d &v, double factor)
{
    return Vector3d(v.x * factor, v.y * factor, v.z * factor);
}

inline QVector3D toFloat(const Vector3d &v)
{
    return QVector3D(float(v.x), float(v.y), float(v.z));
}

} // namespace PatientVectorMath
