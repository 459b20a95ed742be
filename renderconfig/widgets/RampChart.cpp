/*
 * Stores a chart's points and, index for index, their paint styles. Setting or removing at a bad
 * index does nothing and reading there gives a null point, while insertion clamps its index; pen
 * and colour turn grey when the chart is inactive.
 */
#include "RampChart.h"

RampChart::RampChart()
    : m_pen(QBrush(Qt::black), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin)
    , m_brush(Qt::black, Qt::SolidPattern)
{
}

QPointF RampChart::point(int i) const
{
    if (i < 0 || i >= m_points.size())
        return QPointF();
    return m_points[i];
}

void RampChart::setPoint(int i, const QPointF &point)
{
    if (i >= 0 && i < m_points.size())
        m_points[i] = point;
}

void RampChart::setPointStyle(int i, const RampChartPoint &style)
{
    if (i >= 0 && i < m_pointStyles.size())
        m_pointStyles[i] = style;
}

void RampChart::insertPoint(int i, const QPointF &point)
{
    if (i < 0)
        i = 0;
    if (i > m_points.size())
        i = m_points.size();
    // Both vectors grow at the same index, so each style stays with its point.
    m_points.insert(i, point);
    m_pointStyles.insert(i, RampChartPoint());
}

void RampChart::removePoint(int i)
{
    if (i < 0 || i >= m_points.size())
        return;
    m_points.remove(i);
    m_pointStyles.remove(i);
}

void RampChart::setPoints(const QVector<QPointF> &points)
{
    m_points.clear();
    m_pointStyles.clear();
    if (points.isEmpty())
        return;
    m_points = points;
    // Replacing the points resets every style, so a caller that wants colours must set them after
    // this call.
    m_pointStyles = QVector<RampChartPoint>(points.size());
    // Among equal x the last point wins on both sides.
    m_leftPoint = m_rightPoint = points.first();
    for (const QPointF &p : points) {
        if (p.x() <= m_leftPoint.x())
            m_leftPoint = p;
        if (p.x() >= m_rightPoint.x())
            m_rightPoint = p;
    }
}

QPen RampChart::pen() const
{
    return m_active ? m_pen : QPen(QColor(Qt::lightGray));
}

QColor RampChart::color() const
{
    return m_active ? m_pen.color() : QColor(Qt::lightGray);
}
