#pragma once

#include "PolygonPaintTool.h"

// Draws the polygon of the inverse polygon cut while it is drawn, in green,
// and forgets it as soon as it is finished.
class InvertedPolygonCutPaintTool : public PolygonPaintTool
{
    Q_OBJECT

public:
    explicit InvertedPolygonCutPaintTool(QObject *parent = nullptr);
    ~InvertedPolygonCutPaintTool() override;

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    bool clearsOnFinish() const override;
};
