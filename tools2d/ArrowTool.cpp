/*
 * Sets the overlay controller up for two-point annotations that measure nothing, and creates the
 * ArrowPaintTool that draws them under a shared identifier.
 */
#include "ArrowTool.h"

#include "ArrowPaintTool.h"
#include "HotkeySettings.h"
#include "ResourceIcons.h"

ArrowTool::ArrowTool(QObject *owner)
    : OverlayControllerTool(owner)
{
    m_pointsPerObject = 2;
    m_renderParamsFields = 3;
    m_isMeasurement = false;
}

QString ArrowTool::id() const
{
    return ArrowPaintTool::toolId();
}

BasePaintTool *ArrowTool::createPaintTool()
{
    auto *painter = new ArrowPaintTool(nullptr);
    // The base class gets the same pointer as the caller, so both refer to one painter.
    setCurrentPaintTool(painter);
    return painter;
}

QString ArrowTool::name() const
{
    return tr("Arrow tool");
}

QIcon ArrowTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/arrow-tool"));
}

QKeySequence ArrowTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("arrow_tool"));
}
