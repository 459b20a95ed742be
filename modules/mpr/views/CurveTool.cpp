/*
 * Turns mouse input in the section views into edits of one curve and passes the result to the
 * curved view. The edit state of m_curve decides what an event means: a first left press starts
 * drawing, a right press completes it, and a completed curve can have a point dragged or be moved
 * whole until the button is released. Positions are hit-tested in view pixels and unprojected to
 * curve points. Edits end in applyCurve(), which rebuilds the frames and the curved view, while
 * the paint tool draws the same m_curve and stores the last cursor position.
 */
#include "CurveTool.h"

#include "CurvePaintTool.h"
#include "CurveToolId.h"
#include "DialogRunner.h"
#include "GeometryHelpers.h"
#include "MPRRenderView.h"
#include "MPRProjection.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>


namespace {

// Manhattan pixels within which a control point is picked.
constexpr double kPointTolerance = 4.0;
// Squared pixels within which the curve line is hit.
constexpr double kLineToleranceSquared = 4.0;
// The parameter step of the samples handed to the curved view.
constexpr double kApplyStepFactor = 0.001;
// Voxels within which a control point counts as lying on a sample.
constexpr float kSampleMatch = 1e-3f;

QPointF widgetXY(const QVector3D &v)
{
    return QPointF(v.x(), v.y());
}

} // namespace

CurveTool::CurveTool(QObject *parent, MPRRenderView *curvedView) : BaseControllerTool(parent), m_curvedView(curvedView)
{
    const QIcon removeIcon(QStringLiteral(":/VolumeViewerModule/images/remove-10"));
    const QIcon addIcon(QStringLiteral(":/VolumeViewerModule/images/add-10"));
    // The actions belong to this tool, so the short-lived menus in pressRight() can show them
    // without owning them.
    m_removePointAction = new QAction(removeIcon, tr("Remove point"), this);
    m_insertPointAction = new QAction(addIcon, tr("Add point"), this);
    m_removeCurveAction = new QAction(removeIcon, tr("Remove curve"), this);
    // Both resume actions may share one text because pressRight() offers at most one of them,
    // depending on which end was picked.
    m_appendPointsAction = new QAction(addIcon, tr("Resume curve"), this);
    m_prependPointsAction = new QAction(addIcon, tr("Resume curve"), this);
    connect(m_removePointAction, &QAction::triggered, this, &CurveTool::removePickedPoint);
    connect(m_insertPointAction, &QAction::triggered, this, &CurveTool::insertPoint);
    connect(m_removeCurveAction, &QAction::triggered, this, &CurveTool::removeCurve);
    connect(m_appendPointsAction, &QAction::triggered, this, &CurveTool::appendPoints);
    connect(m_prependPointsAction, &QAction::triggered, this, &CurveTool::prependPoints);
    // The frames depend on the rotation angle, so a new angle means applying the curve again.
    if (curvedView)
        connect(curvedView, &MPRRenderView::curveRotationAngleChanged, this, &CurveTool::applyCurve);
}

CurveTool::~CurveTool() = default;

QString CurveTool::id() const
{
    return curveToolId();
}

QString CurveTool::name() const
{
    return tr("Curve");
}

QIcon CurveTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/curve-points-32"));
}

BasePaintTool *CurveTool::createPaintTool()
{
    auto *painter = new CurvePaintTool;
    // curvePainter() finds the painter through this registration; without it the mouse handlers
    // return early.
    setCurrentPaintTool(painter);
    connect(this, &BaseControllerTool::activated, painter, &CurvePaintTool::onControllerActivated);
    connect(this, &BaseControllerTool::deactivated, painter, &CurvePaintTool::onControllerDeactivated);
    painter->setCurvedView(m_curvedView);
    // The painter keeps this address in a QPointer, which turns null when the tool and its curve
    // are destroyed, and paint() then draws nothing.
    painter->setCurve(&m_curve);
    connect(&m_curve, &CurveData::dataChanged, painter, &CurvePaintTool::onCurveDataChanged);
    return painter;
}

void CurveTool::addLinkedView(MPRRenderView *view)
{
    m_linkedViews.append(view);
}

MPRRenderView *CurveTool::sectionView() const
{
    // Without a volume the section has no voxel space to put points in.
    auto *section = dynamic_cast<MPRRenderView *>(view());
    return section && section->volumeModel(0) ? section : nullptr;
}

CurvePaintTool *CurveTool::curvePainter() const
{
    // Null when no paint tool is current or it is of another type, so callers have to check.
    return qobject_cast<CurvePaintTool *>(currentPaintTool());
}

void CurveTool::setMenuPoint(const QPointF &position)
{
    if (CurvePaintTool *painter = curvePainter())
        painter->setMenuPoint(position);
}

QPointF CurveTool::menuPoint() const
{
    CurvePaintTool *painter = curvePainter();
    // Falls back to (0, 0) without a painter.
    return painter ? painter->menuPoint() : QPointF();
}

// ---- hit tests ----

int CurveTool::pickControlPoint(const QPointF &position) const
{
    const MPRRenderView *section = sectionView();
    if (!section)
        return -1;
    const QVector<QVector3D> points = m_curve.points();
    // The first point in range wins, not the closest, so of two coincident points the lower index
    // is picked. The distance is |dx| + |dy| and the limit is exclusive: an offset of (2, 1) gives
    // 3 and hits, (2, 2) gives 4 and misses.
    for (int i = 0; i < points.size(); ++i) {
        const QVector3D q = projectToView(section, points[i]);
        if (!isFinite(q))
            continue;
        if (std::fabs(q.x() - position.x()) + std::fabs(q.y() - position.y()) < kPointTolerance)
            return i;
    }
    return -1;
}

// Returns the index of the first sample segment within 2 pixels of the position, or -1. The index
// counts samples, not control points. The optional nearest point is in view coordinates with its
// depth, so callers must unproject it before using it as a curve point.
int CurveTool::hitCurve(const QPointF &position, QVector3D *nearest) const
{
    const MPRRenderView *section = sectionView();
    if (!section)
        return -1;
    const QVector<QVector3D> samples = m_curve.samples();
    QVector3D previous = invalidVector3D();
    for (int i = 0; i < samples.size(); ++i) {
        const QVector3D current = projectToView(section, samples[i]);
        if (i > 0 && isFinite(previous) && isFinite(current)) {
            // The polyline helper answers squared distances.
            if (distanceToPolyline(position, QVector<QPointF>{widgetXY(previous), widgetXY(current)}, false)
                < kLineToleranceSquared) {
                // Projects the position onto the segment. From (0, 0) to (10, 0) with the position
                // at (4, 1), t = 40 / 100 = 0.4, giving (4, 0) and a depth 0.4 of the way along.
                // The clamp keeps the result between the ends, and a segment of zero length uses
                // its start.
                if (nearest) {
                    const QPointF d = widgetXY(current) - widgetXY(previous);
                    const double length2 = d.x() * d.x() + d.y() * d.y();
                    const QPointF r = position - widgetXY(previous);
                    const double t =
                        length2 > 0.0 ? std::clamp((r.x() * d.x() + r.y() * d.y()) / length2, 0.0, 1.0) : 0.0;
                    *nearest = previous + float(t) * (current - previous);
                }
                return i - 1;
            }
        }
        previous = current;
    }
    return -1;
}

// ---- editing ----

QVector3D CurveTool::toCurvePoint(const QPointF &position) const
{
    // Depth -1 is the section plane, so the point lands on the section itself. Callers test the
    // result with isFinite() before storing it.
    return unprojectFromView(sectionView(), QVector3D(float(position.x()), float(position.y()), -1.0f));
}

// Appends without refreshing the curved view; callers run applyCurve() once they have finished
// their edits.
void CurveTool::addPointAt(const QPointF &position)
{
    MPRRenderView *section = sectionView();
    const QVector3D point = toCurvePoint(position);
    if (!section || !isFinite(point))
        return;
    // Checked before the append, so only the first point sets the up vector and later points keep
    // it, whichever view they come from.
    if (m_curve.pointCount() == 0) {
        // The curve's frames start from the direction of the view it was drawn in.
        double m[16];
        if (section->viewMatrix(m))
            m_curve.setUpVector(QVector3D(float(m[8]), float(m[9]), float(m[10])));
    }
    m_curve.appendPoint(point);
}

void CurveTool::prependPointAt(const QPointF &position)
{
    const QVector3D point = toCurvePoint(position);
    if (!isFinite(point))
        return;
    m_curve.prependPoint(point);
    applyCurve();
}

// Adds a control point where the curve was hit. The hit is a sample segment, so it first has to be
// translated into a position among the control points.
void CurveTool::insertPointAt(const QPointF &position)
{
    MPRRenderView *section = sectionView();
    QVector3D nearest;
    const int segment = hitCurve(position, &nearest);
    if (!section || segment < 0)
        return;
    // The nearest point carries the curve's own depth, so the new point lies on the curve even
    // where that is off the section.
    const QVector3D point = unprojectFromView(section, nearest);
    if (!isFinite(point))
        return;
    // After the last control point lying on or before the hit segment.
    const QVector<QVector3D> samples = m_curve.samples();
    const QVector<QVector3D> points = m_curve.points();
    // Starts at 1 so that the new point never goes in front of the first one. With control points
    // on samples 0, 10 and 20 and a hit on segment 12, the first two are passed, the third lies
    // beyond the hit, and the index ends at 2, between the second and third.
    int index = 1;
    int sample = 0;
    for (int i = 0; i < points.size(); ++i) {
        int found = -1;
        // The search resumes at the last match, so a curve that returns to the same place is
        // matched in order. That sample itself is included, which lets coincident control points
        // share it.
        for (int s = sample; s < samples.size(); ++s) {
            if ((samples[s] - points[i]).length() <= kSampleMatch) {
                found = s;
                break;
            }
        }
        // A point without a matching sample also ends the walk, and the index stays after the last
        // point that was matched.
        if (found < 0 || found > segment)
            break;
        sample = found;
        index = i + 1;
    }
    m_curve.insertPoint(index, point);
    applyCurve();
}

void CurveTool::moveControlPoint(int index, const QPointF &position)
{
    MPRRenderView *section = sectionView();
    const QVector<QVector3D> points = m_curve.points();
    // The index can be -1 after a pick that missed.
    if (!section || index < 0 || index >= points.size())
        return;
    QVector3D q = projectToView(section, points[index]);
    if (!isFinite(q))
        return;
    // Only x and y are replaced. The point keeps its projected depth, so one lying off the section
    // moves parallel to it rather than jumping onto it.
    q.setX(float(position.x()));
    q.setY(float(position.y()));
    const QVector3D point = unprojectFromView(section, q);
    if (isFinite(point))
        m_curve.setPoint(index, point);
}

void CurveTool::moveCurve(const QPointF &from, const QPointF &to)
{
    // Both cursor positions are taken at the same depth, so the shift runs parallel to the
    // section.
    const QVector3D a = toCurvePoint(from);
    const QVector3D b = toCurvePoint(to);
    if (isFinite(a) && isFinite(b))
        m_curve.movePoints(a, b);
}

// Brings the curved view in line with m_curve and returns whether it now shows the curve. Fewer
// than two samples, failed frames or a refused curve switch its rendering off, which is also how
// an emptied curve disappears from the view.
bool CurveTool::applyCurve()
{
    if (!m_curvedView)
        return false;
    const double angle = m_curvedView->curveRotationAngle();
    m_curve.computeFrames(angle);
    // This is a separate list of samples with its own step, so it needs frames of its own beside
    // those computed in m_curve. Both use the same angle.
    const QVector<QVector3D> samples = m_curve.resample(kApplyStepFactor);
    QVector<QVector3D> yAxes, zAxes;
    if (samples.size() >= 2 && computeCurveFrames(samples, m_curve.upVector(), angle, &yAxes, &zAxes)) {
        m_curvedView->setRenderingEnabled(true);
        // A curve the view refuses leaves it empty rather than showing the last one.
        if (m_curvedView->setCurve(samples, yAxes, zAxes, 0)) {
            m_curvedView->setCurvedMPRMode(true);
            m_curvedView->refresh();
            return true;
        }
    }
    m_curvedView->setRenderingEnabled(false);
    return false;
}

// ---- mouse ----

bool CurveTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    // The curved view shows the curve but never edits it, nor becomes the tool's view.
    if (!eventView || !event || (m_curvedView && eventView == static_cast<BaseToolView *>(m_curvedView.data())))
        return false;
    // The tool follows the press to another view only while Active. Once Working, it stays bound
    // to its current view.
    if (state() == Active && eventView != view())
        setView(eventView);
    auto *widget = dynamic_cast<QWidget *>(view());
    if (!curvePainter() || !widget)
        return false;
    // An event from another view is mapped through global coordinates, since the hit tests and
    // projections below use the pixels of the tool's own view.
    const QPointF position =
        eventView == view() ? event->localPos() : QPointF(widget->mapFromGlobal(event->globalPos()));
    setMenuPoint(position);

    const int editState = m_curve.editState();
    const bool complete = editState == Complete;
    // Shift on the line starts moving the whole curve, and must be tested before the plain left
    // press, which would look for a control point.
    if (event->button() == Qt::LeftButton && complete && (event->modifiers() & Qt::ShiftModifier)
        && hitCurve(position) >= 0) {
        m_curve.setEditState(MovingCurve);
        return true;
    }
    // Control on the line moves the linked sections to the hit point and leaves the curve
    // unchanged. A miss falls through and counts as a plain left press.
    if (event->button() == Qt::LeftButton && complete && (event->modifiers() & Qt::ControlModifier)) {
        QVector3D nearest;
        if (hitCurve(position, &nearest) >= 0) {
            const QVector3D point = unprojectFromView(sectionView(), nearest);
            if (isFinite(point)) {
                for (MPRRenderView *linked : m_linkedViews)
                    moveSectionToPoint(point, linked);
            }
            return false;
        }
    }
    if (event->button() == Qt::RightButton)
        return pressRight(position, widget->mapToGlobal(position.toPoint()));
    if (event->button() == Qt::LeftButton)
        return pressLeft(position);
    return false;
}

// Ends drawing if it is under way, otherwise opens the menu for whatever part of a completed curve
// lies under the cursor. Control points are tested before the line, as the line would normally be
// hit there too.
bool CurveTool::pressRight(const QPointF &position, const QPoint &globalPosition)
{
    const int editState = m_curve.editState();
    if (editState == Appending || editState == Prepending) {
        m_curve.setEditState(Complete);
        setState(Active);
    } else if (editState == Complete) {
        const int index = pickControlPoint(position);
        if (index >= 0) {
            // Set before the menu opens because removePickedPoint() reads it.
            m_pickedIndex = index;
            QMenu menu;
            menu.addAction(m_removePointAction);
            // The last point is tested first, so a curve of a single point offers appending only.
            // Points between the ends can just be removed.
            if (index == m_curve.pointCount() - 1)
                menu.addAction(m_appendPointsAction);
            else if (index == 0)
                menu.addAction(m_prependPointsAction);
            DialogRunner::execMenu(&menu, globalPosition);
        } else if (hitCurve(position) >= 0) {
            QMenu menu;
            menu.addAction(m_insertPointAction);
            menu.addAction(m_removeCurveAction);
            DialogRunner::execMenu(&menu, globalPosition);
        }
    }
    // Runs after the menu has closed and so also picks up the change made by the chosen action.
    applyCurve();
    return true;
}

// Places points while drawing and picks one on a completed curve. While drawing, m_pickedIndex
// names the point that follows the cursor: the last one when appending, the first when prepending.
bool CurveTool::pressLeft(const QPointF &position)
{
    switch (m_curve.editState()) {
    case NoCurve:
        m_curve.setEditState(Appending);
        // The second copy follows the cursor.
        addPointAt(position);
        addPointAt(position);
        // After the first press points 0 and 1 coincide and the index is 1, so moves stretch the
        // line away from point 0.
        m_pickedIndex = m_curve.pointCount() - 1;
        break;
    case Appending:
        // The point that was following the cursor stays where it is, and the new last point takes
        // over.
        addPointAt(position);
        m_pickedIndex = m_curve.pointCount() - 1;
        setState(Working);
        break;
    case Prepending:
        prependPointAt(position);
        m_pickedIndex = 0;
        setState(Working);
        break;
    case Complete: {
        const int index = pickControlPoint(position);
        // A miss stores -1 and leaves the curve Complete, so the following moves drag nothing.
        m_pickedIndex = index;
        if (index >= 0)
            m_curve.setEditState(DraggingPoint);
        break;
    }
    // A press during a drag of a point or of the whole curve is refused.
    default:
        return false;
    }
    applyCurve();
    return true;
}

bool CurveTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!eventView || !event || (m_curvedView && eventView == static_cast<BaseToolView *>(m_curvedView.data())))
        return false;
    const int editState = m_curve.editState();
    // While a point follows the cursor the view must not change, because moveControlPoint() keeps
    // the depth of that point in the current view.
    if (state() == Active && eventView != view() && editState != Appending && editState != Prepending
        && editState != DraggingPoint)
        setView(eventView);
    auto *widget = dynamic_cast<QWidget *>(view());
    if (!curvePainter() || !widget)
        return false;
    const QPointF position =
        eventView == view() ? event->localPos() : QPointF(widget->mapFromGlobal(event->globalPos()));
    // Read before it is overwritten: moveCurve() needs the step from the last position to this
    // one.
    const QPointF previous = menuPoint();
    setMenuPoint(position);

    // Handled before any hit test, so passing over another control point cannot change which one
    // is dragged.
    if (editState == DraggingPoint) {
        moveControlPoint(m_pickedIndex, position);
        m_curve.setPickedIndex(m_pickedIndex);
        widget->setCursor(Qt::PointingHandCursor);
        applyCurve();
        return true;
    }
    widget->setCursor(hitCurve(position) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Hovering marks the point under the cursor for the painter, or none with -1. It does not
    // touch m_pickedIndex, so the drawing branch below can restore the mark to the moving point.
    m_curve.setPickedIndex(pickControlPoint(position));
    if (editState == Appending || editState == Prepending) {
        moveControlPoint(m_pickedIndex, position);
        m_curve.setPickedIndex(m_pickedIndex);
        widget->setCursor(Qt::PointingHandCursor);
        applyCurve();
        return true;
    }
    if (editState == MovingCurve) {
        // Each move applies only the step since the last event, so the steps add up to the whole
        // drag.
        moveCurve(previous, position);
        applyCurve();
        return true;
    }
    return false;
}

bool CurveTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    const int editState = m_curve.editState();
    // Drawing goes on between clicks, so a release does not end it; the right press does.
    if (editState == Appending || editState == Prepending)
        return true;
    if (editState == DraggingPoint || editState == MovingCurve) {
        m_curve.setEditState(Complete);
        return true;
    }
    return false;
}

// ---- slots ----

void CurveTool::removePickedPoint()
{
    m_curve.removePoint(m_pickedIndex);
    // Back to NoCurve once the last point is gone, so the next left press starts a new curve.
    if (m_curve.pointCount() == 0)
        m_curve.setEditState(NoCurve);
    applyCurve();
}

void CurveTool::insertPoint()
{
    // The right press that opened the menu stored its position, which is where the point goes.
    insertPointAt(menuPoint());
}

void CurveTool::removeCurve()
{
    QMessageBox box(QMessageBox::Question, tr("Confirmation"), tr("Are you sure you want to remove current curve?"),
                    QMessageBox::Yes | QMessageBox::No, qobject_cast<QWidget *>(parent()));
    // Enter on the open dialog therefore keeps the curve.
    box.setDefaultButton(QMessageBox::No);
    if (DialogRunner::exec(&box) == QMessageBox::No)
        return;
    // The curved view is not updated here; pressRight() calls applyCurve() after its menu returns.
    m_curve.clear();
}

void CurveTool::appendPoints()
{
    // The cursor has moved from the right press to the menu entry, so its position is read again
    // and the new point starts under it.
    if (auto *widget = dynamic_cast<QWidget *>(view()))
        setMenuPoint(widget->mapFromGlobal(QCursor::pos()));
    addPointAt(menuPoint());
    // Appending makes the next moves carry the new last point until a press fixes it.
    m_curve.setEditState(Appending);
    m_pickedIndex = m_curve.pointCount() - 1;
    applyCurve();
}

void CurveTool::prependPoints()
{
    if (auto *widget = dynamic_cast<QWidget *>(view()))
        setMenuPoint(widget->mapFromGlobal(QCursor::pos()));
    // Inserting at the front shifts the existing indices up by one, so the moving point is 0. This
    // call also applies the curve.
    prependPointAt(menuPoint());
    m_pickedIndex = 0;
    m_curve.setEditState(Prepending);
}

void CurveTool::onActivated()
{
    // Once curved mode is on, activating the tool again does not rebuild the view.
    if (m_curvedView && !m_curvedView->isCurvedMPRMode())
        applyCurve();
}
