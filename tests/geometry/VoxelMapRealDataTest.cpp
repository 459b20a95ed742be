/*
 * Thresholds a head CT into a bit map, pads it and compares the set count and bounds with stored
 * reference values; without the data the test is skipped.
 */
#include "HeadCtData.h"

#include "voxelmap.h"

#include <gtest/gtest.h>

namespace {

// The bone threshold of the project's surface_0.
constexpr int16_t kBone = 226;

TEST(VoxelMapHeadCt, PaddedBoneMapMatchesNumpy)
{
    HeadCt ct;
    GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct);
    VoxelMap *map = createVoxelMap(0, HeadCt::sizeX - 1, 0, HeadCt::sizeY - 1, 0, HeadCt::sizeZ - 1,
                                   VoxelMapBitsOnly);
    ASSERT_TRUE(map);
    int64_t set = 0;
    for (uint64_t i = 0; i < ct.voxels.size(); ++i)
        if (ct.voxels[i] >= kBone) {
            map->bits[i >> 5] |= 1u << (i & 31);
            ++set;
        }
    // The bits were written directly, so the count is stored by hand for the padded map to carry
    // on.
    map->setCount = set;
    // padVoxelMap takes over the map, so only the padded one is freed.
    VoxelMap *padded = padVoxelMap(map);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->sizeX, 288);
    EXPECT_EQ(padded->sizeZ, 110);
    EXPECT_EQ(countVoxelMapBits(padded), ct.oracle["count"][0]);
    EXPECT_EQ(padded->setCount, ct.oracle["count"][0]);
    int32_t bounds[6];
    ASSERT_EQ(getVoxelMapBounds(padded, bounds), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bounds[i], ct.oracle["bounds"][i]) << i;
    freeVoxelMap(padded);
}

} // namespace
