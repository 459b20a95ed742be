/*
 * Converts points between the first volume's voxel space and the widget pixels of a section view,
 * and shifts a section so that it contains a given point. Both directions use the view's
 * model-view-projection matrix, then the view's own mapping between normalised and widget
 * coordinates for x and y; z stays the transformed depth, which is what lets unprojectFromView()
 * undo projectToView(). Polylines go through point by point, except in a curved section, where the
 * distance along the line decides the position.
 */
#include "MPRProjection.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRRenderView.h"
#include "Matrix4d.h"

#include <cmath>

QVector3D projectToView(const VolumeRenderView *view, const QVector3D &point)
{
    if (!view)
        return QVector3D();
    Matrix4d mvp;
    view->modelViewProjectionMatrix(mvp);
    const double in[4] = {point.x(), point.y(), point.z(), 1.0};
    double v[4];
    hxMatrixTransformVector(v, mvp.data(), in);
    const QPointF widget = view->toWidgetPoint(QPointF(v[0], v[1]));
    return QVector3D(float(widget.x()), float(widget.y()), float(v[2]));
}

QVector3D unprojectFromView(const VolumeRenderView *view, const QVector3D &screenPoint)
{
    // A null view yields the origin, a finite point, whereas a singular matrix below yields the
    // invalid vector.
    if (!view)
        return QVector3D();
    Matrix4d mvp;
    view->modelViewProjectionMatrix(mvp);
    bool ok = false;
    const Matrix4d inverse = mvp.inverted(&ok);
    if (!ok)
        return invalidVector3D();
    const QPointF ndc = view->toNormalizedPoint(QPointF(screenPoint.x(), screenPoint.y()));
    const double in[4] = {ndc.x(), ndc.y(), screenPoint.z(), 1.0};
    double out[4];
    hxMatrixTransformVector(out, inverse.data(), in);
    return QVector3D(float(out[0]), float(out[1]), float(out[2]));
}

QVector<QVector3D> projectPolylineToView(const VolumeRenderView *view, const QVector<QVector3D> &points)
{
    QVector<QVector3D> result;
    if (!view || points.isEmpty())
        return result;
    result.reserve(points.size());
    const auto *mpr = qobject_cast<const MPRRenderView *>(view);
    if (!mpr || !mpr->isCurvedMPRMode()) {
        for (const QVector3D &p : points)
            result.append(projectToView(view, p));
        return result;
    }

    double length = 0.0;
    for (int i = 1; i < points.size(); ++i)
        length += double((points[i] - points[i - 1]).length());
    // The curve spans -0.5 to 0.5 by arc length: segments of 30 and 10 voxels put the three points
    // at -0.5, 0.25 and 0.5.
    double u = -0.5;
    QPointF widget = mpr->curvedToWidget(QPointF(u, 0.0));
    result.append(QVector3D(float(widget.x()), float(widget.y()), 0.0f));
    for (int i = 1; i < points.size(); ++i) {
        const double step = double((points[i] - points[i - 1]).length());
        // A zero step repeats the previous position; so a length of zero is never divided by.
        if (step != 0.0) {
            u += step / length;
            widget = mpr->curvedToWidget(QPointF(u, 0.0));
        }
        result.append(QVector3D(float(widget.x()), float(widget.y()), 0.0f));
    }
    return result;
}

void moveSectionToPoint(const QVector3D &point, VolumeRenderView *view)
{
    HXContext *context = view ? view->context() : nullptr;
    double projection[16];
    double matrix[16];
    if (!context || hxGetProjectionMatrix(context, projection) != HXNoError
        || hxGetViewMatrix(context, matrix) != HXNoError)
        return;
    bool ok = false;
    const Matrix4d inverseProjection = Matrix4d(projection).inverted(&ok);
    if (!ok)
        return;
    Matrix4d mvp;
    view->modelViewProjectionMatrix(mvp);
    const double in[4] = {point.x(), point.y(), point.z(), 1.0};
    double clip[4], eye[4];
    hxMatrixTransformVector(clip, mvp.data(), in);
    // Undoing the projection on the clip coordinates leaves the point in eye space, where z is its
    // distance from the section plane.
    hxMatrixTransformVector(eye, inverseProjection.data(), clip);
    // A point that failed to unproject must not carry NaN into the camera.
    if (!std::isfinite(eye[2]))
        return;
    // Element 11 is the depth translation of the row-major view matrix. A point at eye depth 0.2
    // lowers it by 0.2 and so ends at depth 0, with the orientation unchanged.
    matrix[11] -= eye[2];
    view->setViewMatrix(matrix);
    view->refresh();
}
