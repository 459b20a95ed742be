/* Clipping of tetrahedral and triangle meshes by planes, into drawable
 * triangle meshes.
 *
 * A clip plane is a point p and a normal n; the side n . (x - p) > 0 is cut
 * away. Elements wholly on that side of some plane are flagged cut away,
 * elements some plane passes through are flagged intersected. The boundary
 * mesh drops intersected elements whole; the section mesh clips them as
 * convex polyhedra and closes the cut with cap faces.
 *
 * A clip polyhedron lives in fixed arrays. Each limit is checked before the
 * record is written: an element whose clip would pass one contributes
 * nothing, like one whose cap cannot be closed. Four faces and one face per
 * cutting plane keep twelve planes within the limits. */
#ifndef GEOMETRY_MESHCLIP_H
#define GEOMETRY_MESHCLIP_H

#include "tetramesh.h"
#include "trianglemesh.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLIP_MAX_FACES 16
#define CLIP_MAX_FACE_VERTICES 16
#define CLIP_MAX_EDGES 128
#define CLIP_MAX_VERTICES 128

enum {
    TetraIntersected = 0x1000,   /* some plane passes through the element */
    TetraCutAway = 0x2000        /* wholly on the cut-away side of a plane */
};
enum {
    MeshFaceIntersected = 0x1000,
    MeshFaceCutAway = 0x2000,
    MeshFaceCut = 16,            /* exposed or capped by a cut (kept out of vertex normals) */
    MeshVertexClipUnused = 4,    /* set on every vertex, cleared on the ones a face uses */
    MeshEdgeFanDiagonal = 4
};

typedef struct ClipVertex {
    double position[3];
    double normal[3];
    int32_t hasNormal;
    int32_t source;              /* node, or index in the previous polyhedron; -1 made by a cut */
    int32_t newIndex;            /* during a clip the output index; afterwards the mesh vertex */
    int32_t removed;
} ClipVertex;

typedef struct ClipEdge {
    int32_t v[2];
    int32_t sourceEdge;          /* -1 for a cap edge */
    int32_t outputEdge;          /* during a clip */
    int32_t cutVertex;           /* during a clip */
} ClipEdge;

typedef struct ClipFace {
    int32_t vertices[CLIP_MAX_FACE_VERTICES];
    int32_t edges[CLIP_MAX_FACE_VERTICES]; /* edge i runs from vertex i to vertex i + 1 */
    int32_t origin;              /* tetrahedron face 0..3, -1 for a cap */
    int32_t vertexCount;
} ClipFace;

typedef struct ClipPolyhedron {
    ClipVertex vertices[CLIP_MAX_VERTICES];
    ClipEdge edges[CLIP_MAX_EDGES];
    ClipFace faces[CLIP_MAX_FACES];
    int32_t faceCount, edgeCount, vertexCount;
} ClipPolyhedron;

/* Number of elements to draw (intersected, and untouched boundary ones). */
int32_t markTetraElementsByPlanes(TetraMesh *mesh, const double *points, const double *normals, int32_t count);
/* Null for a mesh without nodes or when memory runs out. */
TriangleMesh *buildTetraMeshBoundaryMesh(TetraMesh *mesh, const double *points, const double *normals,
                                         int32_t count);
TriangleMesh *buildTetraMeshSectionMesh(TetraMesh *mesh, const double *points, const double *normals,
                                        int32_t count);

void initPolyhedronFromTetra(const TetraMesh *mesh, int32_t element, ClipPolyhedron *polyhedron);
/* Keeps n . (x - p) < 0: in itself when nothing is cut away, null when
 * everything is or the clip fails, else out. */
ClipPolyhedron *clipPolyhedronByPlane(ClipPolyhedron *in, ClipPolyhedron *out, const double *point,
                                      const double *normal);

void copyStridedTriples(double *destination, int destinationStrideBytes, const double *source,
                        int sourceStrideBytes, int32_t count);
/* The crossing of segment a-b with the plane into out; returns t. */
double interpolatePlaneCrossing(const double *a, const double *b, const double *point, const double *normal,
                                double *out);

/* Triangle-mesh counterparts. */
typedef struct ClipPolygonVertex {
    double position[3];
    double normal[3];
    int32_t source;              /* mesh vertex, -1 made by a cut */
} ClipPolygonVertex;

typedef struct ClipPolygonEdge {
    int32_t source;              /* mesh edge, -1 for none or along the cut */
    int32_t reversed;            /* 1 when it runs against its mesh edge */
} ClipPolygonEdge;

typedef struct ClipPolygon {
    ClipPolygonVertex vertices[CLIP_MAX_FACE_VERTICES];
    ClipPolygonEdge edges[CLIP_MAX_FACE_VERTICES]; /* edge i from vertex i to vertex i + 1 */
    int32_t vertexCount;
} ClipPolygon;

/* Faces flagged deleted are skipped; the number of faces to draw. */
int32_t markMeshFacesByPlanes(TriangleMesh *mesh, const double *points, const double *normals, int32_t count);
/* The kept part of the surface: untouched faces copied, intersected faces
 * clipped and fanned; null. */
TriangleMesh *buildMeshSectionByPlanes(TriangleMesh *mesh, const double *points, const double *normals,
                                       int32_t count);
void initPolygonFromFace(const TriangleMesh *mesh, int32_t face, ClipPolygon *polygon);
/* Keeps n . (x - p) < 0: in, null when nothing is left or a limit would be
 * passed, else out. */
ClipPolygon *clipPolygonByPlane(ClipPolygon *in, ClipPolygon *out, const double *point, const double *normal);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_MESHCLIP_H */
