#pragma once

#include "BaseROITool.h"
#include "LayerValuesRecord.h"
#include "Points2DModel.h"

// A layer's value at a point, NaN where the layer has none there; kept in a
// point-value object per layer.
class PointValueRecord : public LayerValuesRecord
{
public:
    explicit PointValueRecord(float v) : value(v) {}

    float value;
};

// Draws point values: a dot, and above it the value of every layer of the
// view at that point, read when the point was placed and again when the
// layer's values have changed since.
class PointValuePaintTool : public BaseROITool
{
    Q_OBJECT

public:
    explicit PointValuePaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    void objectChanged(Points2DModel *object) override;
    void setShapeFromPoints(const QVector<QPointF> &points) override;

    // The layer's rescaled value at a point of layer 0, interpolated
    // bilinearly; NaN outside the layer, for colour layers and without layers.
    PointValueRecord *pointValue(int layer, const QPointF &point) const;
    // The label centred above the anchor, its bottom 10 pixels above it.
    void drawValueLabel(const ViewportInfo &info, QPainter *painter, const QPoint &anchor, Points2DModel *object);
};
