/*
 * Draws ellipses given by two opposite corners of their box and finds the one under the cursor.
 * The base class's paintRegions does the painting pass, and the overrides here supply figure,
 * handles and label anchor. Points are kept in world coordinates: the figure is drawn through the
 * view's transform, while handles, anchors and label hits are worked out in screen pixels. The
 * same class serves regions and plain annotations, told apart by isRoi.
 */
#include "ROIEllipsePaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "EllipseROIShape.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "ViewportInfo.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Accepts the corners in any order: (7, 2) and (3, 9) give left 3, top 2, width 4 and height 7.
QRectF boundingRect(const QPointF &p, const QPointF &q)
{
    QRectF rect;
    rect.setTop(std::min(p.y(), q.y()));
    rect.setBottom(std::max(p.y(), q.y()));
    rect.setLeft(std::min(p.x(), q.x()));
    rect.setRight(std::max(p.x(), q.x()));
    return rect;
}

} // namespace

ROIEllipsePaintTool::ROIEllipsePaintTool(QObject *parent, bool isRoi)
    : BaseROITool(parent, isRoi)
{
    setShape(new EllipseROIShape);
}

QString ROIEllipsePaintTool::id() const
{
    return isRoi() ? QStringLiteral("47A54763-9DC6-4C45-9B66-76C1830F45EF")
                   : QStringLiteral("2D9B77B7-B16E-454C-BA97-C80E9EC4809E");
}

bool ROIEllipsePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ROIEllipsePaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    return paintRegions(info, painter);
}

void ROIEllipsePaintTool::setShapeFromPoints(const QVector<QPointF> &points)
{
    auto *ellipse = dynamic_cast<EllipseROIShape *>(shape());
    if (!ellipse || points.isEmpty())
        return;
    // The shape takes an ordered rectangle, whichever way the user dragged. With a single point,
    // first and last coincide and the rectangle is empty.
    ellipse->setRect(boundingRect(points.first(), points.last()));
}

void ROIEllipsePaintTool::drawFigure(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                                     int width)
{
    const QVector<QPointF> points = object->points();
    painter->save();
    // Replaces the painter's transform so that world points can be passed directly; save and
    // restore keep this from affecting what is drawn next.
    painter->setTransform(info.transform());
    drawOutlinedEllipse(painter, points.first(), points.last(), width, object->renderParams().color, Qt::black);
    painter->restore();
}

void ROIEllipsePaintTool::drawHandles(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                                      const QPointF &cursor)
{
    // Handles are editing aids and do not belong in an offscreen rendering.
    if (info.isOffscreen())
        return;
    drawHandle(info, painter, object, 0, cursor);
    drawHandle(info, painter, object, object->pointCount() - 1, cursor);
}

QPoint ROIEllipsePaintTool::statisticsAnchor(const ViewportInfo &info, const Points2DModel *object) const
{
    const QVector<QPointF> points = object->points();
    const QPointF s0 = info.view()->mapToScreen(info, points.first());
    const QPointF s1 = info.view()->mapToScreen(info, points.last());
    // Middle of the box's top edge on screen. Corners at (10, 40) and (31, 20) give (20, 20), as
    // 20.5 is truncated.
    return QPoint(truncatedToInt((s0.x() + s1.x()) * 0.5), truncatedToInt(std::min(s0.y(), s1.y())));
}

QPointF ROIEllipsePaintTool::footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                                            const QPointF &reference) const
{
    if (!info.view() || !object || object->pointCount() < 2)
        return invalidPointF();
    const QVector<QPointF> points = object->points();
    const QPointF s0 = info.view()->mapToScreen(info, points.first());
    const QPointF s1 = info.view()->mapToScreen(info, points.last());
    // Normalized because the two points may come in any order, and the view may flip an axis.
    return ellipsePointToward(QRectF(s0, s1).normalized(), reference);
}

void ROIEllipsePaintTool::pointHandle(const Points2DModel *object, const QPointF &cursor, int index, int *size,
                                      int *penWidth, bool *visible) const
{
    // The base class decides first; the code below can only turn a handle visible, never hide it.
    OverlayPaintTool::pointHandle(object, cursor, index, size, penWidth, visible);
    if (!visible || !isCurrent() || !object || object->pointCount() != 2)
        return;
    const QRectF screen = QRectF(mapToScreen(object->points().first()), mapToScreen(object->points().last()))
                              .normalized();
    const float a = float(std::fabs(screen.width() / 2));
    const float b = float(std::fabs(screen.height() / 2));
    // True in the four corner areas between ellipse and box. For a box 20 wide and 10 high at the
    // origin, a cursor at (1, 1) shows the handles, while one at the centre leaves the base
    // class's answer.
    if (!pointInEllipse(cursor, a, b, screen.center()) && screen.contains(cursor))
        *visible = true;
}

// The first match in list order wins. Each object is tried by its corners, then its outline, then
// its label; the interior alone does not count as a hit.
Points2DModel *ROIEllipsePaintTool::objectAt(const QPointF &position) const
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!overlayView || !isFinite(position))
        return nullptr;
    const OverlayLocation here = overlayView->currentLocation();
    const QPointF world = mapToWorld(position);
    // The pick radius is in screen pixels but the outline is tested in world units, so it is
    // converted by mapping a horizontal stretch of that length. At 4 pixels per unit, a radius of
    // 8 becomes 2. The subtraction cancels any panning.
    const double radius = vectorLength(mapToWorld(QPointF(pickRadius(), 0)) - mapToWorld(QPointF(0, 0)));
    for (const OverlayObject &entry : m_objects) {
        if (!entry.object || !matchesLocation(here, entry.location) || entry.object->pointCount() != 2)
            continue;
        const QPointF p = entry.object->points().first();
        const QPointF q = entry.object->points().last();
        // Manhattan distance: an offset of (3, 4) counts as 7, not 5.
        if ((mapToScreen(p) - position).manhattanLength() < pickRadius()
            || (mapToScreen(q) - position).manhattanLength() < pickRadius())
            return entry.object;
        if (distanceToEllipse(QRectF(p, q).normalized(), world) < radius)
            return entry.object;
        if (labelBox(entry.object).contains(position.toPoint()))
            return entry.object;
    }
    return nullptr;
}
