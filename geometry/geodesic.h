/* Exact polyhedral geodesics: distances along the surface of a triangle mesh
 * from one source point, by propagating "windows" (edge intervals in which
 * the distance is straight, in the unfolded plane, from one pseudo-source)
 * in order of their distance, then reading distances and shortest paths
 * back from the windows. */
#ifndef GEOMETRY_GEODESIC_H
#define GEOMETRY_GEODESIC_H

#include "memory.h"
#include "orderedqueue.h"
#include "shell.h"
#include "trianglemesh.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GeodesicSaddle = 1, GeodesicBoundary = 2 };

typedef struct GeodesicTriangle {
    int32_t vertices[3];      /* side k runs from vertex k to vertex k + 1 */
    int32_t edges[3];
    int32_t neighbours[3];    /* across side k, -1 on the boundary */
    int32_t targetList;       /* -1 none, < -1 counting, >= 0 index of its list */
} GeodesicTriangle;

typedef struct GeodesicWindow {
    double b0, b1;            /* interval on the edge, 0..1 from its start */
    double d0, d1;            /* unfolded distances from the pseudo-source */
    double footPos, minDist;
    int32_t sourceVertex;     /* pseudo-source vertex, -1 for the source point */
    int32_t edge;
    int32_t parentEdge;
    int32_t fromTriangle, toTriangle;
    double length;
    double sigma;             /* distance from the source to the pseudo-source */
    struct GeodesicWindow *next;
    OrderedQueueNode *queueNode;
} GeodesicWindow;

typedef struct GeodesicEdge {
    int32_t start, end;       /* as a side of triangleA */
    int32_t triangleA, triangleB;
    GeodesicWindow *windowsA; /* windows into triangleA, by b0 */
    GeodesicWindow *windowsB; /* into triangleB (boundary windows too) */
} GeodesicEdge;

typedef struct GeodesicTarget {
    double point[3];
    double distance;
    int32_t triangle;
    int32_t vertex;
} GeodesicTarget;

typedef struct TriangleTargetList {
    int32_t count;
    int32_t vertexTargets[3];
    int32_t *targets;
} TriangleTargetList;

typedef struct GeodesicMesh {
    int32_t vertexCount, triangleCount, edgeCount;
    int32_t sourceVertex, sourceTriangle, sourceEdge;
    double sourcePoint[3];
    double *positions;
    int32_t *vertexEdge;
    int32_t *vertexTriangle;
    uint8_t *vertexFlags;
    GeodesicTriangle *triangles;
    GeodesicEdge *edges;
    BlockPool windowPool;
    BlockPool nodePool;
    OrderedQueueNode *queue;
    TriangleTargetList *triangleTargets;
    GeodesicTarget *targets;
    int32_t triangleTargetsCount;
    int32_t targetCount;
    double distanceBound;
    int32_t farthestTarget;
    /* Bookkeeping of the current computation. */
    int32_t poolsReady;
    int32_t outOfMemory;      /* a pool failed: the distance field is incomplete */
    int64_t windowsCreated;
    int64_t windowsProcessed;
} GeodesicMesh;

GeodesicMesh *allocGeodesicMesh(int32_t vertexCount, int32_t triangleCount);
/* Null on failure: an index outside [0, V) (deleted faces included), a
 * triangle repeating a vertex, non-manifold or inconsistent orientation, a
 * fan that cannot be walked, or no memory. */
GeodesicMesh *createGeodesicMeshFromTriangleMesh(const TriangleMesh *mesh);
GeodesicMesh *createGeodesicMesh(const double *positions, int32_t vertexCount, const int32_t *triangles,
                                 const int32_t *neighbours, int32_t triangleCount);
/* Vertices at the integer voxel coordinates (map bounds added). */
GeodesicMesh *createGeodesicMeshFromShell(const ShellMesh *shell);
GeodesicMesh *createGeodesicMeshFromShellSurface(const ShellMesh *shell);
void freeGeodesicMesh(GeodesicMesh *mesh);

int buildTriangleAdjacency(GeodesicMesh *mesh);
int buildGeodesicEdges(GeodesicMesh *mesh, int32_t edgeCount);
int markSaddleVertices(GeodesicMesh *mesh);
int32_t firstTriangleOfVertex(const GeodesicMesh *mesh, int32_t vertex);
int32_t locateGeodesicPoint(const GeodesicMesh *mesh, const double *point, double *distances, double *projected,
                            int32_t hint);
int32_t findPointEdge(const GeodesicMesh *mesh, int32_t triangle, const double *distances, double *parameter);
int vertexIndexInTriangle(const int32_t *vertices, int32_t vertex);
double edgeLength(const GeodesicMesh *mesh, int32_t a, int32_t b);
/* The vertex k of the triangle the point coincides with, or -1. */
int pointAtTriangleVertex(const double *distances);

/* Propagation. 1, or 0 (out of memory, or a point that cannot be placed). */
int resetGeodesicState(GeodesicMesh *mesh);
int initGeodesicSource(GeodesicMesh *mesh, const double *point, int32_t hint);
int initGeodesicSourceFromPoint(GeodesicMesh *mesh, const double *point);
int initGeodesicVertexSource(GeodesicMesh *mesh, int32_t vertex);
/* The queue minimum, dequeued, or null when empty or beyond the bound. */
GeodesicWindow *popGeodesicWindow(GeodesicMesh *mesh);
int intersectRayWithSegment2D(const double *a0, const double *a1, const double *b0, const double *b1,
                              double tolerance, double *t, double *distance);

/* Queries. */
int setGeodesicTargets(GeodesicMesh *mesh, const double *points, const int32_t *hints, int32_t count);
double getGeodesicDistance(GeodesicMesh *mesh, int32_t vertex, const double *point, int32_t hint);
double getVertexGeodesicDistance(const GeodesicMesh *mesh, int32_t vertex);
/* Points from the target (slot 0, also the input) to the source; 0 on
 * failure, -1 when the path does not fit the capacity. */
int getGeodesicPath(GeodesicMesh *mesh, int32_t vertex, int32_t hint, double *points, int32_t *vertexIds,
                    int32_t *edgeIds, int32_t *triangleIds, int32_t capacity, double *distance);
int getGeodesicPathNoHint(GeodesicMesh *mesh, int32_t vertex, double *points, int32_t *vertexIds, int32_t *edgeIds,
                          int32_t *triangleIds, int32_t capacity, double *distance);

/* The distance from the source to a point through one window: the point is
 * given by its distances ds and de to the ends of the window's edge and lies
 * in the triangle the window leads into. 1 with *distance when the straight
 * line from the pseudo-source crosses the window's interval (within 1e-12),
 * 0 otherwise. */
int geodesicDistanceThroughWindow(const GeodesicMesh *mesh, const GeodesicWindow *window, double ds, double de,
                                  double *distance);
/* updateTargetDistances for each triangle with targets on the window's edge. */
void updateEdgeTargetDistances(GeodesicMesh *mesh, const GeodesicWindow *window);

/* Internal, shared by the propagation and the queries. */
int enqueueGeodesicWindow(GeodesicMesh *mesh, GeodesicWindow *window);
void updateTargetDistances(GeodesicMesh *mesh, int32_t triangle);
double geodesicEdgeLength(const GeodesicMesh *mesh, int32_t edge);
void geodesicPseudoSource(const GeodesicMesh *mesh, const GeodesicWindow *window, double *source);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_GEODESIC_H */
