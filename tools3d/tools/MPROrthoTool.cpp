/*
 * Turns mouse input in the MPR views into plane moves, using the current painter's state as the
 * state machine. A move first hover-tests the planes, so the next press finds ItemHovered and
 * starts a drag, or finds Idle and moves the crosshair or starts a curve line. Release ends a
 * crosshair move or a drag, while a curve line lasts until a second press. The selected plane and
 * handle angle pass from the hover test to the later drag. Key and wheel events are left
 * unhandled.
 */
#include "MPROrthoTool.h"

#include "MPROrthoPaintTool.h"
#include "MPROrthoToolId.h"

#include "BaseToolView.h"
#include "MPRPlane.h"
#include "MPRRenderView.h"

#include <QIcon>
#include <QMouseEvent>
#include <QWidget>

MPROrthoTool::MPROrthoTool(QObject *owner)
    : BaseControllerTool(owner)
{
}

MPROrthoTool::~MPROrthoTool() = default;

QString MPROrthoTool::id() const
{
    return mprOrthoToolId();
}

BasePaintTool *MPROrthoTool::createPaintTool()
{
    auto *painter = new MPROrthoPaintTool();
    setCurrentPaintTool(painter);
    // Connected for each painter made, not just the current one, so all of them hear when the tool
    // is switched on or off.
    connect(this, &BaseControllerTool::deactivated, painter, &MPROrthoPaintTool::onControllerDeactivated);
    connect(this, &BaseControllerTool::activated, painter, &MPROrthoPaintTool::onControllerActivated);
    return painter;
}

MPROrthoPaintTool *MPROrthoTool::orthoPainter() const
{
    return qobject_cast<MPROrthoPaintTool *>(currentPaintTool());
}

// Moves the tool to the view an event came from, as the user's attention
// moved there; a curve line being drawn keeps its view.
void MPROrthoTool::followView(BaseToolView *view)
{
    if (!isActive() || view == this->view())
        return;
    MPROrthoPaintTool *painter = orthoPainter();
    if (painter && painter->state() == MPROrthoPaintTool::DrawingCurveLine)
        return;
    // The painter of the view being left is reset and redrawn before setView switches away from
    // it.
    if (painter) {
        painter->reset();
        painter->updateView();
    }
    setView(view);
}

void MPROrthoTool::moveCrosshair(MPROrthoPaintTool *painter, const QPointF &pos)
{
    for (int i = 0; i < painter->planeCount(); ++i) {
        const MPRPlane plane = painter->plane(i);
        // The current view's own plane is skipped, and so is the curved one; the others are moved
        // through the clicked position.
        if (plane.view == painter->view() || plane.kind == MPRPlane::CurvedKind)
            continue;
        painter->movePlaneThrough(i, pos);
    }
    emit planeMoved();
}

bool MPROrthoTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    followView(view);
    // Still different when the tool is inactive or a curve line holds another view, so this press
    // is not for the current painter.
    if (view != this->view())
        return false;
    MPROrthoPaintTool *painter = orthoPainter();
    // Without a section of a volume there is nothing to move.
    if (!painter || !painter->mprView() || (event->buttons() & Qt::RightButton)
        || !(event->buttons() & Qt::LeftButton))
        return false;
    const QPointF pos = event->localPos();
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int mode = painter->cursorMode();
    // Over a plane the state is ItemHovered, not Idle, so in mode 0 a press there falls through to
    // the drag below instead of moving the crosshair.
    if ((mode == 0 || mode == 1) && !control && painter->state() == MPROrthoPaintTool::Idle) {
        painter->setState(MPROrthoPaintTool::MovingCrosshair);
        moveCrosshair(painter, pos);
        painter->updateView();
        m_lastPos = pos;
        return true;
    }
    if (painter->state() == MPROrthoPaintTool::ItemHovered) {
        painter->setState(MPROrthoPaintTool::ItemDragged);
        emit planePicked();
    } else if (control && painter->state() == MPROrthoPaintTool::Idle && painter->curvePlaneIndex() >= 0) {
        // The line starts with both ends at the press; moves then shift its end, and the next left
        // press applies it and returns to Idle.
        painter->setState(MPROrthoPaintTool::DrawingCurveLine);
        painter->setCurveLine(pos, pos);
    } else if (painter->state() == MPROrthoPaintTool::DrawingCurveLine) {
        painter->applyCurveLine();
        painter->setState(MPROrthoPaintTool::Idle);
    }
    m_lastPos = pos;
    return true;
}

bool MPROrthoTool::mouseReleaseEvent(BaseToolView *view, QMouseEvent *event)
{
    // The released button is no longer in buttons(), so button() is tested here, unlike in the
    // press.
    if (event->button() != Qt::LeftButton)
        return false;
    MPROrthoPaintTool *painter = orthoPainter();
    if (!painter)
        return true;
    if (painter->state() == MPROrthoPaintTool::MovingCrosshair) {
        painter->setState(MPROrthoPaintTool::Idle);
        if (auto *widget = dynamic_cast<QWidget *>(view))
            widget->update();
        emit planeReleased();
    } else if (painter->state() == MPROrthoPaintTool::ItemDragged) {
        // Back to hovered rather than Idle, so another press without a move in between drags the
        // same plane again.
        painter->setState(MPROrthoPaintTool::ItemHovered);
        emit planeReleased();
    }
    return true;
}

bool MPROrthoTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    followView(view);
    QPointF pos = event->localPos();
    auto *source = dynamic_cast<QWidget *>(view);
    auto *current = dynamic_cast<QWidget *>(this->view());
    // Positions are relative to the widget that got the event, so they go through global
    // coordinates. With the source at (500, 100) and the current view at (100, 100) on screen,
    // (10, 20) becomes (410, 20).
    if (source && current && source != current)
        pos = current->mapFromGlobal(source->mapToGlobal(pos.toPoint()));
    MPROrthoPaintTool *painter = orthoPainter();
    if (!painter || !painter->mprView() || painter->state() == MPROrthoPaintTool::OtherMovesCrosshair)
        return false;
    switch (painter->state()) {
    case MPROrthoPaintTool::MovingCrosshair:
        moveCrosshair(painter, pos);
        m_lastPos = pos;
        return true;
    case MPROrthoPaintTool::ItemDragged:
        // The part hit by the last hover test decides the kind of drag; no hover test runs while
        // dragging.
        switch (painter->planeState(m_selectedPlane)) {
        case MPRPlane::LineHover:
            painter->movePlaneThrough(m_selectedPlane, pos);
            emit planeMoved();
            break;
        case MPRPlane::SlabHover:
            painter->dragSlab(m_selectedPlane, pos);
            break;
        case MPRPlane::FirstHandleHover:
        case MPRPlane::SecondHandleHover:
            painter->rotatePlanes(m_selectedPlane, painter->planeState(m_selectedPlane), pos, m_handleAngle);
            break;
        default:
            break;
        }
        m_lastPos = pos;
        return true;
    case MPROrthoPaintTool::DrawingCurveLine:
        // The start stays put and the line is applied on each move, so the result follows the
        // cursor before the closing press.
        painter->setCurveLine(painter->curveLineStart(), pos);
        painter->applyCurveLine();
        m_lastPos = pos;
        painter->updateView();
        return true;
    default:
        break;
    }
    // Without a hover test in mode 1, a move never makes a plane draggable.
    if (painter->cursorMode() == 1)
        return false;
    bool changed = false;
    m_selectedPlane = painter->hoverTest(pos, &m_handleAngle, &changed);
    const MPROrthoPaintTool::ToolState next =
        m_selectedPlane >= 0 ? MPROrthoPaintTool::ItemHovered : MPROrthoPaintTool::Idle;
    if (painter->state() != next)
        painter->setState(next);
    if (changed)
        painter->updateView();
    return false;
}

bool MPROrthoTool::keyPressEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool MPROrthoTool::keyReleaseEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool MPROrthoTool::wheelEvent(BaseToolView *, QWheelEvent *)
{
    return false;
}

QString MPROrthoTool::name() const
{
    return tr("Set orthogonal planes");
}

QIcon MPROrthoTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/mpr-ortho-tool-32"));
}

void MPROrthoTool::setCursorMode(int mode)
{
    if (MPROrthoPaintTool *painter = orthoPainter())
        painter->setCursorMode(mode);
}

void MPROrthoTool::setPlanesVisible(bool hidden)
{
    if (MPROrthoPaintTool *painter = orthoPainter())
        painter->setHandlesHidden(hidden);
}
