#pragma once

#include "RoiShape.h"

#include <QRectF>

// The axis-aligned ellipse inscribed in a rectangle. Rows are sampled at
// their upper edge and every row of the range yields at least one pixel.
class EllipseROIShape : public RoiShape
{
public:
    QRectF rect() const { return m_rect; }
    void setRect(const QRectF &rect) { m_rect = rect; }

    QPair<int, int> rowRange() const override;
    QVector<RoiSpan> rowSpans(int row) const override;
    double area() const override;
    // Ramanujan's approximation with the full axes.
    double perimeter() const override;
    QRect bounds() const override;
    double scaledPerimeter(double sx, double sy) const override;

private:
    QRectF m_rect;
};
