#pragma once

#include "BaseROITool.h"

// Draws closed polygons, as regions of interest with their statistics or as
// plain annotations.
class ROIPolygonPaintTool : public BaseROITool
{
    Q_OBJECT

public:
    explicit ROIPolygonPaintTool(QObject *parent = nullptr, bool isRoi = false);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    // On the closed outline or the box.
    Points2DModel *objectAt(const QPointF &position) const override;
    void setShapeFromPoints(const QVector<QPointF> &points) override;

protected:
    void drawFigure(const ViewportInfo &info, QPainter *painter, const Points2DModel *object, int width) override;
    void drawHandles(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                     const QPointF &cursor) override;
    QPoint statisticsAnchor(const ViewportInfo &info, const Points2DModel *object) const override;
    bool handlesAfterStatistics() const override { return true; }

private:
    QPolygonF screenPolygon(const ViewportInfo &info, const Points2DModel *object) const;
};
