/* VoxelMap: a box of voxels on an integer grid, one bit per voxel.
 *
 * Voxel (x, y, z) has the linear index
 * ((z - zMin) * sizeY + (y - yMin)) * sizeX + (x - xMin); its bit is bit
 * index % 32 of word index / 32, least significant first, so a row along x is
 * a contiguous bit range. Indices and counts of voxels are 64-bit; coordinates
 * and positions within a row are 32-bit. Bits past voxelCount in the last
 * word (the tail) stay clear unless an operation says it sets them. */
#ifndef GEOMETRY_VOXELMAP_H
#define GEOMETRY_VOXELMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creation flags. Flags 0 give every work array and the interior mask. */
enum {
    VoxelMapLabels = 1,       /* allocate labels */
    VoxelMapNoWork1 = 2,
    VoxelMapNoWork2 = 4,
    VoxelMapNoWork3 = 8,
    VoxelMapNoWork4 = 16,
    VoxelMapNoInterior = 32,
    VoxelMapBitsOnly = 62,    /* the visible-voxel map */
    VoxelMapPadded = 54       /* bits and work3 */
};

/* Runs jobs of a caller's thread pool. The library never creates one; copies
 * and derived maps share their source's pointer. */
typedef struct VoxelJobPool {
    void *context;
    void (*submit)(void *context, void (*function)(void *), void *argument);
    void (*wait)(void *context);
    int threadCount;
} VoxelJobPool;

typedef struct VoxelMap {
    int32_t sizeX, sizeY, sizeZ;
    int32_t xMin, yMin, zMin;
    int32_t xMax, yMax, zMax;
    uint64_t voxelCount;
    uint64_t wordCount;          /* 32-bit words of one bit array */
    int64_t setCount;            /* kept by the operations that say so */
    uint32_t *bits;              /* wordCount + 1 words */
    int32_t *labels;             /* voxelCount values, flag 1 only */
    uint32_t *work1, *work2, *work3, *work4;
    uint32_t *interior;          /* voxels not on an outer face of the box */
    int32_t neighbourOffsets[27][26];
    int32_t neighbourCounts[27];
    int32_t faceOffsets[6];      /* -x, -y, -z, +x, +y, +z */
    VoxelJobPool *pool;
} VoxelMap;

/* The 26 neighbour directions, dx fastest, then dy, then dz. */
extern const int8_t voxelNeighbourDirections[26][3];

/* Zero-filled map for the inclusive bounds, or null. Extents are computed in
 * 64 bits: an extent beyond int32, arrays beyond what checkedCalloc accepts,
 * inverted bounds, or a failed allocation give null. A box one short of a
 * voxel on an axis (max = min - 1) has no voxels and is accepted only with
 * flag 32, since such a box cannot carry an interior mask. */
VoxelMap *createVoxelMap(int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, int32_t zMin, int32_t zMax,
                         int flags);

/* box = {xMin, yMin, zMin, xMax, yMax, zMax}; flags 0. */
VoxelMap *createVoxelMapFromBox(const int32_t *box);

/* Bounds of the listed (x, y, z) triples, every one set, setCount = count
 * (repeats counted). A count of 0 takes the bounds of the first triple and
 * sets nothing; a null list or a negative count gives null. */
VoxelMap *createVoxelMapFromList(const int32_t *voxels, int64_t count, int flags);

/* Same bounds, bits, setCount and pool; labels copied with flag 1 (zeroed
 * when the source has none). */
VoxelMap *copyVoxelMap(const VoxelMap *map, int flags);

void freeVoxelMap(VoxelMap *map);
void freeVoxelMapLabels(VoxelMap *map, int flags);

/* The operations below that return a new map free the old one, and only once
 * the new one is complete: on null the caller still owns the old map. */

/* Bounds grow by the margins; with fill every new voxel starts set. */
VoxelMap *expandVoxelMap(VoxelMap *map, int32_t xLow, int32_t xHigh, int32_t yLow, int32_t yHigh, int32_t zLow,
                         int32_t zHigh, int fill);
VoxelMap *growVoxelMap(VoxelMap *map, int32_t margin, int fill);
VoxelMap *padVoxelMapByOne(VoxelMap *map);
VoxelMap *shrinkVoxelMap(VoxelMap *map, int32_t xLow, int32_t xHigh, int32_t yLow, int32_t yHigh, int32_t zLow,
                         int32_t zHigh);

/* At least one free voxel on every side and rows of whole 32-bit words;
 * flags 54. */
VoxelMap *padVoxelMap(VoxelMap *map);

/* Copies the source's bits over the intersection of the two boxes. */
void copyVoxelMapOverlap(VoxelMap *destination, const VoxelMap *source);

/* bounds = {xMin, yMin, zMin, xMax, yMax, zMax} of the set voxels in absolute
 * coordinates: 1, or 0 (bounds untouched) when no voxel is set. */
int getVoxelMapBounds(const VoxelMap *map, int32_t *bounds);

/* Set bits of `bits` over wordCount words; tail bits left set are counted. */
int64_t countVoxelMapBits(const VoxelMap *map);

/* Indices of the set neighbours of a voxel, in direction order; their count. */
int getVoxelNeighbours(const VoxelMap *map, uint64_t index, int64_t *neighbours);

/* Border case 0..26 of a voxel index (13: inside on all three axes). */
int getVoxelBorderCase(const VoxelMap *map, uint64_t index);

int clearVoxelMapBits(const VoxelMap *map, uint32_t *bits);
void setVoxelMapTailBits(const VoxelMap *map, uint32_t *bits);
void clearVoxelMapTailBits(const VoxelMap *map, uint32_t *bits);
void orVoxelMapBits(const VoxelMap *map, uint32_t *destination, const uint32_t *source);
void invertVoxelMapBits(const VoxelMap *map, uint32_t *destination, const uint32_t *source);
void subtractVoxelMapBits(const VoxelMap *map, uint32_t *destination, const uint32_t *source);

/* bits |= work1: 1, or 0 when the map has no work1. */
int mergeVoxelMapWork(VoxelMap *map);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_VOXELMAP_H */
