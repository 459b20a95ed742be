#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// Slice positions of a section plane in the eye-space depth range of a volume
// box: n + 1 positions one step apart, centred in the box. The scroll bar of a
// planar section cell shows position n at its top.
namespace MPRSlicePaging {

// Halves go upwards: 2.5 gives 3, -2.5 gives -2.
inline double roundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

// An integer in lo..hi; NaN counts as lo.
inline int clampToInt(double value, int lo, int hi)
{
    if (!(value > lo))
        return lo;
    if (value >= hi)
        return hi;
    return int(value);
}

struct Layout
{
    bool valid = false;
    int n = 0;
    double step = 0.0;
    double margin = 0.0;
    double zmin = 0.0;
};

inline Layout layout(double zmin, double zmax, double step)
{
    Layout result;
    const double depth = zmax - zmin;
    if (!(step > 0.0) || !std::isfinite(step) || !(depth >= 0.0) || !std::isfinite(depth)
        || depth / step > std::numeric_limits<int>::max() - 1)
        return result;
    // The box corners carry single-precision noise: a depth a hair short of
    // a whole number of steps still holds that many.
    const double slices = depth / step;
    result.n = int(std::floor(slices + 1e-4));
    result.step = step;
    result.margin = std::max(0.0, (depth - result.n * step) * 0.5);
    result.zmin = zmin;
    result.valid = true;
    return result;
}

// The scroll value of the plane at eye depth 0.
inline int valueOfPlane(const Layout &l)
{
    const double k = roundHalfUp(-(l.zmin + l.margin) / l.step);
    return l.n - clampToInt(k, 0, l.n);
}

// The shift along the eye z axis that puts the plane at a scroll value.
inline double shiftToValue(const Layout &l, int value)
{
    return (value - l.n) * l.step - l.margin - l.zmin;
}

} // namespace MPRSlicePaging
