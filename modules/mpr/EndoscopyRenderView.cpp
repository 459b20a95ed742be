/*
 * Places and moves a perspective camera inside a volume. Mouse and key input is collected as
 * pending shifts and turns, followed by an update of the view, while setEyePosition() changes the
 * view matrix directly. A flight runs on a timer whose ticks call flightStep(), with the timer id
 * of -1 standing for no flight.
 */
#include "EndoscopyRenderView.h"
#include "BaseControllerTool.h"
#include "CinePlayerSteps.h"
#include "Form.h"
#include "Halvex.h"
#include "VolumeModel.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>
#include <mutex>

namespace {

// The eye sits a hundredth of the volume's extent behind the near plane.
constexpr double CameraDistance = 0.01;
// Half the frustum window at the near plane is 0.5 / zoom: 90 degrees across
// the narrower side.
constexpr double InitialZoom = 50.0;
// Change of m_pendingOriginZ for one press of Left or Right.
constexpr double RollStep = 3.0;

} // namespace

EndoscopyRenderView::EndoscopyRenderView(QWidget *parent)
    : VolumeRenderView(parent, HXPerspectiveProjection)
{
    // With these values half the window is 0.5 / 50 = 0.01 at a near distance of 0.01, a half
    // angle of 45 degrees.
    m_distance = CameraDistance;
    m_zoom = InitialZoom;
}

EndoscopyRenderView::~EndoscopyRenderView()
{
    // The frame calls this view's overrides.
    finishAsyncRender();
}

bool EndoscopyRenderView::requestRender()
{
    // The base computes a fresh camera; the endoscope's camera is placed by
    // its form and kept.
    if (volumeCount() < 1 || !volumeModel(0) || !context())
        return false;
    // The flags and the size are set under one lock, so a reader holding the same mutex never sees
    // a request with half its data.
    std::lock_guard<std::mutex> lock(m_embedded.sizeMutex);
    m_embedded.renderRequested = true;
    m_embedded.requestedSize = size();
    m_embedded.resizeRequested = true;
    return true;
}

void EndoscopyRenderView::updateInfoText()
{
    VolumeRenderView::updateInfoText();
    // Before the first search the time is zero, and the rate is shown as 0 instead of dividing by
    // it. A search of 0.25 s shows 4.00 fps.
    const double rate = m_searchTime != 0.0 ? 1.0 / m_searchTime : 0.0;
    m_shownTexts[1] << tr("step time: %1s(%2fps)")
                           .arg(QString::number(m_searchTime, 'f', 3))
                           .arg(QString::number(rate, 'f', 2));
}

float EndoscopyRenderView::targetFps() const
{
    const int device = m_context ? hxGetLayerDevice(m_context, 0) : -1;
    return hxGetDeviceType(device) == HXDeviceCPU ? 1.0f : 3.0f;
}

float EndoscopyRenderView::nearClipDistance() const
{
    return float(m_distance);
}

float EndoscopyRenderView::farClipDistance() const
{
    // One unit behind the near plane: 0.01 and 1.01 with the initial distance.
    return float(m_distance + 1.0);
}

int EndoscopyRenderView::pixelCount() const
{
    return width() * height();
}

bool EndoscopyRenderView::isMoving() const
{
    return isInteracting() || m_flightTimerId != -1;
}

bool EndoscopyRenderView::setEyePosition(double x, double y, double z)
{
    // The inverted view matrix holds the eye's world position in entries 3, 7 and 11. Replacing
    // only these and inverting back keeps the orientation. False can also mean that a matrix was
    // unavailable or not invertible.
    double view[16];
    if (!viewMatrix(view) || hxMatrixInvert(view) != HXNoError)
        return false;
    if (!(std::fabs(view[3] - x) >= 1e-10 || std::fabs(view[7] - y) >= 1e-10 || std::fabs(view[11] - z) >= 1e-10))
        return false;
    view[3] = x;
    view[7] = y;
    view[11] = z;
    if (hxMatrixInvert(view) != HXNoError)
        return false;
    return setViewMatrix(view);
}

// ---- input ----

void EndoscopyRenderView::mousePressEvent(QMouseEvent *event)
{
    if (isCameraGestureStart(event))
        m_mouseSteering = true;
    VolumeRenderView::mousePressEvent(event);
}

void EndoscopyRenderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!isCameraGesture(event))
        m_mouseSteering = false;
    VolumeRenderView::mouseReleaseEvent(event);
}

void EndoscopyRenderView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF position = event->localPos();
    if (isCameraGesture(event)) {
        const double dx = position.x() - m_lastMouse.x();
        const double dy = position.y() - m_lastMouse.y();
        // A flight also advances on gesture moves, not only on timer ticks.
        if (m_flightTimerId != -1)
            flightStep();
        if (event->modifiers() & Qt::ControlModifier) {
            // Dragging up by 10 pixels multiplies the zoom by 1.05, dragging down by 10 divides it
            // again. Control wins over Shift when both are held.
            setZoomFactor(m_zoom * std::pow(1.05, dy / -10.0));
        } else if (event->modifiers() & Qt::ShiftModifier) {
            if (width() > 0 && height() > 0) {
                // Relative to the view size: a drag across the full width shifts by 0.3. The size
                // check avoids a division by zero.
                m_pendingShift[0] -= 0.3 * dx / width();
                m_pendingShift[1] -= 0.3 * dy / height();
            }
        } else {
            // A horizontal drag turns about the vertical axis and a vertical one about the
            // horizontal axis, hence the crossed names.
            m_pendingOriginY += dx;
            m_pendingOriginX += dy;
        }
        m_cameraGesture = true;
        update();
    } else {
        BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
        if (tool && tool->mouseMoveEvent(this, event))
            update();
    }
    // Stored for plain moves too, so the next gesture starts without a jump.
    m_lastMouse = position;
}

void EndoscopyRenderView::keyPressEvent(QKeyEvent *event)
{
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool && tool->keyPressEvent(this, event)) {
        update();
        return;
    }
    // Shorter steps at higher zoom: 0.01 / (50 * 0.01) = 0.02 at first, 0.01 at zoom 100.
    const double step = 0.01 / (m_zoom * m_distance);
    switch (event->key()) {
    case Qt::Key_Up:
        // Assigned, not added, so repeated presses do not pile up as the roll does below.
        m_pendingShift[2] = -step;
        break;
    case Qt::Key_Down:
        m_pendingShift[2] = step;
        break;
    case Qt::Key_Left:
        m_pendingOriginZ -= RollStep;
        break;
    case Qt::Key_Right:
        m_pendingOriginZ += RollStep;
        break;
    default:
        // An ignored key is passed on to the parent widget by Qt.
        event->ignore();
        return;
    }
    update();
}

// ---- flight ----

void EndoscopyRenderView::startFlight()
{
    if (m_flightTimerId != -1)
        return;
    m_flightTimerId = startTimer(50, Qt::CoarseTimer);
    // Starts the clock with the flight, so idle time before it is not flown.
    m_lastStepTime = CinePlayerSteps::now();
}

void EndoscopyRenderView::stopFlight()
{
    if (m_flightTimerId == -1)
        return;
    killTimer(m_flightTimerId);
    // Cleared before the last step, so a stopFlight() reached from within that step returns at
    // once.
    m_flightTimerId = -1;
    // The time since the last tick is still flown.
    flightStep();
}

void EndoscopyRenderView::timerEvent(QTimerEvent *)
{
    flightStep();
}
