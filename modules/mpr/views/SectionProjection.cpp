/*
 * Converts points between layer 0's voxel space and a section view's widget, in both directions,
 * and moves a section onto a point. Projection multiplies by layer 0's model-view-projection
 * matrix, divides by w and lets the view turn normalised x and y into widget pixels; unprojection
 * takes the same steps backwards with the inverse matrix. The matrix is read from the view's
 * context on each call, so results follow its present state.
 */
#include "SectionProjection.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRRenderView.h"
#include "Matrix4d.h"
#include "VolumeModel.h"

namespace SectionProjection {

namespace {

// Fills mvp only on true; callers must not read it otherwise.
bool layerZeroMvp(const MPRRenderView *view, double mvp[16])
{
    return view && view->context() && view->volumeModel(0)
        && hxGetLayerModelViewProjectionMatrix(view->context(), 0, mvp) == HXNoError;
}

} // namespace

QVector3D projectToView(const MPRRenderView *view, const QVector3D &point)
{
    double mvp[16];
    if (!isFinite(point) || !layerZeroMvp(view, mvp))
        return invalidVector3D();
    const double v[4] = {point.x(), point.y(), point.z(), 1.0};
    double out[4];
    hxMatrixTransformVector(out, mvp, v);
    if (!(out[3] != 0.0))
        return invalidVector3D();
    const QPointF widget = view->toWidgetPoint(QPointF(out[0] / out[3], out[1] / out[3]));
    return QVector3D(float(widget.x()), float(widget.y()), float(out[2] / out[3]));
}

QVector3D unprojectFromView(const MPRRenderView *view, const QVector3D &screen)
{
    double mvp[16];
    if (!isFinite(screen) || !layerZeroMvp(view, mvp))
        return invalidVector3D();
    bool invertible = false;
    const Matrix4d inverse = Matrix4d(mvp).inverted(&invertible);
    if (!invertible)
        return invalidVector3D();
    const QPointF ndc = view->toNormalizedPoint(QPointF(screen.x(), screen.y()));
    const double v[4] = {ndc.x(), ndc.y(), screen.z(), 1.0};
    double out[4];
    hxMatrixTransformVector(out, inverse.data(), v);
    if (!(out[3] != 0.0))
        return invalidVector3D();
    const QVector3D p(float(out[0] / out[3]), float(out[1] / out[3]), float(out[2] / out[3]));
    // The division or the narrowing to float can leave infinite or NaN coordinates, which become
    // the agreed invalid vector here.
    return isFinite(p) ? p : invalidVector3D();
}

void centerViewOnPoint(const QVector3D &point, MPRRenderView *view)
{
    if (!view || !isFinite(point))
        return;
    view->moveSectionToLayerPoint(point, 0);
    view->refresh();
}

} // namespace SectionProjection
