/* BspTree: a polygon BSP tree for drawing a triangle mesh back to front.
 *
 * Flat growable arrays addressed by index; polygons are variable-length int
 * records in one byte pool, named by their byte position (a handle), so a
 * handle survives the pool being reallocated. A record is: vertex count n,
 * polygon index, source face, then n point indices.
 *
 * Flag bit 0 (set by the caller after creation) selects the centroid mode:
 * nothing is split and each polygon follows its centroid, one polygon per
 * face. Otherwise straddling polygons are split and the order is exact.
 *
 * Insertion and the orderings walk the tree with explicit stacks that start
 * on the C stack and move to the heap when a tree is deep, so a chain-shaped
 * tree needs neither recursion nor a large thread stack. */
#ifndef GEOMETRY_BSPTREE_H
#define GEOMETRY_BSPTREE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct OctreeNode;
struct TriangleMesh;

#define BSP_EPSILON 1e-10

enum { BspCentroidMode = 1 };
enum { BspPositiveSide = 0, BspNegativeSide = 1, BspSplit = 2 };

typedef struct BspNode {
    double plane[4];             /* a x + b y + c z = d, (a, b, c) unit or zero */
    int32_t polygon;             /* handle, -1 for a box node */
    int32_t polygonIndex;        /* -1 for a box node */
    int32_t positiveChild;
    int32_t negativeChild;
    int32_t positiveCount;       /* nodes inserted below on that side */
    int32_t negativeCount;
} BspNode;

typedef struct BspTree {
    int32_t root;                /* -1 while empty */
    double *positions;           /* 3 per point */
    double *normals;             /* 3 per point; split points interpolated, not renormalised */
    int32_t *owners;             /* mesh face of each point, -1 when not set */
    BspNode *nodes;
    unsigned char *pool;         /* polygon records */
    int32_t *polygonTable;       /* handle of each polygon index */
    int32_t pointCount, pointCapacity;
    int32_t nodeCount, nodeCapacity;
    int32_t poolUsed, poolCapacity;
    int32_t polygonCount, polygonCapacity;
    int32_t flags;
} BspTree;

/* The record behind a handle: [n, polygon index, source face, n points]. */
static inline int32_t *bspPolygonRecord(const BspTree *tree, int32_t handle)
{
    return (int32_t *)(void *)(tree->pool + handle);
}

/* 0 for a capacity takes 100000 points, 10000 nodes, and 3/2 of the point
 * capacity for the polygon table. Null when anything cannot be allocated
 * (or for a negative capacity). */
BspTree *createBspTree(int32_t pointCapacity, int32_t nodeCapacity, int32_t polygonCapacity);
void freeBspTree(BspTree *tree);

/* The growth operations return the new index or handle, or -1 with the tree
 * unchanged. Normals may be null (zero normals). */
int32_t addBspPolygonPoints(BspTree *tree, const double *positions, const double *normals, int strideBytes,
                            int32_t count);
int32_t addBspPoint(BspTree *tree, int32_t owner);
/* A record for n >= 1 vertices holding n and the next polygon index; its
 * source face and vertex slots start at -1 for the caller to fill. */
int32_t allocBspPolygon(BspTree *tree, int32_t n);
int32_t addBspTriangle(BspTree *tree, int32_t sourceFace, int32_t a, int32_t b, int32_t c);
int32_t addBspTriangleWithPoints(BspTree *tree, int32_t sourceFace, const double *p0, const double *p1,
                                 const double *p2);
/* Gives back the newest record when it holds vertexCount vertices: 1, else
 * 0 with nothing changed. */
int releaseLastBspPolygon(BspTree *tree, int32_t vertexCount);

/* A node with no polygon and no children; its plane is zero. */
int32_t allocBspNode(BspTree *tree);
int32_t addBspPlaneNode(BspTree *tree, const double *plane);

/* Plane through three points; a degenerate triangle gets the zero plane.
 * Always 1. */
int planeFromTriangle(const double *p0, const double *p1, const double *p2, double *plane);

/* Seven axis-plane nodes at the centre; out[k] is the z node under which
 * octant k (4 X + 2 Y + Z) lies. The x node, or -1. */
int32_t addBspBoxNode(BspTree *tree, const double *centre, int32_t *out);
int32_t addBspBoxNodesForBox(BspTree *tree, const double *box, int32_t *out);
/* Box nodes along the inner nodes of a picking octree: the top node, or -1
 * for a null node, a leaf, or when the top nodes cannot be allocated (the
 * tree then just gets no spatial top; a deeper failure leaves that octant
 * unsplit). */
int32_t buildBspBoxNodes(BspTree *tree, const struct OctreeNode *node, const double *box);

/* Number of nodes created for the polygon's pieces below node, or -1 when
 * memory ran out: pieces placed by then stay in the tree, which stays
 * valid, and the counts above them are kept. plane is the polygon's own
 * plane, stored on each new node. */
int32_t insertBspPolygon(BspTree *tree, int32_t node, int32_t polygon, const double *plane, double epsilon);
int32_t insertBspPolygonSide(BspTree *tree, int32_t node, int32_t polygon, const double *plane, int side,
                             double epsilon);

/* BspPositiveSide, BspNegativeSide, or BspSplit with the two pieces (the
 * polygon's own record then holds one of them); -1 when memory ran out or
 * the polygon cannot be split consistently (fewer than three vertices),
 * with the tree as it was. */
int splitBspPolygon(BspTree *tree, int32_t polygon, const double *plane, int32_t *positive, int32_t *negative,
                    double epsilon);
double interpolateBspSplitPoint(BspTree *tree, const double *plane, int32_t a, int32_t b, int32_t out);

/* 0 some vertex strictly positive and none strictly negative, 1 none
 * strictly positive, 2 both. */
int classifyBspTriangle(const BspTree *tree, int32_t a, int32_t b, int32_t c, const double *plane, double epsilon);
/* Nodes below node whose plane the triangle would straddle, counted as an
 * insertion would split it; -1 when memory runs out. */
int32_t countBspStraddledNodes(const BspTree *tree, int32_t node, int32_t a, int32_t b, int32_t c, double epsilon);

/* Back-to-front orders for an eye point, or for an eye infinitely far along
 * a direction pointing from the mesh to the viewer: handles or polygon
 * indices. out needs room for one entry per node carrying a polygon (the
 * node count always suffices). The number of entries, or -1 when a deep
 * tree's stack cannot be grown. An eye on a plane counts as on its negative
 * side. */
int32_t orderBspPolygonsForPoint(const BspTree *tree, const double *eye, int32_t *out);
int32_t orderBspPolygonIndicesForPoint(const BspTree *tree, const double *eye, int32_t *out);
int32_t orderBspPolygonsForDirection(const BspTree *tree, const double *direction, int32_t *out);
int32_t orderBspPolygonIndicesForDirection(const BspTree *tree, const double *direction, int32_t *out);

/* A TriangleMesh of the tree's points with every polygon fanned from its
 * first vertex, in polygon-table order, linked and with edges; null. */
struct TriangleMesh *bspTreeToMesh(const BspTree *tree);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_BSPTREE_H */
