// The binary STL import on hostile and extreme files: each refused one ends
// with its message and no surface, before any allocation sized by the file
// (the program runs under an allocation limit); the extremes import whole.
#include "StlTestFiles.h"
#include "SurfaceServiceThread.h"

#include "octree.h"
#include "surface.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace StlTestFiles;

namespace {

using Surface = QSharedPointer<IndexedSurface>;

} // namespace

// The order of the cases shows which check comes first. Fewer than 80 bytes is a header fault, a
// lower-case "solid" start is an ASCII file, and all else, from a cut-off count to a coordinate
// that is not finite, shares one general message.
TEST(StlImportBadInputTest, RefusedFilesEndWithTheirMessage)
{
    QTemporaryDir dir;
    const std::array<float, 9> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One whole triangle gives 84 + 50 = 134 bytes. The cut case keeps 84 + 30 of them, so the
    // count is whole but its only record stops 20 bytes early.
    const QByteArray one = stlBytes({triangle}, 1);
    // The counts are chosen to be absurd as sizes. Four blanks read as 0x20202020, which is
    // 538,976,288 triangles against 600 bytes of data, and 2^32 - 1 triangles would take
    // 214,748,364,750 bytes, a product that does not fit in 32 bits.
    const struct {
        const char *name;
        QByteArray data;
        const char *message;
    } cases[] = {
        {"ten bytes", QByteArray(10, 'x'), "Failed to read STL file format header!"},
        {"header cut", QByteArray(79, 'x'), "Failed to read STL file format header!"},
        {"ascii", QByteArray("solid cube\nfacet normal 0 0 1\n") + QByteArray(200, ' '),
         "ASCII STL file format not supported!"},
        {"no count", QByteArray(82, 'x'), "Invalid STL file format!"},
        {"count without triangle", stlBytes({}, 1), "Invalid STL file format!"},
        {"cut mid-triangle", one.left(84 + 30), "Invalid STL file format!"},
        {"count beyond the data", stlBytes({triangle, triangle}, 3), "Invalid STL file format!"},
        {"blanks as the count", QByteArray(84, ' ') + QByteArray(600, ' '), "Invalid STL file format!"},
        {"count of 2^32 - 1", stlBytes({triangle}, 0xFFFFFFFFu), "Invalid STL file format!"},
        {"NaN", stlBytes({{0, 0, 0, 1, nan, 0, 0, 1, 0}}, 1), "Invalid STL file format!"},
        {"infinity", stlBytes({{0, 0, 0, 1, 0, 0, 0, 1, -inf}}, 1), "Invalid STL file format!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path. Opening it with WriteOnly truncates it, so no bytes of a
        // longer earlier case are left behind a shorter one.
        const QString path = dir.filePath(QStringLiteral("bad.stl"));
        writeAll(path, c.data);
        // A fresh string for each case, so that a message left by the one before cannot pass for
        // this one's.
        QString error;
        EXPECT_FALSE(SurfaceServiceThread::readStl(path, &error));
        EXPECT_EQ(error.toStdString(), c.message);
    }
    QString error;
    EXPECT_FALSE(SurfaceServiceThread::readStl(dir.filePath(QStringLiteral("missing.stl")), &error));
    EXPECT_EQ(error.toStdString(), "Unable open file for reading!");

    // The third-party ASCII file begins "SOLID ": read as binary, its blanks
    // announce 538,976,288 triangles.
    const QString block = QStringLiteral("/usr/share/doc/admesh/examples/block.stl");
    // The example is there only where admesh is installed. Without it this last check is passed
    // over and the test still counts.
    if (QFile::exists(block)) {
        error.clear();
        EXPECT_FALSE(SurfaceServiceThread::readStl(block, &error));
        EXPECT_EQ(error.toStdString(), "Invalid STL file format!");
    }
}

TEST(StlImportBadInputTest, ExtremesImportWhole)
{
    QTemporaryDir dir;
    // Finite as a float, whose limit is about 3.4e38, but the box from -big to big is 6e38 wide,
    // which a float cannot hold. Box arithmetic done in single precision would become infinite.
    const float big = 3e38f;
    // The expected vertices are counted after welding. Two triangles bring six corners: with the
    // shared edge two pairs coincide and 4 remain. In the pair of box cases the box is 1 wide, so
    // a corner 5e-9 from the origin joins it (4 vertices) while one 1e-7 away stays apart (5).
    const struct {
        const char *name;
        QByteArray data;
        int vertices;
        int triangles;
    } cases[] = {
        {"no triangle", stlBytes({}, 0), 0, 0},
        {"exactly 84 + 50 n", stlBytes({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 1), 3, 1},
        {"trailing bytes", stlBytes({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 1) + QByteArray(13, 'z'), 3, 1},
        {"upper-case SOLID header", stlBytes({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 1, "SOLID "), 3, 1},
        {"shared edge", stlBytes({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 0, 1, 0}}, 2), 4, 2},
        {"within 1e-8 of the box", stlBytes({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {5e-9f, 0, 0, 0, 0, 1, 0, 1, 0}}, 2),
         4, 2},
        {"beyond 1e-8 of the box", stlBytes({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1e-7f, 0, 0, 0, 0, 1, 0, 1, 0}}, 2),
         5, 2},
        {"all vertices equal", stlBytes({{2, 2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2, 2}}, 2), 1, 2},
        {"near the float limit", stlBytes({{-big, -big, -big, big, -big, -big, big, big, big}}, 1), 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("edge.stl"));
        writeAll(path, c.data);
        QString error;
        const Surface surface = SurfaceServiceThread::readStl(path, &error);
        ASSERT_TRUE(surface) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(surface->vertexCount, c.vertices);
        EXPECT_EQ(surface->triangleCount, c.triangles);
        const float *v = static_cast<const float *>(surface->vertices);
        // Each index must name a vertex that exists, since the octree built below is given these
        // triangles.
        for (int i = 0; i < 3 * surface->triangleCount; ++i)
            ASSERT_TRUE(surface->triangles[i] >= 0 && surface->triangles[i] < surface->vertexCount);
        for (int i = 0; i < 3 * surface->vertexCount; ++i)
            ASSERT_TRUE(std::isfinite(v[i]));
        // Only the case without triangles is left out here. Degenerate triangles, such as the two
        // that are a single point, still have to give an octree.
        if (surface->triangleCount > 0) {
            QString octreeError;
            const QSharedPointer<TriangleOctree> octree =
                SurfaceServiceThread::buildOctree(surface.data(), &octreeError);
            EXPECT_TRUE(octree);
            EXPECT_TRUE(octreeError.isEmpty());
        }
    }
}

// The file is 84 + 50 x 1,000,000 bytes long and its three million corners weld to 3 vertices.
// Because the triangles coincide, no subdivision of space can part them, so the octree has to stop
// dividing by some other rule.
TEST(StlImportBadInputTest, AMillionIdenticalTrianglesImport)
{
    QTemporaryDir dir;
    const int count = 1000000;
    const std::array<float, 9> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const QString path = dir.filePath(QStringLiteral("million.stl"));
    writeAll(path, stlBytes(std::vector<std::array<float, 9>>(count, triangle), count));
    QString error;
    const Surface surface = SurfaceServiceThread::readStl(path, &error);
    ASSERT_TRUE(surface) << error.toStdString();
    EXPECT_EQ(surface->vertexCount, 3);
    EXPECT_EQ(surface->triangleCount, count);
    const QSharedPointer<TriangleOctree> octree = SurfaceServiceThread::buildOctree(surface.data(), &error);
    EXPECT_TRUE(octree);
}

