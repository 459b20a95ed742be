#pragma once

#include "PolygonPaintTool.h"

// Draws the polygon of the polygon cut while it is drawn, in red, and
// forgets it as soon as it is finished.
class PolygonCutPaintTool : public PolygonPaintTool
{
    Q_OBJECT

public:
    explicit PolygonCutPaintTool(QObject *parent = nullptr);
    ~PolygonCutPaintTool() override;

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    bool clearsOnFinish() const override;
};
