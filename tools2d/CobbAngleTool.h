#pragma once

#include "OverlayControllerTool.h"

// Measures the angle between two lines drawn with two clicks each. A press on
// one line of a finished object drags that line alone.
class CobbAngleTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit CobbAngleTool(QObject *owner = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

protected:
    void beginObjectDrag(const QPointF &screenPosition, Points2DModel *object) override;
};
