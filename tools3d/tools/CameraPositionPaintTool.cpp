/*
 * Draws the planes of an MPR view and an arrow from the point where three views' section planes
 * cross, pointing along a stored direction. paint() lets the base class draw the planes, gets the
 * crossing from computeCameraFromMprViews, projects it together with a point one direction vector
 * further on, and draws the arrow between them in widget coordinates. The crossing is worked out
 * again from the view matrices at each paint, so only the direction has to be set from outside.
 */
#include "CameraPositionPaintTool.h"

#include "CameraPositionToolId.h"
#include "Halvex.h"
#include "MPRRenderView.h"
#include "OverlayPainter.h"

#include <QPainter>
#include <QPolygonF>

#include <cmath>

bool computeCameraFromMprViews(VolumeRenderView *a, VolumeRenderView *b, VolumeRenderView *c, double *x, double *y,
                               double *z)
{
    VolumeRenderView *views[3] = {a, b, c};
    double matrix[16] = {0.0};
    double rhs[4] = {0.0, 0.0, 0.0, 1.0};
    for (int k = 0; k < 3; ++k) {
        double v[16], inverse[16];
        if (!views[k] || !views[k]->viewMatrix(v))
            return false;
        std::copy(v, v + 16, inverse);
        if (hxMatrixInvert(inverse) != HXNoError)
            return false;
        // Row 2 of the view matrix serves as the plane's normal, and the last column of the
        // inverse is the eye-space origin in world coordinates, a point on the plane. Their dot
        // product gives the plane equation normal . X = rhs. Views along z, y and x with origins
        // at z = 5, y = 3 and x = 2 meet at (2, 3, 5).
        matrix[4 * k] = v[8];
        matrix[4 * k + 1] = v[9];
        matrix[4 * k + 2] = v[10];
        rhs[k] = v[8] * inverse[3] + v[9] * inverse[7] + v[10] * inverse[11];
    }
    matrix[15] = 1.0;
    // Planes sharing a direction have no single point: the eye would go to garbage.
    if (hxMatrixInvert(matrix) != HXErrorBadMatrix) {
        double point[4];
        hxMatrixTransformVector(point, matrix, rhs);
        if (std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2])) {
            *x = point[0];
            *y = point[1];
            *z = point[2];
            return true;
        }
    }
    return false;
}

CameraPositionPaintTool::CameraPositionPaintTool(QObject *parent)
    : MPROrthoPaintTool(parent)
{
}

CameraPositionPaintTool::~CameraPositionPaintTool() = default;

QString CameraPositionPaintTool::id() const
{
    return cameraPositionToolId();
}

bool CameraPositionPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

void CameraPositionPaintTool::setCameraPosition(double x, double y, double z)
{
    // The values are used as a direction, not a point: the fourth component 0 keeps translations
    // out of the matrix product in paint().
    m_cameraVector[0] = x;
    m_cameraVector[1] = y;
    m_cameraVector[2] = z;
    m_cameraVector[3] = 0.0;
}

bool CameraPositionPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    MPROrthoPaintTool::paint(info, painter);
    MPRRenderView *view = mprView();
    if (!view || !painter || m_planes.size() < 2)
        return false;
    double c[3];
    if (!computeCameraFromMprViews(view, m_planes[0].view, m_planes[1].view, &c[0], &c[1], &c[2]))
        return false;
    double v[16], p[16], m[16];
    if (!view->viewMatrix(v))
        return false;
    hxGetProjectionMatrix(view->context(), p);
    hxMatrixMultiply(m, p, v);
    const double centre[4] = {c[0], c[1], c[2], 1.0};
    const double ahead[4] = {c[0] + m_cameraVector[0], c[1] + m_cameraVector[1], c[2] + m_cameraVector[2], 1.0};
    double pa[4], pb[4], e[4];
    hxMatrixTransformVector(pa, m, centre);
    hxMatrixTransformVector(pb, m, ahead);
    hxMatrixTransformVector(e, m, m_cameraVector);
    const double inPlane = e[0] * e[0] + e[1] * e[1];
    const double whole = inPlane + e[2] * e[2];
    const QPointF p0 = view->toWidgetPoint(QPointF(pa[0], pa[1]));
    const QPointF p1 = view->toWidgetPoint(QPointF(pb[0], pb[1]));
    const QPointF delta = p1 - p0;
    const double span = std::hypot(delta.x(), delta.y());
    // The negated comparisons also catch NaN. A direction straight along the line of sight
    // projects to a single point and gets no arrow.
    if (!(span > 0.0) || !(whole > 0.0) || !std::isfinite(span))
        return false;
    // The share of the direction that lies in the view plane. For e = (3, 0, 4) it is 3 / 5 = 0.6,
    // so an arrow of 50 is drawn 30 long and its head 12 instead of 20, while the head's width
    // stays the same.
    const double f = std::sqrt(inPlane / whole);
    const QPointF unit = delta / span;
    const QPointF across(-unit.y(), unit.x());
    const QPointF u = f * unit;
    const QPointF tip = p0 + m_arrowLength * u;
    const QPointF base = p0 + (m_arrowLength - m_arrowHeadLength) * u;
    painter->save();
    drawOutlinedLine(painter, p0, tip, 2.0f, m_arrowColor, Qt::black);
    QPolygonF head;
    head << tip << base + (m_arrowHeadWidth / 2.0) * across << base - (m_arrowHeadWidth / 2.0) * across;
    drawOutlinedPolygon(painter, head, 1, Qt::yellow, Qt::black, 255);
    painter->restore();
    return true;
}
