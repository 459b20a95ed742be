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

/* The block of a voxel along an axis of n blocks; -1 past the leaf classes
 * where the octree goes on. A position before the volume descends as one on
 * its first voxel, one past the octree as one on its last. */
static inline int hxBlockOf(int voxel, int n, int rootBlocks)
{
    const int block = voxel >> 2;
    if (block < 0)
        return 0;
    if (block < n)
        return block;
    return n == rootBlocks ? n - 1 : -1;
}

/* The planes first..end (exclusive) of the ray by the leaf classes: a block
 * whose radius is r keeps its class for the next 4 r planes, as the ray
 * moves at most one voxel per plane along every axis. Runs of traced planes
 * go to the plane loop whole. */
static void hxWalkLeafClasses(OctreeWalk *walk, const ClassifiedOctreeNode *root, int depth, int first, int end)
{
    const HXRay *ray = walk->ray;
    const HXLayer *layer = ray->layer;
    const uint8_t *classes = layer->leafClasses;
    const int32_t *count = layer->leafClassCount;
    const int64_t strides[3] = { 1, count[0], (int64_t)count[0] * count[1] };
    const int axisA = ray->axis[0], axisB = ray->axis[1], axisM = ray->axis[2];
    const int64_t strideA = strides[axisA], strideB = strides[axisB], strideM = strides[axisM];
    const int nA = count[axisA], nB = count[axisB], nM = count[axisM];
    const int rootBlocks = 1 << (depth - 1);
    const int sign = ray->sign;
    int64_t A = walk->A0, B = walk->B0;
    int p = first;
    int runStart = 0, inRun = 0;
    while (p != end) {
        const int a = (int32_t)A >> HX_FIXED_SHIFT, b = (int32_t)B >> HX_FIXED_SHIFT;
        const int blockA = hxBlockOf(a, nA, rootBlocks);
        const int blockB = hxBlockOf(b, nB, rootBlocks);
        const int blockM = hxBlockOf(p, nM, rootBlocks);
        unsigned entry;
        if (blockA >= 0 && blockB >= 0 && blockM >= 0) {
            entry = classes[blockA * strideA + blockB * strideB + blockM * strideM];
        } else {
            int voxel[3];
            voxel[axisA] = a;
            voxel[axisB] = b;
            voxel[axisM] = p;
            entry = hxDescendClass(root, depth, voxel);
        }
        const int left = (end - p) * sign;
        const int reach = 4 * (int)(entry & HX_LEAF_RADIUS) + 1;
        const int steps = reach < left ? reach : left;
        if (entry & HX_LEAF_TRACED) {
            if (!inRun) {
                runStart = p;
                inRun = 1;
            }
        } else if (inRun) {
            inRun = 0;
            hxTraceRun(walk, runStart, p);
            if (walk->terminated)
                return;
        }
        p += steps * sign;
        A += (int64_t)ray->incA * steps;
        B += (int64_t)ray->incB * steps;
    }
    if (inRun)
        hxTraceRun(walk, runStart, end);
}

int hxTracePlanesOctree(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev,
                        int *lastPlane)
{
    const ClassifiedOctreeNode *root = ray->layer->classifiedOctree;
    const Octree *octree = ray->layer->volume->octree;
    OctreeWalk walk = { ray, acc, prev, first, A, B, first - ray->sign, 0 };
    if (root->value == 0xff00u)
        hxTraceRun(&walk, first, end);
    else if (root->value != 0x00ffu)
        hxWalkLeafClasses(&walk, root, octree->depth, first, end);
    *lastPlane = walk.lastTraced;
    return walk.terminated;
}
