#pragma once

// The volume form as the surface painter sees it: slot 0 holds one surface
// with its vertex colours and placement, slot 1 is empty.
#include "VolumeViewerFormInterface.h"

#include <QSharedPointer>
#include <QVector>
#include <QVector3D>

#include <cstring>

struct IndexedSurface;

class BenchSurfaceForm : public VolumeViewerFormInterface
{
public:
    QSharedPointer<IndexedSurface> mesh;
    QVector<quint32> colours;
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    QSharedPointer<IndexedSurface> surfaceMesh(int slot) const override { return slot == 0 ? mesh : nullptr; }
    QVector<quint32> surfaceColors(int slot) const override { return slot == 0 ? colours : QVector<quint32>(); }
    void surfaceMatrix(int, double out[16]) const override { std::memcpy(out, matrix, sizeof matrix); }
    void setSurfaceMatrix(int, const double[16]) override {}
    QVector3D surfaceCenter(int) const override { return {}; }
    void centerNavigationOnPoint(const QVector3D &) override {}
};
