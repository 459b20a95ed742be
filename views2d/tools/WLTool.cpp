/*
 * Turns mouse drags into new window values. mouseMoveEvent() measures the step since the last
 * position, lets adjustedWindowLevel() compute the new window from the current one, and writes it
 * to the image viewer's form or, without one, to the panel if there is one. wlChanging() brackets
 * the drag for listeners: true comes before the values of a step are written, false with the
 * release.
 */
#include "WLTool.h"

#include "HotkeySettings.h"
#include "ImageView.h"
#include "ImageViewerFormInterface.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"

#include <QMouseEvent>

WLTool::WLTool(QObject *owner, RenderConfigSelectPanel *panel)
    : BaseControllerTool(owner), m_panel(panel)
{
}

QString WLTool::id() const
{
    return QStringLiteral("E7A2AFDE-4D21-4669-B3D9-FC5FD05C4163");
}

QString WLTool::name() const
{
    return tr("Adjust W/L");
}

QIcon WLTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/window_level"));
}

QKeySequence WLTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("adjust_wl_tool"));
}

void WLTool::setAdjustmentMode(int mode, double factor)
{
    m_adjustmentMode = mode;
    m_factor = factor;
}

WindowLevel WLTool::adjustedWindowLevel(const WindowLevel &current, const QPointF &delta) const
{
    const double width = current.width();
    const double center = current.center();
    double newWidth = width;
    double newCenter = center;
    if (m_adjustmentMode == Additive) {
        newWidth = width + delta.x() * m_factor;
        newCenter = center + delta.y() * m_factor;
    } else if (m_adjustmentMode == Proportional) {
        const double scale = width < 100.0 ? 100.0 : width;
        newWidth = width + delta.x() * scale * m_factor;
        newCenter = center + delta.y() * scale * m_factor;
    }
    if (newWidth < 2.0)
        newWidth = 2.0;
    return WindowLevel(float(newCenter), float(newWidth), float(current.parameter()));
}

bool WLTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPosition = event->localPos();
    return false;
}

bool WLTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    // button() is the one just released, so letting go of another button during a left drag does
    // not report the end.
    if (event->button() == Qt::LeftButton)
        emit wlChanging(false);
    return false;
}

bool WLTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    const QPointF position = event->localPos();
    if (!(event->buttons() & Qt::LeftButton)) {
        // Follows the mouse without the left button too, so a later drag step does not include the
        // distance moved before it.
        m_lastPosition = position;
        return false;
    }
    auto *imageView = dynamic_cast<ImageView *>(view);
    ImageViewerFormInterface *viewer = imageView ? ImageViewerFormInterface::of(imageView->form()) : nullptr;
    emit wlChanging(true);
    const QPointF delta = position - m_lastPosition;
    if (viewer) {
        // The window is read back for each step, so the steps build on each other and on changes
        // made elsewhere in between.
        viewer->setWindowLevel(imageView, adjustedWindowLevel(viewer->windowLevelOf(imageView), delta));
    } else if (m_panel) {
        WindowLevel current = m_panel->effectiveWindowLevel();
        if (!current.isValid()) {
            // The form answers by showing a preview image, which brings the
            // panel a recommended window.
            m_panel->requestPreviewObject();
            current = m_panel->effectiveWindowLevel();
        }
        m_panel->setWindowLevel(adjustedWindowLevel(current, delta));
    }
    m_lastPosition = position;
    return false;
}
