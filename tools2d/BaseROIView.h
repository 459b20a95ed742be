#pragma once

#include "RasterImage.h"

#include <QPointF>
#include <QString>

#include <limits>

// A view whose layers the region-of-interest tools read: each layer's pixels
// as shown, their unit, and the mapping of a point of layer 0 into a layer.
class BaseROIView
{
public:
    virtual ~BaseROIView() = default;

    // An empty image for a layer out of range.
    virtual RasterImage layerImage(int layer) const = 0;
    virtual QString layerUnit(int layer) const = 0;
    virtual int layerCount() const = 0;
    // Layer 0 answers the point itself; (NaN, NaN) when the point cannot be mapped.
    virtual QPointF mapToLayer(int layer, const QPointF &point) const = 0;
    // Stored values at or below this one in the layer's image hold no data
    // (voxels a cut removed read as the bottom of the volume's range); none
    // by default.
    virtual double layerNoDataValue(int layer) const
    {
        Q_UNUSED(layer);
        return -std::numeric_limits<double>::infinity();
    }
};
