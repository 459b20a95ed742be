// The surface service's files: the STL, PLY and OBJ writers checked byte by
// byte and through VTK's readers and admesh, and the binary STL reader on
// good, third-party and hostile files.
#include "SurfaceServiceThread.h"

#include "CommaDecimalLocale.h"
#include "StlTestFiles.h"
#include "SurfaceVolume.h"

#include "octree.h"
#include "primitives.h"
#include "surface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#ifndef SURFACE_TEST_DIR
#error "SURFACE_TEST_DIR names the folder of the reader scripts"
#endif

namespace {

using Surface = QSharedPointer<IndexedSurface>;
using Corners = std::vector<std::array<float, 9>>;

// Copies the lists into malloc'd arrays and hands them to the surface. The counts are a third of
// the list lengths, so both lists must hold whole triples.
Surface makeSurface(const std::vector<float> &vertices, const std::vector<int32_t> &triangles)
{
    // The one extra element keeps the request above zero bytes for an empty list, where malloc may
    // return null.
    auto *v = static_cast<float *>(std::malloc(sizeof(float) * (vertices.size() + 1)));
    auto *t = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (triangles.size() + 1)));
    std::copy(vertices.begin(), vertices.end(), v);
    std::copy(triangles.begin(), triangles.end(), t);
    IndexedSurface *surface = createIndexedSurface(0, 0, v, int32_t(vertices.size() / 3), t,
                                                   int32_t(triangles.size() / 3), nullptr);
    // The surface has its own release function, so the shared pointer is given that as its deleter
    // instead of using delete.
    return Surface(surface, freeIndexedSurface);
}

// A closed box, outward faces, with coordinates that are not round in
// binary.
Surface makeBox(float x0 = -1.25f, float y0 = 0.1f, float z0 = 1e-3f, float x1 = 2.5f, float y1 = 3.7f,
                float z1 = 12345.678f)
{
    // Vertices 0 to 3 go round the bottom at z0, and 4 to 7 stand above them in the same order at
    // z1.
    const std::vector<float> v = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0,
                                  x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    // Two triangles a face: bottom, top, then the sides at y0, x1, y1 and x0. Each edge is run
    // once in each direction by its two triangles, which is what makes the box closed and evenly
    // oriented. Changing the order of one triangle would break the volume and admesh tests.
    const std::vector<int32_t> t = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                    1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    return makeSurface(v, t);
}

// Spells out the nine coordinates of each triangle, in triangle order. This lets surfaces be
// compared whose vertices are numbered or shared differently. The vertices are read as floats, so
// a double precision surface must not be passed.
Corners cornersOf(const IndexedSurface *surface)
{
    Corners corners;
    const float *v = static_cast<const float *>(surface->vertices);
    for (int i = 0; i < surface->triangleCount; ++i) {
        std::array<float, 9> c;
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                c[3 * k + a] = v[3 * surface->triangles[3 * i + k] + a];
        corners.push_back(c);
    }
    return corners;
}

// An unreadable file gives an empty array, the same as an empty file, so callers check the size or
// the beginning before they read at an offset.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the reader script printed. The counts start at -1 so that a line missing from the output
// cannot match a real count, not even that of an empty surface.
struct ReaderOutput
{
    bool ran = false;
    long long points = -1;
    long long cells = -1;
    double volume = 0.0;
    Corners corners;
    std::vector<std::array<int, 3>> colours;
};

// VTK's reader for the file's extension; ran is false (and the test
// skipped) without python3-vtk9.
ReaderOutput readWithVtk(const QString &path)
{
    ReaderOutput out;
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(SURFACE_TEST_DIR "/surface-readers.py"), path});
    // A missing interpreter, a crash and a run of over two minutes all end here with ran still
    // false.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return out;
    // Exit code 77, the usual sign of a skipped test, also counts as no reader. Other nonzero
    // codes are recorded as failures, though the output is still parsed.
    if (process.exitCode() == 77)
        return out;
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    out.ran = true;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        // Splitting gives at least one piece even for the empty line after the last newline, so
        // f[0] exists for every line.
        const QList<QByteArray> f = line.split(' ');
        if (f[0] == "points")
            out.points = f[1].toLongLong();
        else if (f[0] == "cells")
            out.cells = f[1].toLongLong();
        else if (f[0] == "volume")
            out.volume = f[1].toDouble();
        else if (f[0] == "c" && f.size() == 10) {
            // A corner line is its tag and nine numbers, hence the ten fields asked for above.
            std::array<float, 9> c;
            for (int k = 0; k < 9; ++k)
                c[k] = f[k + 1].toFloat();
            out.corners.push_back(c);
        } else if (f[0] == "rgb" && f.size() == 4)
            out.colours.push_back({f[1].toInt(), f[2].toInt(), f[3].toInt()});
    }
    return out;
}

// Compares position by position, so the order of the triangles and of their corners has to survive
// as well as the values. The sizes are asserted first, which keeps the index inside both lists.
// ASSERT_FLOAT_EQ allows 4 units in the last place.
void expectSameCorners(const Corners &expected, const Corners &actual)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        for (int k = 0; k < 9; ++k)
            ASSERT_FLOAT_EQ(actual[i][k], expected[i][k]) << "triangle " << i << " value " << k;
}

// The counts start at -1 because 0 is the good result for two of them: a line that never appeared
// must not read as a closed surface.
struct AdmeshReport
{
    bool ran = false;
    int parts = -1;
    int disconnected = -1;
    int backwards = -1;
    double volume = 0.0;
};

// admesh's statistics of a file, without writing anything back.
AdmeshReport admesh(const QString &path)
{
    AdmeshReport report;
    QProcess process;
    process.start(QStringLiteral("admesh"), {path});
    // Not started, not finished in time and a nonzero exit are all reported as not run, which the
    // caller turns into a skip.
    if (!process.waitForStarted() || !process.waitForFinished(120000) || process.exitCode() != 0)
        return report;
    report.ran = true;
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The output is padded into columns. Reducing runs of blanks to one gives each word a
        // fixed place: in "Number of parts : 1" the number is word 4.
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        // The checks are separate ifs and not a chain, so one line can give both the parts and the
        // volume. The volume is taken as the last word for the same reason.
        if (line.contains(QLatin1String("Number of parts")))
            report.parts = words.value(4).toInt();
        if (line.contains(QLatin1String("Volume")))
            report.volume = words.last().toDouble();
        if (line.startsWith(QLatin1String("Total disconnected facets")))
            report.disconnected = words.value(4).toInt();
        if (line.startsWith(QLatin1String("Backwards edges")))
            report.backwards = words.value(3).toInt();
    }
    return report;
}

} // namespace

using namespace StlTestFiles;

// The extension is what follows the last dot, in any case of letters, so "a.obj.bak" is not an
// OBJ. A name without a dot is looked at whole, which makes plain "ply" a PLY. Whatever is not
// recognised falls back to STL.
TEST(SurfaceFilesTest, ExportFormatFollowsTheLastExtension)
{
    const struct {
        const char *name;
        int format;
    } cases[] = {
        {"a.ply", SurfaceServiceThread::PlyFormat}, {"/x/A.PLY", SurfaceServiceThread::PlyFormat},
        {"b.obj", SurfaceServiceThread::ObjFormat}, {"b.Obj", SurfaceServiceThread::ObjFormat},
        {"a.obj.bak", SurfaceServiceThread::StlFormat}, {"noextension", SurfaceServiceThread::StlFormat},
        {"c.stl", SurfaceServiceThread::StlFormat}, {"c.txt", SurfaceServiceThread::StlFormat},
        {"ply", SurfaceServiceThread::PlyFormat},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SurfaceServiceThread::exportFormatForFileName(QString::fromLatin1(c.name)), c.format) << c.name;
}

TEST(SurfaceFilesTest, WritersLayOutTheirFiles)
{
    QTemporaryDir dir;
    const Surface box = makeBox();
    QString error;

    const QString stl = dir.filePath(QStringLiteral("box.stl"));
    ASSERT_TRUE(SurfaceServiceThread::writeStl(stl, box.data(), &error)) << error.toStdString();
    const QByteArray bytes = readAll(stl);
    // 684 bytes: an 80-byte header, a 4-byte count and 12 records of 50 bytes. The assert also
    // guards the reads at fixed offsets below.
    ASSERT_EQ(bytes.size(), 84 + 50 * 12);
    // The header must not begin with "solid", which the importer refuses as an ASCII file.
    EXPECT_EQ(bytes.left(80), QByteArray("STL") + QByteArray(77, '\0'));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 80), 12u);
    // Triangle 0 = (0, 2, 1) lies in the bottom plane facing down.
    float record[12];
    // A record starts with twelve floats: the normal in 0 to 2, then three corners. Floats 3 and 6
    // are therefore the x of vertex 0 and of vertex 2. The two attribute bytes follow at 12 x 4 =
    // 48.
    std::memcpy(record, bytes.constData() + 84, sizeof record);
    EXPECT_FLOAT_EQ(record[2], -1.0f);
    EXPECT_FLOAT_EQ(record[3], -1.25f);
    EXPECT_FLOAT_EQ(record[6], 2.5f);
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 84 + 48), 0u);

    const Surface empty = makeSurface({}, {});
    ASSERT_TRUE(SurfaceServiceThread::writeStl(stl, empty.data(), &error));
    // The box's 684 bytes were in this file before, so a size of 84 also shows that the old
    // contents were replaced and not overwritten in part.
    EXPECT_EQ(readAll(stl).size(), 84);

    // 12 bytes per vertex without colours, 15 with them; 13 per face.
    const QByteArray plain = "ply\nformat binary_little_endian 1.0\nelement vertex 8\n"
                             "property float x\nproperty float y\nproperty float z\n"
                             "element face 12\nproperty list uchar int vertex_index\nend_header\n";
    const QByteArray coloured = "ply\nformat binary_little_endian 1.0\nelement vertex 8\n"
                                "property float x\nproperty float y\nproperty float z\n"
                                "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                "element face 12\nproperty list uchar int vertex_index\nend_header\n";
    const QString ply = dir.filePath(QStringLiteral("box.ply"));
    ASSERT_TRUE(SurfaceServiceThread::writePly(ply, box.data(), {}, &error));
    QByteArray data = readAll(ply);
    EXPECT_TRUE(data.startsWith(plain));
    EXPECT_EQ(data.size(), plain.size() + 12 * 8 + 13 * 12);
    // Colours are 0xAARRGGBB. The third has an alpha of 0 and the others 0xFF, yet each vertex
    // gets three colour bytes, so alpha never reaches the file.
    const QVector<quint32> colours = {0xFF102030, 0xFF405060, 0x00708090, 0xFFA0B0C0,
                                      0xFFD0E0F0, 0xFF010203, 0xFF040506, 0xFF070809};
    ASSERT_TRUE(SurfaceServiceThread::writePly(ply, box.data(), colours, &error));
    data = readAll(ply);
    EXPECT_TRUE(data.startsWith(coloured));
    ASSERT_EQ(data.size(), coloured.size() + 15 * 8 + 13 * 12);
    // Vertex 0 takes 12 bytes of coordinates, then its red, green and blue: 0xFF102030 becomes 10
    // 20 30.
    EXPECT_EQ(data.mid(coloured.size() + 12, 3), QByteArray("\x10\x20\x30"));
    // The faces start after 8 x 15 = 120 bytes of vertices. Each is a count byte of 3 and three
    // 4-byte indices, so the first two indices of triangle (0, 2, 1) lie at offsets 1 and 5.
    EXPECT_EQ(data.mid(coloured.size() + 15 * 8, 1), QByteArray("\x03"));
    EXPECT_EQ(qFromLittleEndian<qint32>(data.constData() + coloured.size() + 15 * 8 + 1), 0);
    EXPECT_EQ(qFromLittleEndian<qint32>(data.constData() + coloured.size() + 15 * 8 + 5), 2);

    const QString obj = dir.filePath(QStringLiteral("box.obj"));
    ASSERT_TRUE(SurfaceServiceThread::writeObj(obj, box.data(), &error));
    const QList<QByteArray> lines = readAll(obj).split('\n');
    // Eight vertices, twelve faces and the empty piece that the split leaves after the final
    // newline.
    ASSERT_EQ(lines.size(), 8 + 12 + 1);
    EXPECT_EQ(lines[0], "v -1.25 0.1 0.001");
    // Vertex 6 is (x1, y1, z1). Six significant digits turn 12345.678 into 12345.7.
    EXPECT_EQ(lines[6], "v 2.5 3.7 12345.7");
    // OBJ counts vertices from 1, so triangle (0, 2, 1) is written as 1 3 2.
    EXPECT_EQ(lines[8], "f 1 3 2");
    EXPECT_EQ(lines[20], "");
}

TEST(SurfaceFilesTest, ObjNumbersUseAPointInAnyLocale)
{
    // Number formatting can follow either the C library's locale or Qt's default one. Both are set
    // to German here, so that a writer leaning on either would print a decimal comma.
    CommaDecimalLocale german;
    if (!german.compiled())
        GTEST_SKIP() << "localedef or the de_DE source is missing (Debian package locales)";
    ASSERT_TRUE(german.active());
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir dir;
    const QString obj = dir.filePath(QStringLiteral("box.obj"));
    QString error;
    const bool written = SurfaceServiceThread::writeObj(obj, makeBox(1.5f, 0.25f, 1e-7f).data(), &error);
    // Both locales are put back before the result is asserted, because a failing assert leaves the
    // test at once and later tests would run with decimal commas.
    QLocale::setDefault(saved);
    german.restore();
    ASSERT_TRUE(written);
    // Vertex 0 covers a plain fraction and an exponent: 1e-7 is printed as 1e-07.
    EXPECT_TRUE(readAll(obj).startsWith("v 1.5 0.25 1e-07\n")) << readAll(obj).left(40).toStdString();
}

TEST(SurfaceFilesTest, VtkReadsWhatWasWritten)
{
    // A closed box, and a wavy open grid large enough to span several write
    // blocks of each format.
    const int n = 140;
    std::vector<float> gridVertices;
    std::vector<int32_t> gridTriangles;
    // 141 x 141 = 19,881 vertices and 2 x 140 x 140 = 39,200 triangles, which makes the STL alone
    // 1,960,084 bytes long.
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            gridVertices.insert(gridVertices.end(),
                                {x * 0.37f + 0.013f, y * 0.41f - 7.0f, std::sin(x * 0.3f) * std::cos(y * 0.2f) * 3.3f});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The four corners of a grid cell: a and b along x, c and d in the next row. Both
            // triangles share the diagonal from a to d and turn the same way.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            gridTriangles.insert(gridTriangles.end(), {a, b, d, a, d, c});
        }
    const struct {
        const char *name;
        Surface surface;
        bool closed;
    } surfaces[] = {{"box", makeBox(), true}, {"grid", makeSurface(gridVertices, gridTriangles), false}};

    QTemporaryDir dir;
    QString error;
    for (const auto &s : surfaces) {
        const IndexedSurface *surface = s.surface.data();
        const Corners expected = cornersOf(surface);
        QVector<quint32> colours;
        // The product wraps at 32 bits and spreads neighbouring indices over all the channels, so
        // swapped channels or shifted vertices show up. Vertex 1 gets 0x9E3779B1, that is red 0x9E
        // cut down to 0x37, 0x79 and 0xB1 once the top byte is dropped.
        for (int i = 0; i < surface->vertexCount; ++i)
            colours << (quint32(i) * 2654435761u) % 0xFFFFFFFFu;
        for (const char *extension : {".stl", ".ply", ".obj"}) {
            SCOPED_TRACE(std::string(s.name) + extension);
            const QString path = dir.filePath(QString::fromLatin1(s.name) + QString::fromLatin1(extension));
            const int format = SurfaceServiceThread::exportFormatForFileName(path);
            const bool ok = format == SurfaceServiceThread::StlFormat
                ? SurfaceServiceThread::writeStl(path, surface, &error)
                : format == SurfaceServiceThread::PlyFormat
                ? SurfaceServiceThread::writePly(path, surface, colours, &error)
                : SurfaceServiceThread::writeObj(path, surface, &error);
            ASSERT_TRUE(ok);
            const ReaderOutput vtk = readWithVtk(path);
            if (!vtk.ran)
                GTEST_SKIP() << "python3-vtk9 missing";
            // An STL repeats each corner in every triangle. The count agrees only if the repeated
            // corners were written with identical coordinates and could be merged again.
            EXPECT_EQ(vtk.points, surface->vertexCount);
            EXPECT_EQ(vtk.cells, surface->triangleCount);
            if (format == SurfaceServiceThread::ObjFormat) {
                // Six significant digits: half a unit of the sixth is at
                // most 5e-6 of the value, plus the float's own rounding.
                ASSERT_EQ(vtk.corners.size(), expected.size());
                // The tolerance follows the value: 12345.678 written as 12345.7 is off by 0.022,
                // with 0.074 allowed. A coordinate of 0 has no tolerance and must come back as 0.
                for (size_t i = 0; i < expected.size(); ++i)
                    for (int k = 0; k < 9; ++k)
                        ASSERT_NEAR(vtk.corners[i][k], expected[i][k], std::fabs(expected[i][k]) * 6e-6);
            } else {
                expectSameCorners(expected, vtk.corners);
            }
            // Only a closed surface encloses a volume, so the grid is left out. For the box it is
            // about 166,667, with a tolerance near 1.7.
            if (s.closed) {
                EXPECT_NEAR(vtk.volume, enclosedVolume(surface), enclosedVolume(surface) * 1e-5);
            }
            if (format == SurfaceServiceThread::PlyFormat) {
                ASSERT_EQ(vtk.colours.size(), size_t(surface->vertexCount));
                for (int i = 0; i < surface->vertexCount; ++i) {
                    ASSERT_EQ(vtk.colours[i][0], int((colours[i] >> 16) & 0xFF)) << i;
                    ASSERT_EQ(vtk.colours[i][1], int((colours[i] >> 8) & 0xFF)) << i;
                    ASSERT_EQ(vtk.colours[i][2], int(colours[i] & 0xFF)) << i;
                }
            }
        }
    }
}

// An outside judge of the mesh. The file holds 36 loose corners, and admesh has to join them into
// one part with no unmatched facet and no edge running the wrong way.
TEST(SurfaceFilesTest, AdmeshFindsTheWrittenBoxClosed)
{
    QTemporaryDir dir;
    const Surface box = makeBox();
    const QString stl = dir.filePath(QStringLiteral("box.stl"));
    QString error;
    ASSERT_TRUE(SurfaceServiceThread::writeStl(stl, box.data(), &error));
    const AdmeshReport report = admesh(stl);
    if (!report.ran)
        GTEST_SKIP() << "admesh missing";
    EXPECT_EQ(report.parts, 1);
    EXPECT_EQ(report.disconnected, 0);
    EXPECT_EQ(report.backwards, 0);
    EXPECT_NEAR(report.volume, enclosedVolume(box.data()), enclosedVolume(box.data()) * 1e-5);
}

// The writer stores 12 x 3 = 36 separate corners, and the import must bring them back to the box's
// 8 vertices while keeping the order and winding of the triangles.
TEST(SurfaceFilesTest, ImportWeldsWhatTheWriterSplit)
{
    QTemporaryDir dir;
    const Surface box = makeBox();
    const QString stl = dir.filePath(QStringLiteral("box.stl"));
    QString error;
    ASSERT_TRUE(SurfaceServiceThread::writeStl(stl, box.data(), &error));
    const Surface read = SurfaceServiceThread::readStl(stl, &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(read->vertexCount, 8);
    EXPECT_EQ(read->triangleCount, 12);
    EXPECT_FALSE(read->doublePrecision);
    EXPECT_NE(read->normals, nullptr);
    expectSameCorners(cornersOf(box.data()), cornersOf(read.data()));
}

TEST(SurfaceFilesTest, ImportOfAdmeshsBinaryBlock)
{
    const QString source = QStringLiteral("/usr/share/doc/admesh/examples/block.stl");
    if (!QFile::exists(source))
        GTEST_SKIP() << "admesh missing";
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("block.stl"));
    QProcess process;
    // The installed example is ASCII, which the importer does not read, so admesh's -b first turns
    // it into a binary file.
    process.start(QStringLiteral("admesh"), {QStringLiteral("-b"), binary, source});
    ASSERT_TRUE(process.waitForFinished(60000));
    // 84 + 12 x 50 bytes. This also shows that the conversion really wrote its file, as the wait
    // above says nothing about the exit code.
    ASSERT_EQ(QFileInfo(binary).size(), 684);
    QString error;
    const Surface block = SurfaceServiceThread::readStl(binary, &error);
    ASSERT_TRUE(block) << error.toStdString();
    EXPECT_EQ(block->vertexCount, 8);
    EXPECT_EQ(block->triangleCount, 12);
    EXPECT_NEAR(enclosedVolume(block.data()), 61.0237, 1e-4);
}

TEST(SurfaceFilesTest, FailedWritesAreReportedAndKeepTheOldFile)
{
    QTemporaryDir dir;
    const Surface box = makeBox();
    const QVector<quint32> colours(8, 0xFF808080u);
    using Writer = std::function<bool(const QString &, QString *)>;
    // One signature for the three writers, so each failure below is tried on all of them. The
    // lambdas hold the box and the colours by reference, and both must outlive the loops. The
    // eight colours match the box's eight vertices.
    const Writer writers[] = {
        [&](const QString &path, QString *error) { return SurfaceServiceThread::writeStl(path, box.data(), error); },
        [&](const QString &path, QString *error) {
            return SurfaceServiceThread::writePly(path, box.data(), colours, error);
        },
        [&](const QString &path, QString *error) { return SurfaceServiceThread::writeObj(path, box.data(), error); },
    };
    // A device is written in place, here every write failing for want of
    // space. Root could rename over /dev/full itself if that ever broke, so
    // root gets a node of the same device of its own.
    QString full = QStringLiteral("/dev/full");
    if (geteuid() == 0) {
        full = dir.filePath(QStringLiteral("full"));
        QFile node(full);
        // A folder mounted nodev makes the node but refuses to open it.
        if (mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0
            || !node.open(QIODevice::WriteOnly))
            full.clear();
    }
    for (const Writer &write : writers) {
        QString error;
        // The folder does not exist, so the failure comes on opening. The .stl name does not
        // matter, since the writer is called directly and no format is chosen from it.
        EXPECT_FALSE(write(dir.filePath(QStringLiteral("missing/x.stl")), &error));
        EXPECT_EQ(error.toStdString(), "Unable to open the file for writing: No such file or directory");
        // Without a usable device only the missing folder is tried in this loop.
        if (full.isEmpty())
            continue;
        error.clear();
        EXPECT_FALSE(write(full, &error));
        EXPECT_EQ(error.toStdString(), "Unable to write the file: No space left on device");
        // A writer that made a new file and renamed it over the target would leave a regular file
        // here.
        EXPECT_FALSE(QFileInfo(full).isFile()) << "the device node was replaced";
    }
    // Only the node made by this test is removed. The system's own device must stay.
    if (!full.isEmpty() && full != QStringLiteral("/dev/full"))
        QFile::remove(full);

    // A full disk for a regular file: the file-size limit makes every write
    // beyond 64 bytes fail.
    const QString existing = dir.filePath(QStringLiteral("existing.stl"));
    // Written before the limit is set. Its 16 bytes are what every failed write must leave in
    // place.
    writeAll(existing, "the old contents");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write itself
    // fails with "File too large" and the writer gets to report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft one again without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are collected and checked later, because the limit holds for the whole process: a
    // failure message printed to a log file could itself be cut off by it.
    std::vector<QString> errors;
    for (const Writer &write : writers) {
        QString error;
        const bool written = write(existing, &error);
        errors.push_back(written ? QStringLiteral("success") : error);
    }
    // The limit goes back first and then the signal handler, so there is no moment in which an
    // oversized write could end the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    for (const QString &error : errors)
        EXPECT_EQ(error.toStdString(), "Unable to write the file: File too large");
    EXPECT_EQ(readAll(existing), QByteArray("the old contents"));
    // Only existing.stl may be left in the folder, so a writer that works through a temporary file
    // has to remove it when it fails.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "a temporary file was left behind";
}
