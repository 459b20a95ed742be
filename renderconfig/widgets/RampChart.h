#pragma once

#include <QBrush>
#include <QColor>
#include <QPen>
#include <QPointF>
#include <QString>
#include <QVector>

// How one point of a chart is painted: a disc of the radius in the colour,
// outlined in white. The value is the raw figure behind the point (a
// histogram's count), shown in tool tips only.
struct RampChartPoint
{
    double value = 0.0;
    QColor color = Qt::black;
    int outlineWidth = 0;
    int radius = 3;
};

// One named polyline of the transfer-function editor with a style per point.
// It keeps its points in the order they are inserted; the owner keeps them
// sorted. The two vectors always have the same length.
class RampChart
{
public:
    RampChart();

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    int pointCount() const { return m_points.size(); }
    QPointF point(int i) const;
    void setPoint(int i, const QPointF &point);
    const QVector<QPointF> &points() const { return m_points; }

    // i must be in range.
    const RampChartPoint &pointStyle(int i) const { return m_pointStyles[i]; }
    RampChartPoint &pointStyle(int i) { return m_pointStyles[i]; }
    void setPointStyle(int i, const RampChartPoint &style);

    // Before i when in range, appended past the end, prepended below 0.
    void insertPoint(int i, const QPointF &point);
    void removePoint(int i);
    // Every point gets a default style; an empty vector keeps the old extremes.
    void setPoints(const QVector<QPointF> &points);

    QPointF leftPoint() const { return m_leftPoint; }
    QPointF rightPoint() const { return m_rightPoint; }

    // Light grey while the chart is inactive, whatever was set.
    QPen pen() const;
    QColor color() const;
    void setPen(const QPen &pen) { m_pen = pen; }
    void setPenColor(const QColor &color) { m_pen.setColor(color); }
    void setPenWidth(int width) { m_pen.setWidth(width); }
    int penWidth() const { return m_pen.width(); }

    QBrush brush() const { return m_brush; }
    QColor brushColor() const { return m_brush.color(); }
    void setBrush(const QBrush &brush) { m_brush = brush; }
    void setBrushColor(const QColor &color) { m_brush.setColor(color); }

    int fillAlpha() const { return m_fillAlpha; }
    void setFillAlpha(int alpha) { m_fillAlpha = alpha; }

    bool hasOwnVerticalScale() const { return m_ownVerticalScale; }
    void setOwnVerticalScale(bool own) { m_ownVerticalScale = own; }

    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

private:
    QVector<QPointF> m_points;
    QVector<RampChartPoint> m_pointStyles;
    QString m_name;
    QPen m_pen;
    QBrush m_brush;
    int m_fillAlpha = 255;
    bool m_ownVerticalScale = false;
    bool m_active = true;
    QPointF m_leftPoint;
    QPointF m_rightPoint;
};
