/*
 * Checks the path from a voxel map through a shell and its flat record to an OBJ text file. The
 * writing tests use a record of one triangle set up by hand, whose text can be given in full; the
 * others build or assemble a shell and convert it. Conversion swaps the last two corners of each
 * triangle and the writers turn the order round again, so the file has the shell's own outward
 * orientation. A record refers to its map, so each test keeps the map alive for as long as the
 * record.
 */
#include "shellexport.h"

#include "CommaDecimalLocale.h"
#include "GeometryTempFiles.h"
#include "GeometryTestPointers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Lets a failed ASSERT, which returns from the test at once, still release the shell.
struct ShellDeleter {
    void operator()(ShellMesh *shell) const { freeShellMesh(shell); }
};
using ShellPtr = std::unique_ptr<ShellMesh, ShellDeleter>;
struct RecordDeleter {
    void operator()(ShellMeshRecord *record) const { freeShellMeshRecord(record); }
};
using RecordPtr = std::unique_ptr<ShellMeshRecord, RecordDeleter>;


// A record of one triangle over voxels (0,0,0), (1,0,0), (0,1,0) of a map
// whose minimum corner is (10, 20, 30).
struct OneTriangle {
    // Four voxels wide in x, so index 4 is the first voxel of the second row, (0, 1, 0).
    MapPtr map { createVoxelMap(10, 13, 20, 23, 30, 33, VoxelMapBitsOnly) };
    int32_t voxels[3] = { 0, 1, 4 };
    int32_t triangles[3] = { 0, 1, 2 };
    // Points at the arrays above and at the map, so the struct must stay where it was built, and
    // the record must not go to freeShellMeshRecord. Fields not set in the constructor are zero.
    ShellMeshRecord record {};
    OneTriangle()
    {
        record.map = map.get();
        record.triangleCount = 1;
        record.vertexCount = 3;
        record.vertexVoxels = voxels;
        record.triangles = triangles;
    }
};

TEST(ShellExportTest, WritesTheExampleExactly)
{
    TempDir dir;
    OneTriangle shell;
    const double origin[3] = { 0, 0, 0 };
    const std::string path = dir.path + "/one.obj";
    ASSERT_EQ(writeShellObj(&shell.record, origin, 0.5, path.c_str()), 1);
    // A vertex is origin + (map corner + voxel) * scale: (10 + 1) * 0.5 = 5.5 for the second x.
    // OBJ counts vertices from 1, and "2 1 3" is the record's triangle 0 1 2 turned round.
    EXPECT_EQ(readFile(path), "v 5.000000 10.000000 15.000000\n"
                              "v 5.500000 10.000000 15.000000\n"
                              "v 5.000000 10.500000 15.000000\n"
                              "f 2 1 3\n");

    const std::string centred = dir.path + "/centred.obj";
    ASSERT_EQ(writeShellObjCentered(&shell.record, centred.c_str(), 0, 1.0), 1);
    // The face starts at another corner than above, but "1 3 2" runs the same way round as "2 1
    // 3".
    EXPECT_EQ(readFile(centred), "v 10.000000 20.000000 30.000000\n"
                                 "v 11.000000 20.000000 30.000000\n"
                                 "v 10.000000 21.000000 30.000000\n"
                                 "f 1 3 2\n");
    // Blocks of 4: the centre of block (1, 0, 0) of the finer grid.
    ASSERT_EQ(writeShellObjCentered(&shell.record, centred.c_str(), 0, 4.0), 1);
    // Each line has 32 characters, so 64 cover two vertices. A centre is 10 + (block + 0.5) * 4 -
    // 0.5, which gives 11.5 for block 0 and 15.5 for block 1.
    EXPECT_EQ(readFile(centred).substr(0, 64), "v 11.500000 21.500000 31.500000\n"
                                               "v 15.500000 21.500000 31.500000\n");
}

TEST(ShellExportTest, NumbersIgnoreTheProcessLocale)
{
    CommaDecimalLocale german;
    if (!german.compiled())
        GTEST_SKIP() << "localedef or the de_DE source is missing (Debian package locales)";
    // Without this check the test would pass under a locale with a decimal point and prove
    // nothing.
    ASSERT_TRUE(german.active()) << "the compiled locale does not write a decimal comma";
    TempDir dir;
    OneTriangle shell;
    const double origin[3] = { 0.25, 0, 0 };
    const std::string path = dir.path + "/locale.obj";
    const int written = writeShellObj(&shell.record, origin, 0.5, path.c_str());
    // Restored before the checks, so that reading the file back does not run under the comma
    // locale.
    german.restore();
    ASSERT_EQ(written, 1);
    EXPECT_EQ(readFile(path).substr(0, 31), "v 5.250000 10.000000 15.000000\n");
}

TEST(ShellExportTest, FailedWritesGiveZero)
{
    TempDir dir;
    OneTriangle shell;
    const double origin[3] = { 0, 0, 0 };
    struct Case {
        std::string path;
        const char *why;
    };
    // /dev/full can be opened but refuses the data. With buffered output that error may not appear
    // before the flush or close, so a writer has to check those too.
    const std::vector<Case> cases = {
        { "/dev/full", "every write fails with no space left" },
        { dir.path + "/missing/x.obj", "the folder does not exist" },
        { dir.path, "a folder" },
        { "", "no path" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(writeShellObj(&shell.record, origin, 1.0, c.path.c_str()), 0) << c.why;
        EXPECT_EQ(writeShellObjCentered(&shell.record, c.path.c_str(), 0, 1.0), 0) << c.why;
    }
    // A failed write leaves no temporary file behind.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0);
}

TEST(ShellExportTest, ReplacingAFileKeepsItsMode)
{
    TempDir dir;
    OneTriangle shell;
    const double origin[3] = { 0, 0, 0 };
    const std::string path = dir.path + "/old.obj";
    // The unnamed stream closes at the end of the statement, so the old text is in the file before
    // it is replaced. It is there to be longer than what follows: a file written over without
    // being shortened would keep a tail.
    std::ofstream(path) << "old contents that are longer than the new ones, much longer, really\n";
    chmod(path.c_str(), 0640);
    ASSERT_EQ(writeShellObj(&shell.record, origin, 0.5, path.c_str()), 1);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // The last face line has 8 characters and must end the file.
    EXPECT_EQ(readFile(path).rfind("f 2 1 3\n"), readFile(path).size() - 8);
}

// A seeded blob: a ball with random bumps, in a padded map.
MapPtr seededBlob(unsigned seed)
{
    // The radii stay within 5.5 and 8.5 round the centre 12, so the blob spans 3.5 to 20.5 at most
    // and the loops from 2 to 21 cut nothing off.
    MapPtr map(createVoxelMap(0, 31, 0, 23, 0, 23, VoxelMapPadded));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> bump(-1.5, 1.5);
    double radius[8];
    for (double &r : radius)
        r = 7.0 + bump(random);
    for (int z = 2; z < 22; ++z)
        for (int y = 2; y < 22; ++y)
            for (int x = 2; x < 22; ++x) {
                const double dx = x - 12, dy = y - 12, dz = z - 12;
                // One radius for each of the eight octants; the steps between them make the bumps.
                const int octant = (dx > 0) + 2 * (dy > 0) + 4 * (dz > 0);
                if (dx * dx + dy * dy + dz * dz <= radius[octant] * radius[octant]) {
                    // One bit per voxel, x fastest, 32 to a word. The bits are set directly, so
                    // setCount has to be raised by hand.
                    const uint64_t i = ((uint64_t)z * map->sizeY + y) * map->sizeX + x;
                    map->bits[i >> 5] |= 1u << (i & 31);
                    ++map->setCount;
                }
            }
    return map;
}

TEST(ShellExportTest, RecordMirrorsTheShell)
{
    MapPtr map = seededBlob(69);
    ShellPtr shell(buildShellMesh(map.get(), 0));
    ASSERT_TRUE(shell);
    RecordPtr record(convertShellMesh(shell.get()));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->triangleCount, shell->triangleCount);
    ASSERT_EQ(record->vertexCount, shell->vertexCount);
    for (int t = 0; t < record->triangleCount; ++t) {
        const int32_t *r = &record->triangles[3 * t];
        const int32_t *s = &shell->triangles[3 * t];
        ASSERT_EQ(r[0], s[0]);
        ASSERT_EQ(r[1], s[2]);
        ASSERT_EQ(r[2], s[1]);
        // Link k lies across the record's side k: the triangle there holds
        // that side the other way round.
        for (int k = 0; k < 3; ++k) {
            const int32_t across = record->links[3 * t + k];
            // The blob's shell is closed, so no side may be without a neighbour.
            ASSERT_GE(across, 0);
            const int32_t a = r[k], b = r[(k + 1) % 3];
            const int32_t *u = &record->triangles[3 * across];
            bool found = false;
            for (int j = 0; j < 3; ++j)
                found = found || (u[j] == b && u[(j + 1) % 3] == a);
            ASSERT_TRUE(found) << "triangle " << t << " side " << k;
        }
    }
    int64_t incidences = 0;
    for (int v = 0; v < record->vertexCount; ++v) {
        incidences += record->vertexTriangleCounts[v];
        for (int i = 0; i < record->vertexTriangleCounts[v]; ++i) {
            // Each vertex has 16 slots, of which the first vertexTriangleCounts[v] are in use.
            const int32_t *u = &record->triangles[3 * record->vertexTriangles[16 * v + i]];
            ASSERT_TRUE(u[0] == v || u[1] == v || u[2] == v);
        }
    }
    // Every triangle is listed once at each of its three corners.
    EXPECT_EQ(incidences, 3 * (int64_t)record->triangleCount);
    // Neighbours: symmetric, and exactly the vertices one voxel step away.
    std::set<std::pair<int, int>> pairs;
    // The neighbours of v end where those of v + 1 begin, so the pointer array has one entry more
    // than there are vertices.
    for (int v = 0; v < record->vertexCount; ++v)
        for (const int32_t *n = record->vertexNeighbours[v]; n < record->vertexNeighbours[v + 1]; ++n)
            pairs.insert({ v, *n });
    // The set drops duplicates, so equal sizes mean that no neighbour is listed twice.
    EXPECT_EQ((int64_t)pairs.size(), record->neighbourCount);
    for (const auto &p : pairs) {
        ASSERT_TRUE(pairs.count({ p.second, p.first }));
        const int64_t a = record->vertexVoxels[p.first], b = record->vertexVoxels[p.second];
        const int64_t sx = map->sizeX, sy = map->sizeY;
        // Takes the indices apart into x, y and z: with sizes 32 and 24, index 800 is (0, 1, 1).
        const int64_t d[3] = { a % sx - b % sx, a / sx % sy - b / sx % sy, a / (sx * sy) - b / (sx * sy) };
        ASSERT_TRUE(std::abs(d[0]) <= 1 && std::abs(d[1]) <= 1 && std::abs(d[2]) <= 1 && a != b);
    }
    // Every triangle side joins two 26-neighbours.
    for (int t = 0; t < record->triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(pairs.count({ record->triangles[3 * t + k], record->triangles[3 * t + (k + 1) % 3] }));
}

TEST(ShellExportTest, CrowdedVertexIsRefusedNotTruncated)
{
    MapPtr map(createVoxelMap(0, 31, 0, 3, 0, 3, VoxelMapBitsOnly));
    // Assembled on the stack over the vectors below, so it must not go to freeShellMesh. Its links
    // stay null.
    ShellMesh shell {};
    shell.map = map.get();
    std::vector<int32_t> voxels, triangles;
    for (int v = 0; v < 19; ++v)
        voxels.push_back(v);
    // A fan round vertex 0: triangle i uses i + 1 and i + 2, so 17 triangles need vertices up to
    // 18.
    for (int i = 0; i < 17; ++i)
        triangles.insert(triangles.end(), { 0, i + 1, i + 2 });
    shell.vertexCount = 19;
    shell.vertexVoxels = voxels.data();
    shell.triangleCount = 17;
    shell.triangles = triangles.data();
    EXPECT_EQ(convertShellMesh(&shell), nullptr) << "vertex 0 lies in 17 triangles, the record holds 16";
    shell.triangleCount = 16;
    RecordPtr record(convertShellMesh(&shell));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->vertexTriangleCounts[0], 16);
    EXPECT_EQ(record->links[0], -1) << "a shell without links gives none";
}

TEST(ShellExportTest, IndependentReadersAgreeOnTheBlob)
{
    MapPtr map = seededBlob(7);
    ShellPtr shell(buildShellMesh(map.get(), 0));
    ASSERT_TRUE(shell);
    RecordPtr record(convertShellMesh(shell.get()));
    ASSERT_TRUE(record);
    TempDir dir;
    const double origin[3] = { -3, 4, 100 };
    for (int centred = 0; centred < 2; ++centred) {
        const std::string path = dir.path + (centred ? "/centred.obj" : "/blob.obj");
        ASSERT_EQ(centred ? writeShellObjCentered(record.get(), path.c_str(), 0, 2.0)
                          : writeShellObj(record.get(), origin, 0.75, path.c_str()),
                  1);
        const std::string command = "/usr/bin/python3 " GEOMETRY_TEST_SOURCE_DIR "/obj-readers.py " + path;
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        // A count that the script does not print stays at -1 and cannot match.
        long counts[4] = { -1, -1, -1, -1 };
        double volume = 0, signedVolume = 0;
        const int read = fscanf(pipe, "%ld %ld %ld %ld %lf %lf", &counts[0], &counts[1], &counts[2], &counts[3],
                                &volume, &signedVolume);
        const int status = pclose(pipe);
        // 77 is the script's exit code for a missing Python module, which skips the test.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "meshio or VTK missing";
        ASSERT_EQ(read, 6) << path;
        // The first two counts come from one reader, the next two from the other.
        EXPECT_EQ(counts[0], record->vertexCount);
        EXPECT_EQ(counts[1], record->triangleCount);
        EXPECT_EQ(counts[2], record->vertexCount);
        EXPECT_EQ(counts[3], record->triangleCount);
        // The shell's own orientation is outward: positive enclosed volume,
        // about the blob's (voxel volume x scale^3).
        const double scale = centred ? 2.0 : 0.75;
        EXPECT_GT(signedVolume, 0);
        EXPECT_NEAR(signedVolume, volume, 1e-6 * volume);
        // Dividing by the cubed scale gives voxel units. The tolerance is wide because the shell
        // runs through the empty voxels round the blob and so encloses more than the set ones.
        EXPECT_NEAR(signedVolume / (scale * scale * scale), (double)map->setCount, 0.35 * map->setCount);
    }
}

} // namespace
