#pragma once

#include "RoiShape.h"

#include <QPointF>

// A single point: as a region, the one pixel at its truncated coordinates.
class PointRoiShape : public RoiShape
{
public:
    QPointF point() const { return m_point; }
    void setPoint(const QPointF &point) { m_point = point; }

    QPair<int, int> rowRange() const override;
    QVector<RoiSpan> rowSpans(int row) const override;
    double area() const override { return 0.0; }
    double perimeter() const override { return 0.0; }
    QRect bounds() const override;
    double scaledPerimeter(double, double) const override { return 0.0; }

private:
    QPointF m_point;
};
