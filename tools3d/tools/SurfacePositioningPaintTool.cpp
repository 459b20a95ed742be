/*
 * Stores the cursor position between mouse moves on behalf of the positioning controller; both
 * paint methods draw nothing and return false, and the id is shared with that controller.
 */
#include "SurfacePositioningPaintTool.h"

#include "SurfacePositioningToolId.h"

SurfacePositioningPaintTool::SurfacePositioningPaintTool(QObject *parent) : BasePaintTool(parent)
{
}

SurfacePositioningPaintTool::~SurfacePositioningPaintTool() = default;

QString SurfacePositioningPaintTool::id() const
{
    return surfacePositioningToolId();
}

bool SurfacePositioningPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool SurfacePositioningPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
