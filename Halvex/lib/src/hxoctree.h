/* Min/max octree over blocks of 4 x 4 x 4 voxels and its classified form.
 * The records are shared with the device kernels. */
#ifndef HXOCTREE_H
#define HXOCTREE_H

#include "Halvex.h"

#if !defined(__OPENCL_VERSION__)
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Stored-value range of a node's region; an empty node holds 65535, 0. */
typedef struct OctreeNode {
    VoxelType minValue;
    VoxelType maxValue;
} OctreeNode;

/* Levels of an octree: level 0 are the leaves. */
#define HX_OCTREE_MAX_LEVELS 16

typedef struct Octree {
    hx_int32 depth;
    hx_int32 leafPaddingVoxels;
    hx_int32 cntNodes[HX_OCTREE_MAX_LEVELS][3];
    OctreeNode *layers[HX_OCTREE_MAX_LEVELS];
    OctreeNode *nodes;
} Octree;

typedef struct ClassifiedOctreeNode {
    hx_uint32 childrenOffset;
    hx_uint16 value;
} ClassifiedOctreeNode;

typedef struct OctreeLeafDistanceInfo {
    hx_int32 index;
    float minDistance;
} OctreeLeafDistanceInfo;

#if !defined(__OPENCL_VERSION__)

/* Leaves cover this many voxels per axis. */
#define HX_OCTREE_LEAF_SIZE 4

/* Levels of an octree over the largest count n: ceil(log2(ceil(n / 4))) + 1. */
int hxOctreeDepth(int n);

/* An octree of the placed volume with every node empty; null when out of
 * memory. */
Octree *hxCreateOctree(HXVolume *volume, int padding);
void hxFreeOctree(Octree *octree);

/* Leaves from the whole volume, then the upper levels. */
HXError hxFillOctree(HXVolume *volume);
/* Widens the leaves touched by output slice z, whose stored values are slice
 * (nx * ny, x fastest). */
void hxUpdateOctreeLeavesForSlice(HXVolume *volume, int z, const VoxelType *slice);
/* Each node of levels 1 .. depth - 1 from its children. */
void hxBuildOctreeLevels(Octree *octree);

/* The node (i, j, k) of a level. */
static inline OctreeNode *hxOctreeNode(const Octree *octree, int level, int i, int j, int k)
{
    const hx_int32 *count = octree->cntNodes[level];
    return octree->layers[level] + ((int64_t)k * count[1] + j) * count[0] + i;
}

/* An octree with padding 0 filled from the volume, unless it has one. */
HXError hxBuildVolumeOctree(HXVolume *volume);

#endif /* !__OPENCL_VERSION__ */

#ifdef __cplusplus
}
#endif

#endif /* HXOCTREE_H */
