/* Empty-space skipping: the plane range of a ray is cut into pieces that each
 * lie inside one child of the classified octree, invisible pieces are
 * dropped and the rest traced as runs with the method's plane loop. */
#include "hxraycast.h"

typedef struct OctreeWalk {
    const HXRay *ray;
    HXAccumulator *acc;
    int *prev;
    int first; /* first plane of the ray's range */
    int32_t A0, B0; /* minor positions at that plane */
    int lastTraced;
    int terminated;
} OctreeWalk;

static int32_t hxMinorAt(int32_t start, int32_t inc, int steps)
{
    return (int32_t)((int64_t)start + (int64_t)inc * steps);
}

int hxTracePlanesOfMethod(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev)
{
    switch (ray->method) {
    case HXTraceOneColor:
        return hxTracePlanesOneColor(ray, acc, first, end, A, B, prev);
    case HXTraceNoShade:
        return hxTracePlanesNoShade(ray, acc, first, end, A, B, prev);
    case HXTraceFractional:
        return hxTracePlanesFractional(ray, acc, first, end, A, B, prev);
    default:
        return hxTracePlanes(ray, acc, first, end, A, B, prev);
    }
}

/* Traces planes first..end (exclusive) as one run. A run that does not follow
 * the last plane traced starts a plane early so that plane supplies the
 * previous density; after a longer gap that density means nothing. */
static void hxTraceRun(OctreeWalk *walk, int first, int end)
{
    const HXRay *ray = walk->ray;
    const int sign = ray->sign;
    if (first != walk->lastTraced + sign) {
        if (first - sign != walk->lastTraced + sign)
            *walk->prev = 0;
        first -= sign;
    }
    const int steps = (first - walk->first) * sign;
    const int32_t A = hxMinorAt(walk->A0, ray->incA, steps);
    const int32_t B = hxMinorAt(walk->B0, ray->incB, steps);
    walk->terminated = hxTracePlanesOfMethod(ray, walk->acc, first, end, A, B, walk->prev);
    walk->lastTraced = end - sign;
}

/* count, or fewer: the planes from position on (in walk order) whose minor
 * voxel index stays on the same side of the boundary index mid. Most pieces
 * end before any crossing, which a product tells without a division. */
static int64_t hxPlanesBeforeCrossing(int32_t position, int32_t inc, int mid, int64_t count)
{
    const int64_t boundary = (int64_t)mid * HX_FIXED_ONE;
    if (position < boundary) {
        const int64_t distance = boundary - position;
        if (inc <= 0 || distance > (count - 1) * inc)
            return count;
        return (distance + inc - 1) / inc;
    }
    const int64_t distance = position - boundary;
    if (inc >= 0 || distance >= (count - 1) * -(int64_t)inc)
        return count;
    return distance / -(int64_t)inc + 1;
}

static void hxWalkNode(OctreeWalk *walk, const ClassifiedOctreeNode *node, int level, const int *cell, int first,
                       int end);

/* One piece inside child c of a node: dropped, traced, or walked further. */
static void hxWalkPiece(OctreeWalk *walk, const ClassifiedOctreeNode *node, int level, const int *cell, int c,
                        int first, int end)
{
    const unsigned empty = node->value & 0xffu;
    const unsigned full = node->value >> 8;
    if (empty & (1u << c))
        return;
    if ((full & (1u << c)) || level == 1) {
        hxTraceRun(walk, first, end);
        return;
    }
    const ClassifiedOctreeNode *child =
        (const ClassifiedOctreeNode *)((const char *)node + node->childrenOffset) + c;
    const int childCell[3] = { 2 * cell[0] + (c & 1), 2 * cell[1] + ((c >> 1) & 1), 2 * cell[2] + ((c >> 2) & 1) };
    hxWalkNode(walk, child, level - 1, childCell, first, end);
}

/* The planes first..end (exclusive, walk order) of a node at a level, cut at
 * the node's middle along each axis, pieces in the order the ray meets them. */
static void hxWalkNode(OctreeWalk *walk, const ClassifiedOctreeNode *node, int level, const int *cell, int first,
                       int end)
{
    const HXRay *ray = walk->ray;
    const int sign = ray->sign;
    const int half = (HX_OCTREE_LEAF_SIZE << level) / 2;
    const int axisA = ray->axis[0], axisB = ray->axis[1], axisM = ray->axis[2];
    const int midA = cell[axisA] * 2 * half + half;
    const int midB = cell[axisB] * 2 * half + half;
    const int midM = cell[axisM] * 2 * half + half;
    int p = first;
    while (p != end && !walk->terminated) {
        /* Planes to the end of this half along the major axis. */
        int64_t count = (int64_t)(end - p) * sign;
        const int upper = p >= midM;
        const int64_t toMiddle = sign > 0 ? (int64_t)midM - p : (int64_t)p - midM + 1;
        if (((sign > 0 && !upper) || (sign < 0 && upper)) && toMiddle < count)
            count = toMiddle;
        const int steps = (p - walk->first) * sign;
        const int32_t A = hxMinorAt(walk->A0, ray->incA, steps);
        const int32_t B = hxMinorAt(walk->B0, ray->incB, steps);
        count = hxPlanesBeforeCrossing(A, ray->incA, midA, count);
        count = hxPlanesBeforeCrossing(B, ray->incB, midB, count);
        if (count < 1)
            count = 1;
        const int c = ((A >> HX_FIXED_SHIFT) >= midA) << axisA | ((B >> HX_FIXED_SHIFT) >= midB) << axisB
            | upper << axisM;
        const int pieceEnd = p + (int)count * sign;
        hxWalkPiece(walk, node, level, cell, c, p, pieceEnd);
        p = pieceEnd;
    }
}

int hxTracePlanesOctree(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev,
                        int *lastPlane)
{
    const ClassifiedOctreeNode *root = ray->layer->classifiedOctree;
    const Octree *octree = ray->layer->volume->octree;
    OctreeWalk walk = { ray, acc, prev, first, A, B, first - ray->sign, 0 };
    const int cell[3] = { 0, 0, 0 };
    if (root->value == 0xff00u)
        hxTraceRun(&walk, first, end);
    else if (root->value != 0x00ffu)
        hxWalkNode(&walk, root, octree->depth - 1, cell, first, end);
    *lastPlane = walk.lastTraced;
    return walk.terminated;
}
