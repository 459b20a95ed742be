/*
 * Writes indexed surfaces to STL, PLY and OBJ files, reads binary STL back into an indexed surface
 * and builds a surface's octree. The three writers send their bytes through OutputFile, which
 * remembers the first failure, so they judge the whole export once, by finish(). The reader checks
 * the announced triangle count, loads each corner as a record, lets mergeVertices() sort and weld
 * the records, and then fills the vertex and index arrays from them. Binary values are
 * little-endian in the files whatever the host. The service functions here are static and work on
 * their arguments alone.
 */
#include "SurfaceServiceThread.h"

#include "FileWriteCause.h"
#include "Logger.h"

#include "octree.h"
#include "primitives.h"
#include "surface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

const int kStlHeaderSize = 80;
// A normal and three corners of 12 bytes each, then a 2-byte field: 12 + 36 + 2 = 50.
const int kStlTriangleSize = 50;
// Triangles read or written per block.
const int kStlBlockTriangles = 4096;
// Bytes of PLY data gathered per write.
const int kPlyBlockBytes = 1 << 18;

QString openForWritingError(const QString &cause)
{
    return SurfaceServiceThread::tr("Unable to open the file for writing: %1").arg(cause);
}

QString writeError(const QString &cause)
{
    return SurfaceServiceThread::tr("Unable to write the file: %1").arg(cause);
}

QString invalidStlError()
{
    return SurfaceServiceThread::tr("Invalid STL file format!");
}

QString outOfMemoryError()
{
    return SurfaceServiceThread::tr("Out of memory!");
}

// A regular (or new) file is written beside itself and renamed into place at
// the end, so a failed export never leaves a torn file or destroys the old
// one. Anything else that exists (a device, a pipe) is written directly:
// renaming over it would replace the device node itself.
class OutputFile
{
public:
    // Exactly one of m_save and m_direct is set from here on, and the other methods rely on it. A
    // directory goes to QSaveFile as well, whose open() refuses it.
    explicit OutputFile(const QString &fileName)
    {
        const QFileInfo info(fileName);
        if (info.exists() && !info.isFile() && !info.isDir())
            m_direct.reset(new QFile(fileName));
        else
            m_save.reset(new QSaveFile(fileName));
    }

    QFileDevice *device() const
    {
        return m_save ? static_cast<QFileDevice *>(m_save.get()) : m_direct.get();
    }

    // NotOpen is 0, so a writer that passes it gets plain WriteOnly; Text adds the platform's line
    // ends.
    bool open(QIODevice::OpenMode mode) { return device()->open(mode | QIODevice::WriteOnly); }

    // After the first failure nothing more is written and every later call returns false. The
    // writers can therefore ignore the result and ask finish() once at the end.
    bool write(const char *data, qint64 size)
    {
        if (m_ok && device()->write(data, size) != size)
            fail(errno);
        return m_ok;
    }

    // What the system said of the call that failed first.
    QString errorString() const { return m_errorString.isEmpty() ? device()->errorString() : m_errorString; }

    // Whether everything written reached the file. The buffer is flushed
    // here first: commit() would take a failure of its own last flush for
    // success and rename a torn file into place.
    bool finish()
    {
        if (m_save) {
            if (m_ok && (!m_save->flush() || m_save->error() != QFileDevice::NoError))
                fail(errno);
            if (!m_ok) {
                // Once cancelled, commit() drops the temporary file instead of renaming it, and
                // the old file stays as it was.
                m_save->cancelWriting();
                m_save->commit();
                return false;
            }
            // A failure of the rename does not pass through fail(), so errorString() falls back to
            // the device's own text.
            return m_save->commit();
        }
        // Flushing by hand before close() lets fail() see the errno of a last write that did not
        // get through.
        if (m_ok && !m_direct->flush())
            fail(errno);
        m_direct->close();
        return m_ok && m_direct->error() == QFileDevice::NoError;
    }

    // `error`: errno right after the call that failed.
    void fail(int error)
    {
        if (!m_ok)
            return;
        m_ok = false;
        m_errorString = fileWriteCause(*device(), error);
    }

private:

    std::unique_ptr<QSaveFile> m_save;
    std::unique_ptr<QFile> m_direct;
    bool m_ok = true;
    QString m_errorString;
};

// Gives vertex `index` as floats, whichever precision the surface stores. The offset is computed
// in 64 bits because 3 * index leaves the int range above 715,827,882.
void surfaceVertex(const IndexedSurface *surface, int index, float out[3])
{
    if (surface->doublePrecision) {
        const double *v = static_cast<const double *>(surface->vertices) + 3 * qint64(index);
        for (int k = 0; k < 3; ++k)
            out[k] = float(v[k]);
    } else {
        std::memcpy(out, static_cast<const float *>(surface->vertices) + 3 * qint64(index), 3 * sizeof(float));
    }
}

void appendFloat(QByteArray *buffer, float value)
{
    quint32 bits;
    // The float's bits are copied into an integer so that the byte order can be swapped without
    // touching the value: 1.0f is written as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    bits = qToLittleEndian(bits);
    buffer->append(reinterpret_cast<const char *>(&bits), 4);
}

template<typename T>
void appendLittleEndian(QByteArray *buffer, T value)
{
    const T le = qToLittleEndian(value);
    buffer->append(reinterpret_cast<const char *>(&le), sizeof le);
}

float readFloat(const char *data)
{
    const quint32 bits = qFromLittleEndian<quint32>(data);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Lets each failing step of readStl() set its message and return null in one statement. It frees
// nothing, so memory without an owner has to be released before the call.
QSharedPointer<IndexedSurface> failRead(QString *errorText, const QString &message)
{
    *errorText = message;
    return QSharedPointer<IndexedSurface>();
}

// Sorts [begin, end) by the coordinate and calls group(first, last) for each
// run whose values lie within eps of the run's first one.
template<typename Key, typename Group>
void sweepRuns(StlVertexRecord *begin, StlVertexRecord *end, double eps, Key key, Group group)
{
    std::sort(begin, end, [key](const StlVertexRecord &a, const StlVertexRecord &b) { return key(a) < key(b); });
    for (StlVertexRecord *first = begin; first != end;) {
        StlVertexRecord *last = first + 1;
        // The distance is taken from the run's first record, not from the previous one, so a chain
        // of close values cannot stretch a run beyond eps. With eps 1, the values 0, 0.8 and 1.6
        // give the runs {0, 0.8} and {1.6}.
        while (last != end && double(key(*last)) - double(key(*first)) <= eps)
            ++last;
        // The group may reorder its own records, as the nested sweeps do: the bounds are already
        // fixed and the sweep goes on from last.
        group(first, last);
        first = last;
    }
}

} // namespace

int SurfaceServiceThread::exportFormatForFileName(const QString &fileName)
{
    // A name without a dot is its own last part, and an unknown extension falls through to STL.
    const QString extension = fileName.split(QLatin1Char('.')).last().toLower();
    if (extension == QLatin1String("ply"))
        return PlyFormat;
    if (extension == QLatin1String("obj"))
        return ObjFormat;
    return StlFormat;
}

bool SurfaceServiceThread::writeStl(const QString &fileName, const IndexedSurface *surface, QString *errorText)
{
    OutputFile file(fileName);
    if (!file.open(QIODevice::NotOpen)) {
        *errorText = openForWritingError(file.errorString());
        return false;
    }
    QByteArray buffer(kStlHeaderSize, '\0');
    // The reader refuses a header that starts with "solid ", so these first bytes must never
    // become that word.
    std::memcpy(buffer.data(), "STL", 3);
    appendLittleEndian<quint32>(&buffer, quint32(surface->triangleCount));
    for (int i = 0; i < surface->triangleCount; ++i) {
        float p[3][3];
        for (int corner = 0; corner < 3; ++corner)
            surfaceVertex(surface, surface->triangles[3 * qint64(i) + corner], p[corner]);
        float normal[3];
        triangleNormalFloat(p[0], p[1], p[2], normal);
        for (float value : normal)
            appendFloat(&buffer, value);
        for (const auto &vertex : p)
            for (float value : vertex)
                appendFloat(&buffer, value);
        // The 2-byte field that closes each triangle; without it the 50-byte stride of the reader
        // would be lost.
        appendLittleEndian<quint16>(&buffer, 0);
        // The first block also carries the header and the count, 84 + 4096 * 50 = 204,884 bytes;
        // the later full ones hold 204,800. What is left after the loop, possibly nothing, is
        // written below it.
        if ((i + 1) % kStlBlockTriangles == 0) {
            file.write(buffer.constData(), buffer.size());
            buffer.clear();
        }
    }
    file.write(buffer.constData(), buffer.size());
    if (!file.finish()) {
        *errorText = writeError(file.errorString());
        return false;
    }
    return true;
}

bool SurfaceServiceThread::writePly(const QString &fileName, const IndexedSurface *surface,
                                    const QVector<quint32> &colors, QString *errorText)
{
    OutputFile file(fileName);
    if (!file.open(QIODevice::NotOpen)) {
        *errorText = openForWritingError(file.errorString());
        return false;
    }
    // The header must announce the same properties that the vertex loop writes, so this one flag
    // decides both. A vertex takes 12 bytes without colours and 15 with them.
    const bool withColors = !colors.isEmpty();
    QByteArray buffer("ply\nformat binary_little_endian 1.0\n");
    buffer += QByteArray("element vertex ") + QByteArray::number(surface->vertexCount) + '\n';
    buffer += "property float x\nproperty float y\nproperty float z\n";
    if (withColors)
        buffer += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    buffer += QByteArray("element face ") + QByteArray::number(surface->triangleCount) + '\n';
    buffer += "property list uchar int vertex_index\nend_header\n";
    for (int i = 0; i < surface->vertexCount; ++i) {
        float p[3];
        surfaceVertex(surface, i, p);
        for (float value : p)
            appendFloat(&buffer, value);
        if (withColors) {
            // A vector shorter than the surface gives black, never a read past it.
            const quint32 c = i < colors.size() ? colors[i] : 0u;
            // Red, green and blue in the order the header names them, with the alpha dropped:
            // 0xFF8040C0 becomes 128, 64, 192.
            buffer.append(char((c >> 16) & 0xFF));
            buffer.append(char((c >> 8) & 0xFF));
            buffer.append(char(c & 0xFF));
        }
        if (buffer.size() >= kPlyBlockBytes) {
            file.write(buffer.constData(), buffer.size());
            buffer.clear();
        }
    }
    // Vertex bytes still in the buffer go out ahead of the first face, so no write is needed
    // between the loops. A face is its corner count in one byte and three indices, 13 bytes in
    // all.
    for (int i = 0; i < surface->triangleCount; ++i) {
        buffer.append(char(3));
        for (int corner = 0; corner < 3; ++corner)
            appendLittleEndian<qint32>(&buffer, surface->triangles[3 * qint64(i) + corner]);
        if (buffer.size() >= kPlyBlockBytes) {
            file.write(buffer.constData(), buffer.size());
            buffer.clear();
        }
    }
    file.write(buffer.constData(), buffer.size());
    if (!file.finish()) {
        *errorText = writeError(file.errorString());
        return false;
    }
    return true;
}

// The stream writes to the device itself, past OutputFile::write(), so its failures have to be
// handed over before finish().
bool SurfaceServiceThread::writeObj(const QString &fileName, const IndexedSurface *surface, QString *errorText)
{
    OutputFile file(fileName);
    if (!file.open(QIODevice::Text)) {
        *errorText = openForWritingError(file.errorString());
        return false;
    }
    // QTextStream formats in the C locale whatever the user's: "." always.
    QTextStream stream(file.device());
    for (int i = 0; i < surface->vertexCount; ++i) {
        float p[3];
        surfaceVertex(surface, i, p);
        stream << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    }
    for (int i = 0; i < surface->triangleCount; ++i) {
        const int32_t *t = surface->triangles + 3 * qint64(i);
        // OBJ counts vertices from 1, so the triangle 0, 1, 2 is written as "f 1 2 3". The sum is
        // done in 64 bits, where the largest index cannot overflow.
        stream << "f " << (qint64(t[0]) + 1) << ' ' << (qint64(t[1]) + 1) << ' ' << (qint64(t[2]) + 1) << '\n';
    }
    // The stream keeps text in a buffer of its own. It must be emptied here, or finish() could put
    // a file without its end into place.
    stream.flush();
    if (stream.status() != QTextStream::Ok)
        file.fail(errno);
    if (!file.finish()) {
        *errorText = writeError(file.errorString());
        return false;
    }
    return true;
}

QSharedPointer<IndexedSurface> SurfaceServiceThread::readStl(const QString &fileName, QString *errorText)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return failRead(errorText, SurfaceServiceThread::tr("Unable open file for reading!"));
    char header[kStlHeaderSize];
    // The first 6 bytes are read on their own so that a text file shorter than 80 bytes is still
    // reported as ASCII and not as a broken header.
    if (file.read(header, 6) != 6)
        return failRead(errorText, SurfaceServiceThread::tr("Failed to read STL file format header!"));
    if (std::memcmp(header, "solid ", 6) == 0)
        return failRead(errorText, SurfaceServiceThread::tr("ASCII STL file format not supported!"));
    if (file.read(header + 6, kStlHeaderSize - 6) != kStlHeaderSize - 6)
        return failRead(errorText, SurfaceServiceThread::tr("Failed to read STL file format header!"));
    char countBytes[4];
    if (file.read(countBytes, 4) != 4)
        return failRead(errorText, invalidStlError());
    const quint32 count = qFromLittleEndian<quint32>(countBytes);
    // The count is checked against the file before anything is allocated: a
    // text file read as binary announces hundreds of millions of triangles.
    const quint64 needed = quint64(kStlHeaderSize + 4) + quint64(kStlTriangleSize) * count;
    // Two triangles need 84 + 2 * 50 = 184 bytes; a longer file is accepted and its tail ignored.
    // The second test keeps every corner number within int, which allows at most 715,827,882
    // triangles.
    if (quint64(file.size()) < needed || quint64(count) * 3 > quint64(std::numeric_limits<int>::max()))
        return failRead(errorText, invalidStlError());
    const int triangleCount = int(count);
    const int recordCount = 3 * triangleCount;

    // A file of 0 triangles still asks for one record, since malloc(0) may return null and would
    // pass for a lack of memory. The same holds for the two arrays below.
    std::unique_ptr<StlVertexRecord, decltype(&std::free)> records(
        static_cast<StlVertexRecord *>(std::malloc(sizeof(StlVertexRecord) * size_t(recordCount ? recordCount : 1))),
        &std::free);
    if (!records)
        return failRead(errorText, outOfMemoryError());
    QByteArray block;
    for (int first = 0; first < triangleCount; first += kStlBlockTriangles) {
        const int blockCount = std::min(kStlBlockTriangles, triangleCount - first);
        const qint64 bytes = qint64(blockCount) * kStlTriangleSize;
        block.resize(int(bytes));
        // The size was checked, but the file may have shrunk since.
        if (file.read(block.data(), bytes) != bytes)
            return failRead(errorText, invalidStlError());
        for (int t = 0; t < blockCount; ++t) {
            // Skips the stored normal. The normals are computed anew from the welded vertices at
            // the end.
            const char *data = block.constData() + qint64(t) * kStlTriangleSize + 12;
            for (int corner = 0; corner < 3; ++corner, data += 12) {
                StlVertexRecord &record = records.get()[3 * (first + t) + corner];
                record.x = readFloat(data);
                record.y = readFloat(data + 4);
                record.z = readFloat(data + 8);
                // Sorting by a NaN key is undefined; no surface has one.
                if (!std::isfinite(record.x) || !std::isfinite(record.y) || !std::isfinite(record.z))
                    return failRead(errorText, invalidStlError());
                // The sort moves the records, so each one carries the place in the index array it
                // has to fill. Corner 2 of triangle 5 is 17.
                record.corner = 3 * (first + t) + corner;
                record.representative = -1;
                record.vertexIndex = -1;
            }
        }
    }
    file.close();

    const int vertexCount = mergeVertices(records.get(), recordCount);
    int32_t *triangles = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * size_t(recordCount ? recordCount : 1)));
    float *vertices = static_cast<float *>(std::malloc(sizeof(float) * 3 * size_t(vertexCount ? vertexCount : 1)));
    // One of the two may have been allocated; free() ignores the null one.
    if (!triangles || !vertices) {
        std::free(triangles);
        std::free(vertices);
        return failRead(errorText, outOfMemoryError());
    }
    const StlVertexRecord *all = records.get();
    for (int i = 0; i < recordCount; ++i) {
        const StlVertexRecord &record = all[i];
        // A record that represents itself opens its group and supplies the coordinates of the
        // shared vertex, so each vertex is written once.
        if (record.representative == i) {
            float *v = vertices + 3 * qint64(record.vertexIndex);
            v[0] = record.x;
            v[1] = record.y;
            v[2] = record.z;
        }
        // Only a representative has a valid vertexIndex; in the other records it is still -1, so
        // the lookup goes through the representative.
        triangles[record.corner] = all[record.representative].vertexIndex;
    }
    records.reset();

    IndexedSurface *created = createIndexedSurface(0, 0, vertices, vertexCount, triangles, triangleCount, nullptr);
    // Until the surface exists the arrays belong to this function and are freed here. After a
    // success it frees neither, and the surface is released as a whole by freeIndexedSurface.
    if (!created) {
        std::free(triangles);
        std::free(vertices);
        return failRead(errorText, outOfMemoryError());
    }
    QSharedPointer<IndexedSurface> surface(created, freeIndexedSurface);
    // Room for one bit per vertex, with at least one word even for an empty surface: 64 vertices
    // give 3 words.
    std::vector<uint32_t> visited(size_t(vertexCount) / 32 + 1, 0u);
    if (!computeSurfaceNormals(created, visited.data()))
        return failRead(errorText, SurfaceServiceThread::tr("Failed to create surface: out of memory"));
    return surface;
}

// Sorts the records in place by x, then each x run by y and each y run by z; what remains together
// is one vertex. Callers must find a record's triangle corner through `corner` afterwards, not by
// its position. Coordinates must be finite, which readStl() checks.
int SurfaceServiceThread::mergeVertices(StlVertexRecord *records, int count)
{
    if (count <= 1) {
        if (count == 1) {
            records[0].representative = 0;
            records[0].vertexIndex = 0;
        }
        return count;
    }
    // The extents in double: corners near the float limit on both sides
    // would make a float extent, and with it eps, infinite.
    double low[3] = {records[0].x, records[0].y, records[0].z};
    double high[3] = {low[0], low[1], low[2]};
    for (int i = 1; i < count; ++i) {
        const double p[3] = {records[i].x, records[i].y, records[i].z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    // One tolerance for all three axes, from the longest side: a side of 100 gives 0.000001. With
    // an extent of 0 it is 0, and the runs' <= still joins equal values.
    const double eps = double(float(extent * 1e-8));

    StlVertexRecord *const base = records;
    std::sort(records, records + count, [](const StlVertexRecord &a, const StlVertexRecord &b) { return a.x < b.x; });
    QElapsedTimer timer;
    timer.start();
    int next = 0;
    auto byX = [](const StlVertexRecord &r) { return r.x; };
    auto byY = [](const StlVertexRecord &r) { return r.y; };
    auto byZ = [](const StlVertexRecord &r) { return r.z; };
    for (StlVertexRecord *first = records, *end = records + count; first != end;) {
        StlVertexRecord *last = first + 1;
        while (last != end && double(byX(*last)) - double(byX(*first)) <= eps)
            ++last;
        sweepRuns(first, last, eps, byY, [&](StlVertexRecord *yFirst, StlVertexRecord *yLast) {
            sweepRuns(yFirst, yLast, eps, byZ, [&](StlVertexRecord *zFirst, StlVertexRecord *zLast) {
                // This position is final: the group is already sorted by z, and the sorts still to
                // come touch only records behind it. Sorting the array again would break every
                // representative.
                const int representative = int(zFirst - base);
                zFirst->representative = representative;
                // Numbers are handed out one per group without gaps, so `next` ends as the vertex
                // count and sizes the vertex array.
                zFirst->vertexIndex = next++;
                for (StlVertexRecord *r = zFirst + 1; r != zLast; ++r)
                    r->representative = representative;
            });
        });
        first = last;
    }
    Logger::debug() << QStringLiteral("vertices merge time: %1 msec").arg(timer.elapsed());
    return next;
}

QSharedPointer<TriangleOctree> SurfaceServiceThread::buildOctree(const IndexedSurface *surface, QString *errorText)
{
    double box[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < surface->vertexCount; ++i) {
        float p[3];
        surfaceVertex(surface, i, p);
        for (int k = 0; k < 3; ++k) {
            // The box holds the minima in 0 to 2 and the maxima in 3 to 5. The first vertex sets
            // both, so the initial zeros do not pull the box to the origin.
            if (i == 0 || p[k] < box[k])
                box[k] = p[k];
            if (i == 0 || p[k] > box[k + 3])
                box[k + 3] = p[k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        // A thousandth of the side is added at both ends, so 0 to 100 becomes -0.1 to 100.1.
        const double margin = (box[k + 3] - box[k]) * 0.001;
        box[k] -= margin;
        box[k + 3] += margin;
    }
    // The third size argument stays at 10,000 up to 400,000 triangles and grows from there: a
    // million triangles give 25,000.
    TriangleOctree *tree = createTriangleOctreeInBox(surface, OctreeSourceSurface, OctreeTriangles,
                                                     std::max(surface->triangleCount / 40, 10000), box);
    if (!tree) {
        *errorText = outOfMemoryError();
        return QSharedPointer<TriangleOctree>();
    }
    // Owned before the insertion starts, so a tree that is only partly filled is freed when that
    // fails.
    QSharedPointer<TriangleOctree> octree(tree, freeTriangleOctree);
    // The same tree as one insertion per triangle in order, with each
    // triangle's box computed once.
    int32_t depth = 0;
    if (!insertElementsIntoOctree(tree, nullptr, surface->triangleCount, &depth)) {
        *errorText = outOfMemoryError();
        return QSharedPointer<TriangleOctree>();
    }
    return octree;
}
