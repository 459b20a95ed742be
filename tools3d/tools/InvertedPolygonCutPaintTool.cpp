/*
 * Paints the unfinished polygon as a green outline over black while drawState() is Drawing; in
 * other states paint leaves the view untouched and returns false.
 */
#include "InvertedPolygonCutPaintTool.h"

#include "OverlayPainter.h"
#include "PolygonToolIds.h"

#include <QPolygonF>

InvertedPolygonCutPaintTool::InvertedPolygonCutPaintTool(QObject *parent)
    : PolygonPaintTool(parent)
{
}

InvertedPolygonCutPaintTool::~InvertedPolygonCutPaintTool() = default;

QString InvertedPolygonCutPaintTool::id() const
{
    return invertedPolygonCutToolId();
}

bool InvertedPolygonCutPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool InvertedPolygonCutPaintTool::paint(const ViewportInfo &, QPainter *painter)
{
    if (drawState() != Drawing || !painter)
        return false;
    // The cursor position closes the outline provisionally; points() itself is not changed.
    QPolygonF polygon(points());
    polygon << currentPoint();
    drawOutlinedPolygon(painter, polygon, 2, QColor(Qt::green), QColor(Qt::black), 32);
    return true;
}

bool InvertedPolygonCutPaintTool::clearsOnFinish() const
{
    return true;
}
