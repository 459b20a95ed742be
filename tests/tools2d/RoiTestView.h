#pragma once

#include "BaseROIView.h"
#include "OverlayTestView.h"

#include <QVector>

#include <cmath>

// The overlay test view with layers to read: each layer an image, a unit and
// an offset that maps layer 0's points into it.
class RoiTestView : public OverlayTestView, public BaseROIView
{
public:
    struct Layer
    {
        RasterImage image;
        QString unit;
        QPointF offset;
    };

    explicit RoiTestView(const QSize &size = QSize(400, 300)) : OverlayTestView(size) {}

    void setLayers(const QVector<Layer> &layers) { m_layers = layers; }
    void addLayer(const Layer &layer) { m_layers.append(layer); }

    RasterImage layerImage(int layer) const override
    {
        return layer >= 0 && layer < m_layers.size() ? m_layers.at(layer).image : RasterImage();
    }
    QString layerUnit(int layer) const override
    {
        return layer >= 0 && layer < m_layers.size() ? m_layers.at(layer).unit : QString();
    }
    int layerCount() const override { return m_layers.size(); }
    QPointF mapToLayer(int layer, const QPointF &point) const override
    {
        if (layer == 0)
            return point;
        if (layer < 0 || layer >= m_layers.size())
            return QPointF(std::nan(""), std::nan(""));
        return point - m_layers.at(layer).offset;
    }

private:
    QVector<Layer> m_layers;
};

// A grey image whose pixel (x, y) holds x + 100 * y.
inline RasterImage rampImage(const QSize &size, int format = RasterImage::Signed16, float slope = 1.0f,
                             float intercept = 0.0f)
{
    RasterImage image(size, format, slope, intercept);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setValue(x, y, 0, float(x + 100 * y));
    return image;
}
