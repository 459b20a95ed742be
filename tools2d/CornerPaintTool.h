#pragma once

#include "OverlayPaintTool.h"

// Draws corner angles: the two legs, an arc of fixed screen size at the vertex
// and the angle, 0 to 180 degrees, on the bisector inside the angle.
class CornerPaintTool : public OverlayPaintTool
{
    Q_OBJECT

public:
    explicit CornerPaintTool(QObject *parent = nullptr);

    static QString toolId();

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // The arc of the angle of at most 180 degrees between the legs, with the
    // painter's pen; the angles are the legs' directions from the x axis as
    // acos gives them. Nothing when a leg has no length.
    static void drawAngleArc(const QPointF &first, const QPointF &vertex, const QPointF &third, double firstAngle,
                             double secondAngle, double radius, QPainter *painter);
};

// The angle at the vertex s1 in degrees, 0 to 180; NaN when a leg has no length.
float cornerAngleDegrees(const QPointF &s0, const QPointF &s1, const QPointF &s2);
