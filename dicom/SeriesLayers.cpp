// A plain series is one layer: itself, unshifted, unscaled, without a window
// or configuration of its own, under the identity transform. The fused
// series answers these for its several layers.
#include "Series.h"

#include "Matrix4d.h"
#include "PatientVectorMath.h"

#include <algorithm>

using namespace PatientVectorMath;

namespace {

QVector3D unitNormalVector(const DicomFrameAttributes &attributes)
{
    // The cross product is perpendicular to the row and column directions, and taking row before
    // column fixes which way it points. Parallel or zero directions give the null vector.
    return QVector3D::crossProduct(toFloat(attributes.rowDirection),
                                   toFloat(attributes.columnDirection))
        .normalized();
}

} // namespace

int Series::layerCount() const
{
    return 1;
}

Series *Series::layer(int layer) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The cast lets a const series hand itself out as a layer. An index other than 0 gives null,
    // on which layerSlicePosition() returns its position unchanged.
    return layer == 0 ? const_cast<Series *>(this) : nullptr;
}

int Series::layerFrameIndex(int, int, int group) const
{
    return group;
}

QPointF Series::layerOffset(int, int) const
{
    return QPointF(0.0, 0.0);
}

QPointF Series::layerScale(int) const
{
    return QPointF(1.0, 1.0);
}

bool Series::layerWindowLevel(int, WindowLevel &) const
{
    return false;
}

int Series::layerConfigIndex(int) const
{
    return -1;
}

void Series::setLayerTransform(int, const double *)
{
}

void Series::layerTransform(int, double *matrix) const
{
    if (!matrix)
        return;
    // The caller must provide room for 16 doubles.
    std::fill(matrix, matrix + 16, 0.0);
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 1.0;
}

double Series::layerSlicePosition(int layer, int kind, double position) const
{
    const Series *base = this->layer(0);
    const Series *target = this->layer(layer);
    if (!base || !target)
        return position;
    const ImageFrameInfo baseFrame = base->frameInfo(kind, 0, 0, 0);
    const ImageFrameInfo targetFrame = target->frameInfo(kind, 0, 0, 0);
    if (!baseFrame.attributes.isValid() || !targetFrame.attributes.isValid())
        return position;

    const QVector3D normal = unitNormalVector(baseFrame.attributes);
    const QVector3D center = base->volumeCenter(kind);
    const float along = float(position);
    // Takes the center's own distance along the normal away and puts the wanted one in. With
    // normal (0,0,1), center (10,20,30) and position 5 the point is (10,20,5), so it stays beneath
    // the volume's center while the slice moves.
    const QVector3D onBase =
        (center - QVector3D::dotProduct(normal, center) * normal) + along * normal;

    double values[16];
    layerTransform(layer, values);
    bool invertible = false;
    // The transform leads from the layer to the base, so its inverse carries the base point into
    // the layer, where it is measured along the layer's own normal.
    const Matrix4d inverse = Matrix4d(values).inverted(&invertible);
    // No plane of the layer corresponds when its transform collapses space.
    if (!invertible)
        return position;
    const QVector3D inLayer = inverse.map(onBase);
    return QVector3D::dotProduct(unitNormalVector(targetFrame.attributes), inLayer);
}
