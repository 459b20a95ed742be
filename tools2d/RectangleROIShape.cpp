/*
 * Derives the pixel runs and the measures from one stored rectangle.
 */
#include "RectangleROIShape.h"

QPair<int, int> RectangleROIShape::rowRange() const
{
    return qMakePair(truncatedToInt(m_rect.top()), truncatedToInt(m_rect.bottom()));
}

QVector<RoiSpan> RectangleROIShape::rowSpans(int) const
{
    // The row is ignored, so callers must stay within rowRange(). Edges 12.7 and 30.2 give columns
    // 12 to 30, while area() keeps the fractions.
    return { RoiSpan(truncatedToInt(m_rect.left()), truncatedToInt(m_rect.right())) };
}

double RectangleROIShape::area() const
{
    return m_rect.width() * m_rect.height();
}

double RectangleROIShape::perimeter() const
{
    return 2.0 * m_rect.width() + 2.0 * m_rect.height();
}

QRect RectangleROIShape::bounds() const
{
    return m_rect.toRect();
}

double RectangleROIShape::scaledPerimeter(double sx, double sy) const
{
    return 2.0 * m_rect.width() * sx + 2.0 * m_rect.height() * sy;
}
