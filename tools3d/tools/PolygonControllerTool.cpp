/*
 * Turns mouse presses into polygon vertices and a draw state, both kept in the painter, while this
 * class holds only the logic. Press and move events first pass acceptEvent(), which checks the
 * tool state and the view, and then act on the painter. The first left press moves the tool to
 * Working; a right press while drawing returns it to Active, which ends the polygon. Left at A,
 * left at B and right at C give the vertices A, B, C.
 */
#include "PolygonControllerTool.h"

#include "BaseToolView.h"
#include "Logger.h"
#include "PolygonPaintTool.h"
#include "PolygonToolIds.h"

#include <QMouseEvent>

PolygonControllerTool::PolygonControllerTool(QObject *parent)
    : BaseControllerTool(parent)
{
}

PolygonControllerTool::~PolygonControllerTool() = default;

QString PolygonControllerTool::id() const
{
    return polygonToolId();
}

// A derived tool has to create the painter and make it current; polygonPainter() is null without
// one.
BasePaintTool *PolygonControllerTool::createPaintTool()
{
    return nullptr;
}

PolygonPaintTool *PolygonControllerTool::polygonPainter() const
{
    return qobject_cast<PolygonPaintTool *>(currentPaintTool());
}

QVector<QPointF> PolygonControllerTool::polygon() const
{
    if (PolygonPaintTool *painter = polygonPainter())
        return painter->points();
    return {};
}

bool PolygonControllerTool::isDrawing() const
{
    PolygonPaintTool *painter = polygonPainter();
    return painter && painter->drawState() == PolygonPaintTool::Drawing;
}

bool PolygonControllerTool::acceptEvent(BaseToolView *view, bool press, bool *handled)
{
    switch (state()) {
    case Inactive:
        Logger::warn() << "PolygonControllerTool::mousePressEvent : Tool is off but recieving events";
        break;
    case Active:
        // Only a press may move the tool to another view; merely passing the mouse over one does
        // not.
        if (press)
            setView(view);
        break;
    case Working:
        if (!currentPaintTool()) {
            Logger::warn() << "PolygonControllerTool::mousePressEvent : Tool is busy but don't have a paint tool";
            *handled = true;
            return false;
        }
        // A polygon belongs to the view it was started on.
        if (currentPaintTool()->view() != view) {
            *handled = true;
            return false;
        }
        break;
    default:
        break;
    }
    *handled = false;
    // Callers can use polygonPainter() unchecked after a true answer; a current painter of another
    // kind gives false and leaves the event unhandled.
    return polygonPainter() != nullptr;
}

bool PolygonControllerTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    bool handled = false;
    if (!acceptEvent(view, true, &handled))
        return handled;
    PolygonPaintTool *painter = polygonPainter();
    const bool left = event->buttons() & Qt::LeftButton;
    const bool right = event->buttons() & Qt::RightButton;
    // With both buttons down the press counts as a right press.
    if (left && !right) {
        // A kept polygon is dropped by the next left press, which then becomes the first vertex of
        // a new one.
        if (painter->drawState() == PolygonPaintTool::Finished)
            painter->reset();
        else if (painter->drawState() != PolygonPaintTool::Idle && painter->drawState() != PolygonPaintTool::Drawing)
            return true;
        painter->setDrawState(PolygonPaintTool::Drawing);
        // Puts the rubber-band end on the new vertex, so it does not show a stale position before
        // the next move.
        painter->setCurrentPoint(painter->mapToWorld(event->localPos()));
        painter->addPoint(event->localPos());
        setState(Working);
        return true;
    }
    if (right) {
        if (painter->drawState() == PolygonPaintTool::Drawing) {
            painter->setCurrentPoint(painter->mapToWorld(event->localPos()));
            painter->addPoint(event->localPos());
            painter->setDrawState(PolygonPaintTool::Finished);
            // The slots of finished() read the polygon before it may be forgotten.
            setState(Active);
            if (painter->clearsOnFinish())
                painter->reset();
        } else {
            // Outside drawing, a right press clears a finished polygon that was kept.
            painter->reset();
        }
        return true;
    }
    return false;
}

bool PolygonControllerTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    bool handled = false;
    if (!acceptEvent(view, false, &handled))
        return handled;
    PolygonPaintTool *painter = polygonPainter();
    if (painter->drawState() != PolygonPaintTool::Drawing)
        return false;
    painter->setCurrentPoint(painter->mapToWorld(event->localPos()));
    return true;
}

bool PolygonControllerTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    return isDrawing();
}

bool PolygonControllerTool::keyPressEvent(BaseToolView *, QKeyEvent *)
{
    return isDrawing();
}

bool PolygonControllerTool::keyReleaseEvent(BaseToolView *, QKeyEvent *)
{
    return isDrawing();
}

bool PolygonControllerTool::wheelEvent(BaseToolView *, QWheelEvent *)
{
    return isDrawing();
}
