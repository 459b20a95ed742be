/*
 * Checks the voxel filters on small maps, by hand-counted cases and, for dilation, boundary and
 * opening, against a scipy script. The comparison tests build a random map, pass its bits to the
 * script as raw bytes, read the expected mask back, run the filter and count the voxels that
 * differ. The script runs first because dilation and opening overwrite the map's bits, and when it
 * fails the test is skipped.
 */
#include "VoxelMapTestUtil.h"
#include "TestThreadPool.h"

#include "log.h"
#include "voxelfilter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {




// Bit i sits in word i / 32 at position i % 32, so voxel 37 is bit 5 of word 1.
bool isSet(const uint32_t *bits, uint64_t i)
{
    return (bits[i >> 5] >> (i & 31)) & 1u;
}


// Radius 1 takes in squared distances up to 1: the centre and its six face neighbours, 7 voxels.
// (6, 6, 5) is at squared distance 2 and stays clear.
TEST(Dilation, SmallCases)
{
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 62));
    setCountedVoxel(map.get(), 5, 5, 5);
    ASSERT_EQ(dilateVoxelMap(map.get(), 1), 1);
    EXPECT_EQ(countVoxelMapBits(map.get()), 7);
    EXPECT_EQ(map->setCount, 7);
    EXPECT_TRUE(isSet(map->bits, voxelBitIndex(map.get(), 6, 5, 5)));
    EXPECT_FALSE(isSet(map->bits, voxelBitIndex(map.get(), 6, 6, 5)));

    // The voxel is at the minimum of all three axes, so three of its six neighbours fall outside
    // and 1 + 3 = 4 voxels remain.
    MapPtr corner(createVoxelMap(-3, 6, 0, 9, 0, 9, 62));
    setCountedVoxel(corner.get(), -3, 0, 0);
    ASSERT_EQ(dilateVoxelMap(corner.get(), 1), 1);
    EXPECT_EQ(countVoxelMapBits(corner.get()), 4) << "clipped to the box";
    ASSERT_EQ(dilateVoxelMap(corner.get(), 0), 1);
    EXPECT_EQ(countVoxelMapBits(corner.get()), 4);
}

// Runs scipy-morphology.py on the map's bits; false without scipy.
bool scipyMorphology(const VoxelMap *map, const std::string &operation, std::vector<uint8_t> &out)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder[] = "/tmp/geometry-filters-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    const std::string in = std::string(folder) + "/in.raw", result = std::string(folder) + "/out.raw";
    // One byte per voxel in index order, x fastest, which is why the sizes follow as z, y, x.
    std::vector<uint8_t> mask(map->voxelCount);
    for (uint64_t i = 0; i < map->voxelCount; ++i)
        mask[i] = isSet(map->bits, i);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(mask.data()), mask.size());
    const std::string command = "/usr/bin/python3 " GEOMETRY_TEST_SOURCE_DIR "/scipy-morphology.py " + in + " "
                                + std::to_string(map->sizeZ) + " " + std::to_string(map->sizeY) + " "
                                + std::to_string(map->sizeX) + " " + result + " " + operation;
    const bool ok = std::system(command.c_str()) == 0;
    out.assign(map->voxelCount, 0);
    if (ok)
        std::ifstream(result, std::ios::binary).read(reinterpret_cast<char *>(out.data()), out.size());
    // rmdir removes only empty directories, so both files go first.
    unlink(in.c_str());
    unlink(result.c_str());
    rmdir(folder);
    return ok;
}

// percent is compared with a draw from 0 to 999 and so counts thousandths: 6 sets about 0.6 % of
// the voxels, 700 about 70 %. One draw per voxel in a fixed order makes the mask repeatable for a
// given seed and size.
MapPtr randomMask(unsigned seed, int sx, int sy, int sz, unsigned percent, int flags)
{
    MapPtr map(createVoxelMap(0, sx - 1, 0, sy - 1, 0, sz - 1, flags));
    std::mt19937 random(seed);
    for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x)
                if (random() % 1000 < percent)
                    setCountedVoxel(map.get(), x, y, z);
    return map;
}

// The same mask is dilated twice, as created and with a thread pool attached, and both results
// must match scipy. Rows of 37 voxels do not line up with the 32-bit words.
TEST(Dilation, MatchesScipyBallDilation)
{
    for (int r = 1; r <= 4; ++r) {
        MapPtr map = randomMask(40 + r, 37, 21, 19, 6, 62);
        std::vector<uint8_t> expected;
        if (!scipyMorphology(map.get(), "dilate " + std::to_string(r), expected))
            GTEST_SKIP() << "python3-scipy is not available";
        // Copied before the first dilation, which changes map in place.
        MapPtr pooled(copyVoxelMap(map.get(), 62));
        ThreadPool pool(4);
        pooled->pool = &pool.record;
        ASSERT_EQ(dilateVoxelMap(map.get(), r), 1);
        ASSERT_EQ(dilateVoxelMap(pooled.get(), r), 1);
        int64_t differences = 0, pooledDifferences = 0;
        for (uint64_t i = 0; i < map->voxelCount; ++i) {
            differences += isSet(map->bits, i) != (expected[i] != 0);
            pooledDifferences += isSet(pooled->bits, i) != (expected[i] != 0);
        }
        EXPECT_EQ(differences, 0) << "radius " << r;
        EXPECT_EQ(pooledDifferences, 0) << "radius " << r << " on 4 jobs";
    }
}

TEST(Boundary, EqualsMaskMinusErosion)
{
    MapPtr map = randomMask(8, 40, 17, 15, 700, 0);
    std::vector<uint8_t> expected;
    if (!scipyMorphology(map.get(), "boundary", expected))
        GTEST_SKIP() << "python3-scipy is not available";
    // The extractor takes its mask from work1 and leaves the result in work2; flags 0 allocates
    // both. The copy includes one word past wordCount, so both arrays must hold it.
    memcpy(map->work1, map->bits, (map->wordCount + 1) * sizeof(uint32_t));
    ASSERT_EQ(extractVoxelMapBoundary(map.get(), 0, map->sizeX - 1, 0, map->sizeY - 1, 0, map->sizeZ - 1), 1);
    int64_t differences = 0;
    for (uint64_t i = 0; i < map->voxelCount; ++i)
        differences += isSet(map->work2, i) != (expected[i] != 0);
    EXPECT_EQ(differences, 0);
    // Flags 62 leaves the work arrays out, and the call then returns 0.
    MapPtr bare(createVoxelMap(0, 9, 0, 9, 0, 9, 62));
    EXPECT_EQ(extractVoxelMapBoundary(bare.get(), 0, 9, 0, 9, 0, 9), 0);
}

TEST(GapFilling, RowsAndTheStopRule)
{
    // x rows of 32 voxels: "1 0 1" fills, "1 0 0 1" does not, nor an empty
    // first or last voxel.
    MapPtr map(createVoxelMap(0, 31, 0, 4, 0, 4, 54));
    // 2 lies between 1 and 3 and is filled. 7 and 8 form a two-voxel gap and stay clear, as do 0
    // and 31, which have one neighbour each in the row.
    for (int x : { 1, 3, 6, 9, 30 })
        setCountedVoxel(map.get(), x, 2, 2);
    // The result is no count of filled voxels: voxel 2 gets filled and the call still returns 0.
    ASSERT_EQ(fillVoxelGapsOnce(map.get()), 0) << "only the x pass filled";
    EXPECT_TRUE(isSet(map->bits, voxelBitIndex(map.get(), 2, 2, 2)));
    EXPECT_FALSE(isSet(map->bits, voxelBitIndex(map.get(), 7, 2, 2)));
    EXPECT_FALSE(isSet(map->bits, voxelBitIndex(map.get(), 31, 2, 2)));
    EXPECT_FALSE(isSet(map->bits, voxelBitIndex(map.get(), 0, 2, 2)));

    // A two-voxel gap at x = 11, 12 of row y = 2 that the y pass halves; a
    // second round would close the rest, but only when z also filled.
    auto build = [](bool zGap) {
        MapPtr m(createVoxelMap(0, 31, 0, 5, 0, 5, 54));
        // 5 and 7 let the x pass fill 6. The voxels at y = 1 and 3 let the y pass fill (11, 2, 2),
        // after which 12 lies between 11 and 13, ready for a later x pass.
        for (int x : { 5, 7, 10, 13 })
            setCountedVoxel(m.get(), x, 2, 2);
        setCountedVoxel(m.get(), 11, 1, 2);
        setCountedVoxel(m.get(), 11, 3, 2);
        if (zGap) {
            // (20, 4, 2), between these two, gives the z pass a voxel to fill.
            setCountedVoxel(m.get(), 20, 4, 1);
            setCountedVoxel(m.get(), 20, 4, 3);
        }
        return m;
    };
    MapPtr stops = build(false);
    ASSERT_EQ(fillVoxelGaps(stops.get()), 1);
    EXPECT_TRUE(isSet(stops->bits, voxelBitIndex(stops.get(), 11, 2, 2)));
    EXPECT_FALSE(isSet(stops->bits, voxelBitIndex(stops.get(), 12, 2, 2))) << "z filled nothing: one round";
    MapPtr goesOn = build(true);
    ASSERT_EQ(fillVoxelGaps(goesOn.get()), 1);
    EXPECT_TRUE(isSet(goesOn->bits, voxelBitIndex(goesOn.get(), 20, 4, 2)));
    EXPECT_TRUE(isSet(goesOn->bits, voxelBitIndex(goesOn.get(), 12, 2, 2))) << "the second round closes the gap";

    MapPtr unaligned(createVoxelMap(0, 30, 0, 4, 0, 4, 54));
    EXPECT_EQ(fillVoxelGaps(unaligned.get()), 0) << "rows not of whole words are refused";
}

// The bounding box decides, not the voxel count: the L has 15 + 15 - 1 = 29 voxels in a box of 15
// x 15 x 1 = 225, the block 64 voxels in a box of 64.
TEST(SecondaryVolumes, LargestBoxSurvives)
{
    VerboseLog verbose;
    for (int flags : { 0, 54 }) {
        // An L of 29 voxels (box 15 x 15) and a solid 4 x 4 x 4 block.
        MapPtr map(createVoxelMap(0, 31, 0, 19, 0, 9, flags));
        for (int i = 0; i < 15; ++i) {
            setCountedVoxel(map.get(), i, 0, 0);
            setCountedVoxel(map.get(), 0, i, 0);
        }
        for (int z = 4; z < 8; ++z)
            for (int y = 12; y < 16; ++y)
                for (int x = 20; x < 24; ++x)
                    setCountedVoxel(map.get(), x, y, z);
        // gtest allows one stdout capture at a time, so each must end before the next begins.
        testing::internal::CaptureStdout();
        ASSERT_EQ(removeSecondaryVolumes(map.get()), 1);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log, "64 secondary volumes voxels removed\n");
        EXPECT_EQ(countVoxelMapBits(map.get()), 29);
        EXPECT_EQ(map->setCount, 29);
        if (map->work2) {
            EXPECT_TRUE(isSet(map->work2, voxelBitIndex(map.get(), 21, 13, 5))) << "removed voxels move to work2";
        }
    }
    MapPtr empty(createVoxelMap(0, 9, 0, 9, 0, 9, 62));
    testing::internal::CaptureStdout();
    EXPECT_EQ(removeSecondaryVolumes(empty.get()), 0);
    testing::internal::GetCapturedStdout();

    // By voxel count, or the region holding a seed.
    MapPtr byCount(createVoxelMap(0, 31, 0, 19, 0, 9, 0));
    for (int i = 0; i < 15; ++i)
        setCountedVoxel(byCount.get(), i, 0, 0);
    setCountedVoxel(byCount.get(), 20, 10, 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(removeSecondaryVolumesFrom(byCount.get(), -1, 3), 0) << "only mode 2";
    // Mode 2 keeps the region that holds the seed, so the lone voxel survives and the larger row
    // of 15 goes.
    ASSERT_EQ(removeSecondaryVolumesFrom(byCount.get(), (int64_t)voxelBitIndex(byCount.get(), 20, 10, 5), 2), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(countVoxelMapBits(byCount.get()), 1);
}

TEST(VoxelRays, FindAlongRayAndShellVoxels)
{
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    setCountedVoxel(map.get(), 7, 2, 2);
    const double from[3] = { 0.5, 2.5, 2.5 }, step[3] = { 0.5, 0, 0 }, away[3] = { -1, 0, 0 };
    // x reaches 7.0, in voxel 7, after 13 steps of 0.5. Going the other way, the first step
    // already leaves the box.
    EXPECT_EQ(findVoxelAlongRay(map.get(), from, step), (int64_t)voxelBitIndex(map.get(), 7, 2, 2));
    EXPECT_EQ(findVoxelAlongRay(map.get(), from, away), -1);
    // Such a ray never leaves the box, so that cannot be what ends the search.
    const double still[3] = { 0, 0, 0 };
    EXPECT_EQ(findVoxelAlongRay(map.get(), from, still), -1) << "a zero step looks once";

    MapPtr shell(buildShellVoxelMap(map.get()));
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->xMin, -2);
    EXPECT_EQ(shell->sizeX % 32, 0);
    // The 26 neighbours of a set voxel are marked, the voxel itself is not.
    EXPECT_FALSE(isSet(shell->bits, voxelBitIndex(shell.get(), 7, 2, 2)));
    EXPECT_TRUE(isSet(shell->bits, voxelBitIndex(shell.get(), 8, 3, 3)));
    EXPECT_TRUE(isSet(shell->bits, voxelBitIndex(shell.get(), -2, 5, 5))) << "the outer layer";
    // The outer layer is the whole box less the box one voxel smaller on each side. The 26
    // neighbours span 6..8 in x and 1..3 in y and z, clear of that layer, so the two counts simply
    // add up.
    const int64_t outer = (int64_t)shell->voxelCount - (int64_t)(shell->sizeX - 2) * (shell->sizeY - 2) * (shell->sizeZ - 2);
    EXPECT_EQ(shell->setCount, outer + 26);
}

TEST(BallMorphology, OpeningMatchesScipy)
{
    VerboseLog verbose;
    for (int r = 1; r <= 3; ++r) {
        // Blobs kept clear of the box's faces, where the outside counts as
        // object here and as empty for scipy.
        MapPtr map(createVoxelMap(0, 39, 0, 29, 0, 29, 0));
        std::mt19937 random(90 + r);
        for (int i = 0; i < 12; ++i) {
            // Centres lie in 8..31 for x and 8..21 for y and z, radii in 2..5, so blobs stay
            // within 3..36 and 3..26: three voxels clear of each face, as many as the largest ball
            // radius.
            const int cx = 8 + random() % 24, cy = 8 + random() % 14, cz = 8 + random() % 14;
            const int radius = 2 + random() % 4;
            for (int z = cz - radius; z <= cz + radius; ++z)
                for (int y = cy - radius; y <= cy + radius; ++y)
                    for (int x = cx - radius; x <= cx + radius; ++x)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= radius * radius)
                            setCountedVoxel(map.get(), x, y, z);
        }
        std::vector<uint8_t> expected;
        if (!scipyMorphology(map.get(), "open " + std::to_string(r), expected))
            GTEST_SKIP() << "python3-scipy is not available";
        VoxelMap *ball = createVoxelBall(r);
        ASSERT_TRUE(ball);
        const int64_t before = map->setCount;
        testing::internal::CaptureStdout();
        // Mode 8 opens the mask in place; the ball stays with the caller, who frees it.
        ASSERT_EQ(morphVoxelMapByBall(map.get(), ball, 8, nullptr), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "done\n");
        freeVoxelMap(ball);
        int64_t differences = 0;
        for (uint64_t i = 0; i < map->voxelCount; ++i)
            differences += isSet(map->bits, i) != (expected[i] != 0);
        EXPECT_EQ(differences, 0) << "radius " << r;
        EXPECT_EQ(map->setCount, countVoxelMapBits(map.get()));
        EXPECT_LE(map->setCount, before);
    }
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    VoxelMap *ball = createVoxelBall(1);
    EXPECT_EQ(ball->setCount, 7);
    EXPECT_EQ(countVoxelMapBits(ball), 7);
    EXPECT_EQ(morphVoxelMapByBall(map.get(), ball, 4, nullptr), 0) << "only modes 8 and 16";
    freeVoxelMap(ball);
}

TEST(BallMorphology, FilterAndSelect)
{
    VerboseLog verbose;
    // A block with a spike of two voxels and a separate speck; a hole in it.
    MapPtr map(createVoxelMap(0, 31, 0, 19, 0, 19, 0));
    for (int z = 4; z < 15; ++z)
        for (int y = 4; y < 15; ++y)
            for (int x = 4; x < 15; ++x)
                if (!(x == 9 && y == 9 && z == 9))
                    setCountedVoxel(map.get(), x, y, z);
    setCountedVoxel(map.get(), 15, 9, 9);
    setCountedVoxel(map.get(), 16, 9, 9);
    setCountedVoxel(map.get(), 25, 9, 9);
    testing::internal::CaptureStdout();
    ASSERT_EQ(filterVoxelMapByBalls(map.get(), 1, 1), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("filtering internal volume...\n"), std::string::npos);
    EXPECT_NE(log.find("filtering external volume...\n"), std::string::npos);
    // The face voxel's cross reaches the spike's base, so only the tip goes.
    EXPECT_FALSE(isSet(map->bits, voxelBitIndex(map.get(), 16, 9, 9))) << "the spike's tip is opened away";
    EXPECT_FALSE(isSet(map->bits, voxelBitIndex(map.get(), 25, 9, 9))) << "the speck is a secondary region";
    EXPECT_TRUE(isSet(map->bits, voxelBitIndex(map.get(), 9, 9, 9))) << "the hole is closed";

    MapPtr two(createVoxelMap(0, 31, 0, 19, 0, 19, 0));
    for (int z = 4; z < 9; ++z)
        for (int y = 4; y < 9; ++y)
            for (int x = 4; x < 9; ++x) {
                setCountedVoxel(two.get(), x, y, z);
                setCountedVoxel(two.get(), x + 15, y, z);
            }
    // The ray moves one voxel per step from 31.5 towards smaller x and meets the block at 19..23
    // after 8 steps, before the one at 4..8.
    const double point[3] = { 31.5, 6.5, 6.5 }, direction[3] = { -1, 0, 0 };
    testing::internal::CaptureStdout();
    // The map is changed in place and returned, so two remains its owner.
    EXPECT_EQ(selectVoxelRegionByBall(two.get(), point, direction, 0), two.get());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("select complete\n"), std::string::npos);
    EXPECT_EQ(countVoxelMapBits(two.get()), 125) << "the block met first along the ray";
    EXPECT_TRUE(isSet(two->bits, voxelBitIndex(two.get(), 20, 6, 6)));
}

} // namespace
