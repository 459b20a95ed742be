/*
 * Turns mouse input into edits of a clipping box, leaving the geometry to its painter. A press
 * records the cursor position, a move without the left button picks the hovered face, and a left
 * drag sends the step since the last position to the painter as a face move or a whole-box
 * transform. Those edits begin an interaction on the view, and the release ends it. The two menu
 * commands act on the view directly.
 */
#include "ClippingBoxTool.h"

#include "ClippingBoxPaintTool.h"
#include "ClippingBoxToolId.h"
#include "ClippingBoxView.h"
#include "DialogRunner.h"
#include "Halvex.h"
#include "HotkeySettings.h"
#include "Matrix4d.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

ClippingBoxTool::ClippingBoxTool(QObject *parent)
    : BaseControllerTool(parent)
{
    // Both actions are children of the tool, and the order in which they are added to the list is
    // their order in the menu.
    auto *reset = new QAction(tr("Reset clipping box"), this);
    connect(reset, &QAction::triggered, this, &ClippingBoxTool::resetClippingBox);
    auto *fit = new QAction(tr("Fit to model"), this);
    connect(fit, &QAction::triggered, this, &ClippingBoxTool::fitToModel);
    m_actions << reset << fit;
}

ClippingBoxTool::~ClippingBoxTool() = default;

QString ClippingBoxTool::id() const
{
    return clippingBoxToolId();
}

BasePaintTool *ClippingBoxTool::createPaintTool()
{
    auto *painter = new ClippingBoxPaintTool();
    setCurrentPaintTool(painter);
    return painter;
}

ClippingBoxView *ClippingBoxTool::boxView() const
{
    return dynamic_cast<ClippingBoxView *>(view());
}

ClippingBoxPaintTool *ClippingBoxTool::boxPainter() const
{
    return qobject_cast<ClippingBoxPaintTool *>(currentPaintTool());
}

bool ClippingBoxTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    // Recorded before the button is looked at, so the first step of a drag is measured from the
    // press.
    if (ClippingBoxPaintTool *painter = boxPainter())
        painter->setLastMousePos(event->pos());
    if (event->buttons() & Qt::RightButton) {
        QMenu menu;
        // The menu lives only for this call and does not take ownership of the actions, so they
        // can be offered again at the next press.
        menu.addActions(m_actions);
        QPoint global = event->globalPos();
        if (auto *widget = dynamic_cast<QWidget *>(view()))
            global = widget->mapToGlobal(event->pos());
        DialogRunner::execMenu(&menu, global);
        return true;
    }
    // A left press is the tool's even with no face under the cursor.
    return event->buttons() & Qt::LeftButton;
}

bool ClippingBoxTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    if (ClippingBoxView *box = boxView())
        box->endInteraction();
    return false;
}

bool ClippingBoxTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    // The switch has to come before the lookups below, so that box and painter are fetched after
    // the tool has changed to the view under the cursor.
    if (state() == Active && eventView != view())
        setView(eventView);
    ClippingBoxView *box = boxView();
    ClippingBoxPaintTool *painter = boxPainter();
    if (!box || !painter)
        return false;

    if (event->buttons() & Qt::LeftButton) {
        const QPoint delta = event->pos() - painter->lastMousePos();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        // When several modifiers are held, Alt wins over Shift and Shift over Ctrl. The face is
        // not picked again during a drag, so a face move carries on even when the cursor leaves
        // the face.
        if (modifiers & Qt::AltModifier) {
            painter->transformBox(ClippingBoxPaintTool::Rotate, delta);
        } else if (modifiers & Qt::ShiftModifier) {
            painter->transformBox(ClippingBoxPaintTool::Shift, delta);
        } else if (modifiers & Qt::ControlModifier) {
            painter->transformBox(ClippingBoxPaintTool::Scale, delta);
        } else {
            if (painter->hoveredFace() < 0)
                return false;
            QPointF direction;
            painter->faceDirectionOnScreen(direction);
            painter->moveFace(delta.x() * direction.x() + delta.y() * direction.y());
        }
        // Steps are relative to the previous event; without this update each move would add the
        // whole path since the press again.
        painter->setLastMousePos(event->pos());
        return false;
    }

    double x = event->pos().x();
    double y = event->pos().y();
    double depth = 0.0;
    // The hint -1 makes the starting depth of 0 irrelevant. On a hit the three variables change
    // from widget position to model point, which is what the hover point stores.
    const int face = painter->pickFace(x, y, depth, -1);
    // Moving within one face changes nothing: the hover point stays where the cursor entered it,
    // and no repaint is requested.
    if (face == painter->hoveredFace())
        return false;
    painter->setHoverPointX(x);
    painter->setHoverPointY(y);
    painter->setHoverPointZ(depth);
    painter->setHoveredFace(face);
    box->repaintView();
    return false;
}

bool ClippingBoxTool::keyPressEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool ClippingBoxTool::keyReleaseEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool ClippingBoxTool::wheelEvent(BaseToolView *, QWheelEvent *)
{
    return false;
}

QString ClippingBoxTool::name() const
{
    return tr("Clipping box");
}

QIcon ClippingBoxTool::icon() const
{
    return QIcon(QStringLiteral(":/Common/images/clippingbox-32"));
}

QKeySequence ClippingBoxTool::shortcut() const
{
    // Looked up at each call and not kept in the tool.
    return HotkeySettings::instance()->keySequence(QStringLiteral("clipping_box_tool"));
}

void ClippingBoxTool::resetClippingBox()
{
    if (ClippingBoxView *box = boxView())
        box->resetClippingBox();
}

void ClippingBoxTool::fitToModel()
{
    ClippingBoxView *box = boxView();
    double bounds[6];
    if (!box || !box->fitToModel(bounds))
        return;
    Matrix4d fitted(nullptr);
    // The first three bounds are the lower corner and the last three the upper. An x range of 10
    // to 30 gives 20 on the diagonal and 10 as translation, so u = 0 lands on 10 and u = 1 on 30,
    // with the centre at 20. Any earlier rotation of the box is dropped.
    for (int k = 0; k < 3; ++k) {
        fitted.data()[5 * k] = bounds[3 + k] - bounds[k];
        fitted.data()[4 * k + 3] = bounds[k];
    }
    // Bounds of no extent on some axis leave the box as it is.
    bool invertible = false;
    fitted.inverted(&invertible);
    if (!invertible)
        return;
    box->setBoxMatrix(fitted);
    box->setBoxCenter(bounds[0] + 0.5 * (bounds[3] - bounds[0]), bounds[1] + 0.5 * (bounds[4] - bounds[1]),
                      bounds[2] + 0.5 * (bounds[5] - bounds[2]));
    box->applyClippingBox();
    // There is no mouse release to follow a menu command, so the interaction is begun and ended
    // here.
    box->beginInteraction();
    box->endInteraction();
}
