#pragma once

#include "BaseControllerTool.h"

#include <QPointF>

// Zooms a 3-D view with left-button drags: ten pixels up enlarge it by 1.05.
class Model3DScalingTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit Model3DScalingTool(QObject *parent);
    ~Model3DScalingTool() override;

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
