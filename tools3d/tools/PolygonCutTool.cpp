/*
 * Supplies the polygon collector with its own id, painter, name, icon and shortcut, and leaves the
 * mouse handling to the base class.
 */
#include "PolygonCutTool.h"

#include "PolygonCutPaintTool.h"
#include "HotkeySettings.h"
#include "PolygonToolIds.h"

PolygonCutTool::PolygonCutTool(QObject *parent)
    : PolygonControllerTool(parent)
{
}

PolygonCutTool::~PolygonCutTool() = default;

QString PolygonCutTool::id() const
{
    return polygonCutToolId();
}

BasePaintTool *PolygonCutTool::createPaintTool()
{
    auto *painter = new PolygonCutPaintTool();
    // The base class reaches its painter through currentPaintTool(), so without this call presses
    // would add no vertices.
    setCurrentPaintTool(painter);
    return painter;
}

QString PolygonCutTool::name() const
{
    return tr("Polygon cut");
}

QIcon PolygonCutTool::icon() const
{
    return QIcon(QStringLiteral(":/Common/images/cut-32"));
}

QKeySequence PolygonCutTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("polygon_cut_tool"));
}
