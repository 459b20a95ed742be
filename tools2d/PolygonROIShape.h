#pragma once

#include "RoiShape.h"

#include <QPolygonF>
#include <QVector>

// A closed polygon of any number of vertices; pixels inside by the odd-even
// rule, the closing edge counted in area and perimeter.
class PolygonROIShape : public RoiShape
{
public:
    QVector<QPointF> vertices() const { return m_vertices; }
    void setVertices(const QVector<QPointF> &vertices);

    QPair<int, int> rowRange() const override;
    QVector<RoiSpan> rowSpans(int row) const override;
    double area() const override;
    double perimeter() const override;
    QRect bounds() const override;
    QVector<RoiSpan> rowSpansWithin(int row, int firstColumn, int lastColumn) const override;
    double scaledPerimeter(double sx, double sy) const override;

private:
    QVector<RoiSpan> scan(int row, int firstColumn, int lastColumn) const;

    QVector<QPointF> m_vertices;
    QPolygonF m_polygon;
};
