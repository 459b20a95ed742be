#pragma once

#include "BasePaintTool.h"

// A vertical 10 cm scale bar with a tick per centimetre at the right edge of
// an image view, labelled "10cm", while the view shows its labels and knows
// its pixel spacing.
class ScalePaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit ScalePaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
};
