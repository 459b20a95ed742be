/*
 * Lets a click choose the camera point by moving the view's planes so that they cross under the
 * cursor. createPaintTool makes the painter that draws the planes, and mousePressEvent reaches it
 * again through currentPaintTool. Key and wheel events are reported as not handled.
 */
#include "CameraPositionTool.h"

#include "CameraPositionPaintTool.h"
#include "CameraPositionToolId.h"

#include <QIcon>
#include <QMouseEvent>

CameraPositionTool::CameraPositionTool(QObject *owner)
    : MPROrthoTool(owner)
{
}

CameraPositionTool::~CameraPositionTool() = default;

QString CameraPositionTool::id() const
{
    return cameraPositionToolId();
}

BasePaintTool *CameraPositionTool::createPaintTool()
{
    // Not tied to activation: the crosshair marks the endoscope whatever tool is on.
    auto *painter = new CameraPositionPaintTool();
    setCurrentPaintTool(painter);
    return painter;
}

bool CameraPositionTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    const bool result = MPROrthoTool::mousePressEvent(view, event);
    auto *painter = qobject_cast<CameraPositionPaintTool *>(currentPaintTool());
    // The base class has seen the press first and may have taken hold of a plane. Only a left
    // press in this tool's own view that leaves the painter idle moves the planes; otherwise the
    // base class's answer stands.
    if (!painter || !(event->buttons() & Qt::LeftButton) || painter->state() != MPROrthoPaintTool::Idle
        || view != this->view())
        return result;
    for (int i = 0; i < painter->planeCount(); ++i)
        painter->movePlaneThrough(i, event->localPos());
    return true;
}

bool CameraPositionTool::keyPressEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool CameraPositionTool::keyReleaseEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool CameraPositionTool::wheelEvent(BaseToolView *, QWheelEvent *)
{
    return false;
}

QString CameraPositionTool::name() const
{
    return tr("Set camera position");
}

QIcon CameraPositionTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/camera-32"));
}
