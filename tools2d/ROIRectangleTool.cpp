/*
 * Describes the rectangle tool to the viewer and creates its painter for the same variant. The ids
 * equal those of ROIRectanglePaintTool, so both halves of a variant share one.
 */
#include "ROIRectangleTool.h"

#include "HotkeySettings.h"
#include "ResourceIcons.h"
#include "ROIRectanglePaintTool.h"

ROIRectangleTool::ROIRectangleTool(QObject *parent, bool isRoi)
    : OverlayControllerTool(parent)
    , m_isRoi(isRoi)
{
    // Two opposite corners, the count ROIRectanglePaintTool accepts.
    m_pointsPerObject = 2;
    // RenderParamsDialog::Field bits: all four rows for a region, only colour and line width for
    // the plain rectangle.
    m_renderParamsFields = isRoi ? 15 : 3;
}

QString ROIRectangleTool::id() const
{
    return isRoi() ? QStringLiteral("3669E81C-5C1A-4408-9626-757AED79DA43")
                   : QStringLiteral("5BD39645-EB8F-476E-A44E-B3598CDE495D");
}

BasePaintTool *ROIRectangleTool::createPaintTool()
{
    auto *paintTool = new ROIRectanglePaintTool(nullptr, m_isRoi);
    setCurrentPaintTool(paintTool);
    return paintTool;
}

QString ROIRectangleTool::name() const
{
    return m_isRoi ? tr("ROI rectangle tool") : tr("Rectangle tool");
}

QIcon ROIRectangleTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/roi-rectangle-tool"));
}

QKeySequence ROIRectangleTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("roi_rectangle_tool"));
}
