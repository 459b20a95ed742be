/*
 * Turns left-button drags into panning of a volume view. The press stores the starting point, and
 * each handled move passes on the difference from the stored point and then replaces it, so the
 * steps add up to the whole drag.
 */
#include "Model3DShiftTool.h"

#include "HotkeySettings.h"
#include "VolumeRenderView.h"

#include <QMouseEvent>

Model3DShiftTool::Model3DShiftTool(QObject *parent) : BaseControllerTool(parent)
{
}

Model3DShiftTool::~Model3DShiftTool() = default;

QString Model3DShiftTool::id() const
{
    return QStringLiteral("9FDA1FDF-3A0E-47BA-9BF6-E2E07CB1D23F");
}

bool Model3DShiftTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPos = event->localPos();
    return false;
}

// The next press sets the position again before any move.
bool Model3DShiftTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool Model3DShiftTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return false;
    // Any other kind of view gets its move back unhandled, with m_lastPos unchanged.
    auto *volumeView = dynamic_cast<VolumeRenderView *>(view);
    if (!volumeView)
        return false;
    const QPointF position = event->localPos();
    // Both differences are in widget pixels: from (20, 30) to (25, 28) the view gets 5 and -2.
    volumeView->pan(position.x() - m_lastPos.x(), position.y() - m_lastPos.y());
    m_lastPos = position;
    return true;
}

QString Model3DShiftTool::name() const
{
    return tr("Model shift");
}

QIcon Model3DShiftTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/move-32"));
}

QKeySequence Model3DShiftTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("model_shift_tool"));
}
