/*
 * Configures the shared overlay controller for three-point objects and pairs it with the paint
 * tool that draws them.
 */
#include "CornerTool.h"

#include "CornerPaintTool.h"
#include "HotkeySettings.h"
#include "ResourceIcons.h"

CornerTool::CornerTool(QObject *owner)
    : OverlayControllerTool(owner)
{
    // The second point placed is the vertex; CornerPaintTool draws arc and label at exactly three
    // points.
    m_pointsPerObject = 3;
}

QString CornerTool::id() const
{
    return CornerPaintTool::toolId();
}

BasePaintTool *CornerTool::createPaintTool()
{
    auto *painter = new CornerPaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

QString CornerTool::name() const
{
    return tr("Corner meter");
}

QIcon CornerTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/corner-tool"));
}

QKeySequence CornerTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("corner_tool"));
}
