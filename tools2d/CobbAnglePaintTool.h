#pragma once

#include "BasePaintTool.h"

// Draws Cobb angles on an image view. It draws
// nothing for now; the painter holds its tool's place in every image cell.
class CobbAnglePaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit CobbAnglePaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
};
