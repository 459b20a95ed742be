// The model's OBJ-like text: "v x y z" and "f a b c" lines, vertices
// counted from 1.
#include "MeshModel.h"

#include "MeshPointers.h"
#include "MeshTextLines.h"

#include "trianglemesh.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool scanThreeDoubles(const char *cursor, double *values)
{
    return scanDouble(cursor, values[0]) && scanDouble(cursor, values[1]) && scanDouble(cursor, values[2]);
}

// " %d %d %d" or " %d//%d %d//%d %d//%d"; anything after the third vertex
// is ignored.
bool scanFace(const char *line, int32_t *numbers)
{
    const char *cursor = line;
    if (scanInt(cursor, numbers[0]) && scanInt(cursor, numbers[1]) && scanInt(cursor, numbers[2]))
        return true;
    cursor = line;
    int32_t normal = 0;
    for (int k = 0; k < 3; ++k)
        if (!scanInt(cursor, numbers[k]) || !scanLiteral(cursor, "//") || !scanInt(cursor, normal))
            return false;
    return true;
}

bool writeAll(QFileDevice &file, const char *text, int length)
{
    return length > 0 && file.write(text, length) == length;
}

// Whether everything written reached the file, which then replaces the old
// one. The last buffered write fails only when flushed: commit() would
// rename the short file into place all the same.
bool finish(QFileDevice &file, bool ok)
{
    ok = ok && file.flush() && file.error() == QFileDevice::NoError;
    if (auto *save = qobject_cast<QSaveFile *>(&file))
        return ok && save->commit();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

} // namespace

// A file (or a new one) is written beside itself and renamed into place once
// whole, so that a full disk leaves the old file as it was instead of cut
// short. Anything else that exists (a device, a pipe) is written directly:
// renaming over it would replace the device node itself.
bool MeshModel::writeObjMesh(const QString &path) const
{
    const TriangleMesh *mesh = m_mesh.data();
    if (!mesh)
        return false;
    const QFileInfo target(path);
    QSaveFile save(path);
    QFile direct(path);
    QFileDevice &file = target.exists() && !target.isFile() && !target.isDir() ? static_cast<QFileDevice &>(direct)
                                                                                : save;
    const CLocaleScope cLocale;
    if (!file.open(QIODevice::WriteOnly))
        return false;
    char text[160];
    bool ok = true;
    for (int32_t v = 0; v < mesh->vertexCount && ok; ++v) {
        const double *p = mesh->vertices[v].position;
        ok = writeAll(file, text, std::snprintf(text, sizeof text, "v %g %g %g\n", p[0], p[1], p[2]));
    }
    for (int32_t f = 0; f < mesh->faceCount && ok; ++f) {
        const MeshFace &face = mesh->faces[f];
        bool resolvable = !(face.flags & MeshFaceDeleted);
        for (int k = 0; k < 3; ++k)
            resolvable = resolvable && face.v[k] >= 0 && face.v[k] < mesh->vertexCount;
        // An excluded face keeps its line, so face lines and faces stay in step.
        ok = resolvable ? writeAll(file, text,
                                   std::snprintf(text, sizeof text, "f %d %d %d\n", face.v[0] + 1, face.v[1] + 1,
                                                 face.v[2] + 1))
                        : writeAll(file, "f 1 1 1\n", 8);
    }
    return finish(file, ok);
}

bool MeshModel::readObjMesh(const QString &path)
{
    const CLocaleScope cLocale;
    MeshTextReader reader(path);
    if (!reader.isOpen())
        return false;
    std::vector<double> positions;
    std::vector<int32_t> numbers;
    std::string line;
    bool tooLong = false;
    while (reader.next(line, tooLong)) {
        if (tooLong && line[0] != '#')
            return false;
        if (line.empty() || line[0] == '\r' || line[0] == '#')
            continue;
        const char *cursor = line.c_str();
        if (line[0] == 'v') {
            const bool normal = line.size() > 1 && line[1] == 'n';
            double xyz[3];
            if (!scanThreeDoubles(cursor + (normal ? 2 : 1), xyz))
                return false;
            if (normal)
                continue;
            if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
                return false;
            positions.insert(positions.end(), xyz, xyz + 3);
        } else if (line[0] == 'f') {
            int32_t face[3];
            if (!scanFace(cursor + 1, face))
                return false;
            numbers.insert(numbers.end(), face, face + 3);
        } else {
            return false;
        }
        if (positions.size() / 3 >= (size_t)INT32_MAX / 2 || numbers.size() / 3 >= (size_t)INT32_MAX / 2)
            return false;
    }
    if (reader.failed() || positions.empty())
        return false;
    const int32_t vertexCount = (int32_t)(positions.size() / 3);
    const int32_t faceCount = (int32_t)(numbers.size() / 3);
    for (size_t i = 0; i < numbers.size(); i += 3) {
        int32_t *face = &numbers[i];
        for (int k = 0; k < 3; ++k)
            if (face[k] < 1 || face[k] > vertexCount)
                return false;
        // A face naming a vertex twice keeps its place as an excluded face.
        if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2])
            face[0] = face[1] = face[2] = -1;
        else
            for (int k = 0; k < 3; ++k)
                --face[k];
    }
    // The library stores a face with a vertex -1 excluded, its vertices -1.
    QSharedPointer<TriangleMesh> mesh = sharedTriangleMesh(createMeshFromArrays(
        1, positions.data(), 0, vertexCount, numbers.empty() ? nullptr : numbers.data(), 0, faceCount, nullptr, 0));
    if (!mesh || !compactMesh(mesh.data()))
        return false;
    if (mesh->faceCount > 0) {
        const int64_t edges = (int64_t)mesh->faceCount * 3 / 2;
        if (edges > INT32_MAX || !buildMeshLinksEx(mesh.data(), 0) || !reserveMeshEdges(mesh.data(), (int32_t)edges)
            || !buildMeshEdges(mesh.data()))
            return false;
    }
    if (!compactMesh(mesh.data()))
        return false;
    computeMeshVertexNormals(mesh.data());
    computeMeshBounds(mesh.data());
    setMesh(mesh, QSharedPointer<BspTree>());
    return true;
}
