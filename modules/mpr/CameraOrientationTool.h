#pragma once

#include "BaseControllerTool.h"

#include <QVector3D>

// Shows the endoscope's camera inside the cavity surface of a mesh view and
// moves it with the mouse: a right press turns it towards the first wall
// under the cursor, a left press puts it midway between the first two walls.
// The camera is in the mesh's coordinates; direction and up stay unit.
class CameraOrientationTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit CameraOrientationTool(QObject *parent = nullptr);
    ~CameraOrientationTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool keyPressEvent(BaseToolView *view, QKeyEvent *event) override;
    bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event) override;
    bool wheelEvent(BaseToolView *view, QWheelEvent *event) override;
    QString name() const override;
    QIcon icon() const override;

    // No signal: the caller already knows the camera.
    void setCamera(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis);
    QVector3D position() const { return m_position; }
    QVector3D direction() const { return m_direction; }
    QVector3D yAxis() const { return m_yAxis; }

signals:
    void cameraMoved(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis);

private:
    // The frame turned, without roll, so that the direction points along n.
    void lookAlong(const QVector3D &n, QVector3D &direction, QVector3D &yAxis) const;

    QVector3D m_position{0.0f, 0.0f, 0.0f};
    QVector3D m_direction{0.0f, 0.0f, 1.0f};
    QVector3D m_yAxis{0.0f, 1.0f, 0.0f};
};
