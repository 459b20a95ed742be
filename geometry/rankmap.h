/* Rank map: the ordinal of a set voxel among the set voxels of a bit range,
 * stored sparsely (shell vertices are numbered by it).
 *
 * top holds one entry per 16 voxels, 0xFFFFFFFF while the block has no set
 * voxel. A block's first set voxel claims a header slot (eight one-byte
 * offsets, one per voxel pair (index >> 1) & 7, 0 for a pair without a slot)
 * and each pair with a set voxel claims a slot of two 32-bit ordinals (even
 * voxel, odd voxel; 0xFFFFFFFF for a clear voxel of the pair). */
#ifndef GEOMETRY_RANKMAP_H
#define GEOMETRY_RANKMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VoxelRankMap {
    uint64_t bitCount;
    uint64_t blockCount;   /* entries of top */
    uint32_t *top;
    uint32_t *slots;       /* slotCapacity slots of two words */
    uint64_t slotCapacity;
    uint64_t slotsUsed;
    uint64_t setCount;     /* set voxels found */
} VoxelRankMap;

/* Rank map of bits 0..bitCount - 1; setCount sizes the slot array (four
 * words per set voxel). Null when memory runs out, when the set voxels need
 * more slots than setCount provides (a count below the real one), or when
 * the ranks would not fit 32 bits. */
VoxelRankMap *createVoxelRankMap(const uint32_t *bits, uint64_t bitCount, uint64_t setCount);
void freeVoxelRankMap(VoxelRankMap *map);

/* Ordinal of the voxel among the set voxels, or -1 when it is not set. */
int64_t lookupVoxelRank(const VoxelRankMap *map, uint64_t index);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_RANKMAP_H */
