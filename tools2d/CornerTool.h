#pragma once

#include "OverlayControllerTool.h"

// Measures the angle at a vertex: a first point, the vertex, a third point.
class CornerTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit CornerTool(QObject *owner = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
