/* Connected voxel regions as lists of x-runs. */
#ifndef GEOMETRY_VOXELREGION_H
#define GEOMETRY_VOXELREGION_H

#include "voxelmap.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VoxelRun {
    int64_t start;               /* linear index of the first voxel */
    int64_t length;              /* voxels in the run, all in one x-row */
} VoxelRun;

/* One allocation, released with free(): the members, the run list and the
 * visited bits (set = not available to a region). */
typedef struct VoxelRegionBuffer {
    int64_t runCount;
    VoxelRun *runs;
    uint32_t *visited;
    uint64_t wordCount;          /* words of visited */
    int64_t runCapacity;         /* room of runs; a collection never passes it */
} VoxelRegionBuffer;

/* capacity 0 means a quarter of the map's voxels. Null when memory runs out. */
VoxelRegionBuffer *createVoxelRegionBuffer(const VoxelMap *map, int64_t capacity);

/* Grows the run through the seed along its x-row over clear visited bits,
 * setting them; the run length. The seed's bit must be clear. */
int64_t growVoxelRun(const VoxelMap *map, uint32_t *visited, uint64_t seed, VoxelRun *run);

/* Collects the 6-connected region of clear visited bits holding the seed,
 * breadth first by generations of runs, appending its runs; the number of
 * voxels (0 when the seed is taken). box, when given, receives {xMin, yMin,
 * zMin, xMax, yMax, zMax} relative to the map's minima. A region that needs
 * more runs than the buffer holds stops there and gives -1: callers report
 * it as out of memory. */
int64_t collectVoxelRegion(VoxelRegionBuffer *buffer, const VoxelMap *map, uint64_t seed, int32_t *box);

/* Clears the voxels of runs [first, end) in clearBits and sets them in
 * setBits (either may be null); their voxel count. */
int64_t transferVoxelRegionRuns(uint32_t *clearBits, uint32_t *setBits, const VoxelRun *runs, int64_t first,
                                int64_t end);

/* Sets the bits of runs [first, runCount). */
void setRunsInBitArray(const VoxelRegionBuffer *buffer, int64_t first, uint32_t *bits);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_VOXELREGION_H */
