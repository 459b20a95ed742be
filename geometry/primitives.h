/* Geometric primitives of the geometry library (plain C11, doubles). */
#ifndef GEOMETRY_PRIMITIVES_H
#define GEOMETRY_PRIMITIVES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Squared distance from the 2-D point p to the segment a-b; t receives the
 * parameter of the nearest point, clamped to 0..1. The segment must have a
 * length: a == b divides by zero, so callers skip such segments. */
double squaredDistanceToSegment2D(const double *a, const double *b, const double *p, double *t);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_PRIMITIVES_H */
