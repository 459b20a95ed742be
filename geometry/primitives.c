/*
 * Geometric tests and measures on points, segments, triangles and tetrahedra given as plain
 * coordinate arrays. The triangle intersections rotate everything into a frame in which the
 * triangle is flat and its first side runs along the x axis, which reduces containment to a
 * two-dimensional check. buildTriangleFrame makes that frame, toFrame applies it, and
 * classifyFrameSegment works on its results. The remaining functions work directly from dot and
 * cross products. Distances are mostly returned squared, and positions on a segment are parameters
 * with 0 at the start and 1 at the end, clamped only by some functions. No state is kept between
 * calls.
 */
#include "primitives.h"

#include <math.h>

static double dot3(const double *a, const double *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

static void sub3(const double *a, const double *b, double *out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

/* The results are held in locals first, so out may be the same array as a or b. */
static void cross3(const double *a, const double *b, double *out)
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

/* Row i of the frame applied to a point. */
static double frameCoordinate(const double *frame, int row, const double *p)
{
    return dot3(frame + 3 * row, p);
}

/* The frame only rotates and has no translation, so triangle and segment must both pass through it
   before they are compared. out must not be p, because each row reads all of p. */
static void toFrame(const double *frame, const double *p, double *out)
{
    out[0] = frameCoordinate(frame, 0, p);
    out[1] = frameCoordinate(frame, 1, p);
    out[2] = frameCoordinate(frame, 2, p);
}

/* The rows are the unit direction from p0 to p1, the in-plane direction across it, and the unit
   normal. In this frame p0 and p1 share their y, p1 has the larger x, p2 has the larger y, and all
   three have the same z, up to rounding. A triangle without area yields a zero frame and 0. */
int buildTriangleFrame(const double *p0, const double *p1, const double *p2, double *frame)
{
    double u[3], w[3], n[3];
    sub3(p1, p0, u);
    sub3(p2, p0, w);
    const double uLength = sqrt(dot3(u, u));
    if (uLength == 0.0)
        goto degenerate;
    for (int i = 0; i < 3; ++i)
        u[i] /= uLength;
    cross3(u, w, n);
    const double nLength = sqrt(dot3(n, n));
    if (nLength == 0.0)
        goto degenerate;
    for (int i = 0; i < 3; ++i) {
        n[i] /= nLength;
        frame[i] = u[i];
        frame[6 + i] = n[i];
    }
    /* n and u are perpendicular unit vectors, so the cross product has unit length without another
       division. */
    cross3(n, u, frame + 3);
    return 1;

degenerate:
    for (int i = 0; i < 9; ++i)
        frame[i] = 0.0;
    return 0;
}

int buildTriangleFrameInt(const int *p0, const int *p1, const int *p2, double *frame)
{
    /* Widening to double before any subtraction keeps large coordinates from overflowing int. */
    const double a[3] = { p0[0], p0[1], p0[2] };
    const double b[3] = { p1[0], p1[1], p1[2] };
    const double c[3] = { p2[0], p2[1], p2[2] };
    return buildTriangleFrame(a, b, c, frame);
}

/* Flat-triangle containment of the frame point (a, b); strict excludes the
 * boundary. */
static int inFlatTriangle(const double *triangle, double a, double b, int strict)
{
    /* The first two corners must have equal y; the second corner's y is not read. The base may lie
       above or below the third corner. */
    const double x0 = triangle[0], y0 = triangle[1];
    const double x1 = triangle[3];
    const double x2 = triangle[6], y2 = triangle[7];
    const double yLow = y0 < y2 ? y0 : y2;
    const double yHigh = y0 < y2 ? y2 : y0;
    if (strict ? (b <= yLow || b >= yHigh) : (b < yLow || b > yHigh))
        return 0;
    /* f is how far b lies from the base towards the third corner, and both slanted sides are
       evaluated there. For (0,0), (4,0), (0,2) and b = 1, f is 0.5 and a must lie between 0 and 2.
       If the triangle has no height, f is NaN and the comparisons below fail. */
    const double f = (b - y0) / (y2 - y0);
    double left = (x2 - x0) * f + x0;
    double right = (x2 - x1) * f + x1;
    if (left > right) {
        const double swap = left;
        left = right;
        right = swap;
    }
    return strict ? (a > left && a < right) : (a >= left && a <= right);
}

int isPointInFlatTriangle(const double *triangle, const double *point)
{
    return inFlatTriangle(triangle, point[0], point[1], 0);
}

int isPointInFlatTriangleStrict(const double *triangle, const double *point)
{
    return inFlatTriangle(triangle, point[0], point[1], 1);
}

/* Intersects the whole line through s0 and s1 with the triangle, boundary included. t is not
   limited to 0..1, so a caller interested in the segment alone has to check it;
   intersectSegmentTetrahedron relies on the unlimited value. t stays unwritten when the result is
   0. */
int intersectSegmentTriangle(const double *p0, const double *p1, const double *p2, const double *s0,
                             const double *s1, double *t)
{
    double frame[9];
    if (!buildTriangleFrame(p0, p1, p2, frame))
        return 0;
    double q0[3], q1[3], q2[3];
    toFrame(frame, p0, q0);
    toFrame(frame, p1, q1);
    toFrame(frame, p2, q2);
    const double h0 = frameCoordinate(frame, 2, s0) - q0[2];
    const double h1 = frameCoordinate(frame, 2, s1) - q0[2];
    /* Equal heights mean the segment is parallel to the plane or has no length. A segment lying in
       the plane is therefore reported as no hit. */
    if (h1 - h0 == 0.0)
        return 0;
    /* Heights 3 and 1 give -3 / -2 = 1.5, a hit beyond s1 that is still returned. */
    const double param = -h0 / (h1 - h0);

    double hit[3];
    for (int i = 0; i < 3; ++i)
        hit[i] = s0[i] + param * (s1[i] - s0[i]);
    const double a = frameCoordinate(frame, 0, hit);
    const double b = frameCoordinate(frame, 1, hit);
    if (b < q0[1] || b > q2[1])
        return 0;
    const double f = (b - q0[1]) / (q2[1] - q0[1]);
    /* The frame puts p1 to the right of p0 and p2 above both, so the side from p0 is the left
       limit and the side from p1 the right one; no swap is needed here, unlike in inFlatTriangle. */
    if (a < (q2[0] - q0[0]) * f + q0[0] || a > (q2[0] - q1[0]) * f + q1[0])
        return 0;
    *t = param;
    return 1;
}

int intersectSegmentTrianglePoint(const double *p0, const double *p1, const double *p2, const double *s0,
                                  const double *s1, double *t, double *point)
{
    if (!intersectSegmentTriangle(p0, p1, p2, s0, s1, t))
        return 0;
    for (int i = 0; i < 3; ++i)
        point[i] = s0[i] + *t * (s1[i] - s0[i]);
    return 1;
}

/* Returns 0 when the line misses, -1 when it leaves the solid before s0, 1 when it enters after
   s1, 3 when exactly one of entry and exit lies on the segment, and 2 otherwise. entry and exit
   are set for every result but 0. */
int intersectSegmentTetrahedron(const double *v0, const double *v1, const double *v2, const double *v3,
                                const double *s0, const double *s1, double *entry, double *exit)
{
    const double *faces[4][3] = {
        { v0, v1, v2 },
        { v0, v3, v1 },
        { v0, v2, v3 },
        { v1, v3, v2 },
    };
    int hits = 0;
    double first = 0.0, last = 0.0;
    for (int k = 0; k < 4; ++k) {
        double t;
        if (!intersectSegmentTriangle(faces[k][0], faces[k][1], faces[k][2], s0, s1, &t))
            continue;
        if (hits == 0) {
            first = last = t;
        } else {
            /* A line through an edge or corner can hit more than two faces, so the smallest and
               largest parameters are kept rather than the first two found. */
            if (t < first)
                first = t;
            if (t > last)
                last = t;
        }
        ++hits;
    }
    if (hits == 0)
        return 0;
    *entry = first;
    *exit = last;
    if (last < 0.0)
        return -1;
    if (first > 1.0)
        return 1;
    const int firstWithin = first >= 0.0 && first <= 1.0;
    const int lastWithin = last >= 0.0 && last <= 1.0;
    /* Crossings at -0.5 and 0.5 give 3. Both 0.2 and 0.8, with the segment passing through, and -1
       and 2, with it wholly inside, give 2. */
    return firstWithin + lastWithin == 1 ? 3 : 2;
}

/* Finds where segment q meets the endless line through p0 and p1. s is the parameter on q, and the
   position along p is not limited. */
int intersectSegments2D(const double *p0, const double *p1, const double *q0, const double *q1, double *s)
{
    const double d[2] = { p1[0] - p0[0], p1[1] - p0[1] };
    const double e[2] = { q1[0] - q0[0], q1[1] - q0[1] };
    const double w[2] = { q0[0] - p0[0], q0[1] - p0[1] };
    const double a = d[0] * d[0] + d[1] * d[1];
    if (a == 0.0)
        return 0;
    const double b = e[0] * d[0] + e[1] * d[1];
    const double c = e[0] * e[0] + e[1] * e[1];
    const double den = c * a - b * b;
    /* den equals a * c times the squared sine of the angle between the directions, so the limit is
       relative and rejects angles below about a millionth of a radian. */
    if (fabs(den) < c * a * 1e-12)
        return 0;
    const double wd = w[0] * d[0] + w[1] * d[1];
    const double we = w[0] * e[0] + w[1] * e[1];
    /* With p from (0,0) to (2,0) and q from (1,-1) to (1,3), a = 4, b = 0, den = 64, wd = 2 and we
       = -4, so param is 16 / 64 = 0.25. */
    const double param = (wd * b - we * a) / den;
    /* The slack accepts hits at the ends of q despite rounding, so s may fall outside 0..1 by that
       much. */
    if (param < -1e-12 || param > 1.000000000001)
        return 0;
    *s = param;
    return 1;
}

/* Tells whether the point's perpendicular projection falls in the triangle, edges included. The
   point's height adds only a part perpendicular to n to each cross product, so it need not be
   removed first. Without area n is zero and every point passes, which is why
   squaredDistanceOverTriangle checks for that case separately. */
int isPointOverTriangle(const double *p0, const double *p1, const double *p2, const double *point)
{
    const double *corners[3] = { p0, p1, p2 };
    double e1[3], e2[3], n[3];
    sub3(p1, p0, e1);
    sub3(p2, p0, e2);
    cross3(e1, e2, n);
    for (int k = 0; k < 3; ++k) {
        double edge[3], toPoint[3], c[3];
        sub3(corners[(k + 1) % 3], corners[k], edge);
        sub3(point, corners[k], toPoint);
        cross3(edge, toPoint, c);
        if (dot3(c, n) < 0.0)
            return 0;
    }
    return 1;
}

/* a and b must differ, as their squared distance is the divisor. Past either end the parameter is
   clamped and the distance is taken to that end point. */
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

double squaredDistanceToSegment3D(const double *a, const double *b, const double *p, double *t)
{
    double d[3], w[3], e[3];
    sub3(b, a, d);
    sub3(p, a, w);
    double param = dot3(w, d) / dot3(d, d);
    if (param < 0.0) {
        *t = 0.0;
        return dot3(w, w);
    }
    if (param > 1.0) {
        sub3(p, b, e);
        *t = 1.0;
        return dot3(e, e);
    }
    *t = param;
    for (int i = 0; i < 3; ++i)
        e[i] = w[i] - param * d[i];
    return dot3(e, e);
}

/* The result is not clamped: from (0,0,0) to (2,0,0), a point with x = 3 gives 6 / 4 = 1.5. */
double projectOnLineParameter(const double *a, const double *b, const double *p)
{
    double d[3], w[3];
    sub3(b, a, d);
    sub3(p, a, w);
    return dot3(w, d) / dot3(d, d);
}

/* Differs from squaredDistanceToSegment3D in leaving the parameter unclamped, so the distance is
   to the endless line. */
double squaredDistanceToLine(const double *a, const double *b, const double *p, double *t)
{
    double d[3], w[3], e[3];
    sub3(b, a, d);
    sub3(p, a, w);
    const double param = dot3(w, d) / dot3(d, d);
    for (int i = 0; i < 3; ++i)
        e[i] = w[i] - param * d[i];
    *t = param;
    return dot3(e, e);
}

/* Stores the division once so that repeated queries against the same segment need only
   multiplications. */
void makeSegmentRecord(SegmentRecord *record, const double *a, const double *b)
{
    for (int i = 0; i < 3; ++i) {
        record->origin[i] = a[i];
        record->direction[i] = b[i] - a[i];
    }
    const double squaredLength = dot3(record->direction, record->direction);
    /* Zero for a segment without length makes every later parameter 0, so the distance becomes the
       one to the origin. */
    record->inverseSquaredLength = squaredLength > 0.0 ? 1.0 / squaredLength : 0.0;
}

/* The parameter is not clamped. Where t leaves 0..1 the result is the distance to the line, not to
   the nearer end. */
double squaredDistanceToSegmentRecord(const SegmentRecord *record, const double *p, double *t)
{
    double w[3], e[3];
    sub3(p, record->origin, w);
    const double param = dot3(w, record->direction) * record->inverseSquaredLength;
    for (int i = 0; i < 3; ++i)
        e[i] = w[i] - param * record->direction[i];
    *t = param;
    return dot3(e, e);
}

double squaredDistanceToIntSegment(const int *a, const int *b, const int *p, double *t)
{
    const double da[3] = { a[0], a[1], a[2] };
    const double db[3] = { b[0], b[1], b[2] };
    const double dp[3] = { p[0], p[1], p[2] };
    return squaredDistanceToSegment3D(da, db, dp, t);
}

/* Solves for the points a0 + s * d1 and b0 + t * d2 whose connection is perpendicular to both
   lines. Lines along x through the origin and along y through (2,-3,1), with unit directions, give
   s = 2 and t = 3. If det is zero, as for parallel lines, s and t are not written. */
int closestLineParameters(const double *a0, const double *a1, const double *b0, const double *b1, double *s,
                          double *t)
{
    double d1[3], d2[3], r[3];
    sub3(a1, a0, d1);
    sub3(b1, b0, d2);
    sub3(a0, b0, r);
    const double a = dot3(d1, d1), b = dot3(d1, d2), c = dot3(d2, d2);
    const double d = dot3(d1, r), e = dot3(d2, r);
    const double det = a * c - b * b;
    if (det == 0.0)
        return 0;
    *s = (b * e - c * d) / det;
    *t = (a * e - b * d) / det;
    return 1;
}

int closestApproachWithinSegments(const double *a0, const double *a1, const double *b0, const double *b1,
                                  double *s, double *t)
{
    double d1[3], d2[3], r[3];
    sub3(a1, a0, d1);
    sub3(b1, b0, d2);
    sub3(a0, b0, r);
    const double a = dot3(d1, d1), b = dot3(d1, d2), c = dot3(d2, d2);
    const double d = dot3(d1, r), e = dot3(d2, r);
    const double det = a * c - b * b;
    /* The limit is absolute, and det grows with the squares of both lengths, so its effect depends
       on the unit of the coordinates. */
    if (fabs(det) < 1e-6)
        return 0;
    const double sp = (b * e - c * d) / det;
    /* s and t are written even when they lie outside the segments and the result is 0; only the
       near-parallel exit leaves them alone. */
    const double tp = (a * e - b * d) / det;
    *s = sp;
    *t = tp;
    return sp >= 0.0 && sp <= 1.0 && tp >= 0.0 && tp <= 1.0;
}

static double clamp01(double value)
{
    return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

double squaredDistanceBetweenSegments(const double *a0, const double *a1, const double *b0, const double *b1,
                                      double *s, double *t, int *ends)
{
    double d1[3], d2[3], r[3];
    sub3(a1, a0, d1);
    sub3(b1, b0, d2);
    sub3(a0, b0, r);
    const double a = dot3(d1, d1), e = dot3(d2, d2), f = dot3(d2, r);
    double sp, tp;
    /* Segments without length are handled first because the general formulas divide by a and e. */
    if (a == 0.0 && e == 0.0) {
        sp = tp = 0.0;
    } else if (a == 0.0) {
        sp = 0.0;
        tp = clamp01(f / e);
    } else {
        const double c = dot3(d1, r);
        if (e == 0.0) {
            tp = 0.0;
            sp = clamp01(-c / a);
        } else {
            /* Closest points of the lines, clamped to the first segment, then
             * the second parameter recomputed and clamped, the first again. */
            const double b = dot3(d1, d2);
            const double den = a * e - b * b;
            /* For parallel segments any starting point will do, so the start of the first is taken
               and the second parameter follows from it. */
            sp = den != 0.0 ? clamp01((b * f - c * e) / den) : 0.0;
            tp = (b * sp + f) / e;
            if (tp < 0.0) {
                tp = 0.0;
                /* Once tp is fixed at an end, the best sp is that end point's projection on the
                   first segment. For (0,0,0)-(4,0,0) and (1,1,0)-(1,3,0), tp comes out as -0.5,
                   becomes 0, and sp is 4 / 16 = 0.25. */
                sp = clamp01(-c / a);
            } else if (tp > 1.0) {
                tp = 1.0;
                sp = clamp01((b - c) / a);
            }
        }
    }
    double pa[3], pb[3], gap[3];
    for (int i = 0; i < 3; ++i) {
        pa[i] = a0[i] + sp * d1[i];
        pb[i] = b0[i] + tp * d2[i];
    }
    /* Measuring between the actual points works for every branch above. */
    sub3(pa, pb, gap);
    *s = sp;
    *t = tp;
    *ends = (sp == 0.0 ? 1 : 0) | (sp == 1.0 ? 2 : 0) | (tp == 0.0 ? 4 : 0) | (tp == 1.0 ? 8 : 0);
    return dot3(gap, gap);
}

/* Unit normal of the triangle's plane; 0 when it has no area. */
static int unitPlaneNormal(const double *p0, const double *p1, const double *p2, double *n)
{
    double e1[3], e2[3];
    sub3(p1, p0, e1);
    sub3(p2, p0, e2);
    cross3(e1, e2, n);
    const double length = sqrt(dot3(n, n));
    if (length == 0.0)
        return 0;
    for (int i = 0; i < 3; ++i)
        n[i] /= length;
    return 1;
}

/* Unsigned distance to the endless plane. A triangle without area gives -1, which no real distance
   can be. */
double distanceToTrianglePlane(const double *p0, const double *p1, const double *p2, const double *point)
{
    double n[3], w[3];
    if (!unitPlaneNormal(p0, p1, p2, n))
        return -1.0;
    sub3(point, p0, w);
    return fabs(dot3(w, n));
}

double projectOnTrianglePlane(const double *p0, const double *p1, const double *p2, const double *point,
                              double *projected)
{
    double n[3], w[3];
    if (!unitPlaneNormal(p0, p1, p2, n)) {
        /* Without a plane the point is its own projection at distance 0. That looks the same as a
           point in the plane, so callers that must tell them apart need distanceToTrianglePlane. */
        for (int i = 0; i < 3; ++i)
            projected[i] = point[i];
        return 0.0;
    }
    sub3(point, p0, w);
    const double height = dot3(w, n);
    for (int i = 0; i < 3; ++i)
        projected[i] = point[i] - height * n[i];
    return height * height;
}

/* Gives -1 both when the triangle has no area and when the point's projection falls outside it;
   otherwise the squared height above the plane. */
double squaredDistanceOverTriangle(const double *p0, const double *p1, const double *p2, const double *point)
{
    double projected[3];
    const double squaredHeight = projectOnTrianglePlane(p0, p1, p2, point, projected);
    if (distanceToTrianglePlane(p0, p1, p2, point) < 0.0 || !isPointOverTriangle(p0, p1, p2, point))
        return -1.0;
    return squaredHeight;
}

/* Where the frame segment meets the frame triangle's plane, the kind of
 * contact and the parameter of the meeting point. */
static int classifyFrameSegment(const double *triangle, const double *s0, const double *s1, double *t,
                                double *squaredHeight)
{
    /* The z of the first corner stands for the whole triangle, since its corners are level in the
       frame. */
    const double h0 = s0[2] - triangle[2];
    const double h1 = s1[2] - triangle[2];
    if (h0 == 0.0 && h1 == 0.0) {
        *squaredHeight = 0.0;
        /* In-plane contact is decided by the two end points alone. */
        if (isPointInFlatTriangle(triangle, s0) || isPointInFlatTriangle(triangle, s1))
            return SegmentInPlane;
        return SegmentMisses;
    }
    if ((h0 > 0.0 && h1 > 0.0) || (h0 < 0.0 && h1 < 0.0)) {
        const double *nearer = fabs(h0) <= fabs(h1) ? s0 : s1;
        /* Both ends lie on the same side, so the nearer one gives the segment's distance to the
           plane. */
        const double h = nearer == s0 ? h0 : h1;
        *squaredHeight = h * h;
        return SegmentApart;
    }
    *squaredHeight = 0.0;
    /* The divisor cannot be zero, because the ends are neither both in the plane nor on the same
       side. Heights 3 and -1 give 3 / 4 = 0.75. */
    const double param = h0 / (h0 - h1);
    const double hit[2] = { s0[0] + param * (s1[0] - s0[0]), s0[1] + param * (s1[1] - s0[1]) };
    if (!isPointInFlatTriangle(triangle, hit))
        return SegmentMisses;
    *t = param;
    /* t is set only for this pair of results, so callers have to look at the kind before using it. */
    return h0 == 0.0 || h1 == 0.0 ? SegmentEndTouches : SegmentCrosses;
}

int classifySegmentFlatTriangle(const double *triangle, const double *s0, const double *s1,
                                double *squaredHeight)
{
    double t;
    return classifyFrameSegment(triangle, s0, s1, &t, squaredHeight);
}

int intersectSegmentFrameTriangle(const double *triangle, const double *s0, const double *s1, double *t)
{
    double squaredHeight;
    return classifyFrameSegment(triangle, s0, s1, t, &squaredHeight);
}

/* Takes a ready frame so that it can be reused for many segments. The frame must belong to these
   corners in this order, as buildTriangleFrameInt makes it, or the flat-triangle test loses its
   level base. */
int intersectTransformedTriangle(const double *frame, const int *p0, const int *p1, const int *p2,
                                 const double *s0, const double *s1, double *t)
{
    const int *corners[3] = { p0, p1, p2 };
    double triangle[9], q0[3], q1[3];
    for (int k = 0; k < 3; ++k) {
        const double p[3] = { corners[k][0], corners[k][1], corners[k][2] };
        toFrame(frame, p, triangle + 3 * k);
    }
    toFrame(frame, s0, q0);
    toFrame(frame, s1, q1);
    return intersectSegmentFrameTriangle(triangle, q0, q1, t);
}

/* Four times the squared area of the triangle; leaving out the root lets triangleBarycentric take
   it once per ratio. */
static double crossSquaredLength(const double *a, const double *b, const double *c)
{
    double e1[3], e2[3], n[3];
    sub3(b, a, e1);
    sub3(c, b, e2);
    cross3(e1, e2, n);
    return dot3(n, n);
}

int triangleBarycentric(const double *p0, const double *p1, const double *p2, const double *point,
                        double *weights)
{
    double e01[3], e12[3];
    sub3(p0, p1, e01);
    sub3(p1, p2, e12);
    const double n2 = crossSquaredLength(p0, p1, p2);
    const double l01 = dot3(e01, e01);
    const double l12 = dot3(e12, e12);
    const double longer = l01 > l12 ? l01 : l12;
    if (n2 > 0.0 && n2 >= 1e-24 * longer) {
        /* Each weight is the area opposite its corner divided by the whole. For (0,0), (4,0),
           (0,4) and the point (1,1) the weights are 0.5, 0.25 and 0.25. Areas carry no sign, so
           for a point outside the triangle the weights are still positive and add up to more than
           1. */
        weights[0] = sqrt(crossSquaredLength(point, p1, p2) / n2);
        weights[1] = sqrt(crossSquaredLength(p0, point, p2) / n2);
        weights[2] = sqrt(crossSquaredLength(p0, p1, point) / n2);
        return 1;
    }

    /* Without area: project everything onto the longer side's line and
     * interpolate between the two extreme corners. */
    const double *a = l01 >= l12 ? p0 : p1;
    const double *b = l01 >= l12 ? p1 : p2;
    double d[3];
    sub3(b, a, d);
    const double dd = dot3(d, d);
    weights[0] = weights[1] = weights[2] = 0.0;
    /* The longer side has no length, so all three corners coincide and the first takes the full
       weight. */
    if (dd == 0.0) {
        weights[0] = 1.0;
        return 1;
    }
    const double *corners[3] = { p0, p1, p2 };
    double position[3];
    int low = 0, high = 0;
    for (int k = 0; k < 3; ++k) {
        double w[3];
        sub3(corners[k], a, w);
        position[k] = dot3(w, d) / dd;
        if (position[k] < position[low])
            low = k;
        if (position[k] > position[high])
            high = k;
    }
    double w[3];
    sub3(point, a, w);
    /* a and b are corners at positions 0 and 1, so high and low differ and the divisor is at least
       1. Corners at x = 0, 3, 1 and a point at x = 1.5 give f = 0.5. A point past an extreme
       corner gets one negative weight. */
    const double f = (dot3(w, d) / dd - position[low]) / (position[high] - position[low]);
    weights[low] = 1.0 - f;
    weights[high] = f;
    return 1;
}

void triangleNormal(const double *p0, const double *p1, const double *p2, double *normal)
{
    double e1[3], e2[3];
    sub3(p1, p0, e1);
    sub3(p2, p0, e2);
    cross3(e1, e2, normal);
    const double length = sqrt(dot3(normal, normal));
    /* Without area the normal stays the zero vector instead of being divided by zero. */
    if (length > 0.0)
        for (int i = 0; i < 3; ++i)
            normal[i] /= length;
}

void triangleNormalFloat(const float *p0, const float *p1, const float *p2, float *normal)
{
    /* Stays in single precision throughout, so its result can differ in the last digits from
       triangleNormal. */
    const float e1[3] = { p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2] };
    const float e2[3] = { p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2] };
    normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
    normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
    normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const float length = sqrtf(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            normal[i] /= length;
}

/* The volume is signed: with p0 at the origin and p1, p2, p3 one unit along x, y and z it is +1/6,
   and swapping two corners turns the sign. Four corners in one plane give 0, up to rounding. */
double tetrahedronVolume(const double *p0, const double *p1, const double *p2, const double *p3)
{
    double a[3], b[3], c[3], n[3];
    sub3(p1, p0, a);
    sub3(p2, p0, b);
    sub3(p3, p0, c);
    cross3(b, c, n);
    return dot3(a, n) * 0.16666666666666666;
}
