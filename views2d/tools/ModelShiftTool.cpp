/*
 * Turns a left-button drag into pan steps for a whole series view. A press stores the position,
 * each drag move hands the series view the difference from the stored position and then stores the
 * new one, and a release stores it again and gives the cursor back.
 */
#include "ModelShiftTool.h"

#include "HotkeySettings.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "ModelScalingTool.h"
#include "ResourceIcons.h"

#include <QMouseEvent>

ModelShiftTool::ModelShiftTool(QObject *owner)
    : BaseControllerTool(owner)
{
}

QString ModelShiftTool::id() const
{
    return QStringLiteral("94034607-C856-4262-9526-63A9E862CDC2");
}

QString ModelShiftTool::name() const
{
    return tr("Image shift");
}

QIcon ModelShiftTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/move-32"));
}

QKeySequence ModelShiftTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("model_shift_tool"));
}

bool ModelShiftTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPosition = event->localPos();
    return false;
}

bool ModelShiftTool::mouseReleaseEvent(BaseToolView *view, QMouseEvent *event)
{
    if (auto *imageView = dynamic_cast<ImageView *>(view))
        imageView->unsetCursor();
    m_lastPosition = event->localPos();
    return false;
}

bool ModelShiftTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    auto *imageView = dynamic_cast<ImageView *>(view);
    // seriesViewOf() answers null for a null view, so the check below also guarantees that
    // imageView is set before its cursor is changed.
    ImageSeriesView *seriesView = ModelScalingTool::seriesViewOf(imageView);
    if (!(event->buttons() & Qt::LeftButton) || !seriesView)
        return false;
    imageView->setCursor(Qt::ClosedHandCursor);
    const QPointF position = event->localPos();
    seriesView->shiftImages(position - m_lastPosition);
    // Makes the steps add up to the whole drag: going from (100,100) over (110,95) to (115,95)
    // shifts by (10,-5) and then by (5,0).
    m_lastPosition = position;
    return true;
}
