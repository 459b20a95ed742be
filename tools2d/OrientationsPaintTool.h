#pragma once

#include "BasePaintTool.h"

// Draws the orientation letters at the edges of an image on an image view. It draws
// nothing for now; the painter holds its tool's place in every image cell.
class OrientationsPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit OrientationsPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
};
