/* IndexedSurface: the library's compact triangle surface, and its
 * conversions to and from TriangleMesh. Link k of a triangle names the
 * triangle across its edge from corner k to corner k + 1 mod 3. */
#ifndef GEOMETRY_SURFACE_H
#define GEOMETRY_SURFACE_H

#include "trianglemesh.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IndexedSurface {
    void *vertices;              /* x, y, z per vertex: floats or doubles */
    void *normals;               /* same precision; null until computed */
    int32_t *triangles;          /* three vertex numbers per triangle */
    int32_t *links;              /* three triangle numbers per triangle, or null */
    int32_t doublePrecision;     /* 1 doubles, 0 floats */
    int32_t vertexCount;
    int32_t triangleCount;
} IndexedSurface;

/* Takes over the three arrays, converting the vertices in place when the
 * precisions differ. Null when the record or the enlarged vertex array
 * cannot be had; the arrays then stay with the caller. */
IndexedSurface *createIndexedSurface(int targetDouble, int sourceDouble, void *vertices, int32_t vertexCount,
                                     int32_t *triangles, int32_t triangleCount, int32_t *links);
void freeIndexedSurface(IndexedSurface *surface);

/* Vertex normals: the unit normals of the triangles round each vertex
 * summed (each counts equally) and normalised. visited holds one clear bit
 * per vertex and ends with the used vertices marked. 1, or 0 when the
 * normal array cannot be allocated. */
int computeSurfaceNormals(IndexedSurface *surface, uint32_t *visited);

/* One pass moving each vertex to the average of its ring, in place, in the
 * order the triangles name them; visited as above. Needs links: without
 * them nothing moves. */
void smoothSurfaceVertices(IndexedSurface *surface, uint32_t *visited);

typedef struct SurfaceRingIterator {
    int32_t vertex;
    int32_t startTriangle;
    int32_t currentTriangle;
    int32_t lastTriangle;
    int32_t direction;           /* 0 forward, 2 backward, 3 ended */
    int32_t steps;
} SurfaceRingIterator;

/* The ring of a vertex from one of its triangles: closed fans of k
 * triangles yield k vertices, open ones k + 1; -1 ends. */
int32_t firstSurfaceRingVertex(const IndexedSurface *surface, int32_t vertex, int32_t triangle,
                               SurfaceRingIterator *state);
int32_t nextSurfaceRingVertex(const IndexedSurface *surface, SurfaceRingIterator *state);

/* createMeshFromArrays with the surface's precision, arrays and links; the
 * surface stays with the caller. */
TriangleMesh *createMeshFromSurface(const IndexedSurface *surface, int flags);

/* Every vertex position and every face's vertices in order (deleted ones
 * included: compact the mesh first); with flag 1 the faces' neighbours as
 * links. */
IndexedSurface *copyIndexedSurface(const TriangleMesh *mesh, int doublePrecision, int flags);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_SURFACE_H */
