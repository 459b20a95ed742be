#pragma once

#include <QSharedPointer>
#include <QVector>
#include <QVector3D>

struct IndexedSurface;

// What the 3-D tools use of the volume viewer form: its two surface slots
// (0 the created surface, 1 the imported one) and its embedded section
// navigation. The form implements it; the tools find it as their parent, so
// they need no header of the form's module.
class VolumeViewerFormInterface
{
public:
    virtual ~VolumeViewerFormInterface() = default;

    // A new reference to the slot's surface; null when the slot is empty.
    virtual QSharedPointer<IndexedSurface> surfaceMesh(int slot) const = 0;
    // One value per vertex, its bytes red, green, blue, alpha in memory; empty when the surface has none.
    virtual QVector<quint32> surfaceColors(int slot) const = 0;
    // The slot's placement: 16 doubles, row-major, on column vectors.
    virtual void surfaceMatrix(int slot, double out[16]) const = 0;
    virtual void setSurfaceMatrix(int slot, const double matrix[16]) = 0;
    // The centre of the slot's bounding box.
    virtual QVector3D surfaceCenter(int slot) const = 0;
    // Moves the sections of the embedded navigation panel through the voxel point.
    virtual void centerNavigationOnPoint(const QVector3D &point) = 0;
};
