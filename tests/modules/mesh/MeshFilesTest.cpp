/*
 * Checks reading and writing of surface and element files through MeshModel, using small texts
 * whose right result is known in advance. Each test writes a text into a temporary folder, reads
 * it into a model and compares counts, indices, flags and coordinates; the writing tests compare
 * the file's exact text. Obj vertices are numbered from 1 and stored from 0, whereas triangle
 * element files keep their node numbers as indices. Failed reads are run against a model that
 * already holds a surface, so that any partial change shows.
 */
#include "MeshModel.h"
#include "MeshTestMeshes.h"
#include "ScratchDisk.h"

#include "CommaDecimalLocale.h"

#include "tetramesh.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QTemporaryDir>

#include <string>

namespace {

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// The name is the same on every call, so a second call in one folder replaces the first text.
// Returning destroys the QFile, which flushes and closes it before a reader opens the path. An
// empty path means the file could not be opened.
QString writeFile(const QTemporaryDir &folder, const std::string &text)
{
    const QString path = folder.filePath(QStringLiteral("mesh.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(text.data(), (qint64)text.size());
    return path;
}

// The marker for a file that can't be opened keeps a missing file distinct from an empty one in
// comparisons.
std::string readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<none>";
    return file.readAll().toStdString();
}

// The nodes text must end in a newline, since the element header is appended directly and would
// otherwise join the last node line.
std::string elementFile(const char *type, const std::string &nodes, const std::string &elements)
{
    return std::string("*ELTYPE\n") + type + "\n*NODES\n" + nodes + "*ELEMENT\n" + elements;
}

// A node line is its number, three empty fields, then x, y and z.
const std::string kTriangleNodes = "1,,,, 0, 0, 0\n2,,,, 1, 0, 0\n3,,,, 0, 1, 0\n";
const std::string kTetraNodes = "1,,,, 0, 0, 0\n2,,,, 1, 0, 0\n3,,,, 0, 1, 0\n4,,,, 0, 0, 1\n5,,,, 1, 1, 1\n";

// A model holding a known surface, to show a failed read leaves it alone.
struct Guarded
{
    // The surface is set before the signal is connected, so the count starts at 0 and goes up only
    // for later changes.
    Guarded()
    {
        model.setMesh(makeSphere(1.0, 6, 4), {});
        before = model.mesh();
        QObject::connect(&model, &MeshModel::meshChanged, [this] { ++changes; });
    }
    // Compares the pointer, not the contents: a replacement is noticed even if the new surface is
    // equal.
    bool unchanged() const { return model.mesh() == before && model.kind() == 1 && changes == 0; }

    MeshModel model;
    QSharedPointer<TriangleMesh> before;
    int changes = 0;
};

} // namespace

TEST(MeshFilesTest, WritesNumbersAndPlaceholders)
{
    QTemporaryDir folder;
    MeshModel model;
    const QString path = folder.filePath(QStringLiteral("surface.obj"));
    // With no surface to write, the call fails and must not leave an empty file behind.
    EXPECT_FALSE(model.writeObjMesh(path));
    EXPECT_FALSE(QFile::exists(path));

    // The coordinates probe six significant digits: 1234567 becomes 1.23457e+06, 0.00001 becomes
    // 1e-05, and 0.0001 stays in fixed notation. The second face would read "f 3 2 1" but is
    // excluded on the next line, so it is written as "f 1 1 1", which keeps the numbering of the
    // faces.
    model.setMesh(makeMesh({12.5, 123456, 1234567, 0.00001, 0, -2, 0.0001, 1, 1}, {0, 1, 2, 2, 1, 0}), {});
    model.mesh()->faces[1].flags |= MeshFaceDeleted;
    ASSERT_TRUE(model.writeObjMesh(path));
    EXPECT_EQ(readFile(path), "v 12.5 123456 1.23457e+06\nv 1e-05 0 -2\nv 0.0001 1 1\nf 1 2 3\nf 1 1 1\n");

    // Read back: the excluded face is a placeholder in its place.
    MeshModel back;
    ASSERT_TRUE(back.readObjMesh(path));
    const TriangleMesh *mesh = back.mesh().data();
    ASSERT_EQ(mesh->vertexCount, 3);
    ASSERT_EQ(mesh->faceCount, 2);
    // The file holds only six digits, so 1234567 comes back as 1234570.
    EXPECT_DOUBLE_EQ(mesh->vertices[0].position[2], 1234570.0);
    EXPECT_EQ(mesh->faces[0].v[2], 2);
    EXPECT_EQ(mesh->faces[1].flags & MeshFaceDeleted, MeshFaceDeleted);
    EXPECT_EQ(mesh->faces[1].v[0], -1);
    // A placeholder is written as it was read.
    ASSERT_TRUE(back.writeObjMesh(path));
    EXPECT_EQ(readFile(path), "v 12.5 123456 1.23457e+06\nv 1e-05 0 -2\nv 0.0001 1 1\nf 1 2 3\nf 1 1 1\n");

    // On Linux /dev/full can be opened but reports a full disk on writing; the next path fails
    // because its folder does not exist.
    EXPECT_FALSE(model.writeObjMesh(QStringLiteral("/dev/full")));
    EXPECT_FALSE(model.writeObjMesh(folder.filePath(QStringLiteral("missing/surface.obj"))));
}

TEST(MeshFilesTest, RoundTripUnderCommaLocale)
{
    CommaDecimalLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale (package locales)";
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("surface.obj"));
    MeshModel model;
    model.setMesh(makeMesh({1.5, -2.25, 3.125, 0, 0, 0, 0, 1, 0}, {0, 1, 2}), {});
    ASSERT_TRUE(model.writeObjMesh(path));
    // The decimal mark must be a point whatever the locale. These values are exact in binary and
    // short enough for six digits, so they can be compared for equality after the round trip.
    EXPECT_EQ(readFile(path), "v 1.5 -2.25 3.125\nv 0 0 0\nv 0 1 0\nf 1 2 3\n");
    MeshModel back;
    ASSERT_TRUE(back.readObjMesh(path));
    EXPECT_EQ(back.mesh()->vertices[0].position[1], -2.25);
    EXPECT_EQ(back.mesh()->vertices[0].position[2], 3.125);
    // Commas separate the fields here, so the locale must not turn them into decimal marks. Node 1
    // is stored at index 1, with y 1.25.
    const std::string nodes = "1,,,, 0.5, 1.25, 2\n2,,,, 1, 0, 0\n3,,,, 0, 1, 0\n";
    ASSERT_TRUE(back.readElementMesh(writeFile(folder, elementFile("1,21", nodes, "1,1,1,1\n1,2,3\n"))));
    EXPECT_EQ(back.mesh()->vertices[1].position[1], 1.25);
}

TEST(MeshFilesTest, AcceptedObjForms)
{
    struct Case
    {
        const char *name;
        std::string text;
        int vertices, faces;
    };
    // The length limit is tested from its inner side: "v 0 0 0" has 7 characters, and 1016 blanks
    // make 1023. The comment of 5001 characters shows that comments are exempt. A fourth number in
    // a face is ignored, a face naming a vertex twice still counts, and the last line needs no
    // newline.
    const Case cases[] = {
        {"plain", kTriangle + "f 1 2 3\n", 3, 1},
        {"CR LF", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\n\r\nf 1 2 3\r\n", 3, 1},
        {"normals and pairs", kTriangle + "vn 0 0 1\nf 1//1 2//1 3//1\n", 3, 1},
        {"extra numbers", kTriangle + "f 1 2 3 4\n", 3, 1},
        {"comments and blanks", "# head\n\n" + kTriangle + "#\nf 3 2 1\n", 3, 1},
        {"long comment", "#" + std::string(5000, 'x') + "\n" + kTriangle, 3, 0},
        {"line of 1023", "v 0 0 0" + std::string(1016, ' ') + "\nv 1 0 0\nv 0 1 0\nf 1 2 3", 3, 1},
        {"vertex named twice", kTriangle + "f 1 1 2\nf 1 2 3\n", 3, 2},
        {"no faces", kTriangle, 3, 0},
    };
    QTemporaryDir folder;
    for (const Case &c : cases) {
        MeshModel model;
        ASSERT_TRUE(model.readObjMesh(writeFile(folder, c.text))) << c.name;
        EXPECT_EQ(model.kind(), 1) << c.name;
        EXPECT_EQ(model.mesh()->vertexCount, c.vertices) << c.name;
        EXPECT_EQ(model.mesh()->faceCount, c.faces) << c.name;
        EXPECT_EQ(model.polygonMesh(), nullptr) << c.name;
    }
}

TEST(MeshFilesTest, ElementFiles)
{
    QTemporaryDir folder;
    MeshModel model;
    // Node numbers index the vertices as written: vertex 0 is unused, and
    // the node section ends at the first line that is no node.
    ASSERT_TRUE(model.readElementMesh(writeFile(
        folder, elementFile("1,21", kTriangleNodes + "4,,,, 9, 9, 9\nnot a node\n5,,,, 7, 7, 7\n",
                            "1,1,1,1\n1,2,3\n2,1,1,1\n3,2,1\nend of elements\n*END\ngarbage\n"))));
    const TriangleMesh *mesh = model.mesh().data();
    // The highest node read is 4, so indices 0 to 4 make five vertices. Node 5 follows the line
    // that ended the section and is not read.
    ASSERT_EQ(mesh->vertexCount, 5);
    ASSERT_EQ(mesh->faceCount, 2);
    EXPECT_EQ(mesh->vertices[0].flags & MeshVertexDeleted, MeshVertexDeleted);
    EXPECT_EQ(mesh->vertices[1].flags & MeshVertexDeleted, 0);
    // Node 4 was read, but no face uses it.
    EXPECT_EQ(mesh->vertices[4].flags & MeshVertexDeleted, MeshVertexDeleted);
    EXPECT_EQ(mesh->faces[1].v[0], 3);
    double bounds[6];
    model.bounds(bounds);
    // Index 3 is the largest x. It comes from node 4, so unused vertices still widen the bounds.
    EXPECT_EQ(bounds[3], 9.0);

    // Tetrahedra, with CR LF ends: nodes counted from 1 in file order.
    std::string tetra = elementFile("1,31", kTetraNodes, "1,1,1,1\n1,2,3,4\n2,1,1,1\n5,2,4,3\n");
    // Inserting at the newline moves it to at + 1, so the search resumes at at + 2; from at + 1 it
    // would find the same newline forever.
    for (size_t at = tetra.find('\n'); at != std::string::npos; at = tetra.find('\n', at + 2))
        tetra.insert(at, "\r");
    ASSERT_TRUE(model.readElementMesh(writeFile(folder, tetra)));
    EXPECT_EQ(model.kind(), 2);
    ASSERT_EQ(model.tetraMesh()->elementCount, 2);
    // The second element names nodes 5,2,4,3, so its first index is 5 - 1 = 4.
    EXPECT_EQ(model.tetraMesh()->elements[1].node[0], 4);
    EXPECT_NEAR(model.volume(), 1.0 / 6.0 + 1.0 / 3.0, 1e-12);
    EXPECT_EQ(model.mesh(), nullptr);
}

TEST(MeshFilesTest, BadFilesLeaveTheModelAlone)
{
    struct Case
    {
        const char *name;
        bool obj;
        std::string text;
    };
    const std::string tri = "1,1,1,1\n1,2,3\n";
    // Nearly every case is a valid file with one defect, so the refusal can be traced to it.
    // 4294967298 is 2^32 + 2: cut to 32 bits it would become 2, a vertex that exists. 2147483647
    // is the largest 32-bit int, so adding 1 for a vertex count would overflow. Node 0 fails in a
    // triangle file because no such node was given, and in a tetra file because counting starts at
    // 1. The 1017 blanks make a line of 1024, one over the accepted length.
    const Case cases[] = {
        {"empty", true, ""},
        {"only comments", true, "# nothing\n\n"},
        {"object", true, kTriangle + "o name\n"},
        {"group", true, kTriangle + "g name\n"},
        {"smoothing", true, kTriangle + "s 1\n"},
        {"texture", true, kTriangle + "vt 0 0\n"},
        {"material library", true, "mtllib a.mtl\n" + kTriangle},
        {"leading blank", true, " v 1 2 3\n" + kTriangle},
        {"two coordinates", true, "v 1 2\n" + kTriangle},
        {"normal of two", true, kTriangle + "vn 1 2\n"},
        {"two vertices", true, kTriangle + "f 1 2\n"},
        {"vertex/texture/normal", true, kTriangle + "f 1/2/3 1/2/3 1/2/3\n"},
        {"vertex 0", true, kTriangle + "f 0 1 2\n"},
        {"relative vertex", true, kTriangle + "f -1 2 3\n"},
        {"past the last vertex", true, kTriangle + "f 1 2 4\n"},
        {"past int", true, kTriangle + "f 1 2 4294967298\n"},
        {"nan", true, "v nan 0 0\n" + kTriangle},
        {"infinity", true, kTriangle + "v 0 inf 0\n"},
        {"line of 1024", true, "v 0 0 0" + std::string(1017, ' ') + "\n" + kTriangle},
        {"no type", false, "*NODES\n" + kTriangleNodes + "*ELEMENT\n" + tri},
        {"misspelled type", false, "*ELTYPES\n1,21\n*NODES\n" + kTriangleNodes + "*ELEMENT\n" + tri},
        {"type 1,41", false, elementFile("1,41", kTriangleNodes, tri)},
        {"no nodes header", false, "*ELTYPE\n1,21\n" + kTriangleNodes + "*ELEMENT\n" + tri},
        {"misspelled nodes", false, "*ELTYPE\n1,21\n*NODE\n" + kTriangleNodes + "*ELEMENT\n" + tri},
        {"no element header", false, "*ELTYPE\n1,21\n*NODES\n" + kTriangleNodes},
        {"misspelled element", false, "*ELTYPE\n1,21\n*NODES\n" + kTriangleNodes + "*ELEMENTS\n" + tri},
        {"header alone", false, elementFile("1,21", kTriangleNodes, "1,1,1,1\n")},
        {"header and a bad line", false, elementFile("1,21", kTriangleNodes, "1,1,1,1\n1,2\n")},
        {"node not read", false, elementFile("1,21", kTriangleNodes, "1,1,1,1\n1,2,4\n")},
        {"node 0 never given", false, elementFile("1,21", kTriangleNodes, "1,1,1,1\n0,1,2\n")},
        {"node number huge", false, elementFile("1,21", "2147483647,,,, 0, 0, 0\n" + kTriangleNodes, tri)},
        {"node number negative", false, elementFile("1,21", "-5,,,, 0, 0, 0\n" + kTriangleNodes, tri)},
        {"element node negative", false, elementFile("1,21", kTriangleNodes, "1,1,1,1\n1,-5,3\n")},
        {"node nan", false, elementFile("1,21", "1,,,, nan, 0, 0\n2,,,, 1, 0, 0\n3,,,, 0, 1, 0\n", tri)},
        {"tetra node 0", false, elementFile("1,31", kTetraNodes, "1,1,1,1\n0,1,2,3\n")},
        {"tetra node past", false, elementFile("1,31", kTetraNodes, "1,1,1,1\n1,2,3,6\n")},
        {"tetra huge", false, elementFile("1,31", kTetraNodes, "1,1,1,1\n1,2,3,2147483647\n")},
        {"long node line", false, elementFile("1,21", kTriangleNodes + std::string(1100, '1') + "\n", tri)},
    };
    QTemporaryDir folder;
    for (const Case &c : cases) {
        // A fresh model for each case keeps one failure from spilling into the next.
        Guarded guarded;
        const QString path = writeFile(folder, c.text);
        // Without this check, a text that was never written would pass as a refused read.
        ASSERT_FALSE(path.isEmpty());
        const bool read = c.obj ? guarded.model.readObjMesh(path) : guarded.model.readElementMesh(path);
        EXPECT_FALSE(read) << c.name;
        EXPECT_TRUE(guarded.unchanged()) << c.name;
    }
    Guarded missing;
    EXPECT_FALSE(missing.model.readObjMesh(folder.filePath(QStringLiteral("absent.obj"))));
    EXPECT_FALSE(missing.model.readElementMesh(folder.filePath(QStringLiteral("absent.txt"))));
    // One check covers both reads, because the change count adds up.
    EXPECT_TRUE(missing.unchanged());
}

// On a full disk the model's file is written beside the old one: the old
// file stays whole, where writing it in place cut it short.
TEST(MeshFilesTest, AFullDiskLeavesTheOldFileWhole)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("surface.obj"));
    MeshModel model;
    model.setMesh(makeMesh({1.5, -2.25, 3.125, 0, 0, 0, 0, 1, 0}, {0, 1, 2}), {});
    // The callback reports by number: 10 and 11 mean the preparation failed, 20 to 22 that an
    // expectation did. The disk is 1 << 20 bytes, or 1 MiB, so it fills quickly.
    const int result = ScratchDisk::runOnTmpfs(folder.path(), 1 << 20, [&] {
        if (!model.writeObjMesh(path))
            return 10;
        const std::string old = readFile(path);
        if (!ScratchDisk::fillDisk(folder.path(), 0))
            return 11;
        if (model.writeObjMesh(path))
            return 20;
        if (readFile(path) != old)
            return 21;
        // Two files may remain, the old surface and the one taking up the space. Hidden files are
        // listed too, so a leftover partial file would make three and give 22.
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size() == 2 ? 0 : 22;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(result, 0);
}
