#pragma once

#include "RulerTool.h"

// States the true length of a line drawn like a ruler; the series view then
// measures with the spacing that follows. Every press that does not complete
// a line starts afresh, so there is one calibration line at most.
class CalibrationTool : public RulerTool
{
    Q_OBJECT

public:
    explicit CalibrationTool(QObject *parent = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
