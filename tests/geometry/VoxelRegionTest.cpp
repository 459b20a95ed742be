/*
 * Checks how face-connected regions of set voxels are gathered from a voxel map, and how the
 * largest connected piece of a mesh is kept. The region tests share one pattern: the buffer's
 * visited bits start as the complement of the map's bits, collectVoxelRegion is seeded at a voxel
 * still open, and the region's size, box and runs are read back. allRegions repeats this over a
 * whole map and sorts the results, so that they compare with regions counted by hand or found by
 * scipy. The remaining tests move runs between bit arrays and rebuild mesh topology.
 */
#include "VoxelMapTestUtil.h"
#include "MeshFixtures.h"

#include "voxelmap.h"
#include "voxelregion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

using Region = std::array<int64_t, 7>; // size, box

// Holds only for maps whose box starts at 0 on every axis. x runs fastest: in a 10 x 10 x 10 map,
// voxel (4, 4, 4) has index (4 * 10 + 4) * 10 + 4 = 444. The cast makes the whole product 64-bit.
uint64_t zeroBasedIndex(const VoxelMap *map, int x, int y, int z)
{
    return ((uint64_t)z * map->sizeY + y) * map->sizeX + x;
}

// Leaves setCount alone, so a map filled this way has a stale count; the tests here go by the
// bits.
void setBitOnly(VoxelMap *map, int x, int y, int z)
{
    // Index 444 falls in word 13, bit 28, since 13 * 32 + 28 = 444.
    const uint64_t i = zeroBasedIndex(map, x, y, z);
    map->bits[i >> 5] |= 1u << (i & 31);
}

// Every region of set voxels: the buffer starts with the complement of the
// bits as visited, as the callers fill it.
std::vector<Region> allRegions(const VoxelMap *map, int64_t capacity = 0)
{
    // A capacity of 0 leaves the number of runs to the library. The caller owns the buffer and
    // releases it with free.
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map, capacity);
    EXPECT_TRUE(buffer);
    // Clear voxels count as visited from the start, so only set voxels are open to the search.
    invertVoxelMapBits(map, buffer->visited, map->bits);
    setVoxelMapTailBits(map, buffer->visited);
    std::vector<Region> regions;
    for (uint64_t v = 0; v < map->voxelCount; ++v) {
        // Skips clear voxels and those an earlier region took. Collecting marks a region's voxels
        // as visited, so each region is seeded once, at its lowest index.
        if ((buffer->visited[v >> 5] >> (v & 31)) & 1u)
            continue;
        // The runs are summed from entry 0 below, so the count starts again for each region.
        buffer->runCount = 0;
        int32_t box[6];
        const int64_t size = collectVoxelRegion(buffer, map, v, box);
        EXPECT_GT(size, 0);
        // An empty range of runs moves nothing, even with null bit arrays.
        EXPECT_EQ(transferVoxelRegionRuns(nullptr, nullptr, buffer->runs, 0, buffer->runCount), 0);
        int64_t runs = 0;
        for (int64_t r = 0; r < buffer->runCount; ++r)
            runs += buffer->runs[r].length;
        // The runs cover each voxel of the region exactly once, so their lengths add up to its
        // size.
        EXPECT_EQ(runs, size);
        regions.push_back({ size, box[0], box[1], box[2], box[3], box[4], box[5] });
    }
    free(buffer);
    // Orders by size, then by box, so the order of discovery does not matter in comparisons.
    std::sort(regions.begin(), regions.end());
    return regions;
}

TEST(VoxelRegions, SmallCases)
{
    MapPtr map(createVoxelMap(0, 9, 0, 9, 0, 9, 62));
    setBitOnly(map.get(), 4, 4, 4);
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map.get(), 0);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->runCapacity, 250);
    invertVoxelMapBits(map.get(), buffer->visited, map->bits);
    int32_t box[6];
    EXPECT_EQ(collectVoxelRegion(buffer, map.get(), zeroBasedIndex(map.get(), 4, 4, 4), box), 1);
    EXPECT_EQ(buffer->runCount, 1);
    EXPECT_EQ(buffer->runs[0].length, 1);
    EXPECT_EQ(box[0], 4);
    EXPECT_EQ(box[5], 4);
    // The first call marked the voxel as visited; a visited seed gives an empty region of size 0,
    // not an error.
    EXPECT_EQ(collectVoxelRegion(buffer, map.get(), zeroBasedIndex(map.get(), 4, 4, 4), box), 0) << "already taken";
    free(buffer);

    const struct {
        const char *what;
        std::vector<std::array<int, 3>> voxels;
        size_t regions;
    } cases[] = {
        { "touching along an edge", { { 1, 1, 1 }, { 2, 2, 1 } }, 2 },
        { "touching at a corner", { { 1, 1, 1 }, { 2, 2, 2 } }, 2 },
        { "touching at a face", { { 1, 1, 1 }, { 1, 1, 2 } }, 1 },
    };
    // Only a shared face joins two voxels, so the first two pairs stay apart.
    for (const auto &c : cases) {
        MapPtr m(createVoxelMap(0, 4, 0, 4, 0, 4, 62));
        for (const auto &v : c.voxels)
            setBitOnly(m.get(), v[0], v[1], v[2]);
        EXPECT_EQ(allRegions(m.get()).size(), c.regions) << c.what;
    }

    // A U round an obstacle in its row: the arms are found from either side.
    MapPtr u(createVoxelMap(0, 9, 0, 4, 0, 0, 62));
    for (int x = 1; x <= 8; ++x)
        setBitOnly(u.get(), x, 3, 0);
    for (int y = 0; y <= 2; ++y) {
        setBitOnly(u.get(), 1, y, 0);
        setBitOnly(u.get(), 8, y, 0);
    }
    // The obstacle lies in row y = 0 between the arms at x = 1 and x = 8 and touches neither.
    setBitOnly(u.get(), 3, 0, 0);
    setBitOnly(u.get(), 4, 0, 0);
    const std::vector<Region> regions = allRegions(u.get());
    ASSERT_EQ(regions.size(), 2u);
    // The row y = 3 has 8 voxels and each arm 3 more, 14 in all. The box lists the minimum corner,
    // then the maximum. The obstacle, of size 2, sorts first.
    EXPECT_EQ(regions[1], (Region{ 14, 1, 0, 0, 8, 3, 0 }));
}

TEST(VoxelRegions, MatchScipyOnRandomMasks)
{
    char folder[] = "/tmp/geometry-regions-XXXXXX";
    // mkdtemp writes the final name into its argument, so the folder is a writable array.
    ASSERT_TRUE(mkdtemp(folder));
    const std::string maskPath = std::string(folder) + "/mask.raw";
    // The fixed seed gives the same masks on every run.
    std::mt19937 random(2026);
    const struct {
        int x, y, z;
        unsigned percent;
    } cases[] = { { 37, 23, 11, 30 }, { 64, 16, 8, 55 }, { 5, 40, 9, 45 } };
    for (const auto &c : cases) {
        MapPtr map(createVoxelMap(0, c.x - 1, 0, c.y - 1, 0, c.z - 1, 62));
        std::vector<uint8_t> mask((size_t)c.x * c.y * c.z);
        for (uint64_t i = 0; i < mask.size(); ++i)
            if (random() % 100 < c.percent) {
                // The mask byte and the map bit share one linear index, so the file has the map's
                // voxel order, x fastest.
                mask[i] = 1;
                map->bits[i >> 5] |= 1u << (i & 31);
            }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the script opens it.
        std::ofstream(maskPath, std::ios::binary).write(reinterpret_cast<const char *>(mask.data()), mask.size());
        // The sizes are passed slowest axis first: z, y, x.
        const std::string command = "/usr/bin/python3 " GEOMETRY_TEST_SOURCE_DIR "/scipy-regions.py " + maskPath + " "
                                    + std::to_string(c.z) + " " + std::to_string(c.y) + " " + std::to_string(c.x);
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::vector<Region> expected;
        Region r;
        // Reading ends at the first line that does not give all seven numbers, or at the end of
        // the output.
        while (fscanf(pipe, "%ld %ld %ld %ld %ld %ld %ld", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]) == 7)
            expected.push_back(r);
        const int status = pclose(pipe);
        if (status != 0)
            GTEST_SKIP() << "python3-scipy is not available";
        std::sort(expected.begin(), expected.end());
        // Guards against a comparison of two empty lists.
        ASSERT_GT(expected.size(), 1u);
        EXPECT_EQ(allRegions(map.get()), expected) << c.x << "x" << c.y << "x" << c.z;
    }
    unlink(maskPath.c_str());
    rmdir(folder);
}

TEST(VoxelRegions, MoreRunsThanTheCapacityFailCleanly)
{
    // A comb: a spine along y at x = 0 with a full row every other y. Each
    // row is a run of its own: the region needs 21 runs.
    MapPtr map(createVoxelMap(0, 20, 0, 20, 0, 0, 62));
    for (int y = 0; y <= 20; ++y)
        for (int x = 0; x <= (y % 2 == 0 ? 20 : 0); ++x)
            setBitOnly(map.get(), x, y, 0);
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map.get(), 8);
    ASSERT_TRUE(buffer);
    invertVoxelMapBits(map.get(), buffer->visited, map->bits);
    // The region needs 21 runs and the buffer holds 8: the result is -1, not a partial size. The
    // box may be null.
    EXPECT_EQ(collectVoxelRegion(buffer, map.get(), 0, nullptr), -1);
    EXPECT_LE(buffer->runCount, 8);
    free(buffer);
    EXPECT_EQ(allRegions(map.get(), 64).size(), 1u) << "with room it is one region";
}

TEST(VoxelRegions, TransferAndSetRuns)
{
    MapPtr map(createVoxelMap(0, 9, 0, 1, 0, 0, 0));
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map.get(), 4);
    // A run is a first bit and a length: bits 2 to 4, and bits 12 to 16.
    buffer->runs[0] = { 2, 3 };
    buffer->runs[1] = { 12, 5 };
    buffer->runCount = 2;
    setRunsInBitArray(buffer, 0, map->work1);
    EXPECT_EQ(countVoxelMapBits(map.get()), 0);
    EXPECT_EQ(map->work1[0], (0x7u << 2) | (0x1Fu << 12));
    // The range is half open: only run 1 moves, 5 voxels. Its bits are cleared in the source and
    // set in the target, while run 0 stays behind.
    EXPECT_EQ(transferVoxelRegionRuns(map->work1, map->bits, buffer->runs, 1, 2), 5);
    EXPECT_EQ(map->work1[0], 0x7u << 2);
    EXPECT_EQ(map->bits[0], 0x1Fu << 12);
    free(buffer);
}

TEST(MeshComponents, KeepLargestFaceComponent)
{
    // Two separate triangles of equal size: the first stays.
    const double vertices[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0 };
    const int32_t faces[] = { 0, 1, 2, 3, 4, 5 };
    MeshPtr pair(createMeshFromArrays(1, vertices, 0, 6, faces, 0, 2, nullptr, MeshLinkFaces | MeshBuildEdges));
    ASSERT_EQ(keepLargestFaceComponent(pair.get()), 1);
    EXPECT_FALSE(pair->faces[0].flags & MeshFaceDeleted);
    EXPECT_TRUE(pair->faces[1].flags & MeshFaceDeleted);
    for (int v = 0; v < 6; ++v) {
        // The vertices of the dropped triangle go with it and lose their link to a face; those of
        // the kept one still point to face 0.
        EXPECT_EQ((pair->vertices[v].flags & MeshVertexDeleted) != 0, v >= 3) << v;
        EXPECT_EQ(pair->vertices[v].firstFace, v < 3 ? 0 : -1) << v;
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(pair->edges[pair->faces[1].edge[k]].flags & MeshEdgeDeleted);

    // A larger piece later in face order wins; deleted faces take no part.
    SimpleMesh both = octahedron();
    const SimpleMesh ico = subdividedIcosahedron(1);
    for (size_t i = 0; i < ico.vertices.size(); ++i)
        both.vertices.push_back(ico.vertices[i] + 4);
    // The octahedron has 6 vertices, so the appended faces shift by 6 to reach their own.
    for (int32_t v : ico.faces)
        both.faces.push_back(v + 6);
    MeshPtr mesh = makeMesh(both, MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
    ASSERT_EQ(keepLargestFaceComponent(mesh.get()), 1);
    EXPECT_EQ(countLiveFaces(mesh.get()), ico.faceCount());
    EXPECT_TRUE(mesh->vertices[0].flags & MeshVertexDeleted);
    EXPECT_FALSE(mesh->vertices[6].flags & MeshVertexDeleted);
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), true), "") << "the kept piece stays closed";

    MeshPtr plain = makeMesh(octahedron(), 0);
    EXPECT_EQ(buildMeshTopology(plain.get(), 1), 1);
    EXPECT_EQ(checkEdgeIncidence(plain.get(), true), "");
    const int32_t one[] = { 0, 1, 2 };
    MeshPtr open(createMeshFromArrays(1, vertices, 0, 3, one, 0, 1, nullptr, 0));
    // A lone triangle has open borders: it is refused when the second argument is 1 and accepted
    // when it is 0.
    EXPECT_EQ(buildMeshTopology(open.get(), 1), 0);
    EXPECT_EQ(buildMeshTopology(open.get(), 0), 1);
}

} // namespace
