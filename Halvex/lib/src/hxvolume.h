/* The volume record and its storage internals. */
#ifndef HXVOLUME_H
#define HXVOLUME_H

#include "Halvex.h"
#include "hxoctree.h"
#include "hxresample.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Voxels per brick along x, y and z: odd sizes, so that a voxel's address
 * is three table lookups and no multiplication. */
#define HX_BRICK_X 5
#define HX_BRICK_Y 9
#define HX_BRICK_Z 17
#define HX_BRICK_BYTES (HX_BRICK_X * HX_BRICK_Y * HX_BRICK_Z * 2)
/* Offset tables hold this many clamping entries on each side. */
#define HX_OFFSET_GUARD 3
/* Counts beyond this do not fit the 16-bit fields of cut records and walks. */
#define HX_MAX_VOLUME_COUNT 65535

struct HXVolume {
    int32_t nx, ny, nz;
    int32_t modificationCount;
    int32_t device;
    uint8_t *cpuBricks;
    void *cudaStorage;
    void *openclStorage;
    int32_t sourceNx, sourceNy, sourceNz;
    double sourceSpacingX, sourceSpacingY, sourceSpacingZ;
    double extent;
    double smallestSpacing;
    double spacingX, spacingY, spacingZ;
    double *sliceGaps;
    int32_t brickX, brickY, brickZ;
    /* Each points at index 0, past its guard entries. */
    int64_t *offsetX, *offsetY, *offsetZ;
    uint32_t *removedMask;
    uint32_t *workMask;
    int64_t maskRowWords;
    int64_t maskWords;
    SampleData *tableX, *tableY, *tableZ;
    int32_t largestZSpan;
    VoxelType *sliceRing;
    VoxelType *sourceSlice;
    VoxelType *xPassSlice;
    VoxelType *outputSlice;
    int32_t densityMin, densityMax;
    uint16_t densityOffset;
    int32_t slicesReceived;
    int32_t slicesWritten;
    int32_t ringStart;
    Octree *octree;
    HXThreads *threads;
};

/* The stored value at voxel (x, y, z) of a CPU volume; indices -3 .. n + 2
 * clamp to the border. */
static inline VoxelType hxVoxel(const HXVolume *volume, int x, int y, int z)
{
    return *(const VoxelType *)(volume->cpuBricks + volume->offsetX[x] + volume->offsetY[y]
                                + volume->offsetZ[z]);
}

static inline VoxelType *hxVoxelAddress(HXVolume *volume, int x, int y, int z)
{
    return (VoxelType *)(volume->cpuBricks + volume->offsetX[x] + volume->offsetY[y] + volume->offsetZ[z]);
}

/* Bytes of brick storage for the given counts, -1 when the size does not fit
 * 64 bits. */
int64_t hxBrickStorageBytes(int nx, int ny, int nz);

/* Frees all storage: pipeline, octree, bricks, masks, offset tables. */
void hxReleaseVolumeStorage(HXVolume *volume);

/* Slice pipeline: axis tables, buffers and ring; freed when the last output
 * slice is written. */
HXError hxPrepareVolumeResampling(HXVolume *volume);
void hxReleaseVolumeResampling(HXVolume *volume);

/* The stored value of a density, and back. */
static inline VoxelType hxStoreDensity(const HXVolume *volume, int32_t density)
{
    if (density < volume->densityMin)
        density = volume->densityMin;
    if (density > volume->densityMax)
        density = volume->densityMax;
    return (VoxelType)((int64_t)density - volume->densityMin + volume->densityOffset);
}

static inline int32_t hxLoadDensity(const HXVolume *volume, VoxelType stored)
{
    if (stored < volume->densityOffset)
        return volume->densityMin;
    return (int32_t)((int64_t)stored - volume->densityOffset + volume->densityMin);
}

#ifdef __cplusplus
}
#endif

#endif /* HXVOLUME_H */
