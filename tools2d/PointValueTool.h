#pragma once

#include "OverlayControllerTool.h"

// Places point values: one click, one point. Every release tells listeners
// (a histogram, for one) that the values may have changed.
class PointValueTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit PointValueTool(QObject *parent = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
