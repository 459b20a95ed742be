/*
 * Turns vertical left-button drags into zoom steps of a volume view. The press stores the starting
 * point and each handled move replaces it, so the view receives small differences rather than the
 * whole drag.
 */
#include "Model3DScalingTool.h"

#include "HotkeySettings.h"
#include "VolumeRenderView.h"

#include <QMouseEvent>

Model3DScalingTool::Model3DScalingTool(QObject *parent) : BaseControllerTool(parent)
{
}

Model3DScalingTool::~Model3DScalingTool() = default;

QString Model3DScalingTool::id() const
{
    return QStringLiteral("6CC3AD52-DE99-402C-82B2-7451FD356035");
}

bool Model3DScalingTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPos = event->localPos();
    return false;
}

bool Model3DScalingTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPos = event->localPos();
    return false;
}

bool Model3DScalingTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    // Moves without the left button are left to the view and do not touch m_lastPos; the next
    // press sets it again.
    if (!(event->buttons() & Qt::LeftButton))
        return false;
    auto *volumeView = dynamic_cast<VolumeRenderView *>(view);
    if (!volumeView)
        return false;
    const QPointF position = event->localPos();
    // Widget y grows downwards: a drag up from 200 to 190 passes -10.
    volumeView->zoomByDelta(position.y() - m_lastPos.y());
    m_lastPos = position;
    return true;
}

QString Model3DScalingTool::name() const
{
    return tr("Model scaling");
}

QIcon Model3DScalingTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/zoom"));
}

QKeySequence Model3DScalingTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("model_scaling_tool"));
}
