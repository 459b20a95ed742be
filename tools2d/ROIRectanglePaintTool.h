#pragma once

#include "BaseROITool.h"

// Draws rectangles, as regions of interest with their statistics or as plain
// annotations.
class ROIRectanglePaintTool : public BaseROITool
{
    Q_OBJECT

public:
    explicit ROIRectanglePaintTool(QObject *parent = nullptr, bool isRoi = false);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    // On the outline or the box; the inside is not a hit.
    Points2DModel *objectAt(const QPointF &position) const override;
    void setShapeFromPoints(const QVector<QPointF> &points) override;

protected:
    bool acceptsPointCount(int count) const override { return count == 2; }
    void drawFigure(const ViewportInfo &info, QPainter *painter, const Points2DModel *object, int width) override;
    void drawHandles(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                     const QPointF &cursor) override;
    QPoint statisticsAnchor(const ViewportInfo &info, const Points2DModel *object) const override;
};
