/*
 * Adds to the ruler's mouse handling the clearing of earlier lines, and supplies the paint tool
 * that does the calibrating.
 */
#include "CalibrationTool.h"

#include "CalibrationPaintTool.h"
#include "HotkeySettings.h"
#include "Points2DModel.h"
#include "ResourceIcons.h"

CalibrationTool::CalibrationTool(QObject *parent)
    : RulerTool(parent)
{
}

QString CalibrationTool::id() const
{
    // The same literal stands in CalibrationPaintTool::id; change both together.
    return QStringLiteral("A74DD61F-D7A3-45F9-99FF-E1BE807F3CDF");
}

BasePaintTool *CalibrationTool::createPaintTool()
{
    auto *painter = new CalibrationPaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

bool CalibrationTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    auto *painter = qobject_cast<CalibrationPaintTool *>(currentPaintTool());
    // While a line is being drawn m_currentObject is set, and clearing then would delete the
    // half-drawn line on its second press.
    if (!m_currentObject && painter)
        painter->removeAllObjects();
    return RulerTool::mousePressEvent(view, event);
}

QString CalibrationTool::name() const
{
    return tr("Calibration");
}

QIcon CalibrationTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/edit"));
}

QKeySequence CalibrationTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("calibration_tool"));
}
