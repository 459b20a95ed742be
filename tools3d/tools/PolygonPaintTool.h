#pragma once

#include "BasePaintTool.h"

#include <QPointF>
#include <QVector>

// Holds the polygon a PolygonControllerTool collects and the rubber-band end
// while it is drawn. Drawing is left to the tools built on it.
class PolygonPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    enum DrawState { Idle = 0, Drawing = 1, Finished = 2 };

    explicit PolygonPaintTool(QObject *parent = nullptr);
    ~PolygonPaintTool() override;

    QString id() const override;
    void reset() override;
    // Whether the polygon is forgotten as soon as it has been finished.
    virtual bool clearsOnFinish() const;

    // Vertices in the view's world coordinates.
    QVector<QPointF> &points() { return m_points; }
    const QVector<QPointF> &points() const { return m_points; }
    int drawState() const { return m_drawState; }
    void setDrawState(int state) { m_drawState = state; }
    QPointF currentPoint() const { return m_currentPoint; }
    void setCurrentPoint(const QPointF &point) { m_currentPoint = point; }
    // Appends the widget point mapped to world coordinates.
    void addPoint(const QPointF &widgetPoint);

private:
    int m_drawState = Idle;
    QPointF m_currentPoint;
    QVector<QPointF> m_points;
};
