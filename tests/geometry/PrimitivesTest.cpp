/*
 * Checks the intersection, distance, projection and frame routines of primitives.h against answers
 * obtained another way. Random input from fixed seeds is compared with a second computation: a
 * long double reference for the line-triangle test, and the world-space test for the routine that
 * works in a triangle's own frame. Small tables of hand-worked cases cover edges, corners,
 * parallel lines and shapes without area. The tests share no state and can run in any order.
 */
#include "primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Independent reference: Moeller-Trumbore in long double. Returns 1 on a hit
// with its parameter and the smallest barycentric coordinate (how far inside).
int referenceLineTriangle(const double *p0, const double *p1, const double *p2, const double *s0,
                          const double *s1, long double *t, long double *margin)
{
    // Each operand is widened before the subtraction, so where long double is wider than double
    // the differences lose less to rounding.
    long double d[3], e1[3], e2[3], s[3], h[3], q[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = (long double)s1[i] - s0[i];
        e1[i] = (long double)p1[i] - p0[i];
        e2[i] = (long double)p2[i] - p0[i];
        s[i] = (long double)s0[i] - p0[i];
    }
    h[0] = d[1] * e2[2] - d[2] * e2[1];
    h[1] = d[2] * e2[0] - d[0] * e2[2];
    h[2] = d[0] * e2[1] - d[1] * e2[0];
    // Zero when the line runs parallel to the plane or the triangle has no area. Neither output is
    // written then, so the caller has to preset them.
    const long double a = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
    if (a == 0.0L)
        return 0;
    q[0] = s[1] * e1[2] - s[2] * e1[1];
    q[1] = s[2] * e1[0] - s[0] * e1[2];
    q[2] = s[0] * e1[1] - s[1] * e1[0];
    // u and v are the weights of p1 and p2, and 1 - u - v is that of p0. The smallest is negative
    // outside the triangle and 0 on its edge: weights 0.25, 0.25 and 0.5 give a margin of 0.25. t
    // is not limited to 0..1, so this tests the whole line.
    const long double u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) / a;
    const long double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / a;
    *t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / a;
    *margin = std::min(std::min(u, v), 1.0L - u - v);
    return *margin >= 0.0L;
}

TEST(Primitives, SegmentTriangleAgreesWithLongDoubleReference)
{
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    // u and v each span 1.6, an area of 2.56, of which the triangle covers 0.5. About 19.5 % of
    // the cases should hit, some 19500, which leaves room above the limit of 15000 below.
    std::uniform_real_distribution<double> weight(-0.3, 1.3);
    int hits = 0, nearEdge = 0;
    for (int i = 0; i < 100000; ++i) {
        double p[3][3], s0[3], s1[3];
        for (auto &corner : p)
            for (double &c : corner)
                c = coordinate(random);
        // Aim at a point of the triangle's plane near the triangle, so that
        // hits and misses are both common.
        const double u = weight(random), v = weight(random);
        // Runs from 0.5 to 2.5. The target lies at parameter 1 / reach, between 0.4 and 2, so in
        // some cases the plane is met past s1 and that still has to count as a hit.
        const double reach = 2.0 * (0.25 + std::fabs(coordinate(random)));
        for (int k = 0; k < 3; ++k) {
            const double target = p[0][k] + u * (p[1][k] - p[0][k]) + v * (p[2][k] - p[0][k]);
            s0[k] = coordinate(random) * 2.0;
            s1[k] = s0[k] + (target - s0[k]) * reach;
        }
        double t = -7.0;
        // With margin preset to 0, a case in which the reference returns early is counted as near
        // an edge and not compared.
        long double refT = 0.0L, margin = 0.0L;
        const int expected = referenceLineTriangle(p[0], p[1], p[2], s0, s1, &refT, &margin);
        const int actual = intersectSegmentTriangle(p[0], p[1], p[2], s0, s1, &t);
        // This close to an edge, rounding may decide between hit and miss, so the two precisions
        // may differ.
        if (std::fabs((double)margin) < 1e-9) {
            ++nearEdge;
            continue;
        }
        ASSERT_EQ(actual, expected) << "case " << i;
        if (actual) {
            ++hits;
            // The tolerance is absolute for parameters up to 1 and relative beyond: 1e-9 at 0.4,
            // 2e-9 at 2.
            EXPECT_NEAR(t, (double)refT, 1e-9 * std::max(1.0, std::fabs((double)refT))) << "case " << i;
        }
    }
    // Guards the loop itself: a changed generator could otherwise leave hardly any hits, or skip
    // most cases, and still pass.
    EXPECT_GT(hits, 15000);
    EXPECT_LT(nearEdge, 100);
}

TEST(Primitives, SegmentTriangleEdgeCases)
{
    const double p0[3] = { 0, 0, 0 }, p1[3] = { 1, 0, 0 }, p2[3] = { 0, 1, 0 };
    // t counts from s0 to s1. In the corner case z goes from -1 to 3 and meets the plane z = 0 at
    // 1/4. For the line beyond the end it goes from 3 to 1 and meets it at 3/2, which is a hit all
    // the same.
    const struct {
        const char *what;
        double s0[3], s1[3];
        int hit;
        double t;
    } cases[] = {
        { "through the inside", { 0.25, 0.25, 1 }, { 0.25, 0.25, -1 }, 1, 0.5 },
        { "touching edge p0 p1", { 0.5, 0, 1 }, { 0.5, 0, -1 }, 1, 0.5 },
        { "touching the hypotenuse", { 0.5, 0.5, 2 }, { 0.5, 0.5, -2 }, 1, 0.5 },
        { "through a corner", { 1, 0, -1 }, { 1, 0, 3 }, 1, 0.25 },
        { "line beyond the segment's end", { 0.2, 0.2, 3 }, { 0.2, 0.2, 1 }, 1, 1.5 },
        { "outside", { 0.8, 0.8, 1 }, { 0.8, 0.8, -1 }, 0, 0 },
        { "in the plane", { -1, 0.2, 0 }, { 2, 0.2, 0 }, 0, 0 },
        { "parallel above", { -1, 0.2, 1 }, { 2, 0.2, 1 }, 0, 0 },
    };
    for (const auto &c : cases) {
        double t = -99.0, point[3] = { -9, -9, -9 };
        EXPECT_EQ(intersectSegmentTriangle(p0, p1, p2, c.s0, c.s1, &t), c.hit) << c.what;
        // For a miss t is not looked at, so the 0 in those rows is a filler.
        if (c.hit) {
            EXPECT_DOUBLE_EQ(t, c.t) << c.what;
            EXPECT_EQ(intersectSegmentTrianglePoint(p0, p1, p2, c.s0, c.s1, &t, point), 1) << c.what;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(point[i], c.s0[i] + c.t * (c.s1[i] - c.s0[i]), 1e-15) << c.what;
        }
    }
    // On the line through p0 and p1, so the triangle has no area and nothing can hit it.
    const double degenerate[3] = { 2, 0, 0 };
    double t;
    EXPECT_EQ(intersectSegmentTriangle(p0, p1, degenerate, cases[0].s0, cases[0].s1, &t), 0);
}

TEST(Primitives, SegmentTetrahedron)
{
    // Inside means x, y, z >= 0 and x + y + z <= 1. At x = y = 0.1 the solid spans z from 0 to
    // 0.8, which decides the vertical cases.
    const double v0[3] = { 0, 0, 0 }, v1[3] = { 1, 0, 0 }, v2[3] = { 0, 1, 0 }, v3[3] = { 0, 0, 1 };
    const struct {
        const char *what;
        double s0[3], s1[3];
        // 3 stands for one end inside, 2 for a segment that passes through or lies wholly inside,
        // -1 for a solid met before s0, 1 for one met after s1, and 0 for a line that misses. From
        // z = 2 to 3 the crossings are at -2 and -1.2, hence -1.
        int result;
    } cases[] = {
        { "inside to outside", { 0.1, 0.1, 0.1 }, { 0.1, 0.1, 2 }, 3 },
        { "outside to inside", { 0.1, 0.1, -2 }, { 0.1, 0.1, 0.1 }, 3 },
        { "passing through", { 0.1, 0.1, -1 }, { 0.1, 0.1, 2 }, 2 },
        { "wholly inside", { 0.1, 0.1, 0.1 }, { 0.2, 0.1, 0.1 }, 2 },
        { "behind the start", { 0.1, 0.1, 2 }, { 0.1, 0.1, 3 }, -1 },
        { "beyond the end", { 0.1, 0.1, -3 }, { 0.1, 0.1, -2 }, 1 },
        { "missing", { 2, 2, -1 }, { 2, 2, 1 }, 0 },
    };
    for (const auto &c : cases) {
        double entry = -99, exit = -99;
        EXPECT_EQ(intersectSegmentTetrahedron(v0, v1, v2, v3, c.s0, c.s1, &entry, &exit), c.result) << c.what;
        if (c.result != 0) {
            EXPECT_LE(entry, exit) << c.what;
        }
    }
    double entry, exit;
    // z rises by 3 from -1: the segment enters at z = 0, after 1/3, and leaves at z = 0.8, after
    // 1.8/3.
    const double s0[3] = { 0.1, 0.1, -1 }, s1[3] = { 0.1, 0.1, 2 };
    ASSERT_EQ(intersectSegmentTetrahedron(v0, v1, v2, v3, s0, s1, &entry, &exit), 2);
    EXPECT_NEAR(entry, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(exit, 1.8 / 3.0, 1e-15);
}

TEST(Primitives, Barycentric)
{
    const double p0[3] = { 1, 0, 0 }, p1[3] = { 0, 2, 0 }, p2[3] = { 0, 0, 3 };
    const double *corners[3] = { p0, p1, p2 };
    for (int k = 0; k < 3; ++k) {
        double w[3];
        EXPECT_EQ(triangleBarycentric(p0, p1, p2, corners[k], w), 1);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(w[j], j == k ? 1.0 : 0.0, 1e-15) << "corner " << k;
    }
    const double centre[3] = { 1.0 / 3, 2.0 / 3, 1.0 };
    double w[3];
    triangleBarycentric(p0, p1, p2, centre, w);
    for (double value : w)
        EXPECT_NEAR(value, 1.0 / 3.0, 1e-15);

    // Collinear corners: the outer two (a and b) interpolate, the middle one
    // gets nothing; the longer side decides the direction.
    const double a[3] = { 0, 0, 0 }, middle[3] = { 1, 1, 1 }, b[3] = { 4, 4, 4 };
    // Three quarters of the way from a to b, which gives a the weight 0.25 and b 0.75.
    const double point[3] = { 3, 3, 3 };
    triangleBarycentric(a, middle, b, point, w);
    EXPECT_NEAR(w[0], 0.25, 1e-15);
    EXPECT_NEAR(w[1], 0.0, 1e-15);
    EXPECT_NEAR(w[2], 0.75, 1e-15);
    // The weights follow the order of the arguments, and the middle corner is recognised by
    // position, not by coming second.
    triangleBarycentric(middle, b, a, point, w);
    EXPECT_NEAR(w[0], 0.0, 1e-15);
    EXPECT_NEAR(w[1], 0.75, 1e-15);
    EXPECT_NEAR(w[2], 0.25, 1e-15);
}

TEST(Primitives, SegmentDistances)
{
    // The third point lies past b2, so the parameter is clamped to 1 and the distance is taken to
    // (2, 0): 3 * 3 + 4 * 4 = 25.
    const double a2[2] = { 0, 0 }, b2[2] = { 2, 0 }, beyond2[2] = { 5, 4 };
    double t = -1;
    EXPECT_DOUBLE_EQ(squaredDistanceToSegment2D(a2, b2, beyond2, &t), 25.0);
    EXPECT_DOUBLE_EQ(t, 1.0);

    const double a[3] = { 0, 0, 0 }, b[3] = { 2, 0, 0 };
    const struct {
        double p[3];
        double distance, t;
    } cases[] = {
        { { 1, 1, 1 }, 2.0, 0.5 },
        { { -1, 0, 1 }, 2.0, 0.0 },
        { { 5, 0, 4 }, 25.0, 1.0 },
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(squaredDistanceToSegment3D(a, b, c.p, &t), c.distance);
        EXPECT_DOUBLE_EQ(t, c.t);
    }
    // The line and the record are unclamped.
    EXPECT_DOUBLE_EQ(squaredDistanceToLine(a, b, cases[2].p, &t), 16.0);
    // Without the clamp the foot is at x = 5, parameter 5 / 2, and just the height remains: 4 * 4
    // = 16.
    EXPECT_DOUBLE_EQ(t, 2.5);
    EXPECT_DOUBLE_EQ(projectOnLineParameter(a, b, cases[1].p), -0.5);
    SegmentRecord record;
    // The record has to be filled first; the query below gets no segment ends of its own.
    makeSegmentRecord(&record, a, b);
    EXPECT_DOUBLE_EQ(squaredDistanceToSegmentRecord(&record, cases[2].p, &t), 16.0);
    EXPECT_DOUBLE_EQ(t, 2.5);
    // The integer variant clamps again, and still gives distance and parameter as double.
    const int ia[3] = { 0, 0, 0 }, ib[3] = { 2, 0, 0 }, ip[3] = { 5, 0, 4 };
    EXPECT_DOUBLE_EQ(squaredDistanceToIntSegment(ia, ib, ip, &t), 25.0);
    EXPECT_DOUBLE_EQ(t, 1.0);
}

TEST(Primitives, SegmentToSegment)
{
    const struct {
        const char *what;
        double a0[3], a1[3], b0[3], b1[3];
        double distance, s, t;
        // A set of bits: in these rows 1 stands for a0, 2 for a1 and 4 for b0. 0 means that both
        // closest points lie between the ends. For the parallel pair, where many points are
        // equally close, both starts are expected.
        int ends;
        int within; // closestApproachWithinSegments
    } cases[] = {
        { "crossing one apart", { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 1 }, { 0, 1, 1 }, 1.0, 0.5, 0.5, 0, 1 },
        { "closest at a1 and b0", { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 1 }, { 2, 0, 3 }, 2.0, 1.0, 0.0, 2 | 4, 0 },
        { "parallel", { 0, 0, 0 }, { 1, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, 4.0, 0.0, 0.0, 1 | 4, 0 },
        { "first is a point", { 0, 3, 0 }, { 0, 3, 0 }, { -1, 0, 0 }, { 1, 0, 0 }, 9.0, 0.0, 0.5, 1, 0 },
    };
    for (const auto &c : cases) {
        double s = -1, t = -1;
        int ends = -1;
        EXPECT_DOUBLE_EQ(squaredDistanceBetweenSegments(c.a0, c.a1, c.b0, c.b1, &s, &t, &ends), c.distance)
            << c.what;
        EXPECT_DOUBLE_EQ(s, c.s) << c.what;
        EXPECT_DOUBLE_EQ(t, c.t) << c.what;
        EXPECT_EQ(ends, c.ends) << c.what;
        // This call gets the same s and t, so it has to follow their checks.
        EXPECT_EQ(closestApproachWithinSegments(c.a0, c.a1, c.b0, c.b1, &s, &t), c.within) << c.what;
    }
    double s, t;
    // The second line has x = 2 and z = 1 + 2t, so without clamping it comes closest at t = -0.5,
    // with s = 2.
    EXPECT_EQ(closestLineParameters(cases[1].a0, cases[1].a1, cases[1].b0, cases[1].b1, &s, &t), 1);
    EXPECT_DOUBLE_EQ(s, 2.0);
    EXPECT_DOUBLE_EQ(t, -0.5);
    // Parallel lines have no single closest pair, which is reported as 0.
    EXPECT_EQ(closestLineParameters(cases[2].a0, cases[2].a1, cases[2].b0, cases[2].b1, &s, &t), 0);
}

TEST(Primitives, PlanesAndFrames)
{
    // The triangle lies in the plane z = 1 with x + y <= 2, so the point called edge projects onto
    // the middle of its slanted side.
    const double p0[3] = { 0, 0, 1 }, p1[3] = { 2, 0, 1 }, p2[3] = { 0, 2, 1 };
    const double over[3] = { 0.5, 0.5, 4 }, outside[3] = { 3, 3, -1 }, edge[3] = { 1, 1, 0 };
    EXPECT_DOUBLE_EQ(distanceToTrianglePlane(p0, p1, p2, over), 3.0);
    EXPECT_DOUBLE_EQ(distanceToTrianglePlane(p0, p1, p2, outside), 2.0);
    double projected[3];
    // Returns the squared distance, 2 * 2 = 4, unlike the plain and unsigned one above.
    EXPECT_DOUBLE_EQ(projectOnTrianglePlane(p0, p1, p2, outside, projected), 4.0);
    EXPECT_DOUBLE_EQ(projected[2], 1.0);
    EXPECT_EQ(isPointOverTriangle(p0, p1, p2, over), 1);
    EXPECT_EQ(isPointOverTriangle(p0, p1, p2, edge), 1);
    EXPECT_EQ(isPointOverTriangle(p0, p1, p2, outside), 0);
    EXPECT_DOUBLE_EQ(squaredDistanceOverTriangle(p0, p1, p2, over), 9.0);
    // -1 marks a foot outside the triangle; no squared distance can be mistaken for it.
    EXPECT_DOUBLE_EQ(squaredDistanceOverTriangle(p0, p1, p2, outside), -1.0);

    const double collinear[3] = { 4, 0, 1 };
    EXPECT_DOUBLE_EQ(distanceToTrianglePlane(p0, p1, collinear, over), -1.0);
    EXPECT_DOUBLE_EQ(projectOnTrianglePlane(p0, p1, collinear, over, projected), 0.0);

    // The frame is orthonormal, u along p0 p1, v towards p2; in it the first
    // two corners share y and the flat-triangle test applies.
    const double q0[3] = { 1, 2, 3 }, q1[3] = { 4, -1, 2 }, q2[3] = { 0, 5, -2 };
    // Three rows of x, y, z. The loop multiplies every row with every row: 1 with itself, 0 with
    // another.
    double frame[9];
    ASSERT_EQ(buildTriangleFrame(q0, q1, q2, frame), 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double d = frame[3 * r] * frame[3 * c] + frame[3 * r + 1] * frame[3 * c + 1]
                             + frame[3 * r + 2] * frame[3 * c + 2];
            EXPECT_NEAR(d, r == c ? 1.0 : 0.0, 1e-15);
        }
    const double *corners[3] = { q0, q1, q2 };
    // Corner k, turned into the frame, goes to flat[3k] up to flat[3k + 2].
    double flat[9];
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r)
            flat[3 * k + r] = frame[3 * r] * corners[k][0] + frame[3 * r + 1] * corners[k][1]
                              + frame[3 * r + 2] * corners[k][2];
    EXPECT_NEAR(flat[1], flat[4], 1e-14);
    EXPECT_GT(flat[7], flat[1]);
    // z is 0 here although the plane lies 68 / sqrt(616), about 2.74, from the origin: x and y
    // alone decide.
    const double inside[3] = { (flat[0] + flat[3] + flat[6]) / 3, (flat[1] + flat[4] + flat[7]) / 3, 0 };
    const double onCorner[3] = { flat[0], flat[1], 0 };
    const double beside[3] = { flat[3] + 1, flat[4], 0 };
    EXPECT_EQ(isPointInFlatTriangle(flat, inside), 1);
    EXPECT_EQ(isPointInFlatTriangle(flat, onCorner), 1);
    EXPECT_EQ(isPointInFlatTriangleStrict(flat, onCorner), 0);
    EXPECT_EQ(isPointInFlatTriangleStrict(flat, inside), 1);
    EXPECT_EQ(isPointInFlatTriangle(flat, beside), 0);
    // Two equal corners give no direction for the first axis. The failing call gets the same
    // array, so the frame is built again below before it is compared.
    EXPECT_EQ(buildTriangleFrame(q0, q0, q2, frame), 0);

    const int i0[3] = { 1, 2, 3 }, i1[3] = { 4, -1, 2 }, i2[3] = { 0, 5, -2 };
    double intFrame[9];
    ASSERT_EQ(buildTriangleFrameInt(i0, i1, i2, intFrame), 1);
    ASSERT_EQ(buildTriangleFrame(q0, q1, q2, frame), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(intFrame[i], frame[i]);
}

TEST(Primitives, FrameTriangleContacts)
{
    // A flat triangle at height 1 in its own frame.
    const double triangle[9] = { 0, 0, 1, 4, 0, 1, 0, 4, 1 };
    const struct {
        const char *what;
        double s0[3], s1[3];
        int kind;
        // When both ends lie on one side this belongs to the nearer one: for z = 3 and 5 over the
        // plane z = 1 it is 2 * 2 = 4. Once the plane is reached it is 0.
        double squaredHeight, t;
    } cases[] = {
        { "both ends above", { 1, 1, 3 }, { 1, 1, 5 }, SegmentApart, 4.0, -1 },
        { "both ends below", { 1, 1, -2 }, { 9, 9, 0 }, SegmentApart, 1.0, -1 },
        { "crossing inside", { 1, 1, 0 }, { 1, 1, 2 }, SegmentCrosses, 0.0, 0.5 },
        { "crossing outside", { 5, 5, 0 }, { 5, 5, 2 }, SegmentMisses, 0.0, -1 },
        { "end on the triangle", { 1, 1, 1 }, { 1, 1, 3 }, SegmentEndTouches, 0.0, 0.0 },
        { "in the plane, end inside", { 1, 1, 1 }, { 9, 1, 1 }, SegmentInPlane, 0.0, -1 },
        { "in the plane, outside", { 5, 5, 1 }, { 9, 5, 1 }, SegmentMisses, 0.0, -1 },
    };
    for (const auto &c : cases) {
        // -5 is no valid square, so a missing write shows. t starts at the -1 that rows without a
        // single contact point expect.
        double squaredHeight = -5, t = -1;
        EXPECT_EQ(classifySegmentFlatTriangle(triangle, c.s0, c.s1, &squaredHeight), c.kind) << c.what;
        EXPECT_DOUBLE_EQ(squaredHeight, c.squaredHeight) << c.what;
        EXPECT_EQ(intersectSegmentFrameTriangle(triangle, c.s0, c.s1, &t), c.kind) << c.what;
        EXPECT_DOUBLE_EQ(t, c.t) << c.what;
    }

    // Integer corners through their own frame meet what the world-space test
    // meets.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-20, 20);
    std::uniform_real_distribution<double> real(-25.0, 25.0);
    int agreed = 0;
    for (int i = 0; i < 2000; ++i) {
        // The same corners in two types: integers for the frame, doubles for the world-space test.
        int c[3][3];
        double d[3][3], s0[3], s1[3];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                d[k][j] = c[k][j] = coordinate(random);
        for (int j = 0; j < 3; ++j) {
            s0[j] = real(random);
            s1[j] = real(random);
        }
        double frame[9];
        // Corners on one line have no frame and nothing to compare.
        if (!buildTriangleFrameInt(c[0], c[1], c[2], frame))
            continue;
        double t = -1, worldT = -1;
        const int kind = intersectTransformedTriangle(frame, c[0], c[1], c[2], s0, s1, &t);
        const int world = intersectSegmentTriangle(d[0], d[1], d[2], s0, s1, &worldT);
        // The world-space test answers for the whole line, so the segment's range is applied here.
        const int worldWithin = world && worldT >= 0.0 && worldT <= 1.0;
        // A crossing this close to an end may fall on either side of it by rounding.
        if (worldWithin && (worldT < 1e-9 || worldT > 1 - 1e-9))
            continue;
        if (kind == SegmentCrosses || kind == SegmentEndTouches) {
            EXPECT_TRUE(worldWithin) << "case " << i;
            EXPECT_NEAR(t, worldT, 1e-9) << "case " << i;
        } else if (kind == SegmentApart) {
            EXPECT_FALSE(worldWithin) << "case " << i;
        }
        ++agreed;
    }
    EXPECT_GT(agreed, 1900);
}

TEST(Primitives, Segments2D)
{
    // The first pair is taken as an endless line, the second as a segment, and s runs along the
    // second: the line y = 0 meets x = 5 halfway from y = -1 to 1, so s is 0.5. From y = 1 to 2 it
    // would be met at -1, which is a miss.
    const struct {
        const char *what;
        double p0[2], p1[2], q0[2], q1[2];
        int result;
        double s;
    } cases[] = {
        { "crossing the middle", { 0, 0 }, { 1, 0 }, { 5, -1 }, { 5, 1 }, 1, 0.5 },
        { "line beyond p meets q's end", { 0, 0 }, { 1, 1 }, { 3, 3 }, { 3, 5 }, 1, 0.0 },
        { "crossing past q", { 0, 0 }, { 1, 0 }, { 5, 1 }, { 5, 2 }, 0, 0 },
        { "parallel", { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }, 0, 0 },
        { "first without length", { 1, 1 }, { 1, 1 }, { 0, 0 }, { 2, 2 }, 0, 0 },
    };
    for (const auto &c : cases) {
        double s = -9;
        EXPECT_EQ(intersectSegments2D(c.p0, c.p1, c.q0, c.q1, &s), c.result) << c.what;
        if (c.result) {
            EXPECT_NEAR(s, c.s, 1e-15) << c.what;
        }
    }
}

TEST(Primitives, NormalsAndVolumes)
{
    const double p0[3] = { 0, 0, 0 }, p1[3] = { 2, 0, 0 }, p2[3] = { 0, 3, 0 }, p3[3] = { 0, 0, 4 };
    double n[3];
    triangleNormal(p0, p1, p2, n);
    EXPECT_DOUBLE_EQ(n[2], 1.0);
    // A triangle without area gives exact zeros, not the NaN of a division by a zero length.
    triangleNormal(p0, p1, p1, n);
    EXPECT_EQ(n[0], 0.0);
    EXPECT_EQ(n[1], 0.0);
    EXPECT_EQ(n[2], 0.0);
    // These corners run clockwise seen from above, so the normal points down.
    const float f0[3] = { 0, 0, 0 }, f1[3] = { 0, 2, 0 }, f2[3] = { 2, 0, 0 };
    float fn[3];
    triangleNormalFloat(f0, f1, f2, fn);
    EXPECT_FLOAT_EQ(fn[2], -1.0f);
    triangleNormalFloat(f0, f0, f2, fn);
    EXPECT_EQ(fn[2], 0.0f);
    // 2 * 3 * 4 / 6 = 4. The sign follows the order of the corners, so swapping two of them flips
    // it.
    EXPECT_DOUBLE_EQ(tetrahedronVolume(p0, p1, p2, p3), 4.0);
    EXPECT_DOUBLE_EQ(tetrahedronVolume(p0, p2, p1, p3), -4.0);
}

} // namespace
