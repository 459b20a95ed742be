#pragma once

#include "OverlayPaintTool.h"

#include <QPolygonF>

// Draws arrows: a shaft from the tail to the base of a filled head whose tip
// is the object's first point. Arrows carry no label.
class ArrowPaintTool : public OverlayPaintTool
{
    Q_OBJECT

public:
    explicit ArrowPaintTool(QObject *parent = nullptr);

    static QString toolId();

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // The head as left corner, right corner, tip, in widget pixels; empty when
    // tip and tail coincide, and then base is left alone.
    QPolygonF arrowHead(const QPointF &tip, const QPointF &tail, double width, QPointF *base) const;

private:
    double m_headAngle = 0.7853981633974483;
    double m_headLengthFactor = 5.0;
};
