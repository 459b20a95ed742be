// A binary STL file through the surface service's import: the reader, the
// welding of its corners and the picking octree of what it gives; a surface
// that is read is written back as STL, PLY and OBJ.
#include "GeometryFuzzInput.h"

#include "SurfaceServiceThread.h"

#include "octree.h"
#include "surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = GeometryFuzzInput::write(data, size);
    if (path.empty())
        return 0;
    QString error;
    const QSharedPointer<IndexedSurface> surface = SurfaceServiceThread::readStl(QString::fromStdString(path), &error);
    if (!surface)
        return 0;
    if (surface->triangleCount > 0)
        SurfaceServiceThread::buildOctree(surface.data(), &error);
    const QString sink = QStringLiteral("/dev/null");
    SurfaceServiceThread::writeStl(sink, surface.data(), &error);
    SurfaceServiceThread::writePly(sink, surface.data(), QVector<quint32>(surface->vertexCount, 0xFF336699u), &error);
    SurfaceServiceThread::writeObj(sink, surface.data(), &error);
    return 0;
}
