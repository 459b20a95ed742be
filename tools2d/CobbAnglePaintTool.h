#pragma once

#include "OverlayPaintTool.h"

// Draws Cobb angles: two separately drawn lines, the perpendiculars from the
// point midway between their middles onto each line, and the acute angle
// between the lines as a label beside that centre.
class CobbAnglePaintTool : public OverlayPaintTool
{
    Q_OBJECT

public:
    explicit CobbAnglePaintTool(QObject *parent = nullptr);

    static QString toolId();

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    // The centre point; the footnote line ends there.
    QPointF footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                           const QPointF &reference) const override;

    // Midway between the middles of the two lines, in widget pixels; the
    // invalid point unless the object has exactly four points.
    QPointF centrePoint(const ViewportInfo &info, const Points2DModel *object) const;
};

// The angle between the line s0-s1 and the line s2-s3 in degrees, 0 to 90,
// measured between the perpendiculars from the centre point; NaN while a line
// has no length. A centre on one of the lines leaves a perpendicular without
// direction: the lines' own directions give the same angle then.
float cobbAngleDegrees(const QPointF &s0, const QPointF &s1, const QPointF &s2, const QPointF &s3);
