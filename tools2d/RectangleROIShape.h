/*
 * Stores a single QRectF and computes everything else from it on request. setRect() does not
 * reorder edges, so callers must pass left before right and top before bottom.
 */
#pragma once

#include "RoiShape.h"

#include <QRectF>

// An axis-aligned rectangle; every row of it is one run.
class RectangleROIShape : public RoiShape
{
public:
    QRectF rect() const { return m_rect; }
    void setRect(const QRectF &rect) { m_rect = rect; }

    QPair<int, int> rowRange() const override;
    QVector<RoiSpan> rowSpans(int row) const override;
    double area() const override;
    double perimeter() const override;
    QRect bounds() const override;
    double scaledPerimeter(double sx, double sy) const override;

private:
    QRectF m_rect;
};
