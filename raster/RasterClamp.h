#pragma once

// A double clamped into [lo, hi] and truncated; NaN gives lo.
inline int clampToInt(double v, int lo, int hi)
{
    if (!(v >= lo))
        return lo;
    if (v >= hi)
        return hi;
    return int(v);
}
