#include "CalibrationPaintTool.h"

#include "BaseCalibrationView.h"
#include "BaseToolView.h"
#include "CalibrationDialog.h"
#include "DialogRunner.h"
#include "Points2DModel.h"

#include <QPointer>

#include <cmath>

CalibrationPaintTool::CalibrationPaintTool(QObject *parent)
    : RulerPaintTool(parent)
{
}

QString CalibrationPaintTool::id() const
{
    return QStringLiteral("A74DD61F-D7A3-45F9-99FF-E1BE807F3CDF");
}

void CalibrationPaintTool::objectChanged(Points2DModel *object)
{
    auto *target = dynamic_cast<BaseCalibrationView *>(view());
    if (!target || !object || !target->canCalibrate())
        return;
    // A line without length gives no factor: an infinite spacing would turn
    // every length into "inf mm". The spacing in force stays.
    const float length = pathLength(object->points());
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    const QPointer<Points2DModel> guarded(object);
    CalibrationDialog dialog;
    if (DialogRunner::exec(&dialog) != QDialog::Accepted || !guarded)
        return;
    const float factor = float(dialog.segmentLength()) / length;
    target->calibrate(double(factor));
}
