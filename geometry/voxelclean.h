/* Clean-up of a voxel model before a surface is built from it.
 *
 * The work arrays have fixed roles here: work1 the largest enclosed empty
 * region (the cavity), work2 the outside region, work3 scratch that the
 * operations expect clear on entry, work4 the voxels the smoothing added.
 * An operation on a map without an array it needs fails (null or -1) and
 * writes nothing. */
#ifndef GEOMETRY_VOXELCLEAN_H
#define GEOMETRY_VOXELCLEAN_H

#include "voxelmap.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Voxels that are set with all 26 neighbours set (never on the map's outer
 * layer) are marked in work3 and counted. Mode 0 removes them from the bits
 * (setCount lowered) and clears work3; mode 2 leaves the marks; mode 8 ORs
 * them into work1 as well. Any other mode logs
 * "ERROR: removeInternalVoxels() - unsupported flag: 0x%x\n" and gives -1
 * (the marks stay). */
int64_t removeInternalVoxels(VoxelMap *map, int mode);

/* A breadth-first work list with a bitmap (one bit per voxel, not cleared
 * at creation: its user fills it) and an optional zeroed byte per voxel. */
typedef struct VoxelWave {
    int64_t count;
    int64_t capacity;
    int64_t *entries;
    uint32_t *bitmap;
    uint8_t *byteMap;
    uint64_t wordCount;
    int32_t lastWordBits;        /* valid bits of the last word */
} VoxelWave;

/* capacity 0 means the map's voxel count. */
VoxelWave *createVoxelWave(const VoxelMap *map, int64_t capacity, int withByteMap);
void freeVoxelWave(VoxelWave *wave);

/* Appends the seed at start and spreads over neighbours whose wave bit is
 * clear (neighbourhood 1: 26 neighbours, 2: the 6 face neighbours), setting
 * the bits; then sets the collected voxels in the bits (flag 1), work1
 * (flag 8) and work2 (flag 16). The number collected, or -1 when the wave's
 * capacity is too small. */
int64_t growVoxelWave(VoxelWave *wave, int64_t start, VoxelMap *map, uint64_t seed, int flags, int neighbourhood);

/* 16 for a voxel on the map's outer layer or with a face neighbour outside
 * (work2), 8 for one with a face neighbour in the cavity (work1, the first
 * such neighbour in the order -x, -y, -z, +x, +y, +z decides), else 0. */
int classifyBoundaryVoxel(const VoxelMap *map, uint64_t voxel);

/* The outside (empty voxels reachable through faces from the map's outer
 * layer) into work2, the largest enclosed empty region into work1; the
 * voxel count of the other enclosed regions, or -1 when memory runs out. */
int64_t separateVolumes(VoxelMap *map, VoxelWave *wave);

/* Keeps the largest 26-connected component of set voxels (the first of
 * equal ones); its size, or -1 when the wave is too small. */
int64_t keepLargestVoxelComponent(VoxelMap *map, VoxelWave *wave);

/* Clears set voxels that touch no outside voxel, then those that touch no
 * cavity voxel, letting the space they free join the region next to it;
 * the number cleared, or -1. */
int64_t removeExtraVolumes(VoxelMap *map, VoxelWave *wave);

/* Smooths the boundary between the outside and the cavity by moves of
 * single voxels; the number of changes, or -1. */
int64_t smoothSurface(VoxelMap *map);

/* Removes protruding voxels whose removal changes no connectivity; the
 * number removed, or -1 when memory runs out. */
int64_t desharpVoxelMap(VoxelMap *map, int maxCount);

/* 1 when the empty positions of the 3x3x3 block (26-bit configuration, bit
 * d set for a set neighbour in direction d) form as many 6-connected parts
 * with the centre set as with it empty. */
int isSimpleVoxel(uint32_t configuration);

/* A new map with sizes trunc(size / factor + 1) from the same minimum
 * corner, each voxel set when the set old volume it covers exceeds half its
 * own; factors above 100 count as 100. Null for a factor that is not a
 * positive finite number, or when memory runs out. */
VoxelMap *scaleVoxelMap(const VoxelMap *map, double factor);

/* Sets every voxel of the first and the last z-slice. */
void capVoxelMap(VoxelMap *map);

/* The clean-up driver: the input map, a new scaled map, or null on
 * failure (a scaled map is then freed; the caller's map never is). */
VoxelMap *cleanModel(VoxelMap *map, double scale, int clean, int cap, int desharp, int smooth, int singlePass);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_VOXELCLEAN_H */
