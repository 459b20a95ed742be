/*
 * Asks the volume render view for the surface point under a click, keeps that single point, and
 * draws it in the overlay pass, where a point that is not finite means there is nothing to draw.
 */
#include "Point3DPaintTool.h"

#include "GeometryHelpers.h"
#include "MarkerGL.h"
#include "Point3DToolId.h"
#include "VolumeRenderView.h"

Point3DPaintTool::Point3DPaintTool(QObject *parent) : BasePaintTool(parent), m_point(invalidVector3D())
{
}

Point3DPaintTool::~Point3DPaintTool() = default;

QString Point3DPaintTool::id() const
{
    return point3DToolId();
}

bool Point3DPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool Point3DPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}

bool Point3DPaintTool::paintGL()
{
    if (!isFinite(m_point))
        return false;
    drawGLMarker(m_point, Qt::white, 3.0f, nullptr);
    return true;
}

bool Point3DPaintTool::pickModelPoint(const QPointF &position)
{
    auto *volumeView = dynamic_cast<VolumeRenderView *>(view());
    if (!volumeView)
        return false;
    // A miss overwrites the earlier point, so the next overlay redraw shows no dot.
    m_point = volumeView->pickSurfacePoint(position);
    return isFinite(m_point);
}
