/*
 * Checks setting, counting, bounding and neighbour lookup for one voxel whose bit index exceeds
 * 2^31.
 */
#include "voxelmap.h"

#include <gtest/gtest.h>

namespace {

// A map just over 2^31 voxels (about 270 MB of bits): indices past int32 must
// address, count and bound correctly.
TEST(VoxelMapLarge, VoxelBeyondIndexTwoToThe31)
{
    VoxelMap *map = createVoxelMap(0, 2047, 0, 1023, 0, 1024, VoxelMapBitsOnly);
    ASSERT_TRUE(map);
    ASSERT_GT(map->voxelCount, uint64_t(1) << 31);
    // (z * sizeY + y) * sizeX + x gives 2147489797, which is 6149 past 2^31; the cast keeps the
    // product in 64 bits.
    const uint64_t index = ((uint64_t)1024 * 1024 + 3) * 2048 + 5; // (5, 3, 1024)
    ASSERT_GT(index, uint64_t(1) << 31);
    map->bits[index >> 5] |= 1u << (index & 31);
    EXPECT_EQ(countVoxelMapBits(map), 1);
    int32_t bounds[6];
    ASSERT_EQ(getVoxelMapBounds(map, bounds), 1);
    const int32_t expected[6] = { 5, 3, 1024, 5, 3, 1024 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bounds[i], expected[i]) << i;
    int64_t neighbours[26];
    ASSERT_EQ(getVoxelNeighbours(map, index + 1, neighbours), 1);
    EXPECT_EQ(neighbours[0], (int64_t)index);
    // One row of 2048 back is the voxel at y = 2, a neighbour along y.
    ASSERT_EQ(getVoxelNeighbours(map, index - 2048, neighbours), 1);
    EXPECT_EQ(neighbours[0], (int64_t)index);
    freeVoxelMap(map);
}

} // namespace
