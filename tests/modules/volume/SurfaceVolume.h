#pragma once

#include "primitives.h"
#include "surface.h"

#include <cmath>

// The volume a closed surface encloses, summed over the tetrahedra its
// triangles make with the origin.
inline double enclosedVolume(const IndexedSurface *surface)
{
    double sum = 0.0;
    const double origin[3] = {0, 0, 0};
    const float *v = static_cast<const float *>(surface->vertices);
    for (int i = 0; i < surface->triangleCount; ++i) {
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                p[k][a] = v[3 * surface->triangles[3 * i + k] + a];
        sum += tetrahedronVolume(p[0], p[1], p[2], origin);
    }
    return std::fabs(sum);
}
