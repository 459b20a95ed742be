/*
 * Draws the open polygon in the painter pass only while its vertices are being collected.
 */
#include "PolygonCutPaintTool.h"

#include "OverlayPainter.h"
#include "PolygonToolIds.h"

#include <QPolygonF>

PolygonCutPaintTool::PolygonCutPaintTool(QObject *parent)
    : PolygonPaintTool(parent)
{
}

PolygonCutPaintTool::~PolygonCutPaintTool() = default;

QString PolygonCutPaintTool::id() const
{
    return polygonCutToolId();
}

bool PolygonCutPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool PolygonCutPaintTool::paint(const ViewportInfo &, QPainter *painter)
{
    if (drawState() != Drawing || !painter)
        return false;
    // A copy takes the rubber-band end, so the stored vertices stay as clicked; two clicks and the
    // mouse position give a triangle.
    QPolygonF polygon(points());
    polygon << currentPoint();
    drawOutlinedPolygon(painter, polygon, 2, QColor(Qt::red), QColor(Qt::black), 32);
    return true;
}

bool PolygonCutPaintTool::clearsOnFinish() const
{
    return true;
}
