/* TriangleOctree: building, removal and element boxes. */
#include "octree.h"

#include "surface.h"
#include "tetramesh.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static int kindsGoTogether(int32_t sourceKind, int32_t elementKind)
{
    switch (sourceKind) {
    case OctreeSourceMesh:
        return elementKind == OctreeVertices || elementKind == OctreeTriangles || elementKind == OctreeEdges;
    case OctreeSourceTetra:
        return elementKind == OctreeVertices || elementKind == OctreeTetrahedra;
    case OctreeSourceSurface:
        return elementKind == OctreeVertices || elementKind == OctreeTriangles;
    default:
        return 0;
    }
}

TriangleOctree *createTriangleOctreeInBox(const void *source, int32_t sourceKind, int32_t elementKind,
                                          int32_t itemsPerBlock, const double *box)
{
    if (!source || !kindsGoTogether(sourceKind, elementKind))
        return NULL;
    if (itemsPerBlock < 1)
        itemsPerBlock = 10000;
    TriangleOctree *tree = calloc(1, sizeof *tree);
    if (!tree)
        return NULL;
    tree->source = source;
    tree->sourceKind = sourceKind;
    tree->elementKind = elementKind;
    if (box)
        memcpy(tree->box, box, sizeof tree->box);
    if (!initBlockPool(&tree->nodePool, sizeof(OctreeNode), itemsPerBlock)
        || !initBlockPool(&tree->leafPool, sizeof(OctreeLeaf), itemsPerBlock)
        || !initBlockPool(&tree->childPool, sizeof(OctreeChildren), itemsPerBlock)) {
        freeTriangleOctree(tree);
        return NULL;
    }
    return tree;
}

TriangleOctree *createTriangleOctree(const void *source, int32_t sourceKind, int32_t elementKind,
                                     int32_t itemsPerBlock)
{
    return createTriangleOctreeInBox(source, sourceKind, elementKind, itemsPerBlock, NULL);
}

void freeTriangleOctree(TriangleOctree *tree)
{
    if (!tree)
        return;
    releaseBlockPool(&tree->nodePool);
    releaseBlockPool(&tree->leafPool);
    releaseBlockPool(&tree->childPool);
    free(tree);
}

static void boxStart(double *box, const double *p)
{
    for (int a = 0; a < 3; ++a)
        box[a] = box[a + 3] = p[a];
}

/* Selects rather than stores under a branch: a triangle's corners fall
 * either way, too often for the branch to be guessed. */
static void boxAdd(double *box, const double *p)
{
    for (int a = 0; a < 3; ++a) {
        box[a] = p[a] < box[a] ? p[a] : box[a];
        box[a + 3] = p[a] > box[a + 3] ? p[a] : box[a + 3];
    }
}

/* Points of the source by number; null for one outside it. */
static const double *meshPoint(const TriangleMesh *mesh, int32_t v)
{
    return v >= 0 && v < mesh->vertexCount ? mesh->vertices[v].position : NULL;
}

static const double *tetraPoint(const TetraMesh *mesh, int32_t v)
{
    return v >= 0 && v < mesh->nodeCount ? mesh->nodes[v].position : NULL;
}

static int surfacePoint(const IndexedSurface *surface, int32_t v, double *p)
{
    if (v < 0 || v >= surface->vertexCount)
        return 0;
    for (int a = 0; a < 3; ++a)
        p[a] = surface->doublePrecision ? ((const double *)surface->vertices)[3 * (int64_t)v + a]
                                        : ((const float *)surface->vertices)[3 * (int64_t)v + a];
    return 1;
}

static int boxOfMeshPoints(const TriangleMesh *mesh, const int32_t *v, int n, double *box)
{
    for (int i = 0; i < n; ++i) {
        const double *p = meshPoint(mesh, v[i]);
        if (!p)
            return 0;
        if (i == 0)
            boxStart(box, p);
        else
            boxAdd(box, p);
    }
    return 1;
}

int getOctreeElementBox(const TriangleOctree *tree, int32_t element, double *box)
{
    if (element < 0)
        return 0;
    if (tree->sourceKind == OctreeSourceMesh) {
        const TriangleMesh *mesh = tree->source;
        if (tree->elementKind == OctreeVertices)
            return boxOfMeshPoints(mesh, &element, 1, box);
        if (tree->elementKind == OctreeTriangles)
            return element < mesh->faceCount && boxOfMeshPoints(mesh, mesh->faces[element].v, 3, box);
        if (element >= mesh->edgeCount || !mesh->edges)
            return 0;
        const int32_t ends[2] = { mesh->edges[element].a, mesh->edges[element].b };
        return boxOfMeshPoints(mesh, ends, 2, box);
    }
    if (tree->sourceKind == OctreeSourceTetra) {
        const TetraMesh *mesh = tree->source;
        const int32_t *v = &element;
        int n = 1;
        if (tree->elementKind == OctreeTetrahedra) {
            if (element >= mesh->elementCount)
                return 0;
            v = mesh->elements[element].node;
            n = 4;
        }
        for (int i = 0; i < n; ++i) {
            const double *p = tetraPoint(mesh, v[i]);
            if (!p)
                return 0;
            if (i == 0)
                boxStart(box, p);
            else
                boxAdd(box, p);
        }
        return 1;
    }
    const IndexedSurface *surface = tree->source;
    const int32_t *v = &element;
    int n = 1;
    if (tree->elementKind == OctreeTriangles) {
        if (element >= surface->triangleCount)
            return 0;
        v = surface->triangles + 3 * (int64_t)element;
        n = 3;
    }
    for (int i = 0; i < n; ++i) {
        double p[3];
        if (!surfacePoint(surface, v[i], p))
            return 0;
        if (i == 0)
            boxStart(box, p);
        else
            boxAdd(box, p);
    }
    return 1;
}

static void octantBox(const double *box, int k, double *out)
{
    for (int a = 0; a < 3; ++a) {
        const double m = (box[a] + box[a + 3]) * 0.5;
        const int upper = k & (4 >> a);
        out[a] = upper ? m : box[a];
        out[a + 3] = upper ? box[a + 3] : m;
    }
}

/* Bit k set for every octant the element box touches; an element on a
 * centre plane belongs to both halves. */
static unsigned octantMask(const double *box, const double *elementBox)
{
    unsigned mask = 0xff;
    for (int a = 0; a < 3; ++a) {
        const double m = (box[a] + box[a + 3]) * 0.5;
        const unsigned upperBits = a == 0 ? 0xf0 : a == 1 ? 0xcc : 0xaa;
        if (!(elementBox[a] <= m))
            mask &= upperBits;
        if (!(elementBox[a + 3] >= m))
            mask &= ~upperBits;
    }
    return mask & 0xff;
}

static OctreeNode *newLeafNode(TriangleOctree *tree)
{
    OctreeNode *node = allocBlockPoolEntry(&tree->nodePool);
    OctreeLeaf *leaf = node ? allocBlockPoolEntry(&tree->leafPool) : NULL;
    if (!leaf) {
        if (node)
            freeBlockPoolEntry(&tree->nodePool, node);
        return NULL;
    }
    leaf->count = 0;
    leaf->next = NULL;
    node->link = leaf;
    node->type = OctreeLeafNode;
    return node;
}

static void releaseLeafChain(TriangleOctree *tree, OctreeLeaf *leaf)
{
    while (leaf) {
        OctreeLeaf *next = leaf->next;
        freeBlockPoolEntry(&tree->leafPool, leaf);
        leaf = next;
    }
}

static void releaseLeafNode(TriangleOctree *tree, OctreeNode *node)
{
    releaseLeafChain(tree, node->link);
    freeBlockPoolEntry(&tree->nodePool, node);
}

static int appendToChain(TriangleOctree *tree, OctreeLeaf *leaf, int32_t element)
{
    while (leaf->count == OCTREE_LEAF_SIZE && leaf->next)
        leaf = leaf->next;
    if (leaf->count == OCTREE_LEAF_SIZE) {
        OctreeLeaf *extra = allocBlockPoolEntry(&tree->leafPool);
        if (!extra)
            return 0;
        extra->count = 0;
        extra->next = NULL;
        leaf->next = extra;
        leaf = extra;
    }
    leaf->elements[leaf->count++] = element;
    return 1;
}

/* Splits a full leaf holding its elements and the new one into leaves below
 * it, all at once so that a failing pool leaves the leaf as it was.
 * 1 split, 0 when no split could separate the elements (or the pool ran
 * out): the caller then grows the chain. */
static int splitLeaf(TriangleOctree *tree, OctreeNode *node, const double *box, int32_t element)
{
    int64_t total = 1;
    for (const OctreeLeaf *leaf = node->link; leaf; leaf = leaf->next)
        total += leaf->count;
    int32_t *numbers = malloc((size_t)total * sizeof *numbers);
    unsigned char *masks = malloc((size_t)total);
    int split = 0;
    if (!numbers || !masks)
        goto done;
    int64_t n = 0;
    for (const OctreeLeaf *leaf = node->link; leaf; leaf = leaf->next)
        for (int32_t i = 0; i < leaf->count; ++i)
            numbers[n++] = leaf->elements[i];
    numbers[n++] = element;

    int64_t counts[8] = { 0 };
    for (int64_t i = 0; i < total; ++i) {
        double elementBox[6];
        masks[i] = getOctreeElementBox(tree, numbers[i], elementBox) ? (unsigned char)octantMask(box, elementBox)
                                                                     : 0xff;
        for (int k = 0; k < 8; ++k)
            counts[k] += (masks[i] >> k) & 1;
    }
    for (int k = 0; k < 8; ++k)
        if (counts[k] == total)
            goto done;

    OctreeChildren *children = allocBlockPoolEntry(&tree->childPool);
    if (!children)
        goto done;
    memset(children, 0, sizeof *children);
    int ok = 1;
    for (int k = 0; k < 8 && ok; ++k) {
        if (!counts[k])
            continue;
        children->child[k] = newLeafNode(tree);
        OctreeLeaf *leaf = children->child[k] ? children->child[k]->link : NULL;
        ok = leaf != NULL;
        for (int64_t more = counts[k] - OCTREE_LEAF_SIZE; ok && more > 0; more -= OCTREE_LEAF_SIZE) {
            OctreeLeaf *extra = allocBlockPoolEntry(&tree->leafPool);
            ok = extra != NULL;
            if (ok) {
                extra->count = 0;
                extra->next = leaf->next;
                leaf->next = extra;
            }
        }
    }
    if (!ok) {
        for (int k = 0; k < 8; ++k)
            if (children->child[k])
                releaseLeafNode(tree, children->child[k]);
        freeBlockPoolEntry(&tree->childPool, children);
        goto done;
    }
    for (int64_t i = 0; i < total; ++i)
        for (int k = 0; k < 8; ++k)
            if ((masks[i] >> k) & 1) {
                OctreeLeaf *leaf = children->child[k]->link;
                while (leaf->count == OCTREE_LEAF_SIZE)
                    leaf = leaf->next;
                leaf->elements[leaf->count++] = numbers[i];
            }
    releaseLeafChain(tree, node->link);
    node->link = children;
    node->type = 0;
    split = 1;
done:
    free(numbers);
    free(masks);
    return split;
}

static int insertAt(TriangleOctree *tree, OctreeNode **slot, const double *box, const double *elementBox,
                    int32_t element, int depth, int32_t *deepest)
{
    OctreeNode *node = *slot;
    if (!node) {
        node = newLeafNode(tree);
        if (!node)
            return 0;
        *slot = node;
    }
    if (node->type == OctreeLeafNode) {
        OctreeLeaf *leaf = node->link;
        if (leaf->count < OCTREE_LEAF_SIZE && !leaf->next) {
            leaf->elements[leaf->count++] = element;
        } else if (depth < OCTREE_MAX_DEPTH && splitLeaf(tree, node, box, element)) {
            if (depth + 1 > *deepest)
                *deepest = depth + 1;
            return 1;
        } else if (!appendToChain(tree, leaf, element)) {
            return 0;
        }
        if (depth > *deepest)
            *deepest = depth;
        return 1;
    }
    OctreeChildren *children = node->link;
    const unsigned mask = octantMask(box, elementBox);
    for (int k = 0; k < 8; ++k) {
        if (!((mask >> k) & 1))
            continue;
        double childBox[6];
        octantBox(box, k, childBox);
        if (!insertAt(tree, &children->child[k], childBox, elementBox, element, depth + 1, deepest))
            return 0;
    }
    return 1;
}

OctreeNode *insertTriangleIntoOctree(TriangleOctree *tree, OctreeNode *node, const double *nodeBox,
                                     const double *elementBox, int32_t element, int32_t *maxDepth)
{
    OctreeNode *start = node;
    int32_t deepest = 0;
    if (!insertAt(tree, &start, nodeBox, elementBox, element, 1, &deepest)) {
        /* the octants reached before the pool ran out give it back */
        start = removeFromOctree(tree, start, nodeBox, elementBox, element);
        deepest = -1;
    }
    if (maxDepth)
        *maxDepth = deepest;
    return start;
}

static void releaseSubtree(TriangleOctree *tree, OctreeNode *node)
{
    if (!node)
        return;
    if (node->type == OctreeLeafNode) {
        releaseLeafNode(tree, node);
        return;
    }
    OctreeChildren *children = node->link;
    for (int k = 0; k < 8; ++k)
        releaseSubtree(tree, children->child[k]);
    freeBlockPoolEntry(&tree->childPool, children);
    freeBlockPoolEntry(&tree->nodePool, node);
}

/* Building top down what one-by-one insertion in list order builds. Every
 * node sees the elements that touch it in list order. The first `created`
 * of them arrived together (the parent's split handed them down) and were
 * appended without a test; each later arrival at a leaf holding 40 or more
 * tries a split, which succeeds once the elements so far share no octant.
 * Elements after the one that split the node descend by their own boxes,
 * so a child's list is the parent's filtered by octant, order kept. */
typedef struct BulkBuild {
    TriangleOctree *tree;
    const int32_t *elements;     /* element number per entry */
    /* Six per entry: minima rounded down to floats, maxima up; half the
     * memory of the doubles, and a centre plane decides with them unless it
     * falls within a float step of a bound. */
    const float *bounds;
    const unsigned char *exact;  /* bit i: bounds[i] is the bound itself; BulkNoFloats: none apply */
    int32_t *lists;              /* entries of the nodes on the current path */
    int64_t listsUsed, listsCapacity;
    int listsOwned;              /* lists moved out of the scratch block */
    unsigned char *masks;        /* per entry of the node being split */
    int32_t deepest;
} BulkBuild;

enum { BulkNoFloats = 0x40 };

/* The float next to v toward +inf (up 1) or -inf (up 0); v finite. */
static float floatStep(float v, int up)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    if ((bits & 0x7fffffffu) == 0)
        bits = up ? 1u : 0x80000001u;
    else if ((bits >> 31) == (uint32_t)!up)
        ++bits;
    else
        --bits;
    memcpy(&v, &bits, sizeof v);
    return v;
}

/* The float at or below (up 0) or at or above (up 1) x; 0 for a value out
 * of the floats' range or not a number. */
static int floatBound(double x, int up, float *f, int *isExact)
{
    if (!(x >= -FLT_MAX && x <= FLT_MAX))
        return 0;
    float v = (float)x;
    if (up ? (double)v < x : (double)v > x)
        v = floatStep(v, up);
    *f = v;
    *isExact = (double)v == x;
    return 1;
}

typedef struct BulkCentre {
    double m[3];
    float down[3], up[3];        /* the floats nearest m below and above */
    int floats;                  /* 0: every entry decides with doubles */
} BulkCentre;

/* octantMask from the sides of the centre planes an element box lies on:
 * bit a of below for a minimum at or below the plane of axis a, bit a of
 * above for a maximum at or above it; index below | above << 3. */
static const unsigned char sideMasks[64] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x11,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x00, 0x40, 0x44, 0x50, 0x55,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x20, 0x22, 0x00, 0x00, 0x30, 0x33,
    0x00, 0x08, 0x00, 0x0a, 0x00, 0x0c, 0x00, 0x0f,
    0x80, 0x88, 0xa0, 0xaa, 0xc0, 0xcc, 0xf0, 0xff,
};

/* octantMask of the entry's element box. */
static unsigned bulkMask(const BulkBuild *b, int32_t entry, const double *box, const BulkCentre *c)
{
    const unsigned exact = b->exact[entry];
    if (c->floats && !(exact & BulkNoFloats)) {
        const float *f = b->bounds + 6 * (int64_t)entry;
        static const unsigned upperBits[3] = { 0xf0, 0xcc, 0xaa };
        unsigned mask = 0xff;
        int a = 0;
        for (; a < 3; ++a) {
            int below, above;
            /* an inexact minimum lies strictly between f and the next float up */
            if ((exact >> a) & 1)
                below = f[a] <= c->m[a];
            else if (f[a] >= c->m[a])
                below = 0;
            else if (f[a] < c->down[a])
                below = 1;
            else
                break;
            if ((exact >> (a + 3)) & 1)
                above = f[a + 3] >= c->m[a];
            else if (f[a + 3] <= c->m[a])
                above = 0;
            else if (f[a + 3] > c->up[a])
                above = 1;
            else
                break;
            if (!below)
                mask &= upperBits[a];
            if (!above)
                mask &= ~upperBits[a];
        }
        if (a == 3)
            return mask & 0xff;
    }
    double e[6];
    return getOctreeElementBox(b->tree, b->elements[entry], e) ? octantMask(box, e) : 0xff;
}

/* Octant bits spread one to a byte (bit k to bit 8 k), so that adding
 * them counts up to 255 masks per octant at once; looked up, as one load
 * costs less than spreading the bits. */
#define OCTANT_LANE(m, k) ((uint64_t)(((m) >> (k)) & 1) << (8 * (k)))
#define OCTANT_LANES(m)                                                                                     \
    (OCTANT_LANE(m, 0) | OCTANT_LANE(m, 1) | OCTANT_LANE(m, 2) | OCTANT_LANE(m, 3) | OCTANT_LANE(m, 4)     \
     | OCTANT_LANE(m, 5) | OCTANT_LANE(m, 6) | OCTANT_LANE(m, 7))
#define OCTANT_LANES4(m) OCTANT_LANES(m), OCTANT_LANES(m + 1), OCTANT_LANES(m + 2), OCTANT_LANES(m + 3)
#define OCTANT_LANES16(m) OCTANT_LANES4(m), OCTANT_LANES4(m + 4), OCTANT_LANES4(m + 8), OCTANT_LANES4(m + 12)
#define OCTANT_LANES64(m) OCTANT_LANES16(m), OCTANT_LANES16(m + 16), OCTANT_LANES16(m + 32), OCTANT_LANES16(m + 48)

static const uint64_t octantLaneTable[256] = { OCTANT_LANES64(0), OCTANT_LANES64(64), OCTANT_LANES64(128),
                                               OCTANT_LANES64(192) };

static uint64_t octantLanes(unsigned mask)
{
    return octantLaneTable[mask & 0xff];
}

static void addLanes(int64_t *counts, uint64_t lanes)
{
    for (int k = 0; k < 8; ++k)
        counts[k] += (int64_t)((lanes >> (8 * k)) & 0xff);
}

static int reserveLists(BulkBuild *b, int64_t more)
{
    if (b->listsUsed + more <= b->listsCapacity)
        return 1;
    int64_t capacity = b->listsCapacity * 2;
    if (capacity < b->listsUsed + more)
        capacity = b->listsUsed + more;
    int32_t *grown = b->listsOwned ? realloc(b->lists, (size_t)capacity * sizeof *grown)
                                   : malloc((size_t)capacity * sizeof *grown);
    if (!grown)
        return 0;
    if (!b->listsOwned)
        memcpy(grown, b->lists, (size_t)b->listsUsed * sizeof *grown);
    b->lists = grown;
    b->listsOwned = 1;
    b->listsCapacity = capacity;
    return 1;
}

static OctreeNode *bulkLeaf(BulkBuild *b, int64_t at, int64_t count)
{
    OctreeNode *node = newLeafNode(b->tree);
    if (!node)
        return NULL;
    OctreeLeaf *leaf = node->link;
    for (int64_t i = 0; i < count; ++i) {
        if (leaf->count == OCTREE_LEAF_SIZE) {
            OctreeLeaf *extra = allocBlockPoolEntry(&b->tree->leafPool);
            if (!extra) {
                releaseLeafNode(b->tree, node);
                return NULL;
            }
            extra->count = 0;
            extra->next = NULL;
            leaf->next = extra;
            leaf = extra;
        }
        leaf->elements[leaf->count++] = b->elements[b->lists[at + i]];
    }
    return node;
}

/* The node's entries are lists[at, at + count). 1, or 0 when memory ran out
 * (whatever was built hangs in *slot for the caller to release). */
static int bulkNode(BulkBuild *b, OctreeNode **slot, const double *box, int depth, int64_t at, int64_t count,
                    int64_t created)
{
    int64_t splitAt = 0, counts[8] = { 0 }, handed[8] = { 0 };
    if (count > OCTREE_LEAF_SIZE && depth < OCTREE_MAX_DEPTH) {
        BulkCentre c = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, 1 };
        for (int a = 0; a < 3; ++a) {
            int unused;
            c.m[a] = (box[a] + box[a + 3]) * 0.5;
            c.floats &= floatBound(c.m[a], 0, &c.down[a], &unused) && floatBound(c.m[a], 1, &c.up[a], &unused);
        }
        const int64_t firstTry = created > OCTREE_LEAF_SIZE ? created + 1 : OCTREE_LEAF_SIZE + 1;
        /* A float below the float at or below the centre lies below the
         * centre whatever the bound it stands for, one above the float at
         * or above it lies above; a float equal to either (or a bound
         * without floats, stored as not a number) goes to bulkMask. */
#if defined(__SSE2__)
        const __m128 down = _mm_setr_ps(c.down[0], c.down[1], c.down[2], 0);
        const __m128 up = _mm_setr_ps(c.up[0], c.up[1], c.up[2], 0);
#else
        const float d0 = c.down[0], d1 = c.down[1], d2 = c.down[2];
        const float u0 = c.up[0], u1 = c.up[1], u2 = c.up[2];
#endif
        unsigned common = 0xff;
        uint64_t lanes = 0;
        int inLanes = 0;
        for (int64_t i = 0; i < count; ++i) {
            /* the entries ascend with gaps, too far apart for the hardware to guess */
            if (i + 16 < count)
                __builtin_prefetch(b->bounds + 6 * (int64_t)b->lists[at + i + 16]);
            const int32_t entry = b->lists[at + i];
            const float *f = b->bounds + 6 * (int64_t)entry;
#if defined(__SSE2__)
            /* the fourth lanes hold the next bound and are masked off */
            const __m128 minima = _mm_loadu_ps(f), maxima = _mm_loadu_ps(f + 3);
            const unsigned below = (unsigned)_mm_movemask_ps(_mm_cmplt_ps(minima, down)) & 7;
            const unsigned notBelow = (unsigned)_mm_movemask_ps(_mm_cmpgt_ps(minima, down)) & 7;
            const unsigned above = (unsigned)_mm_movemask_ps(_mm_cmpgt_ps(maxima, up)) & 7;
            const unsigned notAbove = (unsigned)_mm_movemask_ps(_mm_cmplt_ps(maxima, up)) & 7;
#else
            const unsigned below = (unsigned)(f[0] < d0) | (unsigned)(f[1] < d1) << 1 | (unsigned)(f[2] < d2) << 2;
            const unsigned notBelow = (unsigned)(f[0] > d0) | (unsigned)(f[1] > d1) << 1 | (unsigned)(f[2] > d2) << 2;
            const unsigned above = (unsigned)(f[3] > u0) | (unsigned)(f[4] > u1) << 1 | (unsigned)(f[5] > u2) << 2;
            const unsigned notAbove = (unsigned)(f[3] < u0) | (unsigned)(f[4] < u1) << 1 | (unsigned)(f[5] < u2) << 2;
#endif
            const unsigned mask = c.floats && (below | notBelow) == 7 && (above | notAbove) == 7
                                      ? sideMasks[below | above << 3]
                                      : bulkMask(b, entry, box, &c);
            b->masks[i] = (unsigned char)mask;
            lanes += octantLanes(mask);
            if (++inLanes == 255) {
                addLanes(counts, lanes);
                lanes = 0;
                inLanes = 0;
            }
            common &= mask;
            if (!splitAt && !common && i + 1 >= firstTry) {
                splitAt = i + 1;
                memcpy(handed, counts, sizeof handed);
                addLanes(handed, lanes);
            }
        }
        addLanes(counts, lanes);
    }
    if (!splitAt) {
        *slot = bulkLeaf(b, at, count);
        if (!*slot)
            return 0;
        if (depth > b->deepest)
            b->deepest = depth;
        return 1;
    }

    OctreeNode *node = allocBlockPoolEntry(&b->tree->nodePool);
    OctreeChildren *children = node ? allocBlockPoolEntry(&b->tree->childPool) : NULL;
    if (!children) {
        if (node)
            freeBlockPoolEntry(&b->tree->nodePool, node);
        return 0;
    }
    memset(children, 0, sizeof *children);
    node->link = children;
    node->type = 0;
    *slot = node;
    if (depth + 1 > b->deepest)
        b->deepest = depth + 1;

    /* Children that will all be single leaves are filled straight from
     * this node's list, without lists of their own. */
    int leavesOnly = 1;
    for (int k = 0; k < 8; ++k)
        leavesOnly &= counts[k] <= OCTREE_LEAF_SIZE;
    if (leavesOnly) {
        OctreeLeaf *leaves[8] = { NULL };
        for (int k = 0; k < 8; ++k) {
            if (!counts[k])
                continue;
            children->child[k] = newLeafNode(b->tree);
            if (!children->child[k])
                return 0;
            leaves[k] = children->child[k]->link;
        }
        for (int64_t i = 0; i < count; ++i) {
            const int32_t element = b->elements[b->lists[at + i]];
            for (unsigned m = b->masks[i]; m; m &= m - 1) {
                OctreeLeaf *leaf = leaves[__builtin_ctz(m)];
                leaf->elements[leaf->count++] = element;
            }
        }
        return 1;
    }

    /* Each child's list has one spare entry past its end: every entry is
     * written to all eight lists and kept by those whose octant it touches,
     * which costs less than a branch on each bit. */
    int64_t total = 0, starts[8];
    for (int k = 0; k < 8; ++k) {
        starts[k] = b->listsUsed + total;
        total += counts[k] + 1;
    }
    if (!reserveLists(b, total))
        return 0;
    const int64_t mark = b->listsUsed;
    b->listsUsed += total;
    int64_t fill[8];
    memcpy(fill, starts, sizeof fill);
    int32_t *lists = b->lists;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t entry = lists[at + i];
        const unsigned mask = b->masks[i];
        for (int k = 0; k < 8; ++k) {
            lists[fill[k]] = entry;
            fill[k] += (mask >> k) & 1;
        }
    }
    int ok = 1;
    for (int k = 0; k < 8 && ok; ++k) {
        if (!counts[k])
            continue;
        double childBox[6];
        octantBox(box, k, childBox);
        ok = bulkNode(b, &children->child[k], childBox, depth + 1, starts[k], counts[k], handed[k]);
    }
    b->listsUsed = mark;
    return ok;
}

static int bulkInsert(TriangleOctree *tree, const int32_t *elements, int32_t count, int32_t *maxDepth)
{
    BulkBuild b = { tree, NULL, NULL, NULL, NULL, 0, 0, 0, NULL, 0 };
    /* All the scratch in one block, with room for the lists of the deepest
     * path (under 2.5 entries per element on head surfaces). Given back
     * whole, one large block lets the allocator keep its pages for the
     * next build, where many smaller ones above the tree's blocks had the
     * heap returned to the system and faulted in afresh each time. Room
     * never written costs no pages. */
    const size_t n0 = (size_t)(count > 0 ? count : 1), room = 3 * n0 + 64;
    /* four floats of padding: the last entry's maxima are read as four */
    char *scratch = malloc(n0 * (sizeof(int32_t) + 6 * sizeof(float) + 2) + room * sizeof(int32_t)
                           + 4 * sizeof(float));
    int ok = scratch != NULL;
    int32_t *kept = (int32_t *)scratch;
    float *bounds = NULL;
    unsigned char *exact = NULL;
    if (ok) {
        b.lists = kept + n0;
        b.listsCapacity = (int64_t)room;
        bounds = (float *)(b.lists + room);
        memset(bounds + 6 * n0, 0, 4 * sizeof(float));
        exact = (unsigned char *)(bounds + 6 * n0 + 4);
        b.masks = exact + n0;
    }
    int32_t n = 0;
    /* A mesh's faces seldom name nearby vertices: their points are asked
     * for well ahead, the face records further ahead still. */
    const TriangleMesh *mesh = tree->sourceKind == OctreeSourceMesh && tree->elementKind == OctreeTriangles
                                   ? tree->source
                                   : NULL;
    for (int32_t i = 0; ok && i < count; ++i) {
        const int32_t element = elements ? elements[i] : i;
        if (mesh) {
            const int32_t face = i + 16 < count ? (elements ? elements[i + 16] : i + 16) : -1;
            if (face >= 0 && face < mesh->faceCount)
                __builtin_prefetch(&mesh->faces[face]);
            const int32_t ahead = i + 8 < count ? (elements ? elements[i + 8] : i + 8) : -1;
            if (ahead >= 0 && ahead < mesh->faceCount)
                for (int j = 0; j < 3; ++j) {
                    const int32_t v = mesh->faces[ahead].v[j];
                    if (v >= 0 && v < mesh->vertexCount)
                        __builtin_prefetch(mesh->vertices[v].position);
                }
        }
        double box[6];
        if (!getOctreeElementBox(tree, element, box))
            continue;
        unsigned bits = 0;
        for (int k = 0; k < 6; ++k) {
            int isExact = 0;
            if (!floatBound(box[k], k >= 3, &bounds[6 * (int64_t)n + k], &isExact))
                bits |= BulkNoFloats;
            bits |= (unsigned)isExact << k;
        }
        if (bits & BulkNoFloats)
            for (int k = 0; k < 6; ++k)
                bounds[6 * (int64_t)n + k] = NAN;
        exact[n] = (unsigned char)bits;
        kept[n] = element;
        b.lists[n] = n;
        ++n;
    }
    b.elements = kept;
    b.bounds = bounds;
    b.exact = exact;
    b.listsUsed = n;
    if (ok && n > 0 && !bulkNode(&b, &tree->root, tree->box, 1, 0, n, 0)) {
        releaseSubtree(tree, tree->root);
        tree->root = NULL;
        ok = 0;
    }
    if (b.listsOwned)
        free(b.lists);
    free(scratch);
    if (maxDepth)
        *maxDepth = ok ? b.deepest : -1;
    return ok;
}

int insertElementsIntoOctree(TriangleOctree *tree, const int32_t *elements, int32_t count, int32_t *maxDepth)
{
    if (!tree || count < 0)
        return 0;
    if (!tree->root)
        return bulkInsert(tree, elements, count, maxDepth);
    int32_t deepest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t element = elements ? elements[i] : i;
        double box[6];
        if (!getOctreeElementBox(tree, element, box))
            continue;
        int32_t reached = 0;
        tree->root = insertTriangleIntoOctree(tree, tree->root, tree->box, box, element, &reached);
        if (reached < 0) {
            deepest = -1;
            break;
        }
        if (reached > deepest)
            deepest = reached;
    }
    if (maxDepth)
        *maxDepth = deepest;
    return deepest >= 0;
}

/* Removes one entry of element from a chain; the last entry of the chain
 * takes its place. 1 when found. */
static int removeFromChain(TriangleOctree *tree, OctreeLeaf *head, int32_t element)
{
    OctreeLeaf *found = NULL;
    int32_t at = -1;
    for (OctreeLeaf *leaf = head; leaf && !found; leaf = leaf->next)
        for (int32_t i = 0; i < leaf->count; ++i)
            if (leaf->elements[i] == element) {
                found = leaf;
                at = i;
                break;
            }
    if (!found)
        return 0;
    OctreeLeaf *before = NULL, *last = head;
    while (last->next && last->next->count > 0) {
        before = last;
        last = last->next;
    }
    found->elements[at] = last->elements[--last->count];
    if (last->count == 0 && before) {
        before->next = last->next;
        freeBlockPoolEntry(&tree->leafPool, last);
    }
    return 1;
}

static void removeAt(TriangleOctree *tree, OctreeNode **slot, const double *box, const double *elementBox,
                     int32_t element)
{
    OctreeNode *node = *slot;
    if (!node)
        return;
    if (node->type == OctreeLeafNode) {
        OctreeLeaf *leaf = node->link;
        if (removeFromChain(tree, leaf, element) && leaf->count == 0 && !leaf->next) {
            releaseLeafNode(tree, node);
            *slot = NULL;
        }
        return;
    }
    OctreeChildren *children = node->link;
    const unsigned mask = octantMask(box, elementBox);
    for (int k = 0; k < 8; ++k) {
        if (!((mask >> k) & 1) || !children->child[k])
            continue;
        double childBox[6];
        octantBox(box, k, childBox);
        removeAt(tree, &children->child[k], childBox, elementBox, element);
    }
    int live = 0, only = -1;
    for (int k = 0; k < 8; ++k)
        if (children->child[k]) {
            ++live;
            only = k;
        }
    if (live == 0) {
        freeBlockPoolEntry(&tree->childPool, children);
        freeBlockPoolEntry(&tree->nodePool, node);
        *slot = NULL;
    } else if (live == 1 && children->child[only]->type == OctreeLeafNode) {
        *slot = children->child[only];
        freeBlockPoolEntry(&tree->childPool, children);
        freeBlockPoolEntry(&tree->nodePool, node);
    }
}

OctreeNode *removeFromOctree(TriangleOctree *tree, OctreeNode *node, const double *nodeBox,
                             const double *elementBox, int32_t element)
{
    removeAt(tree, &node, nodeBox, elementBox, element);
    return node;
}

OctreeNode *findOctreeLeaf(const TriangleOctree *tree, OctreeNode *node, const double *nodeBox,
                           const double *point)
{
    (void)tree;
    double box[6];
    memcpy(box, nodeBox, sizeof box);
    while (node && node->type != OctreeLeafNode) {
        int k = 0;
        for (int a = 0; a < 3; ++a)
            if (point[a] > (box[a] + box[a + 3]) * 0.5)
                k |= 4 >> a;
        double childBox[6];
        octantBox(box, k, childBox);
        memcpy(box, childBox, sizeof box);
        node = ((OctreeChildren *)node->link)->child[k];
    }
    return node;
}

OctreeNode *findOctreeNodeForBox(const TriangleOctree *tree, OctreeNode *node, double *nodeBox,
                                 const double *box)
{
    (void)tree;
    while (node && node->type != OctreeLeafNode) {
        int k = 0;
        for (int a = 0; a < 3; ++a) {
            const double m = (nodeBox[a] + nodeBox[a + 3]) * 0.5;
            if (box[a] > m)
                k |= 4 >> a;
            else if (!(box[a + 3] < m))
                return node;
        }
        OctreeNode *child = ((OctreeChildren *)node->link)->child[k];
        if (!child)
            return node;
        double childBox[6];
        octantBox(nodeBox, k, childBox);
        memcpy(nodeBox, childBox, sizeof childBox);
        node = child;
    }
    return node;
}
