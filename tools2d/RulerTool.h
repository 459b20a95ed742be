#pragma once

#include "OverlayControllerTool.h"

// Measures a straight distance: two clicks make a ruler. A dragged label
// keeps its place relative to the segment instead of a plain offset, so it
// follows the segment when an end moves.
class RulerTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit RulerTool(QObject *parent = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

protected:
    void moveLabel(const QPointF &worldDelta, Points2DModel *object) override;
};
