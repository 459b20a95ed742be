#pragma once

#include "RulerPaintTool.h"

// Draws paths like rulers; the footnote line goes to the nearest point of the
// path rather than to the first-to-last chord.
class PolygonalRulerPaintTool : public RulerPaintTool
{
    Q_OBJECT

public:
    explicit PolygonalRulerPaintTool(QObject *parent = nullptr);

    QString id() const override;
    QPointF footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                           const QPointF &reference) const override;

    // Takes the object out of the list and deletes it later.
    void removeObject(Points2DModel *object);
};
