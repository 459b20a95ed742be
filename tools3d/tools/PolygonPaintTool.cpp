/*
 * Stores vertices and draw state for the controller, mapping each added point to world
 * coordinates.
 */
#include "PolygonPaintTool.h"

#include "PolygonToolIds.h"

PolygonPaintTool::PolygonPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

PolygonPaintTool::~PolygonPaintTool() = default;

QString PolygonPaintTool::id() const
{
    return polygonToolId();
}

void PolygonPaintTool::reset()
{
    // m_currentPoint stays as it was; the controller sets it again on the press that starts a
    // polygon.
    m_drawState = Idle;
    m_points.clear();
}

bool PolygonPaintTool::clearsOnFinish() const
{
    return false;
}

void PolygonPaintTool::addPoint(const QPointF &widgetPoint)
{
    m_points.append(mapToWorld(widgetPoint));
}
