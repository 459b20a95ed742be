/*
 * Shows where the other views' section planes cut this view and does the geometry for hovering,
 * moving and turning them. planeLine is the base: it intersects two view matrices and maps the
 * trace to widget pixels, and drawing, hovering and pivot start from it. hoverTest stores plane
 * states that paint later reads for its line widths. The moves go the other way, from a widget
 * position to a new view matrix or slab thickness in the affected views. Planes have to be added
 * with addPlane first, since plane indexes refer to that list.
 */
#include "MPROrthoPaintTool.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPROrthoToolId.h"
#include "MPRRenderView.h"
#include "Matrix4d.h"
#include "VolumeModel.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

double length(const QPointF &p)
{
    return std::hypot(p.x(), p.y());
}

// Angle with y upwards, as the user sees it on the screen.
double screenAngle(const QPointF &p)
{
    return std::atan2(-p.y(), p.x());
}

// Brings an angle into the range -pi to pi, so that a difference of two atan2 results counts the
// short way round: 350 degrees becomes -10.
double wrapAngle(double a)
{
    return std::remainder(a, 2.0 * M_PI);
}

bool invert(const double in[16], double out[16])
{
    // The inversion works in place, so the copy keeps the caller's matrix intact. out is usable
    // only when this returns true.
    std::copy(in, in + 16, out);
    return hxMatrixInvert(out) == HXNoError;
}

// Matrices are stored row by row, with the translation in elements 3, 7 and 11. Nothing here
// divides by w, and the callers use the results undivided, which fits a parallel projection.
void transform(const double m[16], const double v[4], double out[4])
{
    hxMatrixTransformVector(out, m, v);
}

} // namespace

MPROrthoPaintTool::MPROrthoPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

MPROrthoPaintTool::~MPROrthoPaintTool() = default;

QString MPROrthoPaintTool::id() const
{
    return mprOrthoToolId();
}

void MPROrthoPaintTool::reset()
{
    m_state = Idle;
}

bool MPROrthoPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

// Emits on every call, even when the state stays the same. reset and onControllerToolStateChanged
// assign m_state themselves and so stay silent.
void MPROrthoPaintTool::setState(ToolState state)
{
    m_state = state;
    emit stateChanged(state);
}

void MPROrthoPaintTool::setCurveLine(const QPointF &start, const QPointF &end)
{
    m_curveLineStart = start;
    m_curveLineEnd = end;
}

void MPROrthoPaintTool::addPlane(const MPRPlane &plane)
{
    m_planes.append(plane);
    // With more than one curved plane the last one added counts. The index stays -1 while there is
    // none, which paint tests.
    if (plane.kind == MPRPlane::CurvedKind)
        m_curvePlaneIndex = m_planes.size() - 1;
}

int MPROrthoPaintTool::planeState(int index) const
{
    return index >= 0 && index < m_planes.size() ? m_planes[index].state : MPRPlane::NoHover;
}

bool MPROrthoPaintTool::setPlaneState(int index, int state)
{
    if (index < 0 || index >= m_planes.size() || m_planes[index].state == state)
        return false;
    m_planes[index].state = state;
    return true;
}

// ---- geometry ---------------------------------------------------------------

MPRRenderView *MPROrthoPaintTool::mprView() const
{
    auto *view = dynamic_cast<MPRRenderView *>(this->view());
    return view && view->volumeCount() > 0 && view->volumeModel(0) ? view : nullptr;
}

MPRRenderView *MPROrthoPaintTool::planeView(int index) const
{
    if (index < 0 || index >= m_planes.size())
        return nullptr;
    auto *view = dynamic_cast<MPRRenderView *>(m_planes[index].view);
    // Volume 0 has to exist, because slabOffset and dragSlab read its extent without another
    // check.
    return view && view->volumeCount() > 0 && view->volumeModel(0) ? view : nullptr;
}

bool MPROrthoPaintTool::viewAndProjection(double v[16], double p[16]) const
{
    MPRRenderView *view = mprView();
    if (!view || !view->viewMatrix(v))
        return false;
    hxGetProjectionMatrix(view->context(), p);
    return true;
}

// Takes a point of this view's section plane, eye z = 0, to the widget. mprView() is used
// unchecked, so call this only after viewAndProjection has succeeded.
QPointF MPROrthoPaintTool::eyeToWidget(const double p[16], double x, double y) const
{
    const double eye[4] = {x, y, 0.0, 1.0};
    double ndc[4];
    transform(p, eye, ndc);
    return mprView()->toWidgetPoint(QPointF(ndc[0], ndc[1]));
}

bool MPROrthoPaintTool::planeLine(int index, bool within, QLineF *line) const
{
    double v[16], p[16], vi[16];
    MPRRenderView *other = planeView(index);
    if (!other || !viewAndProjection(v, p) || !other->viewMatrix(vi))
        return false;
    // v[3] and v[7] are where the world origin lands in this view's eye plane, so the clip is the
    // unit square around it: with v[3] = 0.2 and v[7] = 0 it runs from -0.3 to 0.7 in x and from
    // -0.5 to 0.5 in y. A null rectangle stands for no clip.
    const QRectF square = within ? QRectF(v[3] - 0.5, v[7] - 0.5, 1.0, 1.0) : QRectF();
    const QLineF eye = intersectPlaneWithRect(v, vi, square);
    if (eye.isNull())
        return false;
    *line = QLineF(eyeToWidget(p, eye.x1(), eye.y1()), eyeToWidget(p, eye.x2(), eye.y2()));
    return true;
}

QPointF MPROrthoPaintTool::planeNormalOnScreen(int index) const
{
    double v[16], p[16], vi[16];
    MPRRenderView *other = planeView(index);
    if (!other || !viewAndProjection(v, p) || !other->viewMatrix(vi))
        return QPointF();
    // The third row of the other view's matrix is its eye z axis in world space, which is the
    // plane's normal. With w = 0 the matrices turn and scale it but do not shift it.
    const double n[4] = {vi[8], vi[9], vi[10], 0.0};
    double eye[4], clip[4];
    transform(v, n, eye);
    transform(p, eye, clip);
    MPRRenderView *view = mprView();
    // Subtracting the image of the origin removes the widget's own offset and leaves a pure
    // vector.
    return view->toWidgetPoint(QPointF(clip[0], clip[1])) - view->toWidgetPoint(QPointF(0.0, 0.0));
}

QPointF MPROrthoPaintTool::slabOffset(int index) const
{
    MPRRenderView *other = planeView(index);
    if (!other)
        return QPointF();
    const double extent = other->volumeModel(0)->extent();
    if (!(extent > 0.0))
        return QPointF();
    // Eye space is scaled by the volume's extent: with an extent of 200 and a slab of 20 the
    // offset is 0.05 of the normal's pixel vector, and the slab reaches that far to both sides.
    return planeNormalOnScreen(index) * (other->slabThickness() / extent * 0.5);
}

bool MPROrthoPaintTool::rendersSlab(int index) const
{
    MPRRenderView *other = planeView(index);
    const int method = other ? other->renderMethod() : 0;
    return method >= 1 && method <= 3;
}

QVector<QPair<double, double>> MPROrthoPaintTool::lineSegments(const QRectF &rect, const QPointF &from,
                                                               const QPointF &to, bool dashed)
{
    QVector<QPair<double, double>> pieces;
    float near = 0.0f, far = 0.0f;
    if (!intersectLineRect(rect, QLineF(from, to), &near, &far))
        return pieces;
    const double t0 = near, t1 = far;
    if (!dashed) {
        pieces.append({t0, t1});
        return pieces;
    }
    // The dash length as a share of the line: for 200 pixels g is 0.1. A stretch before from that
    // is longer than 2 g gets a dash at each end: t0 = -0.5 gives -0.5 to -0.4 and -0.1 to 0. A
    // shorter one becomes a single piece: t0 = -0.15 gives -0.15 to 0, and t0 = -0.05 gives -0.05
    // to 0.05.
    const double g = kDashLength / length(to - from);
    if (t0 < 0.0 && -t0 > 2.0 * g) {
        pieces.append({t0, t0 + g});
        pieces.append({-g, 0.0});
    } else if (t0 < 0.0) {
        pieces.append({t0, t0 + std::max(g, -t0)});
    } else {
        pieces.append({t0, t0 + g});
    }
    // The same beyond to, mirrored: t1 = 1.5 gives 1 to 1.1 and 1.4 to 1.5, while t1 = 1.15 gives
    // the one piece 1 to 1.15.
    if (t1 > 1.0 && t1 - 1.0 > 2.0 * g) {
        pieces.append({1.0, 1.0 + g});
        pieces.append({t1 - g, t1});
    } else if (t1 > 1.0) {
        pieces.append({t1 - std::max(g, t1 - 1.0), t1});
    } else {
        pieces.append({t1 - g, t1});
    }
    return pieces;
}

QVector<QPair<double, double>> MPROrthoPaintTool::lineSegments(const QPointF &from, const QPointF &to,
                                                               bool dashed) const
{
    auto *widget = dynamic_cast<QWidget *>(view());
    if (!widget)
        return {};
    return lineSegments(QRectF(widget->rect()), from, to, dashed);
}

bool MPROrthoPaintTool::handlePoints(const QPointF &from, const QPointF &to, Handles *handles) const
{
    const QVector<QPair<double, double>> pieces = lineSegments(from, to, false);
    if (pieces.isEmpty())
        return false;
    // An undashed line comes back as a single piece, so pieces[0] spans all that shows in the
    // widget.
    const QPointF a = from + pieces[0].first * (to - from);
    const QPointF b = from + pieces[0].second * (to - from);
    const double span = length(b - a);
    if (!(span > 0.0))
        return false;
    const QPointF u = (b - a) / span;
    // The inset is at most a third of the visible line, which keeps the handles apart on a short
    // one: 60 visible pixels put them at 20 and 40, 300 put them at 30 and 270.
    const double s = std::min(span / 3.0, m_handleInset);
    handles->a = a + s * u;
    handles->b = b - s * u;
    handles->u = u;
    return true;
}

bool MPROrthoPaintTool::pivot(int index, QPointF *point, int *other) const
{
    QLineF line;
    if (!planeLine(index, true, &line))
        return false;
    // Only the first plane that qualifies is tried: if it has no trace here or runs parallel, the
    // search ends with false. A crossing beyond the ends of the clipped traces still counts, as
    // only NoIntersection is refused.
    for (int k = 0; k < m_planes.size(); ++k) {
        if (k == index || m_planes[k].kind == MPRPlane::CurvedKind)
            continue;
        QLineF second;
        if (!planeLine(k, true, &second))
            return false;
        if (line.intersects(second, point) == QLineF::NoIntersection || !isFinite(*point))
            return false;
        if (other)
            *other = k;
        return true;
    }
    return false;
}

QVector<QVector<QPointF>> MPROrthoPaintTool::handleArcs(const QPointF &c, const QPointF &w) const
{
    // The centre lies one radius along w, so the circle passes through c and bends towards w. Both
    // arcs start at c and run 10 / 20 = 0.5 rad, one to either side.
    const QPointF centre = c + m_handleRadius * w;
    const double start = std::atan2(c.y() - centre.y(), c.x() - centre.x());
    const double span = m_handleArcLength / m_handleRadius;
    const int steps = 8;
    QVector<QVector<QPointF>> arcs;
    for (const double side : {1.0, -1.0}) {
        QVector<QPointF> arc;
        for (int s = 0; s <= steps; ++s) {
            const double a = start + side * span * s / steps;
            arc.append(centre + m_handleRadius * QPointF(std::cos(a), std::sin(a)));
        }
        arcs.append(arc);
    }
    return arcs;
}

void MPROrthoPaintTool::drawHandle(QPainter *painter, const QPointF &c, const QPointF &w, double width,
                                   const QColor &color) const
{
    painter->setPen(QPen(color, width));
    for (const QVector<QPointF> &arc : handleArcs(c, w)) {
        painter->drawPolyline(arc.constData(), arc.size());
        // The arrowhead follows the arc's last step.
        const QPointF tip = arc.last();
        const QPointF step = tip - arc[arc.size() - 2];
        const double stepLength = length(step);
        if (!(stepLength > 0.0))
            continue;
        const QPointF t = step / stepLength;
        const QPointF n(-t.y(), t.x());
        // t points along the arc's end and n across it, so each stroke goes 5 pixels back and 3 to
        // its side.
        painter->drawLine(tip, tip - 5.0 * t + 3.0 * n);
        painter->drawLine(tip, tip - 5.0 * t - 3.0 * n);
    }
}

// Tests against the circle that handleArcs draws on, first the distance from the ring and then the
// angle from c. With a tolerance of 5 the reach is (10 + 5) / 20 = 0.75 rad to either side, the
// arc plus the tolerance at its tip.
bool MPROrthoPaintTool::hitHandle(const QPointF &pos, const QPointF &c, const QPointF &w, double tolerance) const
{
    const QPointF centre = c + m_handleRadius * w;
    if (std::abs(length(pos - centre) - m_handleRadius) > tolerance)
        return false;
    const double start = std::atan2(c.y() - centre.y(), c.x() - centre.x());
    const double angle = std::atan2(pos.y() - centre.y(), pos.x() - centre.x());
    return std::abs(wrapAngle(angle - start)) <= (m_handleArcLength + tolerance) / m_handleRadius;
}

bool MPROrthoPaintTool::hitPieces(const QPointF &pos, const QPointF &from, const QPointF &to,
                                  const QVector<QPair<double, double>> &pieces, double *tolerance)
{
    for (const auto &piece : pieces) {
        const QLineF segment(from + piece.first * (to - from), from + piece.second * (to - from));
        const double distance = length(pos - projectPointOnLine(segment, pos, true));
        // Strictly less, so a later test wins only by being closer, and a tolerance of 0 can no
        // longer be met.
        if (distance < *tolerance) {
            *tolerance = distance;
            return true;
        }
    }
    return false;
}

// *handleAngle is written only when a handle is hit; otherwise it keeps the caller's value.
int MPROrthoPaintTool::hoverTest(const QPointF &pos, double *handleAngle, bool *changed)
{
    int selected = -1;
    double tolerance = kTolerance;
    QVector<int> states(m_planes.size(), MPRPlane::NoHover);
    QVector<bool> hasLine(m_planes.size(), false);
    // The lowest index that is hit wins, which matches paint, where it lies on top. The loop still
    // runs to the end, because the later planes need their trace checked to have an old hover
    // state cleared.
    for (int i = 0; i < m_planes.size(); ++i) {
        QLineF line;
        if (!planeLine(i, true, &line))
            continue;
        hasLine[i] = true;
        if (selected >= 0)
            continue;
        const bool curved = m_planes[i].kind == MPRPlane::CurvedKind;
        if (curved && m_cursorMode != 2)
            continue;
        int hit = MPRPlane::NoHover;
        Handles handles;
        if (m_cursorMode != 1 && !m_handlesHidden && !curved && handlePoints(line.p1(), line.p2(), &handles)) {
            QPointF grabbed;
            if (hitHandle(pos, handles.a, handles.u, tolerance)) {
                hit = MPRPlane::FirstHandleHover;
                grabbed = handles.a;
            } else if (hitHandle(pos, handles.b, -handles.u, tolerance)) {
                hit = MPRPlane::SecondHandleHover;
                grabbed = handles.b;
            }
            if (hit != MPRPlane::NoHover) {
                // The grab's offset from the handle, so that a turn starts where the cursor is.
                QPointF centre;
                *handleAngle = pivot(i, &centre, nullptr)
                                   ? wrapAngle(screenAngle(pos - centre) - screenAngle(grabbed - centre))
                                   : 0.0;
                // No distance is below 0, so neither the line test nor the slab test below can
                // take the plane away from its handle.
                tolerance = 0.0;
            }
        }
        if (m_cursorMode == 2 && hitPieces(pos, line.p1(), line.p2(), lineSegments(line.p1(), line.p2(), false),
                                           &tolerance))
            hit = MPRPlane::LineHover;
        // The slab's borders come last and replace a line hit only when they are closer: after a
        // line hit at 3 pixels a border at 2 takes over, one at 4 does not.
        if (rendersSlab(i)) {
            const QPointF d = slabOffset(i);
            for (const QPointF &offset : {d, -d}) {
                const QPointF from = line.p1() + offset, to = line.p2() + offset;
                if (hitPieces(pos, from, to, lineSegments(from, to, true), &tolerance))
                    hit = MPRPlane::SlabHover;
            }
        }
        states[i] = hit;
        if (hit != MPRPlane::NoHover)
            selected = i;
    }
    bool anyChanged = false;
    // A plane without a trace in this view keeps the state it had.
    for (int i = 0; i < m_planes.size(); ++i)
        if (hasLine[i])
            anyChanged |= setPlaneState(i, states[i]);
    if (changed)
        *changed = anyChanged;
    return selected;
}

// ---- moves ------------------------------------------------------------------

bool MPROrthoPaintTool::unprojectToWorld(const QPointF &pos, double out[4]) const
{
    double v[16], p[16], vInverse[16], pInverse[16];
    if (!viewAndProjection(v, p) || !invert(v, vInverse) || !invert(p, pInverse))
        return false;
    const QPointF ndc = mprView()->toNormalizedPoint(pos);
    if (!isFinite(ndc))
        return false;
    const double x[4] = {ndc.x(), ndc.y(), -1.0, 1.0};
    double eye[4];
    transform(pInverse, x, eye);
    transform(vInverse, eye, out);
    return true;
}

bool MPROrthoPaintTool::movePlaneThrough(int index, const QPointF &pos)
{
    MPRRenderView *other = planeView(index);
    double world[4], vi[16], q[4];
    if (!other || !unprojectToWorld(pos, world) || !other->viewMatrix(vi))
        return false;
    // q is the point in the other view's eye space, where the section plane is z = 0. Taking q[2]
    // off the z translation brings the point onto the plane: with vi[11] = 0.3 and q[2] = 0.1 it
    // becomes 0.2. The plane's orientation does not change.
    transform(vi, world, q);
    vi[11] -= q[2];
    other->setViewMatrix(vi);
    other->refresh();
    return true;
}

bool MPROrthoPaintTool::dragSlab(int index, const QPointF &pos)
{
    MPRRenderView *other = planeView(index);
    double world[4], v[16], p[16], vi[16], q[4];
    if (!other || !viewAndProjection(v, p) || !unprojectToWorld(pos, world) || !other->viewMatrix(vi))
        return false;
    // c is the cosine between the two planes' normals. Perpendicular planes give c = 0 and a
    // factor of 2, as |q[2]| is then half the slab; at 45 degrees sine2 is 0.5 and the factor 4,
    // which makes up for slabOffset drawing the normal foreshortened. Parallel planes get 0 to
    // avoid the division.
    const double c = v[8] * vi[8] + v[9] * vi[9] + v[10] * vi[10];
    const double sine2 = 1.0 - c * c;
    const double factor = sine2 == 0.0 ? 0.0 : 2.0 / sine2;
    transform(vi, world, q);
    // The inverse of slabOffset: an extent of 200, |q[2]| = 0.05 and a factor of 2 give a slab of
    // 20. The sign is dropped because the slab lies evenly about its plane.
    other->setSlabThickness(other->volumeModel(0)->extent() * std::abs(q[2]) * factor);
    other->setViewMatrix(vi);
    other->refresh();
    return true;
}

bool MPROrthoPaintTool::rotatePlanes(int index, int handle, const QPointF &cursor, double handleAngle)
{
    MPRRenderView *view = mprView();
    QPointF centre;
    int other = -1;
    QLineF line;
    Handles handles;
    if (!view || !pivot(index, &centre, &other) || !planeLine(index, true, &line)
        || !handlePoints(line.p1(), line.p2(), &handles))
        return false;
    const QPointF h = (handle == MPRPlane::SecondHandleHover ? handles.b : handles.a) - centre;
    const QPointF m = cursor - centre;
    double ah = screenAngle(h), am = screenAngle(m);
    // atan2 jumps at pi, so when the two angles lie on either side of the jump the negative one is
    // raised by a full turn: 170 and -175 degrees become 170 and 185, a difference of 15 instead
    // of -345.
    if (ah > M_PI / 2.0 && am < -M_PI / 2.0)
        am += 2.0 * M_PI;
    else if (am > M_PI / 2.0 && ah < -M_PI / 2.0)
        ah += 2.0 * M_PI;
    // Taking off the grab's offset keeps the plane from jumping to the cursor: with the handle at
    // 30 degrees, the cursor at 50 and an offset of 3, theta is -17 degrees. The handle's place is
    // computed from the plane as it now stands, so each call turns only by what is left.
    const double theta = -(am - ah - handleAngle);
    // Point and axis are taken once, before either view is turned, so both planes turn about the
    // same line and keep the angle between them.
    const QVector3D point = view->pickSurfacePoint(centre);
    const QVector3D axis = view->planeNormal();
    if (!isFinite(point) || !std::isfinite(theta))
        return false;
    for (const int k : {index, other}) {
        MPRRenderView *target = planeView(k);
        double vk[16];
        if (!target || !target->viewMatrix(vk))
            continue;
        Matrix4d modelView;
        target->modelViewMatrix(modelView);
        const double model[4] = {point.x(), point.y(), point.z(), 1.0};
        const double direction[4] = {axis.x(), axis.y(), axis.z(), 0.0};
        double eyePoint[4], eyeAxis[4];
        transform(modelView.data(), model, eyePoint);
        // The normal is a world direction: the view matrix carries it, the
        // voxel scaling of the model-view would tilt it.
        transform(vk, direction, eyeAxis);
        double rotation[16], turned[16];
        directionRotationMatrix(rotation, QVector3D(eyePoint[0], eyePoint[1], eyePoint[2]),
                                QVector3D(eyeAxis[0], eyeAxis[1], eyeAxis[2]), theta);
        // The rotation is built from the point and axis in the target's eye space, so it has to
        // multiply the view matrix from the left.
        hxMatrixMultiply(turned, rotation, vk);
        target->setViewMatrix(turned);
        target->refresh();
    }
    return true;
}

bool MPROrthoPaintTool::applyCurveLine()
{
    double v[16], p[16], pv[16], inverse[16];
    if (!viewAndProjection(v, p))
        return false;
    hxMatrixMultiply(pv, p, v);
    if (!invert(pv, inverse))
        return false;
    MPRRenderView *view = mprView();
    const QPointF n1 = view->toNormalizedPoint(m_curveLineStart);
    const QPointF n2 = view->toNormalizedPoint(m_curveLineEnd);
    const double x1[4] = {n1.x(), n1.y(), -1.0, 1.0};
    const double x2[4] = {n2.x(), n2.y(), -1.0, 1.0};
    double w1[4], w2[4];
    transform(inverse, x1, w1);
    transform(inverse, x2, w2);
    QVector3D d(w2[0] - w1[0], w2[1] - w1[1], w2[2] - w1[2]);
    // Too short a line gives no direction. Written as a negation, the test also refuses NaN.
    if (!(d.length() >= 1e-10))
        return false;
    d.normalize();
    // The third column of the inverse is the world direction of growing clip depth; a is its unit
    // vector turned round.
    const QVector3D a = -QVector3D(inverse[2], inverse[6], inverse[10]).normalized();
    const QVector3D c = QVector3D::crossProduct(d, a);
    const QVector3D origin(w1[0], w1[1], w1[2]);
    // The rows take the curve line to the curved view's x axis, this view's depth axis to y, and c
    // to the section's normal. The last column holds minus each row times origin, so the line's
    // start lands on the eye origin.
    const double m[16] = {d.x(), d.y(), d.z(), -QVector3D::dotProduct(d, origin),
                          a.x(), a.y(), a.z(), -QVector3D::dotProduct(a, origin),
                          c.x(), c.y(), c.z(), -QVector3D::dotProduct(c, origin),
                          0.0,   0.0,   0.0,   1.0};
    for (int i = 0; i < m_planes.size(); ++i) {
        auto *target = dynamic_cast<MPRRenderView *>(m_planes[i].view);
        if (!target)
            continue;
        if (m_planes[i].kind == MPRPlane::CurvedKind) {
            target->setViewMatrix(m);
            target->refresh();
        } else {
            target->update();
        }
    }
    return true;
}

// ---- drawing ----------------------------------------------------------------

bool MPROrthoPaintTool::paint(const ViewportInfo &, QPainter *painter)
{
    if (!m_controllerActive || !painter) {
        if (painter)
            painter->setRenderHint(QPainter::Antialiasing, false);
        return false;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Runs backwards so that plane 0 is painted last, on top of the others.
    for (int i = m_planes.size() - 1; i >= 0; --i) {
        const MPRPlane &plane = m_planes[i];
        const bool curved = plane.kind == MPRPlane::CurvedKind;
        const bool drawingCurve = curved && m_state == DrawingCurveLine;
        // In modes 0 and 1 the curved plane shows only while its line is being drawn, here or in
        // another view. Mode 1 also hides the other planes, except during a crosshair move or
        // while another view draws the curve line and this painter has no curved plane. Mode 2
        // skips none.
        if (!drawingCurve && (m_cursorMode == 0 || m_cursorMode == 1)) {
            if (curved && m_state != OtherDrawsCurveLine)
                continue;
            if (!curved && m_cursorMode == 1 && m_state != MovingCrosshair && m_state != OtherMovesCrosshair
                && !(m_state == OtherDrawsCurveLine && m_curvePlaneIndex < 0))
                continue;
        }
        QLineF line;
        // While the curve line is drawn here its plane may have no trace, so the line from
        // setCurveLine stands in. Other planes without a trace are skipped.
        if (!planeLine(i, true, &line)) {
            if (!drawingCurve)
                continue;
            line = QLineF(m_curveLineStart, m_curveLineEnd);
        }
        const QPointF p1 = line.p1(), p2 = line.p2();
        QPen pen(plane.color, m_lineWidth + (plane.state == MPRPlane::LineHover ? 1.0 : 0.0));
        painter->setPen(pen);
        painter->drawLine(p1, p2);

        const QPointF d = slabOffset(i);
        // The strokes across both ends span the slab's full thickness, also when rendersSlab is
        // false.
        painter->drawLine(p1 - d, p1 + d);
        painter->drawLine(p2 - d, p2 + d);

        Handles handles;
        if (!m_handlesHidden && !curved && m_cursorMode != 1 && handlePoints(p1, p2, &handles)) {
            drawHandle(painter, handles.a, handles.u,
                       m_lineWidth + (plane.state == MPRPlane::FirstHandleHover ? 1.0 : 0.0), plane.color);
            drawHandle(painter, handles.b, -handles.u,
                       m_lineWidth + (plane.state == MPRPlane::SecondHandleHover ? 1.0 : 0.0), plane.color);
        }

        if (rendersSlab(i)) {
            painter->setPen(QPen(plane.color, m_lineWidth + (plane.state == MPRPlane::SlabHover ? 1.0 : 0.0)));
            // These are the offsets and pieces that hoverTest checks; change both together, or the
            // hit area no longer follows the drawn borders.
            for (const QPointF &offset : {d, -d}) {
                const QPointF from = p1 + offset, to = p2 + offset;
                for (const auto &piece : lineSegments(from, to, true))
                    painter->drawLine(from + piece.first * (to - from), from + piece.second * (to - from));
            }
        }
    }
    painter->restore();
    return false;
}

// ---- controller's notices ---------------------------------------------------

void MPROrthoPaintTool::onControllerActivated(BaseControllerTool *)
{
    m_controllerActive = true;
    updateView();
    for (int i = m_planes.size() - 1; i >= 0; --i) {
        auto *view = dynamic_cast<MPRRenderView *>(m_planes[i].view);
        if (!view)
            continue;
        // The curved view's mode and layer are set before the refresh, so that the redraw already
        // uses them.
        if (m_planes[i].kind == MPRPlane::CurvedKind) {
            view->setCurvedMPRMode(false);
            view->setGLLayerEnabled(true);
        }
        view->refresh();
    }
}

void MPROrthoPaintTool::onControllerDeactivated(BaseControllerTool *)
{
    m_controllerActive = false;
    updateView();
}

void MPROrthoPaintTool::onControllerToolStateChanged(MPROrthoPaintTool::ToolState state)
{
    // Another view's crosshair move or curve drawing is mirrored here, whatever this painter was
    // doing. Other notices end only such a mirrored state: on Idle from another view,
    // OtherMovesCrosshair becomes Idle while ItemDragged stays.
    ToolState next = m_state;
    if (state == MovingCrosshair)
        next = OtherMovesCrosshair;
    else if (state == DrawingCurveLine)
        next = OtherDrawsCurveLine;
    else if (m_state == OtherMovesCrosshair || m_state == OtherDrawsCurveLine)
        next = Idle;
    if (next != m_state) {
        m_state = next;
        updateView();
    }
}
