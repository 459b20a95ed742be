/*
 * Checks the shell that is built round the set voxels of a map, from the table of triangles for
 * single voxel cubes up to the bone of a head CT. The surface tests set voxels, build the surface
 * and then measure it with helpers that use the triangles and vertices alone: topologyOf for
 * closedness, Euler number, area and volume, and windingNumber for what lies inside. A build may
 * add voxels to its map to resolve conflicts, so counts read afterwards belong to the repaired
 * map, and a map needed unchanged has to be copied first.
 */
#include "VoxelMapTestUtil.h"
#include "HeadCtData.h"
#include "TestThreadPool.h"

#include "log.h"
#include "shell.h"
#include "voxelfilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {




// Takes map coordinates and subtracts the minimum corner. With sizes 32 and 30 and corner 0, the
// voxel (2, 1, 0) has index 34: word 1, bit 2. There is no range check, so the caller has to stay
// within the map.
bool isSet(const VoxelMap *map, int x, int y, int z)
{
    const uint64_t i = ((uint64_t)(z - map->zMin) * map->sizeY + (y - map->yMin)) * map->sizeX + (x - map->xMin);
    return (map->bits[i >> 5] >> (i & 31)) & 1u;
}

// A padded map (flags 54, x a whole number of words) of the given extent.
MapPtr paddedMap(int size)
{
    // x is widened to a whole number of words: size 30 gives 0..31, size 32 gives 0..63. y and z
    // keep the size.
    return MapPtr(createVoxelMap(0, 31 + 32 * (size / 32), 0, size - 1, 0, size - 1, VoxelMapPadded));
}

const double kOrigin[3] = { 0, 0, 0 };

struct Topology {
    // Starts true and is only ever cleared, so a surface without triangles would count as closed.
    bool closedAndOriented = true;
    int64_t euler = 0;
    double volume = 0, area = 0;
};

// Every directed edge exactly once (a closed, consistently oriented
// 2-manifold), the Euler characteristic, enclosed volume and area.
Topology topologyOf(const IndexedSurface *s)
{
    Topology result;
    // Counts each side in the direction its triangle runs. Two neighbours with the same
    // orientation pass their common edge in opposite directions.
    std::map<std::pair<int, int>, int> directed;
    const double *p = static_cast<const double *>(s->vertices);
    for (int t = 0; t < s->triangleCount; ++t) {
        const int32_t *v = &s->triangles[3 * t];
        for (int k = 0; k < 3; ++k)
            ++directed[{ v[k], v[(k + 1) % 3] }];
        const double *a = p + 3 * v[0], *b = p + 3 * v[1], *c = p + 3 * v[2];
        const double e1[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
        const double e2[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
        const double n[3] = { e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0] };
        result.area += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
        // The signed volume of the tetrahedron from the coordinate origin to the triangle. Over a
        // closed surface the parts outside cancel, and the sum is positive when the triangles face
        // outward.
        result.volume += (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / 6;
    }
    // A count above 1 means a pinched edge or a turned neighbour, a missing opposite direction an
    // open side.
    for (const auto &[edge, count] : directed)
        if (count != 1 || !directed.count({ edge.second, edge.first }))
            result.closedAndOriented = false;
    std::set<int> used;
    for (int i = 0; i < 3 * s->triangleCount; ++i)
        used.insert(s->triangles[i]);
    // Vertices - edges + triangles. Halving the directed edges is right for a closed surface,
    // where each edge occurs both ways: the octahedron gives 6 - 24 / 2 + 8 = 2. Vertices that no
    // triangle uses are left out.
    result.euler = (int64_t)used.size() - (int64_t)directed.size() / 2 + s->triangleCount;
    return result;
}

// Generalised winding number of a point: about 1 inside, 0 outside.
double windingNumber(const IndexedSurface *s, const double *q)
{
    const double *p = static_cast<const double *>(s->vertices);
    double total = 0;
    for (int t = 0; t < s->triangleCount; ++t) {
        double a[3], b[3], c[3];
        for (int k = 0; k < 3; ++k) {
            // Moves the corners so that q becomes the origin.
            a[k] = p[3 * s->triangles[3 * t] + k] - q[k];
            b[k] = p[3 * s->triangles[3 * t + 1] + k] - q[k];
            c[k] = p[3 * s->triangles[3 * t + 2] + k] - q[k];
        }
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                           + a[2] * (b[0] * c[1] - b[1] * c[0]);
        // det / div is the tangent of half the solid angle under which q sees the triangle. div
        // turns negative for angles above pi, so atan2 is needed to get the right quadrant.
        const double div = la * lb * lc + (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * lc
                           + (a[0] * c[0] + a[1] * c[1] + a[2] * c[2]) * lb
                           + (b[0] * c[0] + b[1] * c[1] + b[2] * c[2]) * la;
        total += 2 * std::atan2(det, div);
    }
    // Seen from inside, a closed surface fills the full solid angle of 4 pi.
    return total / (4 * M_PI);
}

TEST(ShellFormations, TableOfAllFormations)
{
    const ShellFormation *table = getShellFormationTable();
    std::map<int, int> byCount;
    // A formation is a set of corners of a cube of 2 x 2 x 2 voxels, one bit for each corner,
    // hence 256 entries.
    for (int f = 0; f < 256; ++f) {
        ASSERT_GE(table[f].triangleCount, 0) << "formation " << f;
        ++byCount[table[f].triangleCount];
        // Triangle corners are empty voxels.
        for (int t = 0; t < table[f].triangleCount; ++t)
            for (int c = 0; c < 3; ++c)
                ASSERT_FALSE(f & (1 << table[f].triangles[t][c])) << "formation " << f;
    }
    // The counts add up to 256, so no other number of triangles occurs.
    EXPECT_EQ(byCount, (std::map<int, int>{ { 0, 78 }, { 1, 72 }, { 2, 78 }, { 3, 24 }, { 6, 4 } }));
    // With corner 0 alone set, the triangle joins its three neighbours along the axes, corners 1,
    // 2 and 4.
    EXPECT_EQ(table[1].triangleCount, 1);
    EXPECT_EQ(table[1].triangles[0][0], 1);
    EXPECT_EQ(table[1].triangles[0][1], 2);
    EXPECT_EQ(table[1].triangles[0][2], 4);
    // Every formation with one set corner faces away from it.
    for (int corner = 0; corner < 8; ++corner) {
        const ShellFormation &entry = table[1 << corner];
        ASSERT_EQ(entry.triangleCount, 1);
        double p[3][3];
        // The bits of a corner number are its x, y and z: corner 6 is (0, 1, 1).
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                p[c][k] = (entry.triangles[0][c] >> k) & 1;
        const double e1[3] = { p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2] };
        const double e2[3] = { p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2] };
        const double n[3] = { e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0] };
        // Points from the set corner to the triangle's first corner. For corner 0 it is (1, 0, 0)
        // and the normal is (1, 1, 1), so the product is 1.
        const double away[3] = { p[0][0] - (corner & 1), p[0][1] - ((corner >> 1) & 1),
                                 p[0][2] - ((corner >> 2) & 1) };
        EXPECT_GT(n[0] * away[0] + n[1] * away[1] + n[2] * away[2], 0) << "corner " << corner;
    }
}

TEST(ShellSurface, SingleVoxelAndEmptyMap)
{
    // The count of triangles checked below is read from the log, which has to be switched on for
    // it.
    VerboseLog verbose;
    MapPtr map = paddedMap(5);
    setCountedVoxel(map.get(), 2, 2, 2);
    testing::internal::CaptureStdout();
    SurfacePtr surface(buildShellSurface(map.get(), kOrigin, 1.0, 1, ShellFanCheck));
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(surface);
    EXPECT_NE(log.find("8 triangles created\n"), std::string::npos) << log;
    // Eight cubes share the voxel and each gives one triangle. Their corners are the voxel's six
    // face neighbours.
    EXPECT_EQ(surface->triangleCount, 8);
    EXPECT_EQ(surface->vertexCount, 6);
    const Topology topology = topologyOf(surface.get());
    EXPECT_TRUE(topology.closedAndOriented);
    EXPECT_EQ(topology.euler, 2);
    EXPECT_NEAR(topology.volume, 4.0 / 3.0, 1e-12) << "an octahedron of radius 1";
    ASSERT_TRUE(surface->links);
    // Three links for each of the 8 triangles; none may be open.
    for (int i = 0; i < 24; ++i)
        EXPECT_GE(surface->links[i], 0);

    MapPtr empty = paddedMap(5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(buildShellSurface(empty.get(), kOrigin, 1.0, 1, 0), nullptr);
    // Ends the capture even though the text is not used; Google Test does not allow a second
    // capture while one is running.
    testing::internal::GetCapturedStdout();
    // The same extent and voxel as the first map, but made with VoxelMapBitsOnly, which the
    // builder refuses.
    MapPtr noWork3(createVoxelMap(0, 31, 0, 4, 0, 4, VoxelMapBitsOnly));
    setCountedVoxel(noWork3.get(), 2, 2, 2);
    EXPECT_EQ(buildShellSurface(noWork3.get(), kOrigin, 1.0, 1, 0), nullptr);
}

TEST(ShellSurface, LargestPieceAndFlags)
{
    VerboseLog verbose;
    MapPtr map = paddedMap(12);
    setCountedVoxel(map.get(), 2, 2, 2);
    for (int z = 5; z <= 8; ++z)
        for (int y = 5; y <= 8; ++y)
            for (int x = 5; x <= 8; ++x)
                setCountedVoxel(map.get(), x, y, z);
    testing::internal::CaptureStdout();
    SurfacePtr largest(buildShellSurface(map.get(), kOrigin, 1.0, 1, 0));
    SurfacePtr both(buildShellSurface(map.get(), kOrigin, 1.0, 1, ShellKeepAllPieces));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(largest);
    ASSERT_TRUE(both);
    // By default the largest piece alone is kept. The lone voxel adds its octahedron of 8
    // triangles.
    EXPECT_EQ(both->triangleCount, largest->triangleCount + 8);
    EXPECT_EQ(topologyOf(largest.get()).euler, 2);
    // Euler numbers add up over separate pieces: 2 + 2.
    EXPECT_EQ(topologyOf(both.get()).euler, 4);
    const double *p = static_cast<const double *>(largest->vertices);
    // The block starts at 5, so its shell starts at 4, while that of the lone voxel ends at 3.
    for (int v = 0; v < largest->vertexCount; ++v)
        EXPECT_GE(p[3 * v], 4.0) << "no vertex of the lone voxel's shell";
}

TEST(ShellSurface, ConflictsRepairOrStay)
{
    VerboseLog verbose;
    // Noise at 35 %: pinched edges and vertices with several fans abound.
    auto noise = [] {
        MapPtr map(createVoxelMap(0, 31, 0, 21, 0, 21, VoxelMapPadded));
        // The fixed seed gives both calls the same voxels, so the count taken from the first map
        // also holds for the second. The outermost layers in y and z stay empty.
        std::mt19937 random(1);
        for (int z = 1; z < 21; ++z)
            for (int y = 1; y < 21; ++y)
                for (int x = 1; x < 21; ++x)
                    if (random() % 100 < 35)
                        setCountedVoxel(map.get(), x, y, z);
        return map;
    };
    MapPtr kept = noise();
    const int64_t before = kept->setCount;
    testing::internal::CaptureStdout();
    ShellMesh *shell = buildShellMesh(kept.get(), ShellFanCheck | ShellNoRepair);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shell);
    EXPECT_EQ(kept->setCount, before) << "no repair: the map is unchanged";
    // Counts the bits themselves, so a changed map cannot hide behind an old setCount.
    EXPECT_EQ(countVoxelMapBits(kept.get()), before);
    EXPECT_NE(log.find("conflictsResolved"), std::string::npos);
    // The leading space keeps a number such as 10 from matching. The check above is needed as
    // well, since this one would also pass on a log without the line.
    EXPECT_EQ(log.find(" 0 conflictsResolved"), std::string::npos) << "the noise has conflicts";
    freeShellMesh(shell);

    MapPtr repaired = noise();
    testing::internal::CaptureStdout();
    SurfacePtr surface(buildShellSurface(repaired.get(), kOrigin, 1.0, 1, ShellFanCheck));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(surface);
    EXPECT_GT(repaired->setCount, before) << "repairs add voxels to the map";
    // A repair has to keep setCount in step with the bits it sets.
    EXPECT_EQ(repaired->setCount, countVoxelMapBits(repaired.get()));
    EXPECT_TRUE(topologyOf(surface.get()).closedAndOriented);
}

// Random blobs (unions of balls) and a torus, with the fan check and repairs.
TEST(ShellSurface, BlobsAndTorusAreClosedManifolds)
{
    VerboseLog verbose;
    struct Case {
        const char *what;
        int euler;
        std::function<bool(double, double, double)> inside;
    };
    std::mt19937 random(7);
    std::vector<std::array<double, 4>> balls;
    // Centres lie between 12 and 20 and radii between 3 and 6, so the balls stay within 6 to 26,
    // clear of the border. Whether their union is free of tunnels, as the expected Euler number 2
    // needs, depends on the seed.
    for (int i = 0; i < 6; ++i)
        balls.push_back({ 12 + (random() % 800) / 100.0, 12 + (random() % 800) / 100.0,
                          12 + (random() % 800) / 100.0, 3 + (random() % 300) / 100.0 });
    const Case cases[] = {
        { "ball", 2, [](double x, double y, double z) { return (x - 15) * (x - 15) + (y - 15) * (y - 15) + (z - 15) * (z - 15) <= 64; } },
        { "blob", 2,
          [&](double x, double y, double z) {
              for (const auto &b : balls)
                  if ((x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1]) + (z - b[2]) * (z - b[2]) <= b[3] * b[3])
                      return true;
              return false;
          } },
        { "torus", 0,
          [](double x, double y, double z) {
              // The distance from the ring of radius 8 round (15, 15); the tube has radius 3.
              const double r = std::sqrt((x - 15) * (x - 15) + (y - 15) * (y - 15)) - 8;
              return r * r + (z - 15) * (z - 15) <= 9;
          } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MapPtr map = paddedMap(30);
        for (int z = 1; z < 29; ++z)
            for (int y = 1; y < 29; ++y)
                for (int x = 1; x < 29; ++x)
                    if (c.inside(x, y, z))
                        setCountedVoxel(map.get(), x, y, z);
        // Copied before the first build, which may repair its map; both builds have to start from
        // the same voxels.
        MapPtr pooled(copyVoxelMap(map.get(), VoxelMapPadded));
        testing::internal::CaptureStdout();
        SurfacePtr surface(buildShellSurface(map.get(), kOrigin, 1.0, 1, ShellFanCheck));
        ThreadPool pool(4);
        // The pool is handed over through the map, so the build call itself stays the same.
        pooled->pool = &pool.record;
        SurfacePtr parallel(buildShellSurface(pooled.get(), kOrigin, 1.0, 1, ShellFanCheck));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(surface);
        ASSERT_TRUE(parallel);
        const Topology topology = topologyOf(surface.get());
        EXPECT_TRUE(topology.closedAndOriented);
        EXPECT_EQ(topology.euler, c.euler);
        EXPECT_GT(topology.volume, (double)map->setCount) << "vertices sit on empty voxels round the object";
        int outside = 0;
        for (int z = 0; z < 30; ++z)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 30; ++x)
                    if (isSet(map.get(), x, y, z)) {
                        const double q[3] = { (double)x, (double)y, (double)z };
                        // Voxels that a repair added are set by now and have to lie inside too.
                        // Half way between 0 and 1 separates outside from inside clearly.
                        outside += windingNumber(surface.get(), q) < 0.5;
                    }
        EXPECT_EQ(outside, 0) << "every set voxel centre lies inside";
        // Has to hold before the comparison below, which reads as many indices from both surfaces.
        // They must agree in order as well, not just as a set.
        ASSERT_EQ(parallel->triangleCount, surface->triangleCount) << "4 jobs give the serial triangles";
        EXPECT_EQ(memcmp(parallel->triangles, surface->triangles, 3 * sizeof(int32_t) * surface->triangleCount), 0);
    }
}

TEST(ShellSurface, HeadCtBoneShell)
{
    VerboseLog verbose;
    HeadCt ct;
    GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct);
    VoxelMap *map = createVoxelMap(0, HeadCt::sizeX - 1, 0, HeadCt::sizeY - 1, 0, HeadCt::sizeZ - 1, VoxelMapBitsOnly);
    // One index serves both arrays, since scan and map have the same sizes and run x fastest.
    for (uint64_t i = 0; i < ct.voxels.size(); ++i)
        if (ct.voxels[i] >= 226) {
            map->bits[i >> 5] |= 1u << (i & 31);
            ++map->setCount;
        }
    MapPtr padded(padVoxelMap(map));
    ASSERT_TRUE(padded);
    ASSERT_EQ(fillVoxelGaps(padded.get()), 1);
    // The gap filling may set voxels, so the count is taken anew from the bits.
    padded->setCount = countVoxelMapBits(padded.get());
    testing::internal::CaptureStdout();
    SurfacePtr surface(buildShellSurface(padded.get(), kOrigin, 1.0, 1, ShellFanCheck));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(surface);
    // Scale to millimetres: 0.957 in x and y, 1.5 in z.
    double *p = static_cast<double *>(surface->vertices);
    // The surface was built with scale 1, in voxels. The spacing differs between the axes, so it
    // is applied here, before anything is measured.
    for (int v = 0; v < surface->vertexCount; ++v) {
        p[3 * v] *= 0.95703119999999997;
        p[3 * v + 1] *= 0.95703119999999997;
        p[3 * v + 2] *= 1.5;
    }
    const Topology topology = topologyOf(surface.get());
    EXPECT_TRUE(topology.closedAndOriented);
    // In cubic millimetres: 653.6 cm3 are 653.6e3 mm3.
    EXPECT_GT(topology.volume, 653.6e3) << "more than the bone voxels' 653.6 cm3";
    // The recorded properties go into the test report; they are not checked.
    RecordProperty("triangles", surface->triangleCount);
    RecordProperty("area_cm2", std::to_string(topology.area / 100));
    RecordProperty("volume_cm3", std::to_string(topology.volume / 1000));
    std::printf("head CT shell: %d triangles, %.1f cm2, %.1f cm3\n", surface->triangleCount, topology.area / 100,
                topology.volume / 1000);

    // Distances to surface_0 (vertex to nearest vertex, both ways), recorded.
    const std::string surface0 = headCtFolder() + "/cranium/surface_0.vertices";
    // An array and not a pointer to a literal, because mkstemp writes the final name into it.
    char path[] = "/tmp/geometry-shell-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Raw doubles, 3 * 8 = 24 bytes for each vertex. The unnamed stream closes at the end of the
    // statement, so the file is complete before the script reads it.
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char *>(surface->vertices), (std::streamsize)(24 * (size_t)surface->vertexCount));
    const std::string command = "/usr/bin/python3 " GEOMETRY_TEST_SOURCE_DIR "/shell-distances.py " + std::string(path)
                                + " " + surface0;
    FILE *pipe = popen(command.c_str(), "r");
    double distances[4] = { -1, -1, -1, -1 };
    const bool read = pipe && fscanf(pipe, "%lf %lf %lf %lf", &distances[0], &distances[1], &distances[2],
                                     &distances[3]) == 4;
    if (pipe)
        pclose(pipe);
    // pclose has waited for the script by now, so the file is no longer needed.
    unlink(path);
    // If the script gives no four numbers the distances go unrecorded, and the test still passes
    // on the checks above.
    if (read) {
        RecordProperty("surface0_to_shell_mean_mm", std::to_string(distances[0]));
        RecordProperty("surface0_to_shell_max_mm", std::to_string(distances[1]));
        RecordProperty("shell_to_surface0_mean_mm", std::to_string(distances[2]));
        RecordProperty("shell_to_surface0_max_mm", std::to_string(distances[3]));
        std::printf("surface_0 to shell: mean %.3f, max %.3f mm; shell to surface_0: mean %.3f, max %.3f mm\n",
                    distances[0], distances[1], distances[2], distances[3]);
    }
}

} // namespace
