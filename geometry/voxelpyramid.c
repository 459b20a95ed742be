/* Occupancy pyramid of a voxel map: which 2x2x2 blocks, and which blocks of
 * blocks, hold set voxels. */
#include "octree.h"

#include "memory.h"
#include "voxelmap.h"

#include <stddef.h>

/* Header and levels share one zeroed block, with offsets measured from its start. Level 0 has a
   byte per 2x2x2 block and a bit per voxel; each further level halves the side until one byte is
   left. */
VoxelPyramid *buildVoxelPyramid(const VoxelMap *map)
{
    if (!map)
        return NULL;
    int32_t extent = map->sizeX;
    if (map->sizeY > extent)
        extent = map->sizeY;
    if (map->sizeZ > extent)
        extent = map->sizeZ;
    int levels = 1;
    /* An extent of 5 needs 3 levels, with sides 4, 2 and 1. */
    while (levels < 31 && ((int64_t)1 << levels) < extent)
        ++levels;
    /* offsets and totals in 64 bits; checkedCalloc refuses what is too big */
    uint64_t offsets[32];
    uint64_t total = sizeof(VoxelPyramid);
    for (int i = 0; i < levels; ++i) {
        const uint64_t side = (uint64_t)1 << (levels - 1 - i);
        /* A side of 2^21 gives 2^63 bytes, so even the sum over all levels stays below 2^64. */
        if (side > ((uint64_t)1 << 21))
            return NULL;
        offsets[i] = total;
        total += side * side * side;
    }
    VoxelPyramid *pyramid = checkedCalloc(total, 1);
    if (!pyramid)
        return NULL;
    pyramid->levelCount = levels;
    for (int i = 0; i < levels; ++i)
        pyramid->levelOffsets[i] = offsets[i];

    unsigned char *base = (unsigned char *)pyramid;
    const uint64_t side0 = (uint64_t)1 << (levels - 1);
    const uint64_t rowBits = (uint64_t)map->sizeX, sliceBits = rowBits * (uint64_t)map->sizeY;
    for (uint64_t w = 0; w < map->wordCount; ++w) {
        uint32_t word = map->bits[w];
        while (word) {
            const int b = __builtin_ctz(word);
            word &= word - 1;
            const uint64_t index = w * 32 + (uint64_t)b;
            if (index >= map->voxelCount)
                break;
            const uint64_t x = index % rowBits, y = (index / rowBits) % (uint64_t)map->sizeY, z = index / sliceBits;
            /* With side0 = 4, voxel (5, 2, 1) goes to byte (0 * 4 + 1) * 4 + 2 = 6, bit 4 + 0 + 1
               = 5. */
            base[offsets[0] + ((z >> 1) * side0 + (y >> 1)) * side0 + (x >> 1)]
                |= (unsigned char)(1u << ((z & 1) * 4 + (y & 1) * 2 + (x & 1)));
        }
    }
    /* Levels must be built in this order, since each reads the finished one below. A nonzero byte,
       whatever its bits, sets a single bit in its parent. */
    for (int i = 1; i < levels; ++i) {
        const uint64_t fine = (uint64_t)1 << (levels - i), coarse = fine >> 1;
        const unsigned char *in = base + offsets[i - 1];
        unsigned char *out = base + offsets[i];
        for (uint64_t z = 0; z < fine; ++z)
            for (uint64_t y = 0; y < fine; ++y)
                for (uint64_t x = 0; x < fine; ++x)
                    if (in[(z * fine + y) * fine + x])
                        out[((z >> 1) * coarse + (y >> 1)) * coarse + (x >> 1)]
                            |= (unsigned char)(1u << ((z & 1) * 4 + (y & 1) * 2 + (x & 1)));
    }
    return pyramid;
}
