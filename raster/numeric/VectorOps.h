#pragma once

#include <cmath>

// Three-component helpers shared by the matrix sources.
namespace vectorops {

// Normalised, or left at zero when the length is exactly zero.
inline void normalizeOrLeave(double *v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0)
        return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

inline void cross(const double *a, const double *b, double *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace vectorops
