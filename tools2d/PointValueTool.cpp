/*
 * Sets up the one-click tool and pairs it with the paint tool that draws its points. Placing is
 * left to the base class; this class adds the signal after each release.
 */
#include "PointValueTool.h"

#include "HotkeySettings.h"
#include "PointValuePaintTool.h"
#include "ResourceIcons.h"

#include <QCoreApplication>

PointValueTool::PointValueTool(QObject *parent)
    : OverlayControllerTool(parent)
{
    m_pointsPerObject = 1;
    // Colour, text size and footnote line: a dot has no line width to set.
    m_renderParamsFields = 13;
}

QString PointValueTool::id() const
{
    // The same string as PointValuePaintTool::id; change both together.
    return QStringLiteral("9C058863-0D91-438F-8ABB-B03B2E44D3C5");
}

BasePaintTool *PointValueTool::createPaintTool()
{
    auto *paintTool = new PointValuePaintTool(nullptr);
    setCurrentPaintTool(paintTool);
    return paintTool;
}

bool PointValueTool::mouseReleaseEvent(BaseToolView *view, QMouseEvent *event)
{
    // The base class goes first, so listeners to finished find its work done. The signal is sent
    // whether or not the event was handled.
    const bool handled = OverlayControllerTool::mouseReleaseEvent(view, event);
    emit finished(this);
    return handled;
}

QString PointValueTool::name() const
{
    return QCoreApplication::translate("global", "Point value");
}

QIcon PointValueTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/point-value-tool"));
}

QKeySequence PointValueTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("point_value_tool"));
}
