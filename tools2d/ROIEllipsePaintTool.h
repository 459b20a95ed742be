#pragma once

#include "BaseROITool.h"

// Draws the ellipses inscribed in the rectangles of two points, as regions
// of interest with their statistics or as plain annotations.
class ROIEllipsePaintTool : public BaseROITool
{
    Q_OBJECT

public:
    explicit ROIEllipsePaintTool(QObject *parent = nullptr, bool isRoi = false);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    // Near a defining point, on the outline, or on the box.
    Points2DModel *objectAt(const QPointF &position) const override;
    // The footnote line ends on the ellipse, not at a defining point.
    QPointF footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                           const QPointF &reference) const override;
    // The defining points lie off the ellipse: the corners of its box show them.
    void pointHandle(const Points2DModel *object, const QPointF &cursor, int index, int *size, int *penWidth,
                     bool *visible) const override;
    void setShapeFromPoints(const QVector<QPointF> &points) override;

protected:
    bool acceptsPointCount(int count) const override { return count == 2; }
    void drawFigure(const ViewportInfo &info, QPainter *painter, const Points2DModel *object, int width) override;
    void drawHandles(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                     const QPointF &cursor) override;
    QPoint statisticsAnchor(const ViewportInfo &info, const Points2DModel *object) const override;
};
