/*
 * Describes the polygon tool to the viewer and creates its painter, with m_isRoi choosing between
 * the region and the plain variant throughout. The ids equal those of ROIPolygonPaintTool, so the
 * controller and the painter of a variant share one.
 */
#include "ROIPolygonTool.h"

#include "HotkeySettings.h"
#include "OverlayPaintTool.h"
#include "ResourceIcons.h"
#include "ROIPolygonPaintTool.h"

ROIPolygonTool::ROIPolygonTool(QObject *parent, bool isRoi)
    : OverlayControllerTool(parent)
    , m_isRoi(isRoi)
{
    // No fixed count, unlike the 2 of the rectangle tool: the user decides how many vertices there
    // are.
    m_pointsPerObject = -1;
    // Bits of RenderParamsDialog::Field: 15 = 1 + 2 + 4 + 8 is every row, 3 = 1 + 2 is colour and
    // line width.
    m_renderParamsFields = isRoi ? 15 : 3;
}

QString ROIPolygonTool::id() const
{
    return m_isRoi ? QStringLiteral("27AAC550-DF43-4AE5-851A-8D539A214252")
                   : QStringLiteral("4AEDB9AE-47DB-478D-A531-099D1B543EA5");
}

BasePaintTool *ROIPolygonTool::createPaintTool()
{
    // The variant is passed on explicitly because the painter's own default is the plain one.
    auto *paintTool = new ROIPolygonPaintTool(nullptr, m_isRoi);
    setCurrentPaintTool(paintTool);
    return paintTool;
}

QString ROIPolygonTool::name() const
{
    return m_isRoi ? tr("ROI polygon tool") : tr("Polygon tool");
}

QIcon ROIPolygonTool::icon() const
{
    return ResourceIcons::icon(m_isRoi ? QStringLiteral(":/BaseImageViewerModule/images/tools/roi-polygon-tool")
                         : QStringLiteral(":/BaseImageViewerModule/images/tools/polygon-tool"));
}

QKeySequence ROIPolygonTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(m_isRoi ? QStringLiteral("roi_polygon_tool")
                                                           : QStringLiteral("polygon_tool"));
}

void ROIPolygonTool::insertPoint()
{
    auto *paintTool = qobject_cast<OverlayPaintTool *>(currentPaintTool());
    if (!paintTool)
        return;
    Points2DModel *object = paintTool->objectAt(m_lastPos);
    insertPointOnSegment(m_lastPos, object);
    emit finished(this);
}
