#pragma once

#include <QSharedPointer>
#include <QVector>

struct IndexedSurface;
struct TriangleOctree;

// One surface the volume form shows: the triangles, the picking octree of an
// imported surface, where it lies in the volume and its colours.
struct FormSurface
{
    QSharedPointer<IndexedSurface> surface;
    QSharedPointer<TriangleOctree> octree;
    // Surface coordinates to voxel coordinates, row-major.
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Red in bits 0-7, alpha in 24-31.
    QVector<quint32> colors;
    // Cubic millimetres.
    double volume = 0.0;

    // The enclosed volume from the signed tetrahedra to the origin; the
    // absolute value, so inward winding counts the same.
    void computeVolume();

    // Between the form's order (red low) and the surface service's 0xAARRGGBB.
    static quint32 swapRedBlue(quint32 color)
    {
        return ((color >> 16) & 0xFFu) | ((color & 0xFFu) << 16) | (color & 0xFF00FF00u);
    }
    static QVector<quint32> swapRedBlue(const QVector<quint32> &colors);
};
