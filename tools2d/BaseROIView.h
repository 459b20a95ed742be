#pragma once

#include "RasterImage.h"

#include <QPoint>
#include <QPointF>
#include <QString>
#include <QVector>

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
    // For each pixel (x, y) of the layer's image, whether it holds no data:
    // where the image reaches past the data (outside a volume's stack of
    // slices, voxels an edit removed), told from where the data lies, not
    // from the pixel's value, which there is a stand-in. None by default.
    virtual QVector<bool> layerGaps(int layer, const QVector<QPoint> &pixels) const
    {
        Q_UNUSED(layer);
        return QVector<bool>(pixels.size(), false);
    }
    // Changes whenever the values of the layer's image change in place (a
    // volume's voxels edited), so that values read from it can be read
    // again; 0 for layers that never change.
    virtual quint64 layerRevision(int layer) const
    {
        Q_UNUSED(layer);
        return 0;
    }
};
