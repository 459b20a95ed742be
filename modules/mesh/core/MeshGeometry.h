#pragma once

// Point queries on tetrahedra and triangle meshes.

#include <cstdint>

struct TriangleMesh;

// ((b - a) x (c - a)) . (p - a): six times the signed volume of a, b, c, p.
double scalarTripleProduct(const double *a, const double *b, const double *c, const double *p);

// Distance of the point from the triangle's plane along the unit normal of
// (b - a) x (c - a); 0 for a triangle without area.
double signedTriangleDistance(const double *a, const double *b, const double *c, const double *point);

// Inside (or within the tolerance of) the tetrahedron a, b, c, d of positive
// volume: no face plane has the point more than the tolerance behind it.
bool isPointInTetrahedron(const double *a, const double *b, const double *c, const double *d, const double *point,
                          double tolerance);
// The same test on the unnormalised signed volumes, against 0.
bool isPointInTetrahedronByVolume(const double *a, const double *b, const double *c, const double *d,
                                  const double *point);

// The face nearest the point, which is moved onto it; -1 when there is none.
// With the mesh's face octree the library answers; otherwise every face with
// resolvable corners (excluded ones too) is measured.
int32_t findNearestMeshFace(const TriangleMesh *mesh, double *point);
