#include "hxoctree.h"
#include "hxcuda.h"
#include "hxopencl.h"
#include "hxsize.h"
#include "hxthreads.h"
#include "hxvolume.h"

#include <stdlib.h>

static int hxCeilDiv(int n, int d)
{
    return (int)(((int64_t)n + d - 1) / d);
}

/* ceil(log2(n)) for n >= 1. */
static int hxCeilLog2(int64_t n)
{
    int bits = 0;
    while (((int64_t)1 << bits) < n)
        ++bits;
    return bits;
}

int hxOctreeDepth(int n)
{
    return hxCeilLog2(hxCeilDiv(n < 1 ? 1 : n, HX_OCTREE_LEAF_SIZE)) + 1;
}

static void hxEmptyNodes(OctreeNode *nodes, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        nodes[i].minValue = 65535;
        nodes[i].maxValue = 0;
    }
}

Octree *hxCreateOctree(HXVolume *volume, int padding)
{
    int largest = volume->nx;
    if (volume->ny > largest)
        largest = volume->ny;
    if (volume->nz > largest)
        largest = volume->nz;
    const int depth = hxOctreeDepth(largest);
    if (depth > HX_OCTREE_MAX_LEVELS)
        return NULL;
    Octree *octree = calloc(1, sizeof *octree);
    if (!octree)
        return NULL;
    octree->depth = depth;
    octree->leafPaddingVoxels = padding;
    int64_t total = 0;
    for (int level = 0; level < depth; ++level) {
        const int size = HX_OCTREE_LEAF_SIZE << level;
        octree->cntNodes[level][0] = hxCeilDiv(volume->nx, size);
        octree->cntNodes[level][1] = hxCeilDiv(volume->ny, size);
        octree->cntNodes[level][2] = hxCeilDiv(volume->nz, size);
        int64_t count;
        if (!hxCheckedMul3(octree->cntNodes[level][0], octree->cntNodes[level][1],
                           octree->cntNodes[level][2], &count)
            || !hxCheckedAdd(total, count, &total)) {
            free(octree);
            return NULL;
        }
    }
    int64_t bytes;
    if (!hxCheckedMul(total, (int64_t)sizeof(OctreeNode), &bytes) || !hxFitsAllocation(bytes)) {
        free(octree);
        return NULL;
    }
    octree->nodes = malloc((size_t)bytes);
    if (!octree->nodes) {
        free(octree);
        return NULL;
    }
    hxEmptyNodes(octree->nodes, total);
    int64_t start = 0;
    for (int level = 0; level < depth; ++level) {
        octree->layers[level] = octree->nodes + start;
        start += (int64_t)octree->cntNodes[level][0] * octree->cntNodes[level][1] * octree->cntNodes[level][2];
    }
    return octree;
}

void hxFreeOctree(Octree *octree)
{
    if (!octree)
        return;
    free(octree->nodes);
    free(octree);
}

/* [4i - p, 4i + 4 + p) clipped to 0 .. n - 1, as first and end. */
static void hxLeafSpan(int i, int padding, int n, int *first, int *end)
{
    int a = HX_OCTREE_LEAF_SIZE * i - padding;
    int b = HX_OCTREE_LEAF_SIZE * i + HX_OCTREE_LEAF_SIZE + padding;
    *first = a < 0 ? 0 : a;
    *end = b > n ? n : b;
}

static void hxFillLeafLayersTask(void *record)
{
    HXParallelTask *task = record;
    HXVolume *volume = task->user;
    Octree *octree = volume->octree;
    const int p = octree->leafPaddingVoxels;
    for (int64_t k = task->first; k <= task->last; ++k) {
        int z0;
        int z1;
        hxLeafSpan((int)k, p, volume->nz, &z0, &z1);
        for (int j = 0; j < octree->cntNodes[0][1]; ++j) {
            int y0;
            int y1;
            hxLeafSpan(j, p, volume->ny, &y0, &y1);
            for (int i = 0; i < octree->cntNodes[0][0]; ++i) {
                int x0;
                int x1;
                hxLeafSpan(i, p, volume->nx, &x0, &x1);
                VoxelType low = 65535;
                VoxelType high = 0;
                for (int z = z0; z < z1; ++z) {
                    for (int y = y0; y < y1; ++y) {
                        for (int x = x0; x < x1; ++x) {
                            const VoxelType v = hxVoxel(volume, x, y, z);
                            if (v < low)
                                low = v;
                            if (v > high)
                                high = v;
                        }
                    }
                }
                OctreeNode *node = hxOctreeNode(octree, 0, i, j, (int)k);
                node->minValue = low;
                node->maxValue = high;
            }
        }
    }
}

HXError hxFillOctree(HXVolume *volume)
{
    if (volume->octree && (volume->openclStorage || volume->cudaStorage)) {
        const HXError error = volume->cudaStorage ? hxCudaFillOctree(volume, volume->octree)
                                                  : hxOpenCLFillOctree(volume, volume->octree);
        if (error == HXNoError)
            hxBuildOctreeLevels(volume->octree);
        return error;
    }
    if (!volume->octree || !volume->cpuBricks)
        return HXErrorInvalidContextState;
    hxParallelFor(volume->threads, hxFillLeafLayersTask, 0, volume->octree->cntNodes[0][2] - 1, volume, 1);
    hxBuildOctreeLevels(volume->octree);
    return HXNoError;
}

typedef struct SliceUpdate {
    HXVolume *volume;
    const VoxelType *slice;
    int layers[3];
    int layerCount;
} SliceUpdate;

static void hxUpdateLeafRowsTask(void *record)
{
    HXParallelTask *task = record;
    const SliceUpdate *update = task->user;
    HXVolume *volume = update->volume;
    Octree *octree = volume->octree;
    const int p = octree->leafPaddingVoxels;
    for (int64_t j = task->first; j <= task->last; ++j) {
        int y0;
        int y1;
        hxLeafSpan((int)j, p, volume->ny, &y0, &y1);
        for (int i = 0; i < octree->cntNodes[0][0]; ++i) {
            int x0;
            int x1;
            hxLeafSpan(i, p, volume->nx, &x0, &x1);
            VoxelType low = 65535;
            VoxelType high = 0;
            for (int y = y0; y < y1; ++y) {
                const VoxelType *row = update->slice + (int64_t)y * volume->nx;
                for (int x = x0; x < x1; ++x) {
                    if (row[x] < low)
                        low = row[x];
                    if (row[x] > high)
                        high = row[x];
                }
            }
            for (int l = 0; l < update->layerCount; ++l) {
                OctreeNode *node = hxOctreeNode(octree, 0, i, (int)j, update->layers[l]);
                if (low < node->minValue)
                    node->minValue = low;
                if (high > node->maxValue)
                    node->maxValue = high;
            }
        }
    }
}

void hxUpdateOctreeLeavesForSlice(HXVolume *volume, int z, const VoxelType *slice)
{
    Octree *octree = volume->octree;
    if (!octree)
        return;
    const int p = octree->leafPaddingVoxels;
    SliceUpdate update = { volume, slice, { z / HX_OCTREE_LEAF_SIZE, 0, 0 }, 1 };
    /* A slice within the padding of a neighbouring leaf layer widens it too. */
    const int below = (z - p) / HX_OCTREE_LEAF_SIZE;
    const int above = (z + p) / HX_OCTREE_LEAF_SIZE;
    if (z - p >= 0 && below != update.layers[0])
        update.layers[update.layerCount++] = below;
    if (z + p < volume->nz && above != update.layers[0])
        update.layers[update.layerCount++] = above;
    hxParallelFor(volume->threads, hxUpdateLeafRowsTask, 0, octree->cntNodes[0][1] - 1, &update, 1);
}

void hxBuildOctreeLevels(Octree *octree)
{
    for (int level = 1; level < octree->depth; ++level) {
        const hx_int32 *count = octree->cntNodes[level];
        const hx_int32 *below = octree->cntNodes[level - 1];
        for (int k = 0; k < count[2]; ++k) {
            for (int j = 0; j < count[1]; ++j) {
                for (int i = 0; i < count[0]; ++i) {
                    VoxelType low = 65535;
                    VoxelType high = 0;
                    for (int c = 0; c < 8; ++c) {
                        const int ci = 2 * i + (c & 1);
                        const int cj = 2 * j + ((c >> 1) & 1);
                        const int ck = 2 * k + ((c >> 2) & 1);
                        if (ci >= below[0] || cj >= below[1] || ck >= below[2])
                            continue;
                        const OctreeNode *child = hxOctreeNode(octree, level - 1, ci, cj, ck);
                        if (child->minValue < low)
                            low = child->minValue;
                        if (child->maxValue > high)
                            high = child->maxValue;
                    }
                    OctreeNode *node = hxOctreeNode(octree, level, i, j, k);
                    node->minValue = low;
                    node->maxValue = high;
                }
            }
        }
    }
}

HXError hxBuildVolumeOctree(HXVolume *volume)
{
    if (!volume)
        return HXErrorBadValue;
    if (volume->octree)
        return HXNoError;
    if (volume->device < 0 || (!volume->cpuBricks && !volume->openclStorage && !volume->cudaStorage))
        return HXErrorInvalidContextState;
    volume->octree = hxCreateOctree(volume, 0);
    if (!volume->octree)
        return HXErrorOutOfMemory;
    const HXError error = hxFillOctree(volume);
    if (error != HXNoError) {
        hxFreeOctree(volume->octree);
        volume->octree = NULL;
    }
    return error;
}
