#pragma once

#include "BaseControllerTool.h"

#include <QPointF>

// Rotates the images of the image viewer's selection while the left button
// drags around the centre of the view: clockwise on screen is positive.
class ModelRotationTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit ModelRotationTool(QObject *owner = nullptr);

    QString id() const override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;

    // The signed angle in degrees at the centre from the last to the current
    // position, in widget coordinates (y down). NaN when either position lies
    // on the centre: no angle is defined there.
    static double rotationAngle(const QPointF &centre, const QPointF &last, const QPointF &current);

private:
    QPointF m_lastPosition;
};
