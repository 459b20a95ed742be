/*
 * Paints closed polygons and finds the one at a given position. paint() hands over to the
 * inherited paintRegions(), while the protected overrides supply the polygon's own figure, handles
 * and statistics position. The figure and the anchor both take their vertices from
 * screenPolygon(), so they agree on where the outline lies.
 */
#include "ROIPolygonPaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "PolygonROIShape.h"
#include "ViewportInfo.h"

#include <QPainter>

ROIPolygonPaintTool::ROIPolygonPaintTool(QObject *parent, bool isRoi)
    : BaseROITool(parent, isRoi)
{
    setShape(new PolygonROIShape);
}

QString ROIPolygonPaintTool::id() const
{
    return isRoi() ? QStringLiteral("27AAC550-DF43-4AE5-851A-8D539A214252")
                   : QStringLiteral("4AEDB9AE-47DB-478D-A531-099D1B543EA5");
}

bool ROIPolygonPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ROIPolygonPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    return paintRegions(info, painter);
}

void ROIPolygonPaintTool::setShapeFromPoints(const QVector<QPointF> &points)
{
    // A shape of another type is left as it is.
    if (auto *polygon = dynamic_cast<PolygonROIShape *>(shape()))
        polygon->setVertices(points);
}

QPolygonF ROIPolygonPaintTool::screenPolygon(const ViewportInfo &info, const Points2DModel *object) const
{
    QPolygonF screen;
    for (const QPointF &point : object->points())
        screen.append(info.view()->mapToScreen(info, point));
    return screen;
}

void ROIPolygonPaintTool::drawFigure(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                                     int width)
{
    drawOutlinedPolygon(painter, screenPolygon(info, object), width, object->renderParams().color, Qt::black, 0);
}

void ROIPolygonPaintTool::drawHandles(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                                      const QPointF &cursor)
{
    if (info.isOffscreen())
        return;
    for (int i = 0; i < object->pointCount(); ++i)
        drawHandle(info, painter, object, i, cursor);
}

QPoint ROIPolygonPaintTool::statisticsAnchor(const ViewportInfo &info, const Points2DModel *object) const
{
    // Middle of the top edge of the box around the screen vertices: (10,40), (50,20) and (31,60)
    // span x 10 to 50 and y 20 to 60, which gives (30,20).
    const QRectF box = screenPolygon(info, object).boundingRect();
    return QPoint(qRound(box.center().x()), qRound(box.top()));
}

Points2DModel *ROIPolygonPaintTool::objectAt(const QPointF &position) const
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!overlayView || !isFinite(position))
        return nullptr;
    const OverlayLocation here = overlayView->currentLocation();
    // Squared once here because the distance below is compared as a square: a radius of 5 becomes
    // 25.
    const double radiusSquared = double(pickRadius()) * double(pickRadius());
    for (const OverlayObject &entry : m_objects) {
        if (!entry.object || !matchesLocation(here, entry.location))
            continue;
        QVector<QPointF> screen;
        // No ViewportInfo is at hand here, so the tool's own mapping is used instead of
        // screenPolygon().
        for (const QPointF &point : entry.object->points())
            screen.append(mapToScreen(point));
        const double distance = distanceToPolyline(position, screen, true);
        // A negative distance does not count as a hit. The first entry that matches wins, so the
        // order of m_objects decides between overlapping polygons.
        if (distance >= 0.0 && distance < radiusSquared)
            return entry.object;
        if (labelBox(entry.object).contains(position.toPoint()))
            return entry.object;
    }
    return nullptr;
}
