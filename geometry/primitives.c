#include "primitives.h"

double squaredDistanceToSegment2D(const double *a, const double *b, const double *p, double *t)
{
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double px = p[0] - a[0];
    const double py = p[1] - a[1];
    const double param = (px * dx + py * dy) / (dx * dx + dy * dy);
    if (param < 0.0) {
        *t = 0.0;
        return px * px + py * py;
    }
    if (param > 1.0) {
        const double qx = p[0] - b[0];
        const double qy = p[1] - b[1];
        *t = 1.0;
        return qx * qx + qy * qy;
    }
    *t = param;
    const double ex = px - param * dx;
    const double ey = py - param * dy;
    return ex * ex + ey * ey;
}
