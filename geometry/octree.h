/* TriangleOctree: the picking index of mesh elements.
 *
 * An octree over an axis-aligned box whose leaves hold element numbers; the
 * tree stores no geometry and recomputes element boxes from its source when
 * a leaf splits (a bulk insertion computes each box once, for the build). Queries are resumable iterators over a caller-owned stack
 * of frames, so the caller handles each leaf's elements itself.
 *
 * Octant k of a node covers the upper half in x when k & 4, in y when k & 2
 * and in z when k & 1. Boxes are six doubles: minima then maxima. */
#ifndef GEOMETRY_OCTREE_H
#define GEOMETRY_OCTREE_H

#include "memory.h"
#include "trianglemesh.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct VoxelMap;

#define OCTREE_LEAF_SIZE 40
/* Below this depth a full leaf grows a chain of leaves instead of splitting,
 * so that coincident elements cannot deepen the tree without end. */
#define OCTREE_MAX_DEPTH 32
/* A traversal replaces a frame by at most 8 children, 7 more per level: a
 * stack of this many frames never overflows. */
#define OCTREE_STACK_FRAMES (7 * OCTREE_MAX_DEPTH + 1)

enum { OctreeSourceMesh = 1, OctreeSourceTetra = 2, OctreeSourceSurface = 3 };
enum { OctreeVertices = 1, OctreeTriangles = 2, OctreeEdges = 3, OctreeTetrahedra = 4 };
enum { OctreeLeafNode = 2 };

typedef struct OctreeNode {
    void *link;                  /* OctreeChildren, or OctreeLeaf for a leaf */
    int32_t type;                /* OctreeLeafNode, anything else internal */
} OctreeNode;

typedef struct OctreeChildren {
    OctreeNode *child[8];        /* null for an empty octant */
} OctreeChildren;

/* A leaf; only a leaf at the maximum depth, or one whose elements no split
 * could separate, continues in next. */
typedef struct OctreeLeaf {
    int32_t count;
    int32_t elements[OCTREE_LEAF_SIZE];
    struct OctreeLeaf *next;
} OctreeLeaf;

typedef struct TriangleOctree {
    OctreeNode *root;            /* null while empty */
    int32_t sourceKind;
    int32_t elementKind;
    const void *source;          /* not owned */
    double box[6];               /* zero when not given */
    BlockPool nodePool, leafPool, childPool;
} TriangleOctree;

typedef struct OctreeFrame {
    OctreeNode **node;
    double box[6];
} OctreeFrame;

/* Null when the record or a pool cannot be had, or for a source and element
 * kind that do not go together. Items per block below 1 mean 10000. */
TriangleOctree *createTriangleOctreeInBox(const void *source, int32_t sourceKind, int32_t elementKind,
                                          int32_t itemsPerBlock, const double *box);
TriangleOctree *createTriangleOctree(const void *source, int32_t sourceKind, int32_t elementKind,
                                     int32_t itemsPerBlock);
void freeTriangleOctree(TriangleOctree *tree);

/* The box of an element of the tree's source; 0 for a number outside it. */
int getOctreeElementBox(const TriangleOctree *tree, int32_t element, double *box);

/* Inserts below node (whose box is nodeBox) and returns the new node, which
 * the caller stores back. *maxDepth receives the deepest level the element
 * was stored at (node = 1), or -1 when memory ran out: the element is then
 * not in the tree and the tree stays valid. */
OctreeNode *insertTriangleIntoOctree(TriangleOctree *tree, OctreeNode *node, const double *nodeBox,
                                     const double *elementBox, int32_t element, int32_t *maxDepth);
/* Inserts the elements (null: 0 .. count - 1) in list order, the same tree
 * as one insertTriangleIntoOctree call per element with its box. An empty
 * tree is built top down with each element box computed once; elements
 * without a box are left out. 1, or 0 when memory ran out: a tree that was
 * empty is then empty again, any other keeps the elements inserted before.
 * *maxDepth as for insertTriangleIntoOctree, over all the elements. */
int insertElementsIntoOctree(TriangleOctree *tree, const int32_t *elements, int32_t count, int32_t *maxDepth);
OctreeNode *removeFromOctree(TriangleOctree *tree, OctreeNode *node, const double *nodeBox,
                             const double *elementBox, int32_t element);

/* Frame 0 = the root and the tree's box; returns 0 (the top to pass). */
int startOctreeTraversal(TriangleOctree *tree, OctreeFrame *stack);

/* Each returns the index of the next leaf frame, or -1; continue with that
 * index minus one. The stack holds OCTREE_STACK_FRAMES frames. */
int traverseOctreeByBox(OctreeFrame *stack, int top, const double *box);
int traverseOctreeBySphere(OctreeFrame *stack, int top, const double *centre, double radius);
/* minimumClass: 2 a segment, 1 a ray from start through end, 0 a line. */
int traverseOctreeBySegment(OctreeFrame *stack, int top, const double *start, const double *end,
                            int minimumClass);
/* plane: a x + b y + c z = d */
int traverseOctreeByPlane(OctreeFrame *stack, int top, const double *plane);

OctreeNode *findOctreeLeaf(const TriangleOctree *tree, OctreeNode *node, const double *nodeBox,
                           const double *point);
/* The deepest node whose box holds the query box; nodeBox is updated to its
 * box. A query box touching a centre plane stays with the parent. */
OctreeNode *findOctreeNodeForBox(const TriangleOctree *tree, OctreeNode *node, double *nodeBox,
                                 const double *box);

/* -1 miss, 0 the box lies behind the start, 1 beyond the end, 2 it meets the
 * segment. A NaN axis entry counts as -inf and a NaN exit as +inf, so a
 * segment lying in a face plane is not rejected on that axis. */
int classifySegmentBox(const double *box, const double *start, const double *inverseDirection,
                       double *entry, double *exit);
void boxDistanceRange(const double *point, const double *box, double *minimum, double *maximum);

/* Nearest point of the faces in the mesh's face octree: the face, or -1 for
 * a mesh without face octree or faces (or when memory runs out). */
int32_t findNearestMeshPoint(const TriangleMesh *mesh, const double *point, double *nearest);

/* Faces of the face octree whose boxes overlap the box, then the edges of
 * those faces that overlap it and do not end at skipVertex. Both lists live
 * in the spare capacity past the mesh's last face and edge records, valid
 * until the mesh changes. 1, or 0 when that room cannot be had. */
int queryMeshBox(TriangleMesh *mesh, const double *box, int32_t skipVertex, int32_t **faces,
                 int32_t *faceCount, int32_t **edges, int32_t *edgeCount);

/* Maintenance of the mesh's own octrees: 1, or 0 without that octree, for
 * a number outside the mesh, or when memory runs out. */
int insertMeshVertexIntoOctree(TriangleMesh *mesh, int32_t vertex);
int insertMeshFaceIntoOctree(TriangleMesh *mesh, int32_t face);
int insertMeshEdgeIntoOctree(TriangleMesh *mesh, int32_t edge);
/* The listed faces (null: every face) by insertElementsIntoOctree. */
int insertMeshFacesIntoOctree(TriangleMesh *mesh, const int32_t *faces, int32_t count);
int removeMeshVertexFromOctree(TriangleMesh *mesh, int32_t vertex);
int removeMeshEdgeFromOctree(TriangleMesh *mesh, int32_t edge);
/* Out of the octree (when there is one) and flagged deleted; faces also
 * leave recentFaces. Negative and out-of-range numbers are skipped. */
void deleteMeshEdges(TriangleMesh *mesh, const int32_t *edges, int32_t count);
void deleteMeshFaces(TriangleMesh *mesh, const int32_t *faces, int32_t count);

/* Occupancy pyramid of a voxel map, one allocation: level 0 has one byte
 * per 2x2x2 voxel block (bit (z & 1) * 4 + (y & 1) * 2 + (x & 1)), each
 * coarser level one bit per non-empty child cell. Level i has
 * 2^(levelCount - 1 - i) cells per side, x fastest; its cells start at
 * levelOffsets[i] bytes from the record. Freed with free; null when too
 * large or out of memory. */
typedef struct VoxelPyramid {
    int32_t levelCount;
    int32_t reserved;
    uint64_t levelOffsets[32];
} VoxelPyramid;

VoxelPyramid *buildVoxelPyramid(const struct VoxelMap *map);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_OCTREE_H */
