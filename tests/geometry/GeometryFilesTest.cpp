// Voxel lists and the OBJ mesh text: the formats' edge cases, hostile lines,
// failed writes, a comma-decimal process locale, and our OBJ files read back
// by meshio and VTK.
#include "MeshFixtures.h"

#include "geometryfiles.h"
#include "log.h"
#include "voxelmap.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommaDecimalLocale.h"
#include "GeometryTempFiles.h"
#include "GeometryTestPointers.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {


// The library's messages go to the standard output, in full when verbose.
struct CapturedLog {
    // This initializer runs before the constructor body, so it holds the caller's setting and not
    // the 1 assigned below.
    int saved = geometryVerbose;
    CapturedLog()
    {
        geometryVerbose = 1;
        // googletest keeps a single stdout capture at a time, so a second CapturedLog may start
        // only after text() has ended the first.
        testing::internal::CaptureStdout();
    }
    // Ends the capture and puts the verbose switch back, so call it exactly once per object. There
    // is no destructor to do it: callers that don't need the text still call it, and a test that
    // returns earlier leaves the capture open.
    std::string text()
    {
        geometryVerbose = saved;
        return testing::internal::GetCapturedStdout();
    }
};

// The search resumes one character after each hit, so overlapping matches count too.
int occurrences(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The loaders return plain int32_t arrays that the caller owns and releases with free(), not
// delete[].
struct VoxelListDeleter {
    void operator()(int32_t *list) const { std::free(list); }
};
using VoxelList = std::unique_ptr<int32_t, VoxelListDeleter>;

// Builds the bytes by shifting, so the result doesn't depend on the host's byte order. The cast to
// unsigned keeps the shift of negative values well defined: 70000 (0x00011170) gives 70 11 01 00
// and -2 gives fe ff ff ff.
std::string littleEndianRecords(const std::vector<int32_t> &values)
{
    std::string bytes;
    for (int32_t v : values)
        for (int k = 0; k < 4; ++k)
            bytes.push_back((char)(((uint32_t)v >> (8 * k)) & 0xff));
    return bytes;
}

TEST(VoxelListFiles, BinaryRecordsAreTheSizeDividedByTwelve)
{
    TempDir dir;
    // Six values make 24 bytes, two records. The int32 minimum is written as a subtraction because
    // 2147483648 alone doesn't fit an int.
    const std::string two = littleEndianRecords({ 1, -2, 3, 70000, 0, -2147483647 - 1 });
    struct Case {
        const char *what;
        std::string bytes;
        int64_t records;
    };
    // The division rounds down: 25 bytes give 2 records and the odd byte is ignored, 11 bytes give
    // 0. A file without a whole record still yields a non-null list, which sets an empty list
    // apart from a failed load.
    const Case cases[] = {
        { "empty", "", 0 },
        { "one record", two.substr(0, 12), 1 },
        { "25 bytes", two + "x", 2 },
        { "11 bytes", two.substr(0, 11), 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no load can give, so a loader that left the count untouched would fail
        // the comparison.
        int64_t count = -1;
        VoxelList list(loadVoxelList(dir.file("list.bin", c.bytes).c_str(), &count));
        ASSERT_TRUE(list);
        ASSERT_EQ(count, c.records);
        const int32_t expected[6] = { 1, -2, 3, 70000, 0, -2147483647 - 1 };
        for (int64_t i = 0; i < 3 * count; ++i)
            EXPECT_EQ(list.get()[i], expected[i]) << "value " << i;
    }
    // A sparse file of 5 GB: more records than one allocation may hold.
    const std::string huge = dir.path + "/huge.bin";
    // truncate() extends the file without writing data, so the 5368709120 bytes take almost no
    // disk space. Divided by 12 they announce 447392426 records.
    ASSERT_EQ(truncate(dir.file("huge.bin", "").c_str(), 5LL << 30), 0);
    {
        CapturedLog log;
        // A nonzero start shows that a failed load resets the count to 0.
        int64_t count = 5;
        EXPECT_EQ(loadVoxelList(huge.c_str(), &count), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_NE(log.text().find("ERROR: loadVoxelList() - no memory!\n"), std::string::npos);
    }
    CapturedLog log;
    int64_t count = 5;
    EXPECT_EQ(loadVoxelList((dir.path + "/missing").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_NE(log.text().find("unable stat file: " + dir.path + "/missing!\n"), std::string::npos);
}

TEST(VoxelListFiles, TextRecordLines)
{
    struct Case {
        const char *what;
        std::string line;
        std::vector<int32_t> voxel; // empty: no record
        bool warned;
    };
    // An empty voxel means the line adds no record; warned tells a malformed record from a line
    // that is skipped silently. The limits apply after truncation: -2147483648.5 becomes the int32
    // minimum and is accepted, while -2147483649 is out of range.
    const Case cases[] = {
        { "blanks and truncation toward zero", "  v 1.9 -2.7 3", { 1, -2, 3 }, false },
        { "a tab first", "\tv 4 5 6", { 4, 5, 6 }, false },
        { "Windows line end", "v 7 8 9\r", { 7, 8, 9 }, false },
        { "two numbers", "v 1 2", {}, true },
        { "the word vertex", "vertex 1 2 3", {}, true },
        { "not a number", "v a b c", {}, true },
        { "beyond int32", "v 3000000000 0 0", {}, true },
        { "below int32", "v -2147483649 0 0", {}, true },
        { "int32 minimum", "v -2147483648.5 0 0", { -2147483647 - 1, 0, 0 }, false },
        { "NaN", "v nan 0 0", {}, true },
        { "infinity", "v 0 inf 0", {}, true },
        { "comment", "# v 1 2 3", {}, false },
        { "other line", "x 1 2 3", {}, false },
        { "empty line", "", {}, false },
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The line under test sits between two good records, so a case also fails if a bad line
        // swallows its neighbour or stops the reading.
        const std::string path = dir.file("list.txt", "v 10 20 30\n" + c.line + "\nv 40 50 60\n");
        CapturedLog log;
        int64_t count = -1;
        VoxelList list(loadVoxelListText(path.c_str(), &count));
        // Read before the assertions: a failing ASSERT returns from the test and would otherwise
        // leave stdout captured.
        const std::string text = log.text();
        ASSERT_TRUE(list);
        std::vector<int32_t> expected = { 10, 20, 30 };
        expected.insert(expected.end(), c.voxel.begin(), c.voxel.end());
        expected.insert(expected.end(), { 40, 50, 60 });
        ASSERT_EQ(count, (int64_t)expected.size() / 3);
        EXPECT_EQ(std::vector<int32_t>(list.get(), list.get() + 3 * count), expected);
        // The expected message quotes the line without its carriage return, so the same search
        // works for the Windows case.
        std::string line = c.line;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        EXPECT_EQ(occurrences(text, "WARNING: invalid voxel record: '" + line + "'\n"), c.warned ? 1 : 0) << text;
    }
    // Past the first million records the array grows, and a line longer than
    // any buffer stays one line.
    std::string many;
    // Five records more than a million, numbered in x, so that the last one proves the earlier
    // contents survived the growth.
    for (int i = 0; i < 1000005; ++i)
        many += "v " + std::to_string(i) + " 1 2\n";
    // If the reader cut this comment into pieces, one starting at the last v would read as "v 1 2
    // 3" and raise the count to 1000006.
    many += "# " + std::string(5000, 'v') + " 1 2 3\n";
    int64_t count = 0;
    VoxelList list(loadVoxelListText(dir.file("many.txt", many).c_str(), &count));
    ASSERT_TRUE(list);
    ASSERT_EQ(count, 1000005);
    EXPECT_EQ(list.get()[3 * 1000004], 1000004);
    CapturedLog log;
    EXPECT_EQ(loadVoxelListText((dir.path + "/missing").c_str(), &count), nullptr);
    EXPECT_NE(log.text().find("unable open file: " + dir.path + "/missing!\n"), std::string::npos);
}


// Sets one bit directly in the map: x runs fastest, then y, then z, with 32 voxels to a word. In a
// map 44 wide and 5 deep that starts at (-3, 5, -7), voxel (0, 5, -6) has index (1 x 5 + 0) x 44 +
// 3 = 223, which is bit 31 of word 6. Nothing checks the bounds, so the voxel must lie inside the
// map, and setCount isn't updated.
void setVoxel(VoxelMap *map, int x, int y, int z)
{
    // The cast comes before the first multiplication so that the whole index is computed in 64
    // bits.
    const uint64_t i = ((uint64_t)(z - map->zMin) * map->sizeY + (y - map->yMin)) * map->sizeX + (x - map->xMin);
    map->bits[i >> 5] |= 1u << (i & 31);
}

TEST(VoxelListFiles, WrittenListsReadBackInIndexOrder)
{
    MapPtr map(createVoxelMap(-3, 40, 5, 9, -7, -5, VoxelMapBitsOnly));
    ASSERT_TRUE(map);
    // Set out of order; the lists come in index order (x fastest, then y, z).
    setVoxel(map.get(), 40, 9, -5);
    setVoxel(map.get(), -3, 5, -7);
    setVoxel(map.get(), 31, 6, -7);
    setVoxel(map.get(), 0, 5, -6);
    // With 44 x 5 voxels per layer these have the indices 0, 78, 223 and 659, the last being the
    // final voxel of the map.
    const std::vector<int32_t> expected = { -3, 5, -7, 31, 6, -7, 0, 5, -6, 40, 9, -5 };
    TempDir dir;
    for (int text = 0; text < 2; ++text) {
        SCOPED_TRACE(text ? "text" : "binary");
        const std::string path = dir.path + (text ? "/list.txt" : "/list.bin");
        ASSERT_EQ(text ? saveVoxelListText(map.get(), path.c_str(), 1.0) : saveVoxelList(map.get(), path.c_str(), 1.0),
                  1);
        int64_t count = 0;
        VoxelList list(text ? loadVoxelListText(path.c_str(), &count) : loadVoxelList(path.c_str(), &count));
        ASSERT_TRUE(list);
        EXPECT_EQ(std::vector<int32_t>(list.get(), list.get() + 3 * count), expected);
        VoxelMap *back = createVoxelMapFromList(list.get(), count, VoxelMapBitsOnly);
        ASSERT_TRUE(back);
        // An EXPECT rather than an ASSERT, so that a mismatch still reaches the free below; this
        // map has no owning pointer.
        EXPECT_EQ(back->setCount, 4);
        freeVoxelMap(back);
    }
    // Scale 3: voxel (0, 5, -6), relative (3, 0, 1), becomes (3 x 3 - 3 + 1,
    // 0 x 3 + 5 + 1, 1 x 3 - 7 + 1).
    const std::string scaled = dir.path + "/scaled.txt";
    ASSERT_EQ(saveVoxelListText(map.get(), scaled.c_str(), 3.0), 1);
    EXPECT_NE(readFile(scaled).find("v 7 6 -3\n"), std::string::npos) << readFile(scaled);
    // Coordinates that would not fit int32 write nothing.
    const std::string huge = dir.path + "/huge.txt";
    CapturedLog log;
    // The farthest voxel lies 43 steps from xMin, so this scale would put it near 43000000000. The
    // NaN scale below must be refused as well.
    EXPECT_EQ(saveVoxelListText(map.get(), huge.c_str(), 1e9), 0);
    EXPECT_EQ(saveVoxelList(map.get(), huge.c_str(), NAN), 0);
    // The text isn't compared; the call ends the capture and restores the verbose switch.
    log.text();
    EXPECT_NE(access(huge.c_str(), F_OK), 0);
}

using MeshOwner = MeshPtr;

TEST(ObjFiles, ReaderCasesFromTheFormat)
{
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    struct Case {
        const char *what;
        std::string text;
        int32_t vertices; // -1: the file is refused
        int32_t faces;
    };
    // Deleted faces count in the face total, so the numbering of a file is kept. Faces may precede
    // their vertices, so an index can be judged only once the whole file is read. In the long face
    // line the tail "f 1 3 4" would pass for a second face if the line were split, hence the
    // refusal.
    const Case cases[] = {
        { "plain", square + "f 1 2 3\nf 1 3 4\n", 4, 2 },
        { "comments, empty lines, CR LF", "# square\n\n" + square + "f 1 2 3\r\nf 1 3 4\r\n", 4, 2 },
        { "normals and vertex//normal faces", square + "vn 0 0 1\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n", 4, 2 },
        { "faces before vertices", "f 1 2 3\n" + square, 4, 1 },
        { "a face with two equal vertices is kept deleted", square + "f 1 2 2\nf 1 3 4\n", 4, 2 },
        { "object name", "o square\n" + square + "f 1 2 3\n", -1, 0 },
        { "leading blank", " " + square, -1, 0 },
        { "texture coordinates", square + "vt 0 0\n", -1, 0 },
        { "vertex with two numbers", "v 1 2\n", -1, 0 },
        { "face with two numbers", square + "f 1 2\n", -1, 0 },
        { "face index 0", square + "f 0 1 2\n", -1, 0 },
        { "negative face index", square + "f -1 2 3\n", -1, 0 },
        { "face index past the vertices", square + "f 5 6 999999\n", -1, 0 },
        { "face index beyond int32", square + "f 1 2 99999999999\n", -1, 0 },
        { "long comment line", "#" + std::string(400, 'x') + "\n" + square + "f 1 2 3\n", 4, 1 },
        { "long vertex line", "v 0 0 " + std::string(300, '0') + "1\n", -1, 0 },
        { "long face line is not split into a second line", square + "f 1 2 3" + std::string(300, ' ') + "f 1 3 4\n",
          -1, 0 },
        { "empty file", "", -1, 0 },
        { "comments only", "# nothing\n\n", -1, 0 },
        { "NaN vertex", square + "v nan 0 0\n", -1, 0 },
        { "infinite vertex", square + "v 0 inf 0\n", -1, 0 },
        { "negative infinite vertex", square + "v 0 0 -INFINITY\n", -1, 0 },
        { "vertex beyond double", square + "v 0 0 1e999\n", -1, 0 },
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MeshOwner mesh(readMeshObj(dir.file("mesh.obj", c.text).c_str(), 0));
        if (c.vertices < 0) {
            EXPECT_FALSE(mesh);
            continue;
        }
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->vertexCount, c.vertices);
        EXPECT_EQ(mesh->faceCount, c.faces);
        // An empty string means that no inconsistency was found.
        EXPECT_EQ(checkEdgeIncidence(mesh.get(), false), "");
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            // A deleted face has -1 for its vertices, which would index before the start of the
            // vertex array below.
            if (mesh->faces[f].flags & MeshFaceDeleted)
                continue;
            for (int k = 0; k < 3; ++k) {
                // A vertex used by a live face must name a live face as its first one, even when a
                // deleted face also touches it.
                EXPECT_EQ(mesh->faces[mesh->vertices[mesh->faces[f].v[k]].firstFace].flags & MeshFaceDeleted, 0);
            }
        }
    }
    // The first face repeats a vertex and is dropped; the second, 1 3 4, runs counterclockwise in
    // the plane z = 0, so its vertices get the normal (0, 0, 1).
    MeshOwner deleted(readMeshObj(dir.file("mesh.obj", square + "f 1 2 2\nf 1 3 4\n").c_str(), 0));
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->faces[0].flags & MeshFaceDeleted);
    EXPECT_EQ(deleted->faces[0].v[0], -1);
    EXPECT_DOUBLE_EQ(deleted->vertices[2].normal[2], 1.0) << "normals are computed";
    // The square ends at x = 1, so the bounds carry a margin of 0.001.
    EXPECT_NEAR(deleted->boundsMax[0], 1.001, 1e-12) << "bounds are computed";

    // Strict linking accepts only closed, consistently oriented meshes.
    const std::string open = dir.file("open.obj", square + "f 1 2 3\n");
    EXPECT_FALSE(MeshOwner(readMeshObj(open.c_str(), 1)));
    MeshOwner lenient(readMeshObj(open.c_str(), 0));
    ASSERT_TRUE(lenient);
    // A lone triangle has no face across its edges, and -1 marks such an open edge.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(lenient->faces[0].neighbour[k], -1);
    EXPECT_FALSE(MeshOwner(readMeshObj((dir.path + "/missing.obj").c_str(), 0)));
}

TEST(ObjFiles, DeletedFacesRoundTripAsOneOneOne)
{
    MeshOwner mesh = makeMesh(octahedron(), 7);
    ASSERT_TRUE(mesh);
    mesh->vertices[0].position[0] = 1.23456789;
    // Only the flag changes and the vertex indices stay valid, so the writer has to go by the flag
    // to write this face as deleted.
    mesh->faces[2].flags |= MeshFaceDeleted;
    TempDir dir;
    const std::string path = dir.path + "/octahedron.obj";
    ASSERT_EQ(writeMeshObj(mesh.get(), path.c_str()), 1);
    const std::string text = readFile(path);
    // Six decimals round 1.23456789 to 1.234568; the line is 29 characters with its newline.
    EXPECT_EQ(text.substr(0, 29), "v 1.234568 0.000000 0.000000\n");
    std::istringstream lines(text);
    std::vector<std::string> faceLines;
    for (std::string line; std::getline(lines, line);)
        if (line[0] == 'f')
            faceLines.push_back(line);
    ASSERT_EQ(faceLines.size(), 8u);
    // OBJ counts vertices from 1, so these are the indices 0, 2 and 4 in memory.
    EXPECT_EQ(faceLines[0], "f 1 3 5");
    EXPECT_EQ(faceLines[2], "f 1 1 1");

    MeshOwner back(readMeshObj(path.c_str(), 0));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->faceCount, 8);
    EXPECT_TRUE(back->faces[2].flags & MeshFaceDeleted);
    for (int32_t f = 0; f < 8; ++f) {
        // Face 2 is left out because the reader sets its indices to -1, while the mesh in memory
        // kept the old ones.
        for (int k = 0; k < 3 && f != 2; ++k) {
            EXPECT_EQ(back->faces[f].v[k], mesh->faces[f].v[k]);
        }
    }
    EXPECT_DOUBLE_EQ(back->vertices[0].position[0], 1.234568);
}

TEST(GeometryFiles, FailedWritesGiveZeroAndLeaveNothing)
{
    MeshOwner mesh = makeMesh(octahedron(), 7);
    MapPtr map(createVoxelMap(0, 3, 0, 3, 0, 3, VoxelMapBitsOnly));
    setVoxel(map.get(), 1, 2, 3);
    TempDir dir;
    // /dev/full opens normally but fails once data reaches it, which for a few buffered bytes may
    // be as late as the flush or close. The other paths, a directory that doesn't exist, a
    // directory itself and an empty name, can't be opened as files.
    const std::string paths[] = { "/dev/full", dir.path + "/missing/x", dir.path, "" };
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        CapturedLog log;
        EXPECT_EQ(writeMeshObj(mesh.get(), path.c_str()), 0);
        EXPECT_EQ(saveVoxelList(map.get(), path.c_str(), 1.0), 0);
        EXPECT_EQ(saveVoxelListText(map.get(), path.c_str(), 1.0), 0);
        log.text();
    }
    // ls -A lists hidden names too, so a leftover temporary file would show up whatever it is
    // called.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0) << "no temporary file left";
    CapturedLog log;
    saveVoxelList(map.get(), (dir.path + "/missing/x").c_str(), 1.0);
    EXPECT_EQ(log.text(), "ERROR: unable open file: " + dir.path + "/missing/x\n");
}

// A program's sink takes every message, the errors printed whatever the
// verbose switch too, and the standard output stays clean until it is reset.
TEST(GeometryLog, SinkTakesEveryMessageInPlaceOfTheStandardOutput)
{
    struct Sink {
        std::vector<std::string> messages;
        // Static because the log takes a plain function pointer; the object arrives through the
        // context. The text is copied into a string, so it need not outlive the call.
        static void take(const char *message, void *context)
        {
            static_cast<Sink *>(context)->messages.emplace_back(message);
        }
    } sink;
    MapPtr map(createVoxelMap(0, 3, 0, 3, 0, 3, VoxelMapBitsOnly));
    setVoxel(map.get(), 1, 2, 3);
    TempDir dir;
    const std::string missing = dir.path + "/missing/x";
    // Longer than the loggers' buffer on the stack.
    const std::string longName(700, 'n');

    CapturedLog log;
    // The sink is a local object, so it must be unregistered before the test ends. Up to the reset
    // below use EXPECT and not ASSERT, whose early return would leave the log with a dangling
    // pointer.
    setGeometryLogSink(&Sink::take, &sink);
    // The result is the length of the message: "12 voxels removed" and its newline make 18, and
    // the long name below makes 700 + 1.
    EXPECT_EQ(logVerbose("%d voxels removed\n", 12), 18);
    EXPECT_EQ(logProgress("%s\n", longName.c_str()), 701);
    EXPECT_EQ(saveVoxelList(map.get(), missing.c_str(), 1.0), 0);
    // With the switch off neither "hidden" message may reach the sink, though logProgress still
    // returns 1 where logVerbose returns 0. The failed save must still report its error.
    geometryVerbose = 0;
    EXPECT_EQ(logVerbose("hidden\n"), 0);
    EXPECT_EQ(logProgress("hidden\n"), 1);
    EXPECT_EQ(saveVoxelListText(map.get(), missing.c_str(), 1.0), 0);
    geometryVerbose = 1;
    setGeometryLogSink(nullptr, nullptr);
    logVerbose("back on stdout\n");
    EXPECT_EQ(log.text(), "back on stdout\n");

    const std::string error = "ERROR: unable open file: " + missing + "\n";
    // The error appears twice, once from the save with the switch on and once from the save with
    // it off.
    EXPECT_EQ(sink.messages, (std::vector<std::string>{ "12 voxels removed\n", longName + "\n", error, error }));
}

TEST(GeometryFiles, CommaDecimalLocaleStillWritesAndReadsPoints)
{
    TempDir dir;
    CommaDecimalLocale german;
    if (!german.compiled())
        GTEST_SKIP() << "localedef or the de_DE source is missing (Debian package locales)";
    ASSERT_TRUE(german.active()) << "the compiled locale does not write a decimal comma";

    MeshOwner mesh = makeMesh(octahedron(), 7);
    // Values with a fraction are needed here: a parser that expects a comma would stop at the
    // point and read -1.5 as -1.
    mesh->vertices[1].position[0] = -1.5;
    mesh->vertices[2].position[2] = 0.25;
    const std::string objPath = dir.path + "/locale.obj";
    // The writing and both readings happen while the comma locale is active; their results are
    // kept and checked after it is restored.
    const int written = writeMeshObj(mesh.get(), objPath.c_str());
    MeshOwner back(readMeshObj(objPath.c_str(), 1));
    const std::string listPath = dir.file("list.txt", "v 1.5 -2.5 3.9\n");
    int64_t count = 0;
    VoxelList list(loadVoxelListText(listPath.c_str(), &count));

    german.restore();
    ASSERT_EQ(written, 1);
    const std::string text = readFile(objPath);
    EXPECT_EQ(text.find(','), std::string::npos);
    EXPECT_NE(text.find("v -1.500000 0.000000 0.000000\n"), std::string::npos);
    ASSERT_TRUE(back);
    // Exact comparison works because -1.5 and 0.25 are exact in binary and need no more than six
    // decimals.
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(back->vertices[v].position[k], mesh->vertices[v].position[k]);
    ASSERT_TRUE(list);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::vector<int32_t>(list.get(), list.get() + 3), (std::vector<int32_t> { 1, -2, 3 }));
}

// Our files through two independent readers: the same counts, and the
// coordinates "%lf" wrote (six decimals; VTK keeps floats).
TEST(ObjFiles, MeshioAndVtkReadOurFiles)
{
    MeshOwner mesh = makeMesh(subdividedIcosahedron(1), 7);
    ASSERT_TRUE(mesh);
    // The odd factor gives coordinates with more than six decimals, so the rounding in the file
    // matters.
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        for (int k = 0; k < 3; ++k)
            mesh->vertices[v].position[k] *= 123.4567891;
    TempDir dir;
    const std::string path = dir.path + "/sphere.obj";
    ASSERT_EQ(writeMeshObj(mesh.get(), path.c_str()), 1);
    // The script prints four counts, then for each coordinate the value from meshio followed by
    // the one from VTK.
    FILE *pipe = popen(("/usr/bin/python3 " GEOMETRY_TEST_SOURCE_DIR "/obj-points.py '" + path + "'").c_str(), "r");
    ASSERT_TRUE(pipe);
    int meshioPoints = -1, meshioTriangles = -1, vtkPoints = -1, vtkPolys = -1;
    const int header = std::fscanf(pipe, "%d %d %d %d", &meshioPoints, &meshioTriangles, &vtkPoints, &vtkPolys);
    // Sized from our own mesh and not from the counts just read, so a wrong count can't cause a
    // write past the end.
    std::vector<double> meshio(3 * (size_t)mesh->vertexCount), vtk(3 * (size_t)mesh->vertexCount);
    int values = 0;
    for (size_t i = 0; header == 4 && i < meshio.size(); ++i)
        values += std::fscanf(pipe, "%lf %lf", &meshio[i], &vtk[i]);
    // Closed before the assertions so that an early return can't leave the child process behind.
    const int status = pclose(pipe);
    // Tested before the header, since a script that exits with 77 for lack of its modules need not
    // have printed any counts.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-meshio or python3-vtk9 missing";
    ASSERT_EQ(header, 4);
    // Each fscanf adds 2 when both numbers parse; a short or broken output gives a smaller sum.
    ASSERT_EQ(values, 2 * (int)meshio.size());
    EXPECT_EQ(meshioPoints, mesh->vertexCount);
    EXPECT_EQ(vtkPoints, mesh->vertexCount);
    EXPECT_EQ(meshioTriangles, mesh->faceCount);
    EXPECT_EQ(vtkPolys, mesh->faceCount);
    for (size_t i = 0; i < meshio.size(); ++i) {
        // i / 3 is the vertex and i % 3 the axis. The expected value is what six decimals keep of
        // the coordinate, not the coordinate itself.
        const double written = std::round(mesh->vertices[i / 3].position[i % 3] * 1e6) / 1e6;
        EXPECT_NEAR(meshio[i], written, 1e-9) << "value " << i;
        // A float is off by up to about 6e-8 of its value, so the tolerance grows with the size,
        // to about 1.2e-5 at 123; the constant covers values near zero.
        EXPECT_NEAR(vtk[i], written, std::fabs(written) * 1e-7 + 1e-9) << "value " << i;
    }
}

} // namespace
