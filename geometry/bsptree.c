/* BspTree storage: creation, growth, points, polygon records, nodes, planes
 * and the axis-plane box nodes laid along a picking octree. */
#include "bsptree.h"

#include "octree.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Keeps a BSP tree in arrays that grow by reallocation, so points, nodes and polygons are named by
   index or byte position, and a pointer into an array goes stale when that array grows. An
   addition first makes room, then writes its entry and moves the count that makes it visible.
   Polygon records lie end to end in a byte pool and are listed by handle in a table. Box nodes
   share the node array with polygon nodes: each inner octree cell yields seven axis planes, and
   the index of the top one is returned for the caller to link, since nothing here sets the root. */
#define DEFAULT_POINTS 100000
#define DEFAULT_NODES 10000
/* Handles are int32 byte positions. */
#define MAX_POOL_BYTES ((int64_t)INT32_MAX)
/* Holds the first pool to 2^30 bytes, so its size fits the int32 capacity field whatever the
   polygon count. */
#define FIRST_POOL_LIMIT ((int64_t)1 << 30)

/* Reallocates to newCapacity records, zero-filling the added ones when asked. */
static int resizeArray(void **array, int64_t oldCapacity, int64_t newCapacity, size_t size, int zeroFill)
{
    /* A failed realloc leaves the old block alone, so *array is replaced only after the null test
       and the caller keeps its data. */
    void *grown = realloc(*array, (size_t)newCapacity * size);
    if (!grown)
        return 0;
    if (zeroFill && newCapacity > oldCapacity)
        memset((char *)grown + (size_t)oldCapacity * size, 0, (size_t)(newCapacity - oldCapacity) * size);
    *array = grown;
    return 1;
}

/* Doubles capacity until needed fits: the new capacity, or 0 when it
 * would pass limit. */
static int64_t doubledCapacity(int64_t capacity, int64_t needed, int64_t limit)
{
    if (needed > limit)
        return 0;
    int64_t grown = capacity > 0 ? capacity : 1;
    while (grown < needed)
        grown *= 2;
    /* The last doubling can pass limit although needed fits: 2^30 pool bytes double to 2^31, which
       comes back as INT32_MAX. */
    return grown > limit ? limit : grown;
}

BspTree *createBspTree(int32_t pointCapacity, int32_t nodeCapacity, int32_t polygonCapacity)
{
    if (pointCapacity < 0 || nodeCapacity < 0 || polygonCapacity < 0)
        return NULL;
    const int64_t points = pointCapacity > 0 ? pointCapacity : DEFAULT_POINTS;
    const int64_t nodes = nodeCapacity > 0 ? nodeCapacity : DEFAULT_NODES;
    int64_t polygons = polygonCapacity > 0 ? polygonCapacity : points * 3 / 2;
    if (polygons > INT32_MAX)
        polygons = INT32_MAX;
    /* 32 bytes per polygon, where a triangle record takes 3 + 3 ints or 24 bytes, which leaves
       some room for longer records. The default 150000 polygons start with 4800000 bytes. */
    int64_t poolBytes = polygons * 8 * (int64_t)sizeof(int32_t);
    if (poolBytes > FIRST_POOL_LIMIT)
        poolBytes = FIRST_POOL_LIMIT;

    /* The zeroed struct starts with null pointers, so freeBspTree can release a tree for which
       only some of the arrays were obtained. */
    BspTree *tree = calloc(1, sizeof *tree);
    if (!tree)
        return NULL;
    /* 0 is a valid node index, so an empty tree needs -1. */
    tree->root = -1;
    tree->positions = malloc((size_t)points * 3 * sizeof(double));
    tree->normals = malloc((size_t)points * 3 * sizeof(double));
    tree->owners = malloc((size_t)points * sizeof(int32_t));
    tree->nodes = calloc((size_t)nodes, sizeof(BspNode));
    tree->pool = calloc((size_t)poolBytes, 1);
    tree->polygonTable = malloc((size_t)polygons * sizeof(int32_t));
    if (!tree->positions || !tree->normals || !tree->owners || !tree->nodes || !tree->pool || !tree->polygonTable) {
        freeBspTree(tree);
        return NULL;
    }
    tree->pointCapacity = (int32_t)points;
    tree->nodeCapacity = (int32_t)nodes;
    tree->poolCapacity = (int32_t)poolBytes;
    tree->polygonCapacity = (int32_t)polygons;
    return tree;
}

void freeBspTree(BspTree *tree)
{
    if (!tree)
        return;
    free(tree->positions);
    free(tree->normals);
    free(tree->owners);
    free(tree->nodes);
    free(tree->pool);
    free(tree->polygonTable);
    free(tree);
}

/* Room for k more points in all three arrays: 1, or 0 with the capacity as
 * it was (an array already grown stays valid at its new size). */
static int reservePoints(BspTree *tree, int64_t k)
{
    const int64_t needed = (int64_t)tree->pointCount + k;
    if (needed <= tree->pointCapacity)
        return 1;
    /* The limit lets 3 * point count fit an int32 after growth. The capacity moves only once all
       three arrays have grown, so a retry after a partial failure starts again from the old value. */
    const int64_t capacity = doubledCapacity(tree->pointCapacity, needed, INT32_MAX / 3);
    if (!capacity || !resizeArray((void **)&tree->positions, tree->pointCapacity, capacity, 3 * sizeof(double), 0)
        || !resizeArray((void **)&tree->normals, tree->pointCapacity, capacity, 3 * sizeof(double), 0)
        || !resizeArray((void **)&tree->owners, tree->pointCapacity, capacity, sizeof(int32_t), 0))
        return 0;
    tree->pointCapacity = (int32_t)capacity;
    return 1;
}

/* Appends count points and returns the index of the first: with 8 points stored, adding 3 returns
   8 and fills 8 to 10. A count of 0 returns the current point count. The sources are read after
   the arrays may have moved, so they must not point into the tree's own arrays. */
int32_t addBspPolygonPoints(BspTree *tree, const double *positions, const double *normals, int strideBytes,
                            int32_t count)
{
    if (count < 0 || (count > 0 && !positions) || !reservePoints(tree, count))
        return -1;
    /* One stride serves both positions and normals; anything below 1 means packed triples, 24
       bytes apart. */
    if (strideBytes < 1)
        strideBytes = 3 * (int)sizeof(double);
    const int32_t first = tree->pointCount;
    const char *position = (const char *)positions;
    const char *normal = (const char *)normals;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t p = (int64_t)first + i;
        memcpy(&tree->positions[3 * p], position + (int64_t)i * strideBytes, 3 * sizeof(double));
        if (normal)
            memcpy(&tree->normals[3 * p], normal + (int64_t)i * strideBytes, 3 * sizeof(double));
        else
            memset(&tree->normals[3 * p], 0, 3 * sizeof(double));
        tree->owners[p] = -1;
    }
    tree->pointCount += count;
    return first;
}

/* The new point has zero position and normal, for the caller to fill through the returned index. */
int32_t addBspPoint(BspTree *tree, int32_t owner)
{
    if (!reservePoints(tree, 1))
        return -1;
    const int32_t p = tree->pointCount++;
    memset(&tree->positions[3 * (int64_t)p], 0, 3 * sizeof(double));
    memset(&tree->normals[3 * (int64_t)p], 0, 3 * sizeof(double));
    tree->owners[p] = owner;
    return p;
}

/* Makes room in the pool and then in the table before writing anything. If the table cannot grow,
   the pool may already be larger, but poolUsed and polygonCount have not moved, so no half-made
   record shows. */
int32_t allocBspPolygon(BspTree *tree, int32_t n)
{
    /* The upper bound keeps (3 + n) * 4 bytes within int32. */
    if (n < 1 || n > INT32_MAX / (int32_t)sizeof(int32_t) - 3)
        return -1;
    const int64_t bytes = (3 + (int64_t)n) * (int64_t)sizeof(int32_t);
    const int64_t needed = (int64_t)tree->poolUsed + bytes;
    if (needed > tree->poolCapacity) {
        const int64_t capacity = doubledCapacity(tree->poolCapacity, needed, MAX_POOL_BYTES);
        if (!capacity || !resizeArray((void **)&tree->pool, tree->poolCapacity, capacity, 1, 1))
            return -1;
        tree->poolCapacity = (int32_t)capacity;
    }
    if (tree->polygonCount >= tree->polygonCapacity) {
        const int64_t capacity = doubledCapacity(tree->polygonCapacity, (int64_t)tree->polygonCount + 1, INT32_MAX);
        if (!capacity
            || !resizeArray((void **)&tree->polygonTable, tree->polygonCapacity, capacity, sizeof(int32_t), 0))
            return -1;
        tree->polygonCapacity = (int32_t)capacity;
    }
    const int32_t handle = tree->poolUsed;
    /* Taken only now, because growing the pool above may have moved it. */
    int32_t *record = bspPolygonRecord(tree, handle);
    record[0] = n;
    record[1] = tree->polygonCount;
    /* Covers slot 2, the source face, and the n vertex slots after it. */
    for (int32_t i = 2; i < 3 + n; ++i)
        record[i] = -1;
    tree->polygonTable[tree->polygonCount++] = handle;
    tree->poolUsed = (int32_t)needed;
    return handle;
}

/* The point indices are stored unchecked, which lets addBspTriangleWithPoints name points that are
   not counted yet. */
int32_t addBspTriangle(BspTree *tree, int32_t sourceFace, int32_t a, int32_t b, int32_t c)
{
    const int32_t handle = allocBspPolygon(tree, 3);
    if (handle < 0)
        return -1;
    int32_t *record = bspPolygonRecord(tree, handle);
    record[2] = sourceFace;
    record[3] = a;
    record[4] = b;
    record[5] = c;
    return handle;
}

/* Room for the points comes first and the record second; past those two steps nothing can fail, so
   pointCount is raised at the end and a failure leaves no stray points. The corners are copied
   after a possible move and must not point into the tree's positions. */
int32_t addBspTriangleWithPoints(BspTree *tree, int32_t sourceFace, const double *p0, const double *p1,
                                 const double *p2)
{
    const int32_t pointCount = tree->pointCount;
    if (!reservePoints(tree, 3))
        return -1;
    const int32_t handle = addBspTriangle(tree, sourceFace, pointCount, pointCount + 1, pointCount + 2);
    if (handle < 0)
        return -1;
    const double *corners[3] = { p0, p1, p2 };
    for (int i = 0; i < 3; ++i)
        memcpy(&tree->positions[3 * ((int64_t)pointCount + i)], corners[i], 3 * sizeof(double));
    for (int i = 0; i < 3; ++i) {
        memset(&tree->normals[3 * ((int64_t)pointCount + i)], 0, 3 * sizeof(double));
        tree->owners[pointCount + i] = -1;
    }
    tree->pointCount += 3;
    return handle;
}

/* Undoes the latest allocBspPolygon by moving poolUsed back to the record's start. With two
   triangles in 48 bytes, the newest has handle 24, and 24 + 24 = 48 lets it go. Points it named
   stay in the tree. */
int releaseLastBspPolygon(BspTree *tree, int32_t vertexCount)
{
    if (tree->polygonCount < 1 || vertexCount < 1)
        return 0;
    const int32_t handle = tree->polygonTable[tree->polygonCount - 1];
    const int64_t bytes = (3 + (int64_t)vertexCount) * (int64_t)sizeof(int32_t);
    /* Only the newest record sits at the end of the pool; anything else
     * would free room another record still uses. */
    if (bspPolygonRecord(tree, handle)[0] != vertexCount || (int64_t)handle + bytes != tree->poolUsed)
        return 0;
    tree->poolUsed = handle;
    --tree->polygonCount;
    return 1;
}

/* The returned index outlasts later growth, while a BspNode pointer does not. Child links start at
   -1 because 0 names a real node. */
int32_t allocBspNode(BspTree *tree)
{
    if (tree->nodeCount >= tree->nodeCapacity) {
        const int64_t capacity = doubledCapacity(tree->nodeCapacity, (int64_t)tree->nodeCount + 1, INT32_MAX);
        if (!capacity || !resizeArray((void **)&tree->nodes, tree->nodeCapacity, capacity, sizeof(BspNode), 1))
            return -1;
        tree->nodeCapacity = (int32_t)capacity;
    }
    const int32_t index = tree->nodeCount++;
    BspNode *node = &tree->nodes[index];
    memset(node, 0, sizeof *node);
    node->polygon = node->polygonIndex = -1;
    node->positiveChild = node->negativeChild = -1;
    return index;
}

/* plane is read after the node array may have moved, so it must not point into that array. */
int32_t addBspPlaneNode(BspTree *tree, const double *plane)
{
    const int32_t index = allocBspNode(tree);
    if (index >= 0)
        memcpy(tree->nodes[index].plane, plane, sizeof tree->nodes[index].plane);
    return index;
}

/* Scales to unit length; a vector of squared length exactly 0 stays zero. */
static void unitOrZero(double *v)
{
    const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    /* The squares can underflow: a vector of length 1e-170 has squared length 0 here and becomes
       zero too. */
    const double scale = squared == 0.0 ? 0.0 : 1.0 / sqrt(squared);
    v[0] *= scale;
    v[1] *= scale;
    v[2] *= scale;
}

/* The normal follows the right-hand rule over p0, p1, p2. For (0,0,5), (2,0,5), (0,3,5), e1
   becomes (1,0,0), the cross product with e2 is (0,0,3), and the plane is (0,0,1,5). Scaling e1
   first keeps its length out of the product, so only e2 sets the magnitude. Coincident or
   collinear points whose cross product is exactly zero give four zeros. */
int planeFromTriangle(const double *p0, const double *p1, const double *p2, double *plane)
{
    double e1[3] = { p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2] };
    const double e2[3] = { p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2] };
    unitOrZero(e1);
    plane[0] = e1[1] * e2[2] - e1[2] * e2[1];
    plane[1] = e1[2] * e2[0] - e1[0] * e2[2];
    plane[2] = e1[0] * e2[1] - e1[1] * e2[0];
    unitOrZero(plane);
    plane[3] = plane[0] * p0[0] + plane[1] * p0[1] + plane[2] * p0[2];
    return 1;
}

/* Lays out one x node, two y nodes and four z nodes. On -1, out may be partly filled and the nodes
   already made stay in the array. */
int32_t addBspBoxNode(BspTree *tree, const double *centre, int32_t *out)
{
    const double xPlane[4] = { 1, 0, 0, centre[0] };
    const double yPlane[4] = { 0, 1, 0, centre[1] };
    const double zPlane[4] = { 0, 0, 1, centre[2] };
    const int32_t x = addBspPlaneNode(tree, xPlane);
    if (x < 0)
        return -1;
    /* Negative x side first, then positive; under each y node its negative
     * then positive z node. */
    for (int xSide = 0; xSide < 2; ++xSide) {
        const int32_t y = addBspPlaneNode(tree, yPlane);
        if (y < 0)
            return -1;
        /* The node is looked up by index each time, since adding y or z may have moved the array. */
        if (xSide == 0)
            tree->nodes[x].negativeChild = y;
        else
            tree->nodes[x].positiveChild = y;
        for (int ySide = 0; ySide < 2; ++ySide) {
            const int32_t z = addBspPlaneNode(tree, zPlane);
            if (z < 0)
                return -1;
            if (ySide == 0)
                tree->nodes[y].negativeChild = z;
            else
                tree->nodes[y].positiveChild = z;
            /* Octants that differ only in Z share a z node, and its two child sides tell them
               apart. Octant 5 is X = 1, Y = 0, Z = 1: the positive side of out[5], which equals
               out[4]. */
            out[4 * xSide + 2 * ySide] = out[4 * xSide + 2 * ySide + 1] = z;
        }
    }
    return x;
}

/* box holds the three minima, then the three maxima; (0,0,0,4,2,8) puts the planes at (2,1,4). */
int32_t addBspBoxNodesForBox(BspTree *tree, const double *box, int32_t *out)
{
    const double centre[3] = { (box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2 };
    return addBspBoxNode(tree, centre, out);
}

/* Each inner cell gets its own seven nodes, and those of an inner child hang under the parent's z
   node for that octant. Leaf or null children leave that link at -1. */
int32_t buildBspBoxNodes(BspTree *tree, const OctreeNode *node, const double *box)
{
    /* Octree depth is bounded (OCTREE_MAX_DEPTH), so recursion is shallow. */
    if (!node || node->type == OctreeLeafNode || !node->link)
        return -1;
    const double half[3] = { (box[3] - box[0]) / 2, (box[4] - box[1]) / 2, (box[5] - box[2]) / 2 };
    const double centre[3] = { box[0] + half[0], box[1] + half[1], box[2] + half[2] };
    int32_t slots[8];
    const int32_t top = addBspBoxNode(tree, centre, slots);
    if (top < 0)
        return -1;
    const OctreeChildren *children = (const OctreeChildren *)node->link;
    for (int k = 0; k < 8; ++k) {
        const OctreeNode *child = children->child[k];
        if (!child || child->type == OctreeLeafNode)
            continue;
        /* Bits of k pick the upper half per axis, x highest. In the box 0 to 8 on each axis, k = 6
           gives x and y from 4 to 8 and z from 0 to 4, linked as the negative child of slots[6]. */
        const int upper[3] = { (k >> 2) & 1, (k >> 1) & 1, k & 1 };
        double childBox[6];
        for (int a = 0; a < 3; ++a) {
            childBox[a] = box[a] + upper[a] * half[a];
            childBox[a + 3] = childBox[a] + half[a];
        }
        const int32_t below = buildBspBoxNodes(tree, child, childBox);
        if (below < 0)
            continue;
        /* slots holds indices, so it stays good although the recursion may have moved the node
           array. */
        if (upper[2])
            tree->nodes[slots[k]].positiveChild = below;
        else
            tree->nodes[slots[k]].negativeChild = below;
    }
    return top;
}
