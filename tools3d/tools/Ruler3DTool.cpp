/*
 * Turns mouse events on a volume view into edits of rulers whose points are picked on the visible
 * surface. Press and move events first go through takeView; rulerOfEvent then yields the ruler
 * being edited or, failing that, the one under the cursor, and its edit state decides what the
 * event does. m_currentRuler and m_currentPoint carry the selection from one event to the next and
 * into the menu slots, until release() clears both. While a point is selected, mouse moves pick it
 * anew under the cursor, so placing a point and dragging one share the same path.
 */
#include "Ruler3DTool.h"

#include "BaseToolView.h"
#include "CurveData.h"
#include "DialogRunner.h"
#include "GeometryHelpers.h"
#include "HotkeySettings.h"
#include "Ruler3DPaintTool.h"
#include "Ruler3DToolId.h"
#include "VolumeRenderView.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

namespace {

// Edit states are compared as plain ints, and mouseMoveEvent tests the range from RulerAppending
// to RulerDragging, so the numeric order matters. The first placed press takes a ruler from New to
// Appending; appending, prepending and dragging all end in Complete.
enum RulerEditState { RulerNew = 0, RulerAppending = 1, RulerPrepending = 2, RulerComplete = 3, RulerDragging = 4 };

} // namespace

Ruler3DTool::Ruler3DTool(QObject *parent, bool draw3D, int maxPoints)
    : BaseControllerTool(parent), m_maxPoints(maxPoints), m_draw3D(draw3D)
{
    const QIcon add(QStringLiteral(":/VolumeViewerModule/images/add-10"));
    const QIcon remove(QStringLiteral(":/VolumeViewerModule/images/remove-10"));
    // The actions belong to the tool and not to a menu, so the short-lived QMenu in pressRight can
    // show them again and again without deleting them.
    m_insertAction = new QAction(add, tr("Insert point"), this);
    m_removePointAction = new QAction(remove, tr("Remove point"), this);
    m_removeRulerAction = new QAction(remove, tr("Remove ruler"), this);
    m_resumeAppendAction = new QAction(add, tr("Resume ruler"), this);
    m_resumePrependAction = new QAction(add, tr("Resume ruler"), this);
    connect(m_insertAction, &QAction::triggered, this, &Ruler3DTool::insertPoint);
    connect(m_removePointAction, &QAction::triggered, this, &Ruler3DTool::removePickedPoint);
    connect(m_removeRulerAction, &QAction::triggered, this, &Ruler3DTool::removeRuler);
    connect(m_resumeAppendAction, &QAction::triggered, this, &Ruler3DTool::appendPoints);
    connect(m_resumePrependAction, &QAction::triggered, this, &Ruler3DTool::prependPoints);
}

Ruler3DTool::~Ruler3DTool() = default;

QString Ruler3DTool::id() const
{
    return ruler3DToolId(m_maxPoints);
}

BasePaintTool *Ruler3DTool::createPaintTool()
{
    auto *painter = new Ruler3DPaintTool(nullptr, m_draw3D, m_maxPoints);
    setCurrentPaintTool(painter);
    return painter;
}

QString Ruler3DTool::name() const
{
    return m_maxPoints == 2 ? tr("Ruler") : tr("Poligonal ruler");
}

QIcon Ruler3DTool::icon() const
{
    return QIcon(m_maxPoints == 2 ? QStringLiteral(":/Common/images/ruler-tool")
                                  : QStringLiteral(":/Common/images/polygonal-ruler-tool"));
}

QKeySequence Ruler3DTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(m_maxPoints == 2 ? QStringLiteral("ruler_3d_tool")
                                                                    : QStringLiteral("poligonal_ruler_3d_tool"));
}

Ruler3DPaintTool *Ruler3DTool::rulerPainter() const
{
    // Null when there is no current paint tool or it is of another kind, so callers test the
    // result unless takeView has already succeeded.
    return qobject_cast<Ruler3DPaintTool *>(currentPaintTool());
}

VolumeRenderView *Ruler3DTool::renderView() const
{
    return dynamic_cast<VolumeRenderView *>(view());
}

// Gives one screen point per ruler point in the same order, so an index found in the result is
// also the index in the ruler. Without a volume view or a ruler the result is empty.
QVector<QPointF> Ruler3DTool::projected(CurveData *ruler) const
{
    QVector<QPointF> screen;
    VolumeRenderView *volumeView = renderView();
    if (!volumeView || !ruler)
        return screen;
    for (const QVector3D &point : ruler->points())
        screen.append(volumeView->projectPoint(point));
    return screen;
}

bool Ruler3DTool::addSurfacePoint(const QPointF &position, CurveData *ruler)
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView || !ruler)
        return false;
    const QVector3D point = volumeView->pickSurfacePoint(position);
    // A pick that misses the volume gives a non-finite point; storing it would put a useless
    // coordinate into the ruler.
    if (!isFinite(point))
        return false;
    ruler->appendPoint(point);
    refreshRulerView(volumeView);
    return true;
}

void Ruler3DTool::prependSurfacePoint(const QPointF &position, CurveData *ruler)
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView || !ruler)
        return;
    const QVector3D point = volumeView->pickSurfacePoint(position);
    if (isFinite(point))
        ruler->prependPoint(point);
}

void Ruler3DTool::moveRulerPoint(int index, const QPointF &position, CurveData *ruler)
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView || !ruler)
        return;
    const QVector3D point = volumeView->pickSurfacePoint(position);
    // Moving off the volume leaves the point at its last picked place, and it follows again once
    // the cursor is back over the surface.
    if (!isFinite(point))
        return;
    ruler->setPoint(index, point);
    refreshRulerView(volumeView);
}

// Adds the horizontal and vertical distances in pixels. With the tolerance of 4, offsets of 1 and
// 2 give 3 and hit, while 2 and 2 give 4 and miss. Where points overlap, the lowest index wins.
int Ruler3DTool::rulerPointAt(const QPointF &position, CurveData *ruler)
{
    const QVector<QPointF> screen = projected(ruler);
    for (int j = 0; j < screen.size(); ++j) {
        const QPointF d = screen[j] - position;
        // NaN for a point behind the eye: never below the tolerance.
        if (std::abs(d.x()) + std::abs(d.y()) < kRulerPointTolerance)
            return j;
    }
    return -1;
}

bool Ruler3DTool::isOnRulerSegment(const QPointF &position, CurveData *ruler)
{
    int index = -1;
    return rulerSegmentIndexAt(position, projected(ruler), &index);
}

void Ruler3DTool::insertPointOnSegment(const QPointF &position, CurveData *ruler)
{
    VolumeRenderView *volumeView = renderView();
    int k = -1;
    // k receives the index that insertPoint needs, and it is only used once the segment test has
    // succeeded.
    if (!volumeView || !rulerSegmentIndexAt(position, projected(ruler), &k))
        return;
    const QVector3D point = volumeView->pickSurfacePoint(position);
    if (!isFinite(point))
        return;
    ruler->insertPoint(k, point);
    refreshRulerView(volumeView);
}

void Ruler3DTool::removeRulerPoint(int index, CurveData *ruler)
{
    if (!ruler)
        return;
    ruler->removePoint(index);
    // An emptied ruler must go back to RulerNew, because only that state makes the next press lay
    // down a start point together with a point that follows the cursor.
    if (ruler->pointCount() == 0)
        ruler->setEditState(RulerNew);
    refreshRulerView(renderView());
}

void Ruler3DTool::refreshRulerView(VolumeRenderView *volumeView)
{
    Ruler3DPaintTool *painter = rulerPainter();
    // Rulers drawn in 3D need the view's overlay refreshed; otherwise repainting the widget is
    // enough. The second branch also serves a view that is not a volume view.
    if (volumeView && painter && painter->draw3D())
        volumeView->refreshOverlay();
    else if (auto *widget = dynamic_cast<QWidget *>(view()))
        widget->update();
}

bool Ruler3DTool::takeView(BaseToolView *eventView)
{
    // Only an active tool changes its view. When this method returns true, view() is a widget and
    // the painter exists, which pressLeft and pressRight rely on without testing again.
    if (state() == Active && eventView && eventView != view())
        setView(eventView);
    return dynamic_cast<QWidget *>(view()) && rulerPainter();
}

CurveData *Ruler3DTool::rulerOfEvent(const QPointF &position) const
{
    // The ruler being edited comes before the one under the cursor; otherwise a fast drag that
    // leaves the line would lose its ruler or grab another. The QPointer turns null if the ruler
    // is destroyed, and the lookup then falls back to the position.
    if (m_currentRuler)
        return m_currentRuler;
    Ruler3DPaintTool *painter = rulerPainter();
    return painter ? painter->rulerAt(position) : nullptr;
}

void Ruler3DTool::release()
{
    m_currentPoint = -1;
    m_currentRuler = nullptr;
}

bool Ruler3DTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!takeView(eventView))
        return false;
    const QPointF position = event->localPos();
    CurveData *ruler = rulerOfEvent(position);
    if (event->button() == Qt::LeftButton)
        return pressLeft(position, ruler);
    if (event->button() == Qt::RightButton && ruler)
        return pressRight(dynamic_cast<QWidget *>(view()), event, ruler);
    return false;
}

// Takes a press as far as the ruler's state allows and consumes it in each case. A press away from
// all rulers creates one and hands it to the painter before any point is picked, so a failed first
// pick has to delete it again.
bool Ruler3DTool::pressLeft(const QPointF &position, CurveData *ruler)
{
    bool created = false;
    if (!ruler) {
        ruler = new CurveData;
        rulerPainter()->addRuler(ruler);
        created = true;
    }
    switch (ruler->editState()) {
    case RulerNew:
        // The second point is the one that follows the cursor.
        if (addSurfacePoint(position, ruler) && addSurfacePoint(position, ruler)) {
            ruler->setEditState(RulerAppending);
            m_currentPoint = ruler->pointCount() - 1;
            m_currentRuler = ruler;
        } else if (created && ruler->pointCount() == 0) {
            // Off the volume: no empty ruler is kept.
            rulerPainter()->deleteRuler(ruler);
        }
        break;
    case RulerAppending:
        // The count includes the point following the cursor. With a limit of 2, the first press
        // stores two points, so the second press finds 2 >= 2 and completes the ruler where the
        // follower stands. With -1 each press adds a new follower and the previous one stays
        // fixed.
        if (m_maxPoints >= 0 && ruler->pointCount() >= m_maxPoints) {
            ruler->setEditState(RulerComplete);
            release();
        } else {
            addSurfacePoint(position, ruler);
            m_currentPoint = ruler->pointCount() - 1;
            m_currentRuler = ruler;
        }
        break;
    case RulerPrepending:
        prependSurfacePoint(position, ruler);
        // After a successful prepend the new point has index 0 and follows the cursor, while the
        // former follower moves to index 1 and stays put.
        m_currentPoint = 0;
        break;
    case RulerComplete:
        m_currentPoint = rulerPointAt(position, ruler);
        // A press on the line between points selects nothing and leaves the ruler complete.
        if (m_currentPoint >= 0) {
            ruler->setEditState(RulerDragging);
            m_currentRuler = ruler;
        }
        break;
    default:
        break;
    }
    return true;
}

bool Ruler3DTool::pressRight(QWidget *widget, QMouseEvent *event, CurveData *ruler)
{
    const QPointF position = event->localPos();
    switch (ruler->editState()) {
    case RulerAppending:
    case RulerPrepending:
        // The point that was following the cursor ends the ruler.
        release();
        ruler->setEditState(RulerComplete);
        refreshRulerView(renderView());
        return true;
    case RulerComplete:
        break;
    default:
        return false;
    }

    // A complete two-point ruler is at its limit, so neither inserting nor resuming is offered. On
    // one of its points the menu therefore stays empty and is not shown.
    const bool canResume = m_maxPoints < 0 || ruler->pointCount() < m_maxPoints;
    m_currentPoint = rulerPointAt(position, ruler);
    m_currentRuler = ruler;
    QMenu menu;
    if (m_currentPoint < 0) {
        if (!isOnRulerSegment(position, ruler)) {
            release();
            return true;
        }
        // The insert slot receives no position, so the place of the press is kept for it here.
        m_menuPos = position.toPoint();
        if (canResume)
            menu.addAction(m_insertAction);
        menu.addAction(m_removeRulerAction);
    } else {
        // Removing is offered from three points up, so at least two always remain to measure
        // between.
        if (ruler->pointCount() > 2)
            menu.addAction(m_removePointAction);
        // The last point is tested first, so on a ruler with a single point, where index 0 is also
        // the last, resuming means appending.
        if (canResume && m_currentPoint == ruler->pointCount() - 1)
            menu.addAction(m_resumeAppendAction);
        else if (canResume && m_currentPoint == 0)
            menu.addAction(m_resumePrependAction);
    }
    QAction *chosen = nullptr;
    if (!menu.isEmpty())
        chosen = DialogRunner::execMenu(&menu, widget->mapToGlobal(event->pos()));
    // The slot of a chosen action needs the selection and clears or reuses it itself, so it is
    // dropped here only when nothing was chosen.
    if (!chosen)
        release();
    return true;
}

bool Ruler3DTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (event->buttons() & Qt::MiddleButton)
        return false;
    if (!takeView(eventView))
        return false;
    auto *widget = dynamic_cast<QWidget *>(eventView);
    const QPointF position = event->localPos();
    CurveData *ruler = rulerOfEvent(position);
    if (!ruler) {
        if (widget)
            widget->setCursor(Qt::ArrowCursor);
        return false;
    }
    if (widget)
        widget->setCursor(rulerPointAt(position, ruler) >= 0 || isOnRulerSegment(position, ruler)
                              ? Qt::PointingHandCursor
                              : Qt::ArrowCursor);
    const int editState = ruler->editState();
    if (editState < RulerAppending || editState > RulerDragging)
        return false;
    // In a complete ruler no point is selected, so hovering changes the cursor shape but moves
    // nothing.
    if (m_currentPoint >= 0)
        moveRulerPoint(m_currentPoint, position, ruler);
    return true;
}

bool Ruler3DTool::mouseReleaseEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton)
        return false;
    if (auto *widget = dynamic_cast<QWidget *>(eventView))
        widget->setCursor(Qt::ArrowCursor);
    if (!rulerPainter())
        return false;
    CurveData *ruler = rulerOfEvent(event->localPos());
    if (!ruler)
        return false;
    switch (ruler->editState()) {
    // Letting go of the button does not end placing: the selection stays, and the last or first
    // point keeps following the cursor until a further press.
    case RulerAppending:
    case RulerPrepending:
        return true;
    case RulerDragging:
        ruler->setEditState(RulerComplete);
        release();
        return true;
    default:
        return false;
    }
}

void Ruler3DTool::insertPoint()
{
    Ruler3DPaintTool *painter = rulerPainter();
    if (!painter)
        return;
    // Looks the ruler up again from the stored menu position instead of using the current
    // selection.
    insertPointOnSegment(m_menuPos, painter->rulerAt(m_menuPos));
    // The ruler stays complete: the next press away from it starts a new one.
    release();
}

void Ruler3DTool::removePickedPoint()
{
    if (rulerPainter() && m_currentRuler)
        removeRulerPoint(m_currentPoint, m_currentRuler);
    release();
}

void Ruler3DTool::removeRuler()
{
    Ruler3DPaintTool *painter = rulerPainter();
    if (painter && m_currentRuler)
        painter->deleteRuler(m_currentRuler);
    release();
}

void Ruler3DTool::appendPoints()
{
    auto *widget = dynamic_cast<QWidget *>(view());
    if (!rulerPainter() || !widget || !m_currentRuler)
        return;
    // Picks at the cursor's position when the slot runs, not where the menu was opened. The
    // appended point becomes the one that follows the cursor.
    addSurfacePoint(widget->mapFromGlobal(QCursor::pos()), m_currentRuler);
    m_currentRuler->setEditState(RulerAppending);
    m_currentPoint = m_currentRuler->pointCount() - 1;
}

void Ruler3DTool::prependPoints()
{
    auto *widget = dynamic_cast<QWidget *>(view());
    if (!rulerPainter() || !widget || !m_currentRuler)
        return;
    prependSurfacePoint(widget->mapFromGlobal(QCursor::pos()), m_currentRuler);
    m_currentRuler->setEditState(RulerPrepending);
    m_currentPoint = 0;
}
