/*
 * Builds small bit-packed voxel maps, runs the cleaning steps on them and compares the results
 * with counts worked out by hand or by an independent method. The helpers write voxels straight
 * into the map's bits and keep setCount in step, so a test can check a step's return value,
 * setCount and a fresh count of the bits against one another. The tests go from single steps
 * (removing internal voxels, peeling, separating volumes, smoothing, scaling) to the driver that
 * chains them. Several steps pass marks through the map's work arrays, so the order of calls and
 * the clearing between them matter.
 */
#include "VoxelMapTestUtil.h"
#include "HeadCtData.h"

#include "log.h"
#include "voxelclean.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {



// Voxels are packed 32 to a word, lowest bit first: index 37 is bit 5 of word 1.
bool bit(const uint32_t *bits, uint64_t i)
{
    return (bits[i >> 5] >> (i & 31)) & 1u;
}

// Sets a box whose bounds are inclusive at both ends, so 3 to 5 is three voxels wide. It only ever
// sets bits; a test that needs a hole clears it by hand. The box has to lie inside the map.
void fillBox(VoxelMap *map, int x0, int x1, int y0, int y1, int z0, int z1)
{
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const uint64_t i = voxelBitIndex(map, x, y, z);
                // Counting only bits that were still clear keeps setCount right when boxes overlap
                // or a voxel is filled twice.
                if (!bit(map->bits, i))
                    ++map->setCount;
                map->bits[i >> 5] |= 1u << (i & 31);
            }
}

// A ball of radius r round the map's centre, optionally with noise.
void fillBall(VoxelMap *map, double r, unsigned noisePercent = 0, unsigned seed = 1)
{
    std::mt19937 random(seed);
    // With an even number of voxels the centre falls between two of them: 0 to 23 gives 11.5.
    const double c[3] = { (map->xMin + map->xMax) / 2.0, (map->yMin + map->yMax) / 2.0,
                          (map->zMin + map->zMax) / 2.0 };
    for (int z = map->zMin; z <= map->zMax; ++z)
        for (int y = map->yMin; y <= map->yMax; ++y)
            for (int x = map->xMin; x <= map->xMax; ++x) {
                const double d = (x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) + (z - c[2]) * (z - c[2]);
                // Noise adds voxels but never takes any away, so it shows only in the shell
                // between r and r + 2. A random number is drawn only for voxels inside r + 2 and
                // only when noise is asked for; changing the loop order or this condition
                // therefore changes the pattern a seed gives.
                const bool noise = noisePercent && d < (r + 2) * (r + 2) && random() % 100 < noisePercent;
                if (d <= r * r || noise)
                    fillBox(map, x, x, y, y, z, z);
            }
}


TEST(RemoveInternalVoxels, BlocksAndModes)
{
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    fillBox(map.get(), 3, 5, 3, 5, 3, 5);
    EXPECT_EQ(removeInternalVoxels(map.get(), 2), 1);
    EXPECT_TRUE(bit(map->work3, voxelBitIndex(map.get(), 4, 4, 4)));
    EXPECT_EQ(countVoxelMapBits(map.get()), 27) << "mode 2 only marks";
    // Each mode is to start from an empty work3, so marks of the mode before are wiped first.
    clearVoxelMapBits(map.get(), map->work3);
    EXPECT_EQ(removeInternalVoxels(map.get(), 8), 1);
    EXPECT_TRUE(bit(map->work1, voxelBitIndex(map.get(), 4, 4, 4)));
    clearVoxelMapBits(map.get(), map->work3);
    EXPECT_EQ(removeInternalVoxels(map.get(), 0), 1);
    EXPECT_EQ(map->setCount, 26);
    EXPECT_EQ(countVoxelMapBits(map.get()), 26);
    EXPECT_FALSE(bit(map->bits, voxelBitIndex(map.get(), 4, 4, 4)));
    for (uint64_t w = 0; w < map->wordCount; ++w)
        ASSERT_EQ(map->work3[w], 0u) << "mode 0 clears its marks";

    // A block filling the whole map: only the inner 8 x 8 x 8 is internal.
    MapPtr full(createVoxelMap(0, 9, 0, 9, 0, 9, 54));
    fillBox(full.get(), 0, 9, 0, 9, 0, 9);
    // Voxels on the map's faces stay although nothing empty lies beside them inside the map: 1000
    // - 512 = 488 remain.
    EXPECT_EQ(removeInternalVoxels(full.get(), 0), 512);
    for (int z = 0; z <= 9; ++z)
        for (int y = 0; y <= 9; ++y)
            for (int x = 0; x <= 9; ++x) {
                const bool border = x == 0 || y == 0 || z == 0 || x == 9 || y == 9 || z == 9;
                ASSERT_EQ(bit(full->bits, voxelBitIndex(full.get(), x, y, z)), border) << x << y << z;
            }

    VerboseLog verbose;
    MapPtr block(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    fillBox(block.get(), 3, 5, 3, 5, 3, 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(removeInternalVoxels(block.get(), 4), -1);
    // Pushes out what the C library still buffers before the captured text is compared as a whole.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: removeInternalVoxels() - unsupported flag: 0x4\n");
    EXPECT_EQ(countVoxelMapBits(block.get()), 27);

    // Without work3 (or work1 for mode 8) nothing is written.
    MapPtr bare(createVoxelMap(0, 9, 0, 9, 0, 9, 62));
    fillBox(bare.get(), 3, 5, 3, 5, 3, 5);
    EXPECT_EQ(removeInternalVoxels(bare.get(), 0), -1);
    MapPtr padded(createVoxelMap(0, 9, 0, 9, 0, 9, 54));
    // This map is empty, so -1 here is the refusal itself and not a count of nothing. Mode 0
    // succeeded above on a map created with the same arguments.
    EXPECT_EQ(removeInternalVoxels(padded.get(), 8), -1);
}

TEST(RemoveInternalVoxels, HeadCtMatchesScipyErosion)
{
    HeadCt ct;
    GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct);
    // Tested with count() first, because operator[] would add an empty entry and reading its
    // element 0 would then be out of range.
    if (!ct.oracle.count("internal"))
        GTEST_SKIP() << "oracle without the erosion count";
    MapPtr map(createVoxelMap(0, HeadCt::sizeX - 1, 0, HeadCt::sizeY - 1, 0, HeadCt::sizeZ - 1, 0));
    for (uint64_t i = 0; i < ct.voxels.size(); ++i)
        if (ct.voxels[i] >= 226) {
            // Scan voxel i goes to bit i directly, which relies on the scan and the map sharing
            // one voxel order. Each index comes up once, so setCount needs no test for bits
            // already set.
            map->bits[i >> 5] |= 1u << (i & 31);
            ++map->setCount;
        }
    const int64_t before = map->setCount;
    EXPECT_EQ(removeInternalVoxels(map.get(), 0), ct.oracle["internal"][0]);
    EXPECT_EQ(map->setCount, before - ct.oracle["internal"][0]);
    EXPECT_EQ(countVoxelMapBits(map.get()), map->setCount);
}

// An independent count of the 6-connected empty parts of a 3 x 3 x 3 block:
// union-find over the positions.
int naiveParts(uint32_t configuration, bool centreEmpty)
{
    bool empty[27];
    // Position 13 is the centre (1 + 3 + 9) and has no bit in the configuration. As d advances
    // only for the other 26, position 12 reads bit 12 but position 14 reads bit 13. A set bit is a
    // filled voxel.
    for (int p = 0, d = 0; p < 27; ++p)
        empty[p] = p == 13 ? centreEmpty : !((configuration >> d++) & 1u);
    int parent[27];
    for (int p = 0; p < 27; ++p)
        parent[p] = p;
    auto find = [&](int p) {
        // Halves the path while climbing, so later searches get shorter.
        while (parent[p] != p)
            p = parent[p] = parent[parent[p]];
        return p;
    };
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const int p = x + 3 * y + 9 * z;
                if (!empty[p])
                    continue;
                // Linking only towards higher x, y and z is enough, since each pair of face
                // neighbours is met from its lower member. If both already share a root, the root
                // is just set to itself.
                if (x < 2 && empty[p + 1])
                    parent[find(p)] = find(p + 1);
                if (y < 2 && empty[p + 3])
                    parent[find(p)] = find(p + 3);
                if (z < 2 && empty[p + 9])
                    parent[find(p)] = find(p + 9);
            }
    int parts = 0;
    // Every part has exactly one root, so counting the empty roots counts the parts.
    for (int p = 0; p < 27; ++p)
        parts += empty[p] && find(p) == p;
    return parts;
}

TEST(Desharp, SimpleVoxelsAgainstANaiveCount)
{
    std::mt19937 random(26);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t configuration = (uint32_t)random() & ((1u << 26) - 1);
        // A voxel is simple when emptying it leaves the number of empty parts unchanged. If only
        // the two opposite face centres at positions 4 and 22 are empty, there are two parts with
        // the centre filled and one with it emptied, so that voxel is not simple.
        const bool simple = naiveParts(configuration, true) == naiveParts(configuration, false);
        ASSERT_EQ(isSimpleVoxel(configuration) != 0, simple) << std::hex << configuration;
    }
    EXPECT_FALSE(isSimpleVoxel(0x3FFFFFFu)) << "emptying the centre of a full block opens a cavity";
    EXPECT_TRUE(isSimpleVoxel(0)) << "round a lone voxel the empty space is one part either way";
}

TEST(Desharp, PeelsWhatEnclosesNothing)
{
    VerboseLog verbose;
    // A hollow 3 x 3 x 3 shell, a spike of two voxels on it and a lone voxel:
    // spike, lone voxel, corners and edges go (their removal joins no empty
    // parts); the six face centres stay, each being the last wall between
    // the hollow and the outside.
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    fillBox(map.get(), 3, 5, 3, 5, 3, 5);
    // fillBox cannot clear a voxel, so the hollow is cut by hand and setCount lowered to match.
    map->bits[voxelBitIndex(map.get(), 4, 4, 4) >> 5] &= ~(1u << (voxelBitIndex(map.get(), 4, 4, 4) & 31));
    --map->setCount;
    fillBox(map.get(), 6, 7, 4, 4, 4, 4);
    fillBox(map.get(), 0, 0, 0, 0, 0, 0);
    // 26 shell voxels, 2 of the spike and 1 alone make 29; 8 corners, 12 edges and those 3 go,
    // which leaves 6.
    EXPECT_EQ(desharpVoxelMap(map.get(), 0), 20 + 2 + 1);
    EXPECT_EQ(map->setCount, 6);
    EXPECT_EQ(countVoxelMapBits(map.get()), 6);
    const int centres[6][3] = { { 3, 4, 4 }, { 5, 4, 4 }, { 4, 3, 4 }, { 4, 5, 4 }, { 4, 4, 3 }, { 4, 4, 5 } };
    for (const auto &c : centres)
        EXPECT_TRUE(bit(map->bits, voxelBitIndex(map.get(), c[0], c[1], c[2]))) << c[0] << c[1] << c[2];

    // With a maximum count of 3 only voxels of at most 3 neighbours are
    // worked: the spike's tip goes, its base (9 neighbours on the block) stays.
    MapPtr spike(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    fillBox(spike.get(), 2, 6, 2, 6, 2, 6);
    fillBox(spike.get(), 7, 8, 4, 4, 4, 4);
    // The tip has one neighbour and the block's corners have seven, so only the tip is within the
    // limit: 125 + 2 - 1 = 126.
    EXPECT_EQ(desharpVoxelMap(spike.get(), 3), 1);
    EXPECT_EQ(spike->setCount, 126);
    EXPECT_TRUE(bit(spike->bits, voxelBitIndex(spike.get(), 7, 4, 4)));
}

TEST(CleanUp, RegionsOfAHollowBall)
{
    VerboseLog verbose;
    MapPtr map(createVoxelMap(0, 23, 0, 23, 0, 23, 0));
    fillBall(map.get(), 9);
    // A small separate blob, and a second small cavity inside the ball.
    fillBox(map.get(), 0, 1, 0, 1, 0, 1);
    ASSERT_EQ(removeInternalVoxels(map.get(), 0) > 0, true);
    // Filled after the hollowing, so these eight voxels stand loose in the middle of the hollow.
    fillBox(map.get(), 11, 12, 11, 12, 11, 12);
    // The checks below read the separation's result from work1 (cavity) and work2 (outside), so
    // both start out empty.
    clearVoxelMapBits(map.get(), map->work1);
    clearVoxelMapBits(map.get(), map->work2);
    VoxelWave *wave = createVoxelWave(map.get(), 0, 1);
    ASSERT_TRUE(wave);
    const int64_t secondary = separateVolumes(map.get(), wave);
    EXPECT_GE(secondary, 0);
    EXPECT_TRUE(bit(map->work2, voxelBitIndex(map.get(), 23, 23, 23))) << "a corner is outside";
    EXPECT_TRUE(bit(map->work1, voxelBitIndex(map.get(), 8, 8, 8))) << "the ball's hollow is the cavity";
    EXPECT_EQ(classifyBoundaryVoxel(map.get(), voxelBitIndex(map.get(), 0, 0, 0)), 16);

    const int64_t kept = keepLargestVoxelComponent(map.get(), wave);
    EXPECT_GT(kept, 0);
    EXPECT_FALSE(bit(map->bits, voxelBitIndex(map.get(), 0, 0, 0))) << "the blob goes";
    EXPECT_EQ(map->setCount, countVoxelMapBits(map.get()));
    const int64_t removed = removeExtraVolumes(map.get(), wave);
    EXPECT_GE(removed, 0);
    EXPECT_EQ(map->setCount, countVoxelMapBits(map.get()));
    // The same wave serves all three calls above; smoothing takes only the map, so it can go now.
    freeVoxelWave(wave);

    const int64_t smoothed = smoothSurface(map.get());
    EXPECT_GE(smoothed, 0);
    EXPECT_EQ(map->setCount, countVoxelMapBits(map.get()));
    for (uint64_t w = 0; w < map->wordCount; ++w)
        ASSERT_EQ(map->work3[w], 0u) << "smoothing clears its marks";
}

TEST(CleanUp, CleanModelDriver)
{
    VerboseLog verbose;
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    fillBox(map.get(), 2, 6, 2, 6, 2, 6);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cleanModel(map.get(), 1.0, 0, 0, 0, 0, 0), map.get()) << "no scaling, no cleaning";
    EXPECT_EQ(cleanModel(map.get(), 1.0, 0, 1, 0, 0, 0), map.get());
    // Ends the capture even though the text is dropped: googletest allows only one capture of
    // stdout at a time, and more follow.
    testing::internal::GetCapturedStdout();
    // The block spans 2 to 6 and so misses the end slices; their 10 x 10 voxels each add to its
    // 125 in full.
    EXPECT_EQ(countVoxelMapBits(map.get()), 125 + 2 * 100) << "the cap fills the end slices";
    EXPECT_EQ(map->setCount, countVoxelMapBits(map.get()));

    // Bad scales and missing work arrays fail without touching the input.
    for (double factor : { 0.0, -2.0, (double)NAN, (double)INFINITY })
        EXPECT_EQ(scaleVoxelMap(map.get(), factor), nullptr) << factor;
    MapPtr bare(createVoxelMap(0, 9, 0, 9, 0, 9, 62));
    testing::internal::CaptureStdout();
    EXPECT_EQ(cleanModel(bare.get(), 1.0, 1, 0, 0, 0, 0), nullptr);
    testing::internal::GetCapturedStdout();

    // A noisy ball, all steps: at most 20 passes, and a consistent count.
    MapPtr ball(createVoxelMap(0, 27, 0, 27, 0, 27, 0));
    // The centre is 13.5 and noise stays within 12 of it, so voxels lie between 2 and 25 and the
    // map's border stays empty.
    fillBall(ball.get(), 10, 40, 3);
    testing::internal::CaptureStdout();
    // Without scaling the driver returns the map it was given, so cleaned is only an alias and
    // ball keeps ownership.
    VoxelMap *cleaned = cleanModel(ball.get(), 1.0, 1, 0, 1, 1, 0);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(cleaned, ball.get());
    // The line break is part of the search, or "PASS #1" would also match pass 10 and above.
    EXPECT_NE(log.find("PASS #1\n"), std::string::npos);
    EXPECT_EQ(log.find("PASS #21\n"), std::string::npos);
    EXPECT_EQ(cleaned->setCount, countVoxelMapBits(cleaned));
    for (uint64_t w = 0; w < cleaned->wordCount; ++w)
        ASSERT_EQ(cleaned->work4[w], 0u);

    // Scaling by two: a new map, the input kept.
    testing::internal::CaptureStdout();
    VoxelMap *scaled = cleanModel(ball.get(), 2.0, 0, 0, 0, 0, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(scaled);
    EXPECT_NE(scaled, ball.get());
    EXPECT_EQ(scaled->sizeX, 15);
    EXPECT_EQ(scaled->setCount, countVoxelMapBits(scaled));
    // Unlike the unscaled result this is a separate map, which the test has to free itself.
    freeVoxelMap(scaled);
}

TEST(CleanUp, ScaleVoxelMap)
{
    MapPtr map(createVoxelMap(-4, 5, 0, 9, 0, 9, 62));
    fillBox(map.get(), -4, 1, 0, 5, 0, 5); // 6 x 6 x 6 in the low corner
    MapPtr half(scaleVoxelMap(map.get(), 2.0));
    ASSERT_TRUE(half);
    EXPECT_EQ(half->xMin, -4);
    EXPECT_EQ(half->sizeX, 6);
    EXPECT_TRUE(half->labels);
    EXPECT_TRUE(half->work4);
    // Cells start at the map's low corner, so the 6-wide cube divides evenly: 6 / 2 = 3 cells a
    // side here, and 6 / 3 = 2 a side, 8 in all, for the factor 3 below.
    EXPECT_EQ(countVoxelMapBits(half.get()), 27) << "3 x 3 x 3 cells fully covered";
    EXPECT_EQ(half->setCount, 27);
    MapPtr third(scaleVoxelMap(map.get(), 3.0));
    EXPECT_EQ(countVoxelMapBits(third.get()), 8);
    MapPtr capped(scaleVoxelMap(map.get(), 1000.0));
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->sizeX, 1) << "factors above 100 count as 100";
}

} // namespace
