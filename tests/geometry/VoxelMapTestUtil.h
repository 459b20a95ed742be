#pragma once

#include "GeometryTestPointers.h"
#include "log.h"
#include "voxelmap.h"

#include <cstdint>
#include <memory>

// Bit access for the voxel-map tests.

// The loggers print in full, whatever an earlier test left.
struct VerboseLog {
    int saved = geometryVerbose;
    VerboseLog() { geometryVerbose = 1; }
    ~VerboseLog() { geometryVerbose = saved; }
};

// Bit index of voxel (x, y, z) of a map whose box starts at its minimum corner.
inline uint64_t voxelBitIndex(const VoxelMap *map, int x, int y, int z)
{
    return ((uint64_t)(z - map->zMin) * map->sizeY + (uint64_t)(y - map->yMin)) * map->sizeX + (x - map->xMin);
}

// Sets the voxel and counts it, as the library's own writers do.
inline void setCountedVoxel(VoxelMap *map, int x, int y, int z)
{
    const uint64_t i = voxelBitIndex(map, x, y, z);
    if (!((map->bits[i >> 5] >> (i & 31)) & 1u))
        ++map->setCount;
    map->bits[i >> 5] |= 1u << (i & 31);
}
