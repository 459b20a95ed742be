/*
 * Reduces a point to a region of one pixel: one row, and in it one span of a single column.
 */
#include "PointRoiShape.h"

QPair<int, int> PointRoiShape::rowRange() const
{
    const int y = truncatedToInt(m_point.y());
    return qMakePair(y, y);
}

QVector<RoiSpan> PointRoiShape::rowSpans(int) const
{
    const int x = truncatedToInt(m_point.x());
    return { RoiSpan(x, x) };
}

QRect PointRoiShape::bounds() const
{
    const QPoint p = m_point.toPoint();
    return QRect(p, p);
}
