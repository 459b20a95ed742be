#pragma once

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "Matrix4d.h"
#include "RasterImage.h"

#include <QPointF>
#include <QVector3D>

#include <cmath>

// Small geometry of the MPR section view, shared by its source files.
namespace MPRGeometry {

inline double rowLength(const double *m, int row)
{
    return std::sqrt(m[4 * row] * m[4 * row] + m[4 * row + 1] * m[4 * row + 1] + m[4 * row + 2] * m[4 * row + 2]);
}

// The voxel box 0..n-1 of a volume, or 0..n when widened.
inline bool voxelBox(HXVolume *volume, bool widen, double box[3])
{
    if (!volume)
        return false;
    const HXEnum axes[3] = {HXXAxis, HXYAxis, HXZAxis};
    for (int i = 0; i < 3; ++i)
        box[i] = hxGetVolumeSize(volume, axes[i]) - (widen ? 0 : 1);
    return true;
}

inline QVector3D corner(const double box[3], int i)
{
    return QVector3D(float(i & 1 ? box[0] : 0.0), float(i & 2 ? box[1] : 0.0), float(i & 4 ? box[2] : 0.0));
}

// Projects a model point with a model-view-projection matrix to normalised device coordinates.
inline QPointF projectNdc(const double *mvp, const QVector3D &p)
{
    const double v[4] = {p.x(), p.y(), p.z(), 1.0};
    double out[4];
    hxMatrixTransformVector(out, mvp, v);
    if (!(out[3] != 0.0))
        return invalidPointF();
    return QPointF(out[0] / out[3], out[1] / out[3]);
}

// The model point of normalised device coordinates at a normalised depth.
inline QVector3D unproject(const double *mvp, const QPointF &ndc, double depth)
{
    Matrix4d inverse = Matrix4d(mvp);
    bool ok = false;
    inverse = inverse.inverted(&ok);
    if (!ok)
        return invalidVector3D();
    const double v[4] = {ndc.x(), ndc.y(), depth, 1.0};
    double out[4];
    hxMatrixTransformVector(out, inverse.data(), v);
    if (!(out[3] != 0.0))
        return invalidVector3D();
    return QVector3D(float(out[0] / out[3]), float(out[1] / out[3]), float(out[2] / out[3]));
}

inline int rasterFormat(int voxelType)
{
    switch (voxelType) {
    case HXTypeSigned8:
        return RasterImage::Signed8;
    case HXTypeUnsigned8:
        return RasterImage::Unsigned8;
    case HXTypeSigned16:
        return RasterImage::Signed16;
    case HXTypeUnsigned16:
        return RasterImage::Unsigned16;
    default:
        return RasterImage::NoFormat;
    }
}

inline HXEnum traceMethod(int renderMethod)
{
    switch (renderMethod) {
    case 1:
        return HXTraceMIP;
    case 2:
        return HXTraceMinIP;
    case 3:
        return HXTraceAIP;
    default:
        return HXTraceMPR;
    }
}

} // namespace MPRGeometry
