/*
 * Paints rectangles held as two opposite corners and finds the one at a given position. The
 * corners may come in either order, so each method that needs a top or a left side works it out
 * for itself. paint() goes through the inherited paintRegions(), and setShapeFromPoints() passes
 * the ordered rectangle to the shape that does the measuring.
 */
#include "ROIRectanglePaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "RectangleROIShape.h"
#include "ViewportInfo.h"

#include <QPainter>

#include <algorithm>

ROIRectanglePaintTool::ROIRectanglePaintTool(QObject *parent, bool isRoi)
    : BaseROITool(parent, isRoi)
{
    setShape(new RectangleROIShape);
}

QString ROIRectanglePaintTool::id() const
{
    // The two variants are two tools: a view keeps one painter of each.
    return isRoi() ? QStringLiteral("3669E81C-5C1A-4408-9626-757AED79DA43")
                   : QStringLiteral("5BD39645-EB8F-476E-A44E-B3598CDE495D");
}

bool ROIRectanglePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ROIRectanglePaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    return paintRegions(info, painter);
}

void ROIRectanglePaintTool::setShapeFromPoints(const QVector<QPointF> &points)
{
    auto *rectangle = dynamic_cast<RectangleROIShape *>(shape());
    // With no points the shape keeps its former rectangle; first() and last() need at least one.
    if (!rectangle || points.isEmpty())
        return;
    const QPointF p = points.first();
    const QPointF q = points.last();
    QRectF rect;
    // Orders the edges whichever way the corners were placed: (30,10) and (12,25) give left 12,
    // right 30, top 10, bottom 25. Unordered edges would make the width or height negative, and
    // the area with it.
    rect.setTop(std::min(p.y(), q.y()));
    rect.setBottom(std::max(p.y(), q.y()));
    rect.setLeft(std::min(p.x(), q.x()));
    rect.setRight(std::max(p.x(), q.x()));
    rectangle->setRect(rect);
}

void ROIRectanglePaintTool::drawFigure(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                                       int width)
{
    const QVector<QPointF> points = object->points();
    painter->save();
    // Replaces the painter's transform so that the corners can be passed in world coordinates;
    // save() and restore() keep this from reaching later drawing.
    painter->setTransform(info.transform());
    drawOutlinedRect(painter, points.first(), points.last(), width, object->renderParams().color, Qt::black);
    painter->restore();
}

void ROIRectanglePaintTool::drawHandles(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                                        const QPointF &cursor)
{
    drawHandle(info, painter, object, 0, cursor);
    drawHandle(info, painter, object, object->pointCount() - 1, cursor);
}

QPoint ROIRectanglePaintTool::statisticsAnchor(const ViewportInfo &info, const Points2DModel *object) const
{
    const QVector<QPointF> points = object->points();
    const QPointF s0 = info.view()->mapToScreen(info, points.first());
    const QPointF s1 = info.view()->mapToScreen(info, points.last());
    // Middle of the top side, whichever corner is higher: (100,80) and (41,20) give (70,20). The
    // conversion saturates, so corners far off the screen cannot overflow int.
    return QPoint(truncatedToInt((s0.x() + s1.x()) * 0.5), truncatedToInt(std::min(s0.y(), s1.y())));
}

Points2DModel *ROIRectanglePaintTool::objectAt(const QPointF &position) const
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!overlayView || !isFinite(position))
        return nullptr;
    const OverlayLocation here = overlayView->currentLocation();
    const double radiusSquared = double(pickRadius()) * double(pickRadius());
    for (const OverlayObject &entry : m_objects) {
        // An object without exactly two points has no rectangle to test.
        if (!entry.object || !matchesLocation(here, entry.location) || entry.object->pointCount() != 2)
            continue;
        const QPointF p = entry.object->points().first();
        const QPointF q = entry.object->points().last();
        // The corners go round the rectangle, p and q facing each other; in another order the
        // sides would run along the diagonals. The closing flag adds the fourth side.
        const QVector<QPointF> outline = { mapToScreen(p), mapToScreen(QPointF(p.x(), q.y())), mapToScreen(q),
                                           mapToScreen(QPointF(q.x(), p.y())) };
        if (distanceToPolyline(position, outline, true) < radiusSquared)
            return entry.object;
        if (labelBox(entry.object).contains(position.toPoint()))
            return entry.object;
    }
    return nullptr;
}
