/*
 * Supplies the id, texts and painter of the inverse polygon cut; collecting the points is left to
 * the base class.
 */
#include "InvertedPolygonCutTool.h"

#include "InvertedPolygonCutPaintTool.h"
#include "HotkeySettings.h"
#include "PolygonToolIds.h"

InvertedPolygonCutTool::InvertedPolygonCutTool(QObject *parent)
    : PolygonControllerTool(parent)
{
}

InvertedPolygonCutTool::~InvertedPolygonCutTool() = default;

QString InvertedPolygonCutTool::id() const
{
    // The painter returns the same shared id, so the two must change together.
    return invertedPolygonCutToolId();
}

BasePaintTool *InvertedPolygonCutTool::createPaintTool()
{
    auto *painter = new InvertedPolygonCutPaintTool();
    // The base class has to know the painter before the caller receives it.
    setCurrentPaintTool(painter);
    return painter;
}

QString InvertedPolygonCutTool::name() const
{
    return tr("Inverse polygon cut");
}

QIcon InvertedPolygonCutTool::icon() const
{
    return QIcon(QStringLiteral(":/Common/images/inverted-cut-32"));
}

QKeySequence InvertedPolygonCutTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("inverse_polygon_cut_tool"));
}
