/*
 * Turns left-button drags into rotations of a volume view by passing it the cursor's movement
 * since the last recorded event. The press stores the starting point, so the first move of a drag
 * is measured from there and does not jump.
 */
#include "Model3DRotationTool.h"

#include "HotkeySettings.h"
#include "MPRRenderView.h"
#include "VolumeRenderView.h"

#include <QMouseEvent>

Model3DRotationTool::Model3DRotationTool(QObject *parent) : BaseControllerTool(parent)
{
}

Model3DRotationTool::~Model3DRotationTool() = default;

QString Model3DRotationTool::id() const
{
    return QStringLiteral("5411A22D-EE6C-4582-8B2D-29881CBC1E7C");
}

bool Model3DRotationTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPos = event->localPos();
    return false;
}

bool Model3DRotationTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPos = event->localPos();
    return false;
}

bool Model3DRotationTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    const QPointF position = event->localPos();
    auto *volumeView = dynamic_cast<VolumeRenderView *>(view);
    // A section keeps its plane: only the volume views turn.
    if (volumeView && !qobject_cast<MPRRenderView *>(volumeView) && (event->buttons() & Qt::LeftButton))
        volumeView->rotateByMouseDelta(position.x() - m_lastPos.x(), position.y() - m_lastPos.y());
    // Recorded even when nothing turned, so movement without the button never adds up into a later
    // turn. Going from (100, 50) to (110, 45) passes 10 and -5.
    m_lastPos = position;
    return true;
}

QString Model3DRotationTool::name() const
{
    return tr("Model rotation");
}

QIcon Model3DRotationTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/rotate"));
}

QKeySequence Model3DRotationTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("model_rotation_tool"));
}
