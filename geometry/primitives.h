/* Geometric primitives of the geometry library (plain C11, doubles).
 *
 * Points are arrays of three doubles (two for the 2-D routines). None of the
 * routines allocates. A triangle's frame (buildTriangleFrame) has u along
 * p0 -> p1, n along (p1 - p0) x (p2 - p0) and v = n x u, so in frame
 * coordinates the first two corners share one v and the third lies above
 * them: the "flat triangle" that isPointInFlatTriangle expects. */
#ifndef GEOMETRY_PRIMITIVES_H
#define GEOMETRY_PRIMITIVES_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the line through s0, s1 meets the triangle (boundary included), with
 * *t its parameter s0 + t (s1 - s0), not limited to 0..1; 0 when the segment
 * is parallel to the plane (in it included) or the line passes outside. */
int intersectSegmentTriangle(const double *p0, const double *p1, const double *p2, const double *s0,
                             const double *s1, double *t);

/* intersectSegmentTriangle that also writes the hit point. */
int intersectSegmentTrianglePoint(const double *p0, const double *p1, const double *p2, const double *s0,
                                  const double *s1, double *t, double *point);

/* Segment s0 s1 against the tetrahedron v0..v3: 0 no face met; -1 the
 * tetrahedron lies behind s0; 1 beyond s1; 3 the segment starts or ends
 * inside; 2 it passes through or lies within. *entry <= *exit are the
 * parameters of the first two faces met; a line through an edge or a vertex
 * meets more faces, and then the nearest and farthest of them count. */
int intersectSegmentTetrahedron(const double *v0, const double *v1, const double *v2, const double *v3,
                                const double *s0, const double *s1, double *entry, double *exit);

/* 1 when the line through p0, p1 crosses the segment q0 q1, with *s the
 * parameter on q; 0 for parallel lines, a crossing outside q, or p0 == p1. */
int intersectSegments2D(const double *p0, const double *p1, const double *q0, const double *q1, double *s);

/* Point against a triangle in frame coordinates (nine doubles, three points
 * whose first two share one y, the third above or below them): 1 when the
 * point's (x, y) lies inside, boundary included. The Strict form excludes
 * the boundary. */
int isPointInFlatTriangle(const double *triangle, const double *point);
int isPointInFlatTriangleStrict(const double *triangle, const double *point);

/* 1 when the point's projection along the triangle's normal lies in the
 * triangle (edges and corners count as inside). */
int isPointOverTriangle(const double *p0, const double *p1, const double *p2, const double *point);

/* Squared distance from the 2-D point p to the segment a-b; t receives the
 * parameter of the nearest point, clamped to 0..1. The segment must have a
 * length: a == b divides by zero, so callers skip such segments. */
double squaredDistanceToSegment2D(const double *a, const double *b, const double *p, double *t);

/* The same in 3-D. */
double squaredDistanceToSegment3D(const double *a, const double *b, const double *p, double *t);

/* Squared distance between the segments a0 a1 and b0 b1. *s and *t receive
 * the parameters (0..1) of the closest points; *ends has bit 1 set when the
 * closest point of the first segment is a0, 2 for a1, 4 for b0, 8 for b1,
 * 0 when both closest points lie strictly inside their segments. */
double squaredDistanceBetweenSegments(const double *a0, const double *a1, const double *b0, const double *b1,
                                      double *s, double *t, int *ends);

/* 1 when the closest points of the lines through a0 a1 and b0 b1 lie within
 * both segments, with their parameters; 0 when they do not or the lines are
 * nearly parallel (determinant below 1e-6 in magnitude). */
int closestApproachWithinSegments(const double *a0, const double *a1, const double *b0, const double *b1,
                                  double *s, double *t);

/* Parameters of the closest points of two lines; 0 when they are parallel
 * (determinant exactly 0), 1 otherwise. */
int closestLineParameters(const double *a0, const double *a1, const double *b0, const double *b1, double *s,
                          double *t);

/* Parameter of the projection of p onto the line a b (a + t (b - a)). */
double projectOnLineParameter(const double *a, const double *b, const double *p);

/* Squared distance from p to the line a b, with the unclamped parameter. */
double squaredDistanceToLine(const double *a, const double *b, const double *p, double *t);

/* A segment prepared for many distance queries. */
typedef struct SegmentRecord {
    double origin[3];
    double direction[3];
    double inverseSquaredLength; /* 0 for a segment without length */
} SegmentRecord;

void makeSegmentRecord(SegmentRecord *record, const double *a, const double *b);

/* Squared distance from p to the record's line, with the unclamped parameter. */
double squaredDistanceToSegmentRecord(const SegmentRecord *record, const double *p, double *t);

/* Squared distance from an integer point to an integer segment, t clamped. */
double squaredDistanceToIntSegment(const int *a, const int *b, const int *p, double *t);

/* Unsigned distance from the point to the triangle's plane; -1.0 for a
 * triangle without area. */
double distanceToTrianglePlane(const double *p0, const double *p1, const double *p2, const double *point);

/* Squared distance to the triangle's plane and the projected point; 0.0 and
 * the point itself for a triangle without area. */
double projectOnTrianglePlane(const double *p0, const double *p1, const double *p2, const double *point,
                              double *projected);

/* Squared height of the point above the triangle's plane when its projection
 * lies in the triangle, else -1.0. */
double squaredDistanceOverTriangle(const double *p0, const double *p1, const double *p2, const double *point);

/* Orthonormal rows u, v, n of the triangle's frame into frame[9]. 1, or 0 for
 * a triangle without area (the frame is then zero). */
int buildTriangleFrame(const double *p0, const double *p1, const double *p2, double *frame);
int buildTriangleFrameInt(const int *p0, const int *p1, const int *p2, double *frame);

/* Kinds of contact between a segment and a triangle given in its frame. */
enum {
    SegmentApart = -1,       /* both ends strictly on one side of the plane */
    SegmentMisses = 0,       /* reaches the plane outside the triangle, or lies in the plane and misses */
    SegmentCrosses = 1,      /* the ends lie on both sides and it crosses inside the triangle */
    SegmentEndTouches = 2,   /* one end lies on the plane, inside the triangle */
    SegmentInPlane = 3       /* it lies in the plane and an end lies in the triangle */
};

/* Segment s0 s1 and triangle both in frame coordinates (the triangle's three
 * points share one z): one of the kinds above; *squaredHeight receives the
 * squared height of the end nearer the plane (0 when it reaches the plane). */
int classifySegmentFlatTriangle(const double *triangle, const double *s0, const double *s1,
                                double *squaredHeight);

/* The same kinds; *t receives the parameter where the segment meets the
 * plane (kinds 1 and 2), else it is left alone. */
int intersectSegmentFrameTriangle(const double *triangle, const double *s0, const double *s1, double *t);

/* Integer corners and a world segment, both taken into the frame by the 3x3
 * matrix (rows u, v, n, as built by buildTriangleFrameInt), then
 * intersectSegmentFrameTriangle. */
int intersectTransformedTriangle(const double *frame, const int *p0, const int *p1, const int *p2,
                                 const double *s0, const double *s1, double *t);

/* Barycentric weights of the point; always 1. A triangle without area is
 * taken as a segment along its longer side p0 p1 or p1 p2. */
int triangleBarycentric(const double *p0, const double *p1, const double *p2, const double *point,
                        double *weights);

/* Unit normal of (p1 - p0) x (p2 - p0); a zero cross product stays zero. */
void triangleNormal(const double *p0, const double *p1, const double *p2, double *normal);
void triangleNormalFloat(const float *p0, const float *p1, const float *p2, float *normal);

/* det(p1 - p0, p2 - p0, p3 - p0) / 6, signed. */
double tetrahedronVolume(const double *p0, const double *p1, const double *p2, const double *p3);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_PRIMITIVES_H */
