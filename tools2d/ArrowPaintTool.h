#pragma once

#include "BasePaintTool.h"

// Draws arrows on an image view. It draws
// nothing for now; the painter holds its tool's place in every image cell.
class ArrowPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit ArrowPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
};
