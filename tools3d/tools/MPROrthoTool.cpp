#include "MPROrthoTool.h"

#include "MPROrthoPaintTool.h"
#include "MPROrthoToolId.h"

#include <QIcon>

MPROrthoTool::MPROrthoTool(QObject *owner)
    : BaseControllerTool(owner)
{
}

MPROrthoTool::~MPROrthoTool() = default;

QString MPROrthoTool::id() const
{
    return mprOrthoToolId();
}

BasePaintTool *MPROrthoTool::createPaintTool()
{
    auto *painter = new MPROrthoPaintTool();
    setCurrentPaintTool(painter);
    connect(this, &BaseControllerTool::deactivated, painter, &MPROrthoPaintTool::onControllerDeactivated);
    connect(this, &BaseControllerTool::activated, painter, &MPROrthoPaintTool::onControllerActivated);
    return painter;
}

MPROrthoPaintTool *MPROrthoTool::orthoPainter() const
{
    return qobject_cast<MPROrthoPaintTool *>(currentPaintTool());
}

bool MPROrthoTool::mousePressEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool MPROrthoTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool MPROrthoTool::mouseMoveEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool MPROrthoTool::keyPressEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool MPROrthoTool::keyReleaseEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool MPROrthoTool::wheelEvent(BaseToolView *, QWheelEvent *)
{
    return false;
}

QString MPROrthoTool::name() const
{
    return tr("Set orthogonal planes");
}

QIcon MPROrthoTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/mpr-ortho-tool-32"));
}

void MPROrthoTool::setCursorMode(int mode)
{
    if (MPROrthoPaintTool *painter = orthoPainter())
        painter->setCursorMode(mode);
}

void MPROrthoTool::setPlanesVisible(bool hidden)
{
    if (MPROrthoPaintTool *painter = orthoPainter())
        painter->setHandlesHidden(hidden);
}
