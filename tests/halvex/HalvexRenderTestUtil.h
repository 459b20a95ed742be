// Contexts and volumes for the ray-caster tests.
#pragma once

#include "HalvexVolumeTestUtil.h"

#include <hxcontext.h>
#include <hxraycast.h>

#include <cmath>
#include <functional>
#include "HalvexContextPtr.h"


// An n^3 volume of stored values f(x, y, z) (range 0..4095, offset 0).
inline VolumePtr functionVolume(int n, const std::function<int(int, int, int)> &f, HXThreads *threads = nullptr)
{
    Densities<uint16_t> d { n, n, n, std::vector<uint16_t>(size_t(n) * n * n) };
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                d.values[(size_t(z) * n + y) * n + x] = uint16_t(f(x, y, z));
    return loadVolume(d, HXTypeUnsigned16, 0, 4095, 0, threads);
}

// A view whose eye axes are signed volume axes: eye x along axis ex, eye y
// along ey, eye z along ez (0 x, 1 y, 2 z), each with its sign.
inline void axisView(double *view, int ex, int sx, int ey, int sy, int ez, int sz)
{
    for (int i = 0; i < 16; ++i)
        view[i] = 0.0;
    view[0 * 4 + ex] = sx;
    view[1 * 4 + ey] = sy;
    view[2 * 4 + ez] = sz;
    view[15] = 1.0;
}
