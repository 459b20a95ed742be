#pragma once

#include "RulerPaintTool.h"

// The calibration line: drawn and labelled like a ruler; completing it asks
// for its true length and hands the view the spacing that follows.
class CalibrationPaintTool : public RulerPaintTool
{
    Q_OBJECT

public:
    explicit CalibrationPaintTool(QObject *parent = nullptr);

    QString id() const override;
    void objectChanged(Points2DModel *object) override;
};
