#pragma once

#include "BaseControllerTool.h"

#include <QPointF>

// Turns the volume of a 3-D view with left-button drags, 0.3 degree per pixel.
// Section views of the MPR viewer keep their planes: there it only
// swallows the moves.
class Model3DRotationTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit Model3DRotationTool(QObject *parent);
    ~Model3DRotationTool() override;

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
