#pragma once

#include "BaseControllerTool.h"

#include <QPointF>

// Pans a 3-D view with left-button drags.
class Model3DShiftTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit Model3DShiftTool(QObject *parent);
    ~Model3DShiftTool() override;

    QString id() const override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

    // Widget position of the last event the tool recorded.
    QPointF lastPos() const { return m_lastPos; }

private:
    QPointF m_lastPos;
};
