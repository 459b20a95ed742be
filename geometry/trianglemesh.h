/* TriangleMesh: the library's editable triangle mesh.
 *
 * Growable arrays of vertex, face and edge records. Face side k runs from
 * v[k] to v[(k + 1) % 3]; edge[k] and neighbour[k] name the edge record and
 * the face across that side (-1 for none). Records are never removed while a
 * mesh is in use: they are flagged deleted and packed away only by the
 * compaction operations. Indices and counts are int32; capacities and their
 * growth are computed in 64 bits and refused beyond int32. */
#ifndef GEOMETRY_TRIANGLEMESH_H
#define GEOMETRY_TRIANGLEMESH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TriangleOctree;

enum {
    MeshVertexDeleted = 1,
    MeshVertexFixed = 8,         /* more than one fan: never collapsed */
    MeshVertexNotPicked = 16,    /* left out of the mesh classes' face octree */
    MeshVertexMark = 128         /* temporary, cleared before an operation returns */
};

enum {
    MeshFaceDeleted = 1,         /* a deleted face may hold -1 vertices */
    MeshFaceWalkMark = 2,        /* temporary mark of component walks */
    MeshFaceNoNormal = 16,       /* left out of the vertex normals */
    MeshFaceMark = 128
};

enum {
    MeshEdgeDeleted = 1,
    MeshEdgeMark = 128
};

/* Creation flags. */
enum {
    MeshLinkFaces = 1,           /* link faces when no link array is given */
    MeshBuildEdges = 2,
    MeshStrictLinks = 4          /* only closed, consistently oriented meshes link */
};

#define MESH_MIN_STEP 100000
#define MESH_RECENT_FACES 128

typedef struct MeshVertex {
    double position[3];
    double normal[3];
    int32_t firstFace;
    int32_t flags;
} MeshVertex;

typedef struct MeshFace {
    int32_t v[3];
    int32_t edge[3];
    int32_t neighbour[3];
    int32_t flags;
} MeshFace;

typedef struct MeshEdge {
    int32_t a, b;                /* in the direction of faceA's side */
    int32_t oppositeA;           /* third vertex of faceA */
    int32_t oppositeB;           /* third vertex of faceB, or -1 */
    int32_t faceA, faceB;        /* faceB -1 on a border */
    int32_t flags;
} MeshEdge;

typedef struct TriangleMesh {
    MeshVertex *vertices;
    MeshFace *faces;
    MeshEdge *edges;             /* null until edges are requested */
    int32_t vertexCount, vertexCapacity, vertexStep;
    int32_t faceCount, faceCapacity, faceStep;
    int32_t edgeCount, edgeCapacity, edgeStep;
    struct TriangleOctree *vertexOctree, *faceOctree, *edgeOctree;
    int32_t vertexOctreeDepth, faceOctreeDepth, edgeOctreeDepth;
    double boundsMin[3], boundsMax[3];
    int32_t recentFaceCount;
    int32_t recentFaces[MESH_RECENT_FACES];
} TriangleMesh;

/* The allocating half of createMeshFromArrays: the mesh with room for
 * max(n, 100000) x 2 vertices and faces, vertices copied (firstFace -1),
 * faces copied (a face with an index below 0 or at or beyond the vertex
 * count, or two equal indices, is stored deleted with vertices -1; each
 * stored face becomes firstFace of its vertices). No links, no edges. */
TriangleMesh *createMeshBasic(int doublePrecision, const void *vertices, int strideBytes, int32_t vertexCount,
                              const int32_t *faces, int faceStrideBytes, int32_t faceCount);

/* Vertex stride below 1 means 24 (doubles) or 12 (floats); face stride below
 * 1 means 12. With a link array the neighbours are copied from it; otherwise
 * flag 1 links them (strict with 4). Flag 2 builds the edges. Null when
 * memory runs out or when asked linking fails. */
TriangleMesh *createMeshFromArrays(int doublePrecision, const void *vertices, int strideBytes, int32_t vertexCount,
                                   const int32_t *faces, int faceStrideBytes, int32_t faceCount,
                                   const int32_t *links, int flags);
TriangleMesh *createMeshFromDoubleArrays(const double *vertices, int32_t vertexCount, const int32_t *faces,
                                         int32_t faceCount);
TriangleMesh *createMeshFromDoubleArraysEx(const double *vertices, int32_t vertexCount, const int32_t *faces,
                                           int32_t faceCount, const int32_t *links, int flags);

void freeMesh(TriangleMesh *mesh);

/* Shrinks the three arrays to their counts (at least one entry each): 1, or
 * 0 when memory runs out (the arrays shrunk by then stay valid). */
int compactMesh(TriangleMesh *mesh);

/* Room for k more records (to the smallest multiple of the step that holds
 * them, new records zero-filled): 1, or 0 with the mesh unchanged. */
int reserveMeshVertices(TriangleMesh *mesh, int32_t k);
int reserveMeshFaces(TriangleMesh *mesh, int32_t k);
int reserveMeshEdges(TriangleMesh *mesh, int32_t k);

/* The add operations return the new index, or -1 when memory runs out. */
int32_t addMeshVertex(TriangleMesh *mesh, double x, double y, double z);
int32_t addMeshVertexWithNormal(TriangleMesh *mesh, const double *position, const double *normal);
/* Sets vertex i, growing the count to i + 1 when needed; i, or -1. */
int32_t addMeshVertexAt(TriangleMesh *mesh, int32_t i, double x, double y, double z);
int32_t addMeshFace(TriangleMesh *mesh, int32_t a, int32_t b, int32_t c);
/* Writes face i within the capacity (the count grows to i + 1); i, or -1. */
int32_t setMeshFace(TriangleMesh *mesh, int32_t i, int32_t a, int32_t b, int32_t c);
/* An edge for side a -> b of face f, with g (or -1) across it holding b -> a.
 * -1 when f does not hold a -> b or g does not hold b -> a: nothing written. */
int32_t addMeshEdge(TriangleMesh *mesh, int32_t f, int32_t g, int32_t a, int32_t b);
int32_t setMeshEdge(TriangleMesh *mesh, int32_t e, int32_t f, int32_t g, int32_t a, int32_t b);

/* Links faces across shared sides. Strict accepts only closed, consistently
 * oriented meshes with two faces per side and returns 0 otherwise (links
 * then partly made); lenient leaves -1 across open, non-manifold or
 * inconsistent sides. 0 also when memory runs out. */
int buildMeshLinksEx(TriangleMesh *mesh, int strict);
int buildMeshLinks(TriangleMesh *mesh);
/* An edge record for every side of a live face without one: 1, or 0. */
int buildMeshEdges(TriangleMesh *mesh);

void setMeshVertexFlags(TriangleMesh *mesh, int32_t bits);
void clearMeshFaceFlags(TriangleMesh *mesh, int32_t bits);
/* Deleted flag of the listed records; with clear the flag is cleared. */
void setMeshEdgeListFlag(TriangleMesh *mesh, const int32_t *edges, int32_t count, int clear);
void setMeshFaceListFlag(TriangleMesh *mesh, const int32_t *faces, int32_t count, int clear);
void setMeshVertexListFlag(TriangleMesh *mesh, const int32_t *vertices, int32_t count);

int32_t countLiveFaces(const TriangleMesh *mesh);
/* Position 0..2 of the vertex in the triple, -1 when absent. */
int indexInTriangle(const int32_t *triple, int32_t vertex);

/* Pack away deleted records, keeping order, and renumber the references. */
int compactMeshEdges(TriangleMesh *mesh);
int compactMeshFaces(TriangleMesh *mesh);
int compactMeshVertices(TriangleMesh *mesh);

/* Sum of the unit normals of the faces around each vertex, normalised; each
 * face counts equally. Faces flagged 16 or deleted, and faces holding an
 * index outside the vertices, are left out. */
void computeMeshVertexNormals(TriangleMesh *mesh);
/* Bounds of every vertex record, widened by 0.1 % of the extent per side. */
void computeMeshBounds(TriangleMesh *mesh);
void getMeshFaceBounds(const TriangleMesh *mesh, int32_t face, double *bounds);
void getMeshEdgeBounds(const TriangleMesh *mesh, int32_t edge, double *bounds);

/* Edge from a to b by the walk round a, or -1. */
int32_t findMeshEdge(const TriangleMesh *mesh, int32_t a, int32_t b);

/* The vertices round a vertex: +count for a closed ring, -count for an open
 * one (listed border to border, one more vertex than faces), 0 for a vertex
 * without faces or a ring longer than capacity. faces and edges may be null;
 * they need room for capacity entries as well. */
int getMeshVertexRing(const TriangleMesh *mesh, int32_t vertex, int32_t *ring, int capacity);
int getMeshVertexRingFaces(const TriangleMesh *mesh, int32_t vertex, int32_t *ring, int32_t *faces, int capacity);
int getMeshVertexRingEdges(const TriangleMesh *mesh, int32_t vertex, int32_t *ring, int32_t *edges, int capacity);

/* Ring iterator: closed fans of k faces yield k vertices, open ones k + 1.
 * A walk longer than the mesh has faces ends, so bad links cannot loop. */
typedef struct MeshRingIterator {
    int32_t vertex;
    int32_t startFace;
    int32_t currentFace;
    int32_t lastFace;
    int32_t direction;           /* 0 forward, 2 backward, 3 ended */
    int32_t steps;
} MeshRingIterator;

/* Starts at the vertex's firstFace: its first ring vertex, or -1. */
int32_t firstMeshRingVertex(const TriangleMesh *mesh, int32_t vertex, MeshRingIterator *state);
int32_t nextMeshRingVertex(const TriangleMesh *mesh, MeshRingIterator *state);

/* 1 when the face's vertex, edge and neighbour references are in range and
 * agree with the edge records and the neighbours. */
int checkMeshFace(const TriangleMesh *mesh, int32_t face);

/* For every pair i < j closer than squared distance 1e-10, vertex j's
 * firstFace becomes value; the number of pairs. */
int32_t markCoincidentVertices(TriangleMesh *mesh, int32_t value);

/* One pass: each live vertex with a face moves to the average of its ring. */
void smoothMeshVertices(TriangleMesh *mesh);

/* Keeps the face-connected piece with the most live faces (the first of
 * equal ones); the others' faces and edges, and vertices no kept face uses,
 * are flagged deleted. 1, or 0 when memory runs out. */
int keepLargestMeshPiece(TriangleMesh *mesh);

/* The face-connected piece of the live faces with the most faces (the
 * lowest label on a tie) stays: every other face and its edges are flagged
 * deleted, every vertex starts unused (deleted, firstFace -1) and becomes
 * used again with a kept face as its first face. 1, or 0 with the mesh
 * unchanged when memory runs out. */
int keepLargestFaceComponent(TriangleMesh *mesh);

/* buildMeshLinksEx with the check flag, then buildMeshEdges: 1, or 0. */
int buildMeshTopology(TriangleMesh *mesh, int check);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_TRIANGLEMESH_H */
