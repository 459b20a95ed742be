/*
 * Sets up the two variants of the ellipse tool. The flag given at construction selects id, name,
 * icon, shortcut and editable parameters, and is passed on to the paint tool.
 */
#include "ROIEllipseTool.h"

#include "HotkeySettings.h"
#include "ResourceIcons.h"
#include "ROIEllipsePaintTool.h"

ROIEllipseTool::ROIEllipseTool(QObject *parent, bool isRoi)
    : OverlayControllerTool(parent)
    , m_isRoi(isRoi)
{
    m_pointsPerObject = 2;
    m_renderParamsFields = isRoi ? 15 : 3;
}

QString ROIEllipseTool::id() const
{
    // Each variant's id equals that of the paint tool built with the same flag.
    return m_isRoi ? QStringLiteral("47A54763-9DC6-4C45-9B66-76C1830F45EF")
                   : QStringLiteral("2D9B77B7-B16E-454C-BA97-C80E9EC4809E");
}

BasePaintTool *ROIEllipseTool::createPaintTool()
{
    // The flag must be passed explicitly, as the paint tool defaults to the plain variant and this
    // class to the region.
    auto *paintTool = new ROIEllipsePaintTool(nullptr, m_isRoi);
    setCurrentPaintTool(paintTool);
    return paintTool;
}

QString ROIEllipseTool::name() const
{
    return m_isRoi ? tr("ROI ellipse tool") : tr("Ellipse tool");
}

QIcon ROIEllipseTool::icon() const
{
    return ResourceIcons::icon(m_isRoi ? QStringLiteral(":/BaseImageViewerModule/images/tools/roi-ellipse-tool")
                         : QStringLiteral(":/BaseImageViewerModule/images/tools/ellipse-tool"));
}

QKeySequence ROIEllipseTool::shortcut() const
{
    // These strings are lookup keys; a change of spelling would ask for a different entry.
    return HotkeySettings::instance()->keySequence(m_isRoi ? QStringLiteral("roi_ellipce_tool")
                                                           : QStringLiteral("ellipse_tool"));
}
