/* Morphological and connectivity filters on voxel maps: boundary layers,
 * dilation by a ball, gap filling and removal of secondary regions. Row work
 * runs as jobs over slices on the map's job pool, when it has one. */
#ifndef GEOMETRY_VOXELFILTER_H
#define GEOMETRY_VOXELFILTER_H

#include "voxelmap.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A job over the inclusive slice range [firstZ, lastZ] (relative to zMin). */
typedef struct VoxelSliceJob {
    void *argument;
    int32_t firstZ, lastZ;
    int64_t result;
} VoxelSliceJob;

/* Runs the job over [z0, z1] in chunks on the pool (or once on the calling
 * thread without one), in two phases so that two jobs running together are
 * at least a chunk apart; the sum of the job results, or -1 when memory
 * runs out. */
int64_t runParallelSlices(VoxelJobPool *pool, void (*job)(void *), void *argument, int32_t minimumChunk, int32_t z0,
                          int32_t z1, int32_t alignment);

/* Argument of erodeRowsJob: the box (relative coordinates) and the arrays. */
typedef struct ErodeRows {
    const VoxelMap *map;
    int32_t x0, x1, y0, y1;
    const uint32_t *input;
    uint32_t *output;
} ErodeRows;

/* Sets in the output the voxels of the box whose 27-voxel neighbourhood is
 * set in the input (rows outside the map count as empty); job->result gets
 * their number. */
void erodeRowsJob(void *job);

/* work2 = work1 minus its 26-interior within the box (relative coordinates),
 * the interior left in work3. 1, or 0 without those arrays. */
int extractVoxelMapBoundary(VoxelMap *map, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1);

/* The bits grow by the ball dx^2 + dy^2 + dz^2 <= r^2, clipped to the map's
 * box; setCount follows. 1, or 0 when memory runs out. */
int dilateVoxelMap(VoxelMap *map, int32_t radius);

/* Fills one-voxel gaps along x, y and z while every one of the three
 * passes fills something. 1, or 0 for a map whose sizeX is not a multiple
 * of 32 (its rows are combined by word offsets). setCount is not updated. */
int fillVoxelGaps(VoxelMap *map);
/* One round of the three passes: 1 when all three filled something. */
int fillVoxelGapsOnce(VoxelMap *map);

/* Keeps the 6-connected region of set voxels with the largest box (the
 * earlier on a tie); the others move to work2 (or are only cleared without
 * it). 1 when a region was kept, 0 for an empty map or when memory runs out. */
int removeSecondaryVolumes(VoxelMap *map);

/* Mode 2 only: keeps the region holding the seed (seed >= 0) or the one
 * with the most voxels; 1, or 0. */
int removeSecondaryVolumesFrom(VoxelMap *map, int64_t seed, int mode);

/* From a point in absolute voxel coordinates, steps until a set voxel: its
 * index, or -1 once the map is left. */
int64_t findVoxelAlongRay(const VoxelMap *map, const double *point, const double *step);

/* A copy widened by 2 on every side (x whole words) whose bits are the empty
 * voxels touching the object and the copy's outermost layer. */
VoxelMap *buildShellVoxelMap(const VoxelMap *map);

/* The ball dx^2 + dy^2 + dz^2 <= r^2 as a map with bounds -r..r, its
 * 26-interior in work1; null when memory runs out. */
VoxelMap *createVoxelBall(int32_t radius);

/* Opening of the map by the ball (erosion, then dilation), the outside of
 * the map counting as object; with a second ball the result grows by that
 * ball's interior as well. Mode 8 treats the object; mode 16 expects the
 * map inverted by the caller (an opening of the inverse is a closing of the
 * object) and raises setCount by the changed count where mode 8 lowers it.
 * Logs "done\n". 1, or 0 for another mode or when memory runs out. */
int morphVoxelMapByBall(VoxelMap *map, const VoxelMap *ball, int mode, const VoxelMap *secondBall);

/* Opening by a ball of radius r1 with the secondary regions removed, then a
 * closing by a ball of radius r2. 1, or 0. */
int filterVoxelMapByBalls(VoxelMap *map, int32_t r1, int32_t r2);

/* Opening by a ball of radius r, then the region met first along the ray
 * from point in direction (or, without a point, the largest region) is
 * kept and grown by r again. The map, or null on failure. */
VoxelMap *selectVoxelRegionByBall(VoxelMap *map, const double *point, const double *direction, int32_t r);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_VOXELFILTER_H */
