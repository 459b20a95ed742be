/*
 * Checks how voxel maps are created, copied, resized, counted and queried, and that sizes too
 * large to allocate give null. The small helpers compute bit indices themselves, so voxels are
 * placed and read without the library's own addressing. Ownership matters throughout: a successful
 * pad, expand, shrink or grow takes over the map it is given, a failed expand or shrink leaves it
 * with the caller, and a copy leaves its source alone.
 */
#include "bitrange.h"
#include "memory.h"
#include "voxelmap.h"

#include "GeometryTestPointers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {


// The word is index / 32 and the bit index % 32: voxel 53 is bit 21 of word 1.
bool bitOf(const uint32_t *bits, uint64_t index)
{
    return (bits[index >> 5] >> (index & 31)) & 1u;
}

uint64_t indexOf(const VoxelMap *map, int x, int y, int z)
{
    return ((uint64_t)(z - map->zMin) * map->sizeY + (uint64_t)(y - map->yMin)) * map->sizeX
           + (uint64_t)(x - map->xMin);
}

// Leaves setCount alone, so tests that look at setCount afterwards assign it themselves.
void setVoxel(VoxelMap *map, int x, int y, int z)
{
    const uint64_t i = indexOf(map, x, y, z);
    map->bits[i >> 5] |= 1u << (i & 31);
}

bool voxel(const VoxelMap *map, int x, int y, int z)
{
    return bitOf(map->bits, indexOf(map, x, y, z));
}

TEST(VoxelMap, CreationAllocatesWhatTheFlagsAsk)
{
    // Bit 0 of the flags asks for labels, while the higher bits leave arrays out: 62 drops all
    // those listed, 8 drops work3 alone, and 54 = 62 - 8 keeps just work3.
    const struct {
        int flags;
        bool labels, work1, work2, work3, work4, interior;
    } cases[] = {
        { 0, false, true, true, true, true, true },
        { 1, true, true, true, true, true, true },
        { 62, false, false, false, false, false, false },
        { 54, false, false, false, true, false, false },
        { 8, false, true, true, false, true, true },
    };
    for (const auto &c : cases) {
        // The box has 10 x 4 x 3 = 120 voxels, which take 3.75 words, rounded up to 4.
        MapPtr map(createVoxelMap(-3, 6, 2, 5, -1, 1, c.flags));
        ASSERT_TRUE(map) << c.flags;
        EXPECT_EQ(map->sizeX, 10);
        EXPECT_EQ(map->sizeY, 4);
        EXPECT_EQ(map->sizeZ, 3);
        EXPECT_EQ(map->voxelCount, 120u);
        EXPECT_EQ(map->wordCount, 4u);
        EXPECT_EQ(map->setCount, 0);
        EXPECT_EQ(map->labels != nullptr, c.labels) << c.flags;
        EXPECT_EQ(map->work1 != nullptr, c.work1) << c.flags;
        EXPECT_EQ(map->work2 != nullptr, c.work2) << c.flags;
        EXPECT_EQ(map->work3 != nullptr, c.work3) << c.flags;
        EXPECT_EQ(map->work4 != nullptr, c.work4) << c.flags;
        EXPECT_EQ(map->interior != nullptr, c.interior) << c.flags;
        EXPECT_EQ(countVoxelMapBits(map.get()), 0);
    }

    // The interior mask holds the voxels of no outer face: 8 x 2 x 1 here.
    MapPtr map(createVoxelMap(-3, 6, 2, 5, -1, 1, 0));
    int inside = 0;
    for (uint64_t i = 0; i < map->voxelCount; ++i)
        inside += bitOf(map->interior, i);
    EXPECT_EQ(inside, 16);
    EXPECT_TRUE(bitOf(map->interior, indexOf(map.get(), 0, 3, 0)));
    EXPECT_FALSE(bitOf(map->interior, indexOf(map.get(), 6, 3, 0)));
    // Index steps to the face neighbours in the order -x, -y, -z, +x, +y, +z: one voxel, one row
    // of 10, one slice of 10 x 4 = 40.
    const int32_t faces[6] = { -1, -10, -40, 1, 10, 40 };
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(map->faceOffsets[k], faces[k]);
}

TEST(VoxelMap, BadBoundsGiveNull)
{
    // The extent is xMax - xMin + 1: -1 for 5..3, 0 for 5..4, and 2^31 for the last case, one more
    // than an int32 holds. y and z stay one voxel thick, so x alone causes the refusal.
    const struct {
        const char *what;
        int32_t xMin, xMax;
        int flags;
    } cases[] = {
        { "inverted", 5, 3, 62 },
        { "inverted, interior asked", 5, 3, 0 },
        { "no voxels with an interior mask", 5, 4, 0 },
        { "extent beyond int32", INT32_MIN, INT32_MAX, 62 },
        { "extent one beyond int32", -1, INT32_MAX - 1, 62 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(createVoxelMap(c.xMin, c.xMax, 0, 0, 0, 0, c.flags), nullptr) << c.what;

    // A box without voxels is a map only without the interior mask.
    MapPtr empty(createVoxelMap(5, 4, 0, 9, 0, 9, 62));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->voxelCount, 0u);
    EXPECT_EQ(empty->wordCount, 0u);
    int32_t bounds[6] = { 7, 7, 7, 7, 7, 7 };
    EXPECT_EQ(getVoxelMapBounds(empty.get(), bounds), 0);
    EXPECT_EQ(countVoxelMapBits(empty.get()), 0);

    // Sizes whose bit arrays checkedCalloc refuses (2^40 voxels): null, not a
    // wrapped allocation.
    EXPECT_EQ(createVoxelMap(0, (1 << 20) - 1, 0, 1023, 0, 1023, 62), nullptr);
    // Labels of 2^32 voxels do not fit either, even where the bits would.
    EXPECT_EQ(createVoxelMap(0, 4095, 0, 1023, 0, 1023, 63), nullptr);
}

TEST(VoxelMap, FromList)
{
    const int32_t list[] = { 3, -2, 7, 5, 0, 7, 3, -2, 7, 4, -1, 9 };
    MapPtr map(createVoxelMapFromList(list, 4, 62));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->xMin, 3);
    EXPECT_EQ(map->xMax, 5);
    EXPECT_EQ(map->yMin, -2);
    EXPECT_EQ(map->yMax, 0);
    EXPECT_EQ(map->zMin, 7);
    EXPECT_EQ(map->zMax, 9);
    // The repeated voxel is one bit but counts twice.
    EXPECT_EQ(map->setCount, 4);
    EXPECT_EQ(countVoxelMapBits(map.get()), 3);
    EXPECT_TRUE(voxel(map.get(), 3, -2, 7));
    EXPECT_TRUE(voxel(map.get(), 4, -1, 9));

    // With a count of 0 the first triple still places the map, as a box of one clear voxel, so the
    // list must hold at least that triple.
    MapPtr first(createVoxelMapFromList(list, 0, 62));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->voxelCount, 1u);
    EXPECT_EQ(first->xMin, 3);
    EXPECT_EQ(first->zMax, 7);
    EXPECT_EQ(countVoxelMapBits(first.get()), 0);

    EXPECT_EQ(createVoxelMapFromList(nullptr, 0, 62), nullptr);
    EXPECT_EQ(createVoxelMapFromList(list, -1, 62), nullptr);
    // Coordinates spanning all of int32 make an extent that does not fit.
    const int32_t wide[] = { INT32_MIN, 0, 0, INT32_MAX, 0, 0 };
    EXPECT_EQ(createVoxelMapFromList(wide, 2, 62), nullptr);
}

TEST(VoxelMap, TailBits)
{
    // 32 x 2 x 2 = 128 voxels fill 4 words exactly; 10 x 2 x 2 = 40 leave 64 - 40 = 24 tail bits
    // in the second word.
    for (int sizeX : { 32, 10 }) {
        MapPtr map(createVoxelMap(0, sizeX - 1, 0, 1, 0, 1, 62));
        ASSERT_TRUE(map);
        const bool hasTail = map->voxelCount % 32 != 0;
        setVoxelMapTailBits(map.get(), map->bits);
        // The count runs over whole words and so includes tail bits, which is why the bit
        // operations below have to leave the tail clear.
        EXPECT_EQ(countVoxelMapBits(map.get()), hasTail ? (int64_t)(32 * map->wordCount - map->voxelCount) : 0)
            << sizeX;
        clearVoxelMapTailBits(map.get(), map->bits);
        EXPECT_EQ(countVoxelMapBits(map.get()), 0);

        invertVoxelMapBits(map.get(), map->bits, map->bits);
        EXPECT_EQ(countVoxelMapBits(map.get()), (int64_t)map->voxelCount) << "invert clears the tail";
        std::vector<uint32_t> other(map->wordCount + 1, 0xFFFFFFFFu);
        clearVoxelMapBits(map.get(), map->bits);
        orVoxelMapBits(map.get(), map->bits, other.data());
        EXPECT_EQ(countVoxelMapBits(map.get()), (int64_t)map->voxelCount) << "or clears the tail";
        std::vector<uint32_t> half(map->wordCount + 1, 0x0000FFFFu);
        subtractVoxelMapBits(map.get(), map->bits, half.data());
        EXPECT_FALSE(bitOf(map->bits, 0));
        EXPECT_TRUE(bitOf(map->bits, 16));
    }
}

TEST(VoxelMap, MergeWork)
{
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 0));
    // Merging ORs work1 into bits, so word 3 becomes 0x10 | 0x01 = 0x11. A map without work1 gives
    // 0.
    map->work1[3] = 0x10u;
    map->bits[3] = 0x1u;
    EXPECT_EQ(mergeVoxelMapWork(map.get()), 1);
    EXPECT_EQ(map->bits[3], 0x11u);
    MapPtr bitsOnly(createVoxelMap(0, 9, 0, 9, 0, 9, 62));
    EXPECT_EQ(mergeVoxelMapWork(bitsOnly.get()), 0);
}

TEST(VoxelMap, BoundsOfSetVoxels)
{
    MapPtr map(createVoxelMap(-5, 94, 10, 19, -3, 4, 62));
    int32_t bounds[6] = { 1, 2, 3, 4, 5, 6 };
    // With no voxel set the call returns 0 and must not write to bounds.
    EXPECT_EQ(getVoxelMapBounds(map.get(), bounds), 0);
    const int32_t untouched[6] = { 1, 2, 3, 4, 5, 6 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bounds[i], untouched[i]);

    // No single voxel holds all the extremes: x and z take theirs from the last two, y from the
    // first two. The result lists the three minima before the three maxima.
    setVoxel(map.get(), 40, 12, 0);
    setVoxel(map.get(), -5, 17, 2);
    setVoxel(map.get(), 94, 13, -1);
    ASSERT_EQ(getVoxelMapBounds(map.get(), bounds), 1);
    const int32_t expected[6] = { -5, 12, -1, 94, 17, 2 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bounds[i], expected[i]) << i;
}

TEST(VoxelMap, NeighbourCounts)
{
    MapPtr map(createVoxelMap(0, 3, 0, 4, 0, 5, 0));
    // borderCase is cx + 3 * cy + 9 * cz, each term's digit being 0 at the minimum, 1 between and
    // 2 at the maximum: (3, 0, 5) gives 2 + 0 + 18 = 20. The count multiplies the positions
    // available per axis, 2 at a face and 3 inside, and leaves out the voxel itself: an edge has 3
    // * 2 * 2 - 1 = 11.
    const struct {
        const char *what;
        int x, y, z;
        int borderCase, count;
    } cases[] = {
        { "corner at the minima", 0, 0, 0, 0, 7 },
        { "corner at the maxima", 3, 4, 5, 26, 7 },
        { "corner", 3, 0, 5, 20, 7 },
        { "edge", 1, 0, 0, 1, 11 },
        { "edge", 3, 4, 2, 17, 11 },
        { "face", 1, 2, 0, 4, 17 },
        { "face", 3, 2, 3, 14, 17 },
        { "inside", 1, 2, 3, 13, 26 },
    };
    // With every voxel set, the set neighbours are the directions that stay
    // inside the box.
    setBitRange(map->bits, 0, map->voxelCount - 1);
    for (const auto &c : cases) {
        const uint64_t index = indexOf(map.get(), c.x, c.y, c.z);
        EXPECT_EQ(getVoxelBorderCase(map.get(), index), c.borderCase) << c.what;
        EXPECT_EQ(map->neighbourCounts[c.borderCase], c.count) << c.what;
        int64_t neighbours[26];
        ASSERT_EQ(getVoxelNeighbours(map.get(), index, neighbours), c.count) << c.what;
        for (int j = 0; j < c.count; ++j) {
            const int64_t n = neighbours[j];
            // Splits an index by the row of 4 and the slice of 4 x 5 = 20: 77 is (1, 4, 3).
            const int nx = (int)(n % 4), ny = (int)(n / 4 % 5), nz = (int)(n / 20);
            EXPECT_LE(std::abs(nx - c.x) + std::abs(ny - c.y) + std::abs(nz - c.z), 3) << c.what;
            EXPECT_LE(std::max({ std::abs(nx - c.x), std::abs(ny - c.y), std::abs(nz - c.z) }), 1) << c.what;
            if (j > 0) {
                // Strictly ascending indices also rule out duplicates.
                EXPECT_GT(n, neighbours[j - 1]) << "direction order";
            }
        }
    }

    // Only set neighbours are listed: one neighbour of an inside voxel.
    clearBitRange(map->bits, 0, map->voxelCount - 1);
    setVoxel(map.get(), 2, 2, 3);
    int64_t neighbours[26];
    ASSERT_EQ(getVoxelNeighbours(map.get(), indexOf(map.get(), 1, 2, 3), neighbours), 1);
    EXPECT_EQ(neighbours[0], (int64_t)indexOf(map.get(), 2, 2, 3));

    // A map one voxel thick in y: no neighbour lies across that axis.
    MapPtr thin(createVoxelMap(0, 4, 0, 0, 0, 4, 62));
    setBitRange(thin->bits, 0, thin->voxelCount - 1);
    // Only directions in x and z remain: 3 x 3 - 1 = 8 from the middle, 2 x 2 - 1 = 3 from a
    // corner.
    EXPECT_EQ(getVoxelNeighbours(thin.get(), indexOf(thin.get(), 2, 0, 2), neighbours), 8);
    EXPECT_EQ(getVoxelNeighbours(thin.get(), indexOf(thin.get(), 0, 0, 0), neighbours), 3);
}

TEST(VoxelMap, PaddingWidths)
{
    // The padded width is the first multiple of 32 above sizeX + 2: 29 gives 31 and so 32, but 30
    // gives exactly 32 and moves on to 64. One voxel of the padding goes below xMin, the rest
    // above xMax.
    const struct {
        int sizeX, paddedX;
    } cases[] = { { 30, 64 }, { 29, 32 }, { 1, 32 }, { 62, 96 }, { 256, 288 } };
    for (const auto &c : cases) {
        VoxelMap *map = createVoxelMap(10, 10 + c.sizeX - 1, 0, 2, 5, 6, 62);
        ASSERT_TRUE(map);
        setVoxel(map, 10, 0, 5);
        setVoxel(map, 10 + c.sizeX - 1, 2, 6);
        map->setCount = 2;
        MapPtr padded(padVoxelMap(map));
        ASSERT_TRUE(padded) << c.sizeX;
        EXPECT_EQ(padded->sizeX, c.paddedX) << c.sizeX;
        EXPECT_EQ(padded->xMin, 9);
        EXPECT_EQ(padded->yMin, -1);
        EXPECT_EQ(padded->yMax, 3);
        EXPECT_EQ(padded->zMin, 4);
        EXPECT_EQ(padded->zMax, 7);
        EXPECT_TRUE(padded->work3);
        EXPECT_FALSE(padded->work1);
        EXPECT_FALSE(padded->interior);
        EXPECT_TRUE(voxel(padded.get(), 10, 0, 5));
        EXPECT_TRUE(voxel(padded.get(), 10 + c.sizeX - 1, 2, 6));
        EXPECT_EQ(countVoxelMapBits(padded.get()), 2);
        EXPECT_EQ(padded->setCount, 2);
    }
}

TEST(VoxelMap, ResizingKeepsTheVoxelsItCan)
{
    std::mt19937 random(11);
    VoxelMap *source = createVoxelMap(-4, 12, 3, 9, 0, 5, 62);
    ASSERT_TRUE(source);
    std::vector<std::array<int, 3>> set;
    for (int z = 0; z <= 5; ++z)
        for (int y = 3; y <= 9; ++y)
            for (int x = -4; x <= 12; ++x)
                if (random() % 3 == 0) {
                    setVoxel(source, x, y, z);
                    set.push_back({ x, y, z });
                }
    source->setCount = (int64_t)set.size();
    VoxelJobPool pool = {};
    source->pool = &pool;

    // Taken before expandVoxelMap consumes source; the overlap checks at the end still need these
    // voxels.
    MapPtr copy(copyVoxelMap(source, 62));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->pool, &pool);

    // Margins come as low and high pairs for x, y and z: xMin is -4 - 1 = -5, xMax 12 + 2 = 14,
    // yMin 3 - 3 = 0, zMax 5 + 6 = 11.
    VoxelMap *expanded = expandVoxelMap(source, 1, 2, 3, 4, 5, 6, 0);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(expanded->xMin, -5);
    EXPECT_EQ(expanded->xMax, 14);
    EXPECT_EQ(expanded->yMin, 0);
    EXPECT_EQ(expanded->zMax, 11);
    EXPECT_EQ(expanded->pool, &pool);
    EXPECT_TRUE(expanded->work1) << "expanded maps have flags 0";
    EXPECT_EQ(expanded->setCount, (int64_t)set.size());
    for (const auto &v : set)
        ASSERT_TRUE(voxel(expanded, v[0], v[1], v[2]));
    EXPECT_EQ(countVoxelMapBits(expanded), (int64_t)set.size());

    // Takes off more than was added and so cuts into the original box: x runs from -5 + 3 = -2 to
    // 14 - 4 = 10. Voxels outside are lost and must leave setCount too.
    VoxelMap *shrunk = shrinkVoxelMap(expanded, 3, 4, 5, 6, 7, 8);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->xMin, -2);
    EXPECT_EQ(shrunk->xMax, 10);
    EXPECT_EQ(shrunk->yMin, 5);
    EXPECT_EQ(shrunk->yMax, 7);
    EXPECT_EQ(shrunk->zMin, 2);
    EXPECT_EQ(shrunk->zMax, 3);
    int64_t inside = 0;
    for (const auto &v : set) {
        const bool within = v[0] >= -2 && v[0] <= 10 && v[1] >= 5 && v[1] <= 7 && v[2] >= 2 && v[2] <= 3;
        inside += within;
        if (within) {
            ASSERT_TRUE(voxel(shrunk, v[0], v[1], v[2]));
        }
    }
    EXPECT_EQ(countVoxelMapBits(shrunk), inside);
    EXPECT_EQ(shrunk->setCount, inside);

    // Filling sets every new voxel; the old ones keep their values.
    const int64_t clearBefore = (int64_t)shrunk->voxelCount - inside;
    // Takes over shrunk, which is why clearBefore is computed first. The voxels counted there are
    // the only clear ones after the fill.
    VoxelMap *filled = growVoxelMap(shrunk, 1, 1);
    ASSERT_TRUE(filled);
    EXPECT_EQ(countVoxelMapBits(filled), (int64_t)filled->voxelCount - clearBefore);
    EXPECT_EQ(filled->setCount, (int64_t)filled->voxelCount - clearBefore);
    freeVoxelMap(filled);

    // Copy back over an overlapping map: only the overlap changes.
    MapPtr target(createVoxelMap(8, 20, 3, 9, 0, 5, 62));
    // The two maps share x = 8..12; this voxel at x = 20 lies outside and has to survive the copy.
    setVoxel(target.get(), 20, 9, 5);
    copyVoxelMapOverlap(target.get(), copy.get());
    EXPECT_TRUE(voxel(target.get(), 20, 9, 5));
    for (int z = 0; z <= 5; ++z)
        for (int y = 3; y <= 9; ++y)
            for (int x = 8; x <= 12; ++x)
                ASSERT_EQ(voxel(target.get(), x, y, z), voxel(copy.get(), x, y, z));
    MapPtr apart(createVoxelMap(100, 120, 3, 9, 0, 5, 62));
    copyVoxelMapOverlap(apart.get(), copy.get());
    EXPECT_EQ(countVoxelMapBits(apart.get()), 0);
}

TEST(VoxelMap, FailedResizeKeepsTheOldMap)
{
    VoxelMap *map = createVoxelMap(0, 9, 0, 9, 0, 9, 62);
    setVoxel(map, 5, 5, 5);
    // Margins that push the bounds beyond int32.
    EXPECT_EQ(expandVoxelMap(map, 0, INT32_MAX, 0, 0, 0, 0, 0), nullptr);
    // Taking 6 off both ends of 0..9 would leave 6..3, which is no box.
    EXPECT_EQ(shrinkVoxelMap(map, 6, 6, 0, 0, 0, 0), nullptr);
    EXPECT_TRUE(voxel(map, 5, 5, 5));
    // Both calls above failed, so map is still the caller's; this one succeeds and takes it over,
    // and padded frees the result.
    MapPtr padded(padVoxelMap(map));
    ASSERT_TRUE(padded);
}

TEST(VoxelMap, CopyAndLabels)
{
    MapPtr map(createVoxelMap(0, 4, 0, 4, 0, 4, 1));
    map->labels[7] = 42;
    setVoxel(map.get(), 1, 2, 3);
    map->setCount = 1;
    // Labels are copied when the flags ask for them and the source has them; a source without
    // labels gives a zeroed array.
    MapPtr withLabels(copyVoxelMap(map.get(), 1));
    ASSERT_TRUE(withLabels);
    EXPECT_EQ(withLabels->labels[7], 42);
    EXPECT_TRUE(voxel(withLabels.get(), 1, 2, 3));
    EXPECT_EQ(withLabels->setCount, 1);
    MapPtr without(copyVoxelMap(map.get(), 62));
    EXPECT_EQ(without->labels, nullptr);
    MapPtr zeroed(copyVoxelMap(without.get(), 1));
    ASSERT_TRUE(zeroed->labels);
    EXPECT_EQ(zeroed->labels[7], 0);
    freeVoxelMapLabels(withLabels.get(), 0);
    EXPECT_TRUE(withLabels->labels);
    freeVoxelMapLabels(withLabels.get(), 1);
    EXPECT_EQ(withLabels->labels, nullptr);
}

TEST(CheckedAllocation, RefusesSizesBeyond32Bits)
{
    // 2^32 is the first size that needs 33 bits, and it is refused whichever argument carries it.
    EXPECT_EQ(checkedCalloc(uint64_t(1) << 32, 1), nullptr);
    EXPECT_EQ(checkedCalloc(1, uint64_t(1) << 32), nullptr);
    EXPECT_EQ(checkedMalloc(uint64_t(1) << 32), nullptr);
    void *small = checkedCalloc(16, 4);
    ASSERT_TRUE(small);
    EXPECT_EQ(static_cast<uint32_t *>(small)[15], 0u);
    free(small);
    void *plain = checkedMalloc(64);
    ASSERT_TRUE(plain);
    free(plain);
}

} // namespace
