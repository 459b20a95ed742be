/*
 * Turns a polygon into pixel spans and measures its area and outline. The vertices are held twice,
 * as a list for the measurements and as a QPolygonF for hit tests and bounds, and setVertices
 * keeps the two in step.
 */
#include "PolygonROIShape.h"

#include <algorithm>
#include <cmath>

void PolygonROIShape::setVertices(const QVector<QPointF> &vertices)
{
    m_vertices = vertices;
    m_polygon = QPolygonF(vertices);
}

QPair<int, int> PolygonROIShape::rowRange() const
{
    const QRect r = bounds();
    return qMakePair(r.top(), r.bottom());
}

QVector<RoiSpan> PolygonROIShape::rowSpans(int row) const
{
    const QRect r = bounds();
    return scan(row, r.left(), r.right());
}

// Limits the scan to the overlap of polygon and requested columns; without overlap the first
// column exceeds the last and no span results.
QVector<RoiSpan> PolygonROIShape::rowSpansWithin(int row, int firstColumn, int lastColumn) const
{
    const QRect r = bounds();
    return scan(row, std::max(r.left(), firstColumn), std::min(r.right(), lastColumn));
}

// Tests each column and closes a span where the inside run ends. If columns 3, 4, 7 and 8 of 2 to
// 8 are inside, the result is 3-4 and 7-8, the latter closed after the loop.
QVector<RoiSpan> PolygonROIShape::scan(int row, int firstColumn, int lastColumn) const
{
    QVector<RoiSpan> spans;
    bool inside = false;
    int start = 0;
    for (int x = firstColumn; x <= lastColumn; ++x) {
        const bool contained = m_polygon.containsPoint(QPointF(x, row), Qt::OddEvenFill);
        if (contained && !inside)
            start = x;
        else if (!contained && inside)
            spans.append(RoiSpan(start, x - 1));
        inside = contained;
        // Leaves before the increment, which would overflow if lastColumn were the largest int.
        if (x == lastColumn)
            break;
    }
    if (inside)
        spans.append(RoiSpan(start, lastColumn));
    return spans;
}

// Shoelace formula; the absolute value makes the winding direction irrelevant. A 4 by 3 rectangle
// sums to 24 and gives 12.
double PolygonROIShape::area() const
{
    const int n = m_vertices.size();
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const QPointF &p = m_vertices.at(i);
        const QPointF &previous = m_vertices.at(i == 0 ? n - 1 : i - 1);
        sum += p.y() * previous.x() - previous.y() * p.x();
    }
    return std::fabs(sum) * 0.5;
}

double PolygonROIShape::perimeter() const
{
    return scaledPerimeter(1.0, 1.0);
}

double PolygonROIShape::scaledPerimeter(double sx, double sy) const
{
    const int n = m_vertices.size();
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const QPointF &p = m_vertices.at(i);
        const QPointF &previous = m_vertices.at(i == 0 ? n - 1 : i - 1);
        // Scaling comes before the length is taken, as the axes may differ: a step of (6, 4) with
        // scales 0.5 and 1 has length 5.
        const double dx = (p.x() - previous.x()) * sx;
        const double dy = (p.y() - previous.y()) * sy;
        const float squared = float(dx * dx + dy * dy);
        sum += double(float(std::sqrt(double(squared))));
    }
    return sum;
}

QRect PolygonROIShape::bounds() const
{
    return m_polygon.boundingRect().toRect();
}
