/* Empty-space skipping: the planes of a ray whose blocks the classified
 * octree keeps are traced as runs with the method's plane loop; the rest are
 * passed over. */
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

/* The class of the block holding voxel (x, y, z), found by descending the
 * classified octree: for positions past the leaf classes. */
static unsigned hxDescendClass(const ClassifiedOctreeNode *node, int depth, const int *voxel)
{
    int cell[3] = { 0, 0, 0 };
    for (int level = depth - 1;; --level) {
        const int half = (HX_OCTREE_LEAF_SIZE << level) / 2;
        int c = 0;
        for (int k = 0; k < 3; ++k) {
            const int upper = voxel[k] >= cell[k] * 2 * half + half;
            c |= upper << k;
            cell[k] = 2 * cell[k] + upper;
        }
        if (node->value & (1u << c))
            return 0;
        if (((node->value >> 8) & (1u << c)) || level == 1)
            return HX_LEAF_TRACED;
        node = (const ClassifiedOctreeNode *)((const char *)node + node->childrenOffset) + c;
    }
}

/* The block of a voxel's block index along an axis of n blocks; -1 past
 * the leaf classes where the octree goes on. A position before the volume
 * descends as one on its first voxel, one past the octree as one on its
 * last. */
static inline int hxClampBlock(int block, int n, int rootBlocks)
{
    if (block < 0)
        return 0;
    if (block < n)
        return block;
    return n == rootBlocks ? n - 1 : -1;
}

/* n / d for d > 0, in 32 bits where both fit: a 64-bit division is several
 * times slower, and the walk divides at every block. */
static inline int64_t hxDivide(int64_t n, int64_t d)
{
    if (((uint64_t)n | (uint64_t)d) >> 32 == 0)
        return (uint32_t)n / (uint32_t)d;
    return n / d;
}

/* limit, or fewer: the planes from the minor position P on (in walk order)
 * that stay inside the voxels [low, high) (fixed point). A product tells
 * without a division when the limit binds first. */
static inline int hxPlanesInside(int32_t P, int32_t inc, int64_t low, int64_t high, int limit)
{
    if (inc > 0) {
        const int64_t distance = high - P;
        if ((int64_t)(limit - 1) * inc < distance)
            return limit;
        return (int)hxDivide(distance + inc - 1, inc);
    }
    if (inc < 0) {
        const int64_t distance = P - low;
        if ((int64_t)(limit - 1) * -(int64_t)inc <= distance)
            return limit;
        return (int)hxDivide(distance, -(int64_t)inc) + 1;
    }
    return limit;
}

/* left, or fewer: the planes from plane p on (minor positions a, b) that
 * stay inside the cells within radius r of cell (cellA, cellB, cellM), cells
 * of size voxels a side. */
static inline int hxPlanesAround(int p, int sign, int32_t a, int32_t b, int32_t incA, int32_t incB, int cellA,
                                 int cellB, int cellM, int r, int size, int left)
{
    const int64_t cellFixed = (int64_t)size * HX_FIXED_ONE;
    int steps = sign > 0 ? (cellM + r + 1) * size - p : p - (cellM - r) * size + 1;
    if (steps > left)
        steps = left;
    steps = hxPlanesInside(a, incA, (cellA - r) * cellFixed, (cellA + r + 1) * cellFixed, steps);
    return hxPlanesInside(b, incB, (cellB - r) * cellFixed, (cellB + r + 1) * cellFixed, steps);
}

/* Traced blocks that follow each other are traced as one run, so that a ray
 * pays the plane loop's start once for them; a run is cut at this many
 * planes, so that a ray that turns opaque early has looked up few blocks
 * beyond. */
#define HX_MERGED_RUN_PLANES 16

/* Past a traced group the walk looks up the groups again only from an
 * empty block at least this many blocks from a traced one. */
#define HX_GROUP_FROM_RADIUS 4

/* The planes first..end (exclusive) of the ray by the leaf classes: every
 * block within a block's radius shares its class, so the ray keeps that
 * class until it leaves them along some axis. Traced planes go to the plane
 * loop in short runs, so a ray stops looking soon after it is opaque. */
static void hxWalkLeafClasses(OctreeWalk *walk, const ClassifiedOctreeNode *root, int depth, int first, int end)
{
    /* The walk's positions at a later first plane are those it would have
     * reached stepping from the ray's first. */
    const int64_t skipped = ((int64_t)first - walk->first) * walk->ray->sign;
    const HXRay *ray = walk->ray;
    const HXLayer *layer = ray->layer;
    const uint8_t *classes = layer->leafClasses;
    const int32_t *count = layer->leafClassCount;
    const int64_t strides[3] = { 1, count[0], (int64_t)count[0] * count[1] };
    const int axisA = ray->axis[0], axisB = ray->axis[1], axisM = ray->axis[2];
    const int64_t strideA = strides[axisA], strideB = strides[axisB], strideM = strides[axisM];
    const int nA = count[axisA], nB = count[axisB], nM = count[axisM];
    const int rootBlocks = 1 << (depth - 1);
    const uint8_t *groups = layer->groupClasses;
    const int32_t *groupCount = layer->groupClassCount;
    const int64_t groupStrides[3] = { 1, groupCount[0], (int64_t)groupCount[0] * groupCount[1] };
    /* Per axis of the walk, in locals: indexed by the axis in the loop they
     * would be loaded again at every block. */
    const int64_t groupStrideA = groupStrides[axisA], groupStrideB = groupStrides[axisB],
                  groupStrideM = groupStrides[axisM];
    const int groupsA = groupCount[axisA], groupsB = groupCount[axisB], groupsM = groupCount[axisM];
    const int sign = ray->sign;
    const int32_t incA = ray->incA, incB = ray->incB;
    int64_t A = walk->A0 + (int64_t)incA * skipped, B = walk->B0 + (int64_t)incB * skipped;
    int p = first;
    int runFirst = 0, runPlanes = 0;
    int inGroups = 1;
    while (p != end) {
        const int32_t a = (int32_t)A, b = (int32_t)B;
        const int voxelA = a >> HX_FIXED_SHIFT, voxelB = b >> HX_FIXED_SHIFT;
        const int left = (end - p) * sign;
        /* The groups first while the ray passes through empty ones: they
         * are few enough to stay in the cache, and away from the tissue
         * most of the empty space lies in whole groups. Near it a group is
         * seldom empty, and its look-up costs more than it passes over. */
        const int groupA = voxelA >> 4, groupB = voxelB >> 4, groupM = p >> 4;
        const int atA = groupA < 0 ? 0 : groupA, atB = groupB < 0 ? 0 : groupB, atM = groupM < 0 ? 0 : groupM;
        if (inGroups && atA < groupsA && atB < groupsB && atM < groupsM) {
            const unsigned group = groups[atA * groupStrideA + atB * groupStrideB + atM * groupStrideM];
            if (!(group & HX_LEAF_TRACED)) {
                if (runPlanes) {
                    hxTraceRun(walk, runFirst, p);
                    runPlanes = 0;
                    if (walk->terminated)
                        return;
                }
                const int steps = hxPlanesAround(p, sign, a, b, incA, incB, groupA, groupB, groupM,
                                                 (int)(group & HX_LEAF_RADIUS), 16, left);
                p += steps * sign;
                A += (int64_t)incA * steps;
                B += (int64_t)incB * steps;
                continue;
            }
            inGroups = 0;
        }
        const int blockA = voxelA >> 2, blockB = voxelB >> 2, blockM = p >> 2;
        const int cellA = hxClampBlock(blockA, nA, rootBlocks);
        const int cellB = hxClampBlock(blockB, nB, rootBlocks);
        const int cellM = hxClampBlock(blockM, nM, rootBlocks);
        unsigned entry;
        if (cellA >= 0 && cellB >= 0 && cellM >= 0) {
            entry = classes[cellA * strideA + cellB * strideB + cellM * strideM];
        } else {
            int voxel[3];
            voxel[axisA] = voxelA;
            voxel[axisB] = voxelB;
            voxel[axisM] = p;
            entry = hxDescendClass(root, depth, voxel);
        }
        /* Clamping keeps neighbouring blocks and groups neighbours, so the
         * radii hold around the unclamped ones too. */
        const int steps = hxPlanesAround(p, sign, a, b, incA, incB, blockA, blockB, blockM,
                                         (int)(entry & HX_LEAF_RADIUS), 4, left);
        if (entry & HX_LEAF_TRACED) {
            if (!runPlanes)
                runFirst = p;
            runPlanes += steps;
            if (runPlanes >= HX_MERGED_RUN_PLANES) {
                hxTraceRun(walk, runFirst, p + steps * sign);
                runPlanes = 0;
                if (walk->terminated)
                    return;
            }
        } else {
            if (runPlanes) {
                hxTraceRun(walk, runFirst, p);
                runPlanes = 0;
                if (walk->terminated)
                    return;
            }
            inGroups = (int)(entry & HX_LEAF_RADIUS) >= HX_GROUP_FROM_RADIUS;
        }
        p += steps * sign;
        A += (int64_t)incA * steps;
        B += (int64_t)incB * steps;
    }
    if (runPlanes)
        hxTraceRun(walk, runFirst, end);
}

int hxTracePlanesOctreeFrom(const HXRay *ray, HXAccumulator *acc, int first, int start, int end, int32_t A,
                            int32_t B, int *prev, int *lastPlane)
{
    const ClassifiedOctreeNode *root = ray->layer->classifiedOctree;
    const Octree *octree = ray->layer->volume->octree;
    const int sign = ray->sign;
    OctreeWalk walk = { ray, acc, prev, first, A, B, first - sign, 0 };
    /* A start before the range is its first; one past it leaves no plane
     * to walk. */
    if (((int64_t)start - first) * sign < 0)
        start = first;
    if (((int64_t)end - start) * sign < 0)
        start = end;
    if (root->value == 0xff00u)
        hxTraceRun(&walk, first, end);
    else if (root->value != 0x00ffu)
        hxWalkLeafClasses(&walk, root, octree->depth, start, end);
    *lastPlane = walk.lastTraced;
    return walk.terminated;
}

int hxTracePlanesOctree(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev,
                        int *lastPlane)
{
    return hxTracePlanesOctreeFrom(ray, acc, first, first, end, A, B, prev, lastPlane);
}
