#pragma once

#include "BaseControllerTool.h"

// Moves and turns an upper layer over layer 0 by hand in a section view.
// Until the dragging is built it handles no event.
class MPRFusionTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit MPRFusionTool(QObject *parent);
    ~MPRFusionTool() override;

    QString id() const override;
    QString name() const override;
    QIcon icon() const override;
};
