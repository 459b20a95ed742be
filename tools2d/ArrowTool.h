#pragma once

#include "OverlayControllerTool.h"

// Places arrows: the first click sets the tip, the second the end of the
// tail. An annotation: colour and line width only, no label.
class ArrowTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit ArrowTool(QObject *owner = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
