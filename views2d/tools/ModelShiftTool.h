#pragma once

#include "BaseControllerTool.h"

#include <QPointF>

// Pans every image of a series view with the left-button drag; the cursor is
// a closed hand until the button is released.
class ModelShiftTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit ModelShiftTool(QObject *owner = nullptr);

    QString id() const override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;

private:
    QPointF m_lastPosition;
};
