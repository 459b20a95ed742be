#include "MPRRenderView.h"

#include "BaseControllerTool.h"
#include "Form.h"
#include "GeometryHelpers.h"
#include "Matrix4d.h"
#include "OverlayPaintTool.h"
#include "ViewportInfo.h"
#include "VolumeModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

double rowLength(const double *m, int row)
{
    return std::sqrt(m[4 * row] * m[4 * row] + m[4 * row + 1] * m[4 * row + 1] + m[4 * row + 2] * m[4 * row + 2]);
}

// The voxel box 0..n-1 of a volume, or 0..n when widened.
bool voxelBox(HXVolume *volume, bool widen, double box[3])
{
    if (!volume)
        return false;
    const HXEnum axes[3] = {HXXAxis, HXYAxis, HXZAxis};
    for (int i = 0; i < 3; ++i)
        box[i] = hxGetVolumeSize(volume, axes[i]) - (widen ? 0 : 1);
    return true;
}

QVector3D corner(const double box[3], int i)
{
    return QVector3D(float(i & 1 ? box[0] : 0.0), float(i & 2 ? box[1] : 0.0), float(i & 4 ? box[2] : 0.0));
}

// Projects a model point with a model-view-projection matrix to normalised device coordinates.
QPointF projectNdc(const double *mvp, const QVector3D &p)
{
    const double v[4] = {p.x(), p.y(), p.z(), 1.0};
    double out[4];
    hxMatrixTransformVector(out, mvp, v);
    if (!(out[3] != 0.0))
        return invalidPointF();
    return QPointF(out[0] / out[3], out[1] / out[3]);
}

// The model point of normalised device coordinates at a normalised depth.
QVector3D unproject(const double *mvp, const QPointF &ndc, double depth)
{
    Matrix4d inverse = Matrix4d(mvp);
    bool ok = false;
    inverse = inverse.inverted(&ok);
    if (!ok)
        return invalidVector3D();
    const double v[4] = {ndc.x(), ndc.y(), depth, 1.0};
    double out[4];
    hxMatrixTransformVector(out, inverse.data(), v);
    if (!(out[3] != 0.0))
        return invalidVector3D();
    return QVector3D(float(out[0] / out[3]), float(out[1] / out[3]), float(out[2] / out[3]));
}

int rasterFormat(int voxelType)
{
    switch (voxelType) {
    case HXTypeSigned8:
        return RasterImage::Signed8;
    case HXTypeUnsigned8:
        return RasterImage::Unsigned8;
    case HXTypeSigned16:
        return RasterImage::Signed16;
    case HXTypeUnsigned16:
        return RasterImage::Unsigned16;
    default:
        return RasterImage::NoFormat;
    }
}

HXEnum traceMethod(int renderMethod)
{
    switch (renderMethod) {
    case 1:
        return HXTraceMIP;
    case 2:
        return HXTraceMinIP;
    case 3:
        return HXTraceAIP;
    default:
        return HXTraceMPR;
    }
}

} // namespace

MPRRenderView::MPRRenderView(QWidget *parent)
    : VolumeRenderView(parent, HXParallelProjection)
{
    // Tools paint sections with QPainter: no OpenGL layer to composite.
    setGLLayerEnabled(false);
    if (HXContext *c = context()) {
        hxEnable(c, HXFlagMPRRender);
        hxEnable(c, HXFlagClipByScreen);
        hxEnable(c, HXFlagDisableOctree);
    }
    applyTargetFps(0.0f);
    connect(this, &VolumeRenderView::modelMatrixChanged, this, &MPRRenderView::onModelMatrixChanged);
}

MPRRenderView::~MPRRenderView() = default;

// ---- slab ----

void MPRRenderView::setSlabThickness(double thickness)
{
    if (thickness == m_slabThickness)
        return;
    m_slabThickness = thickness;
    emit slabThicknessChanged(thickness);
}

bool MPRRenderView::volumeViewBox(double out[6], int layer, bool widen) const
{
    VolumeModel *model = volumeModel(layer);
    double box[3];
    double modelView[16];
    if (!model || !voxelBox(model->volume(), widen, box) || !layerMatrices(layer, modelView, nullptr))
        return false;
    for (int i = 0; i < 3; ++i) {
        out[i] = std::numeric_limits<double>::infinity();
        out[i + 3] = -std::numeric_limits<double>::infinity();
    }
    for (int i = 0; i < 8; ++i) {
        const QVector3D p = mapPoint(modelView, corner(box, i));
        for (int k = 0; k < 3; ++k) {
            out[k] = std::min(out[k], double(p[k]));
            out[k + 3] = std::max(out[k + 3], double(p[k]));
        }
    }
    return true;
}

double MPRRenderView::maxSlabThickness(int layer) const
{
    double box[6];
    double modelView[16];
    if (!volumeModel(0) || !volumeViewBox(box, layer, true) || !layerMatrices(layer, modelView, nullptr))
        return 0.0;
    const double unit = rowLength(modelView, 0);
    if (!(unit > 0.0))
        return 0.0;
    return (box[5] - box[2]) / unit * volumeModel(0)->voxelSpacingX();
}

void MPRRenderView::setRenderMethod(int method)
{
    if (method == m_renderMethod)
        return;
    m_renderMethod = method;
    applyRenderMethod();
}

void MPRRenderView::applyRenderMethod()
{
    HXContext *c = context();
    if (!c)
        return;
    // The library keeps the projection flags exclusive.
    const HXEnum projection[3] = {HXFlagMIPRender, HXFlagMinIPRender, HXFlagAIPRender};
    if (m_renderMethod >= 1 && m_renderMethod <= 3) {
        hxEnable(c, projection[m_renderMethod - 1]);
    } else {
        for (HXEnum flag : projection)
            hxDisable(c, flag);
    }
    if (m_renderMethod < 1 || m_renderMethod > 3) {
        removeSlabPlanes();
        hxEnable(c, HXFlagMPRRender);
        hxEnable(c, HXFlagClipByScreen);
        return;
    }
    VolumeModel *model = volumeModel(0);
    if (m_curvedMode) {
        const double spacing = model ? model->voxelSpacingX() : 0.0;
        const double t = spacing > 0.0 ? m_slabThickness / spacing : 0.0;
        hxSetDepthRange(c, float(-t / 2.0), float(t / 2.0));
        removeSlabPlanes();
    } else {
        m_upperSlabPlane = setSlabClipPlane(m_upperSlabPlane, m_slabThickness / 2.0);
        m_lowerSlabPlane = setSlabClipPlane(m_lowerSlabPlane, -m_slabThickness / 2.0);
    }
    // Rays run through the whole slab and are reduced by the method.
    hxDisable(c, HXFlagMPRRender);
    hxDisable(c, HXFlagClipByScreen);
}

void MPRRenderView::removeSlabPlanes()
{
    HXContext *c = context();
    for (int *id : {&m_upperSlabPlane, &m_lowerSlabPlane}) {
        if (*id >= 0 && c)
            hxRemoveClipPlane(c, *id);
        *id = -1;
    }
}

int MPRRenderView::setSlabClipPlane(int id, double offset)
{
    HXContext *c = context();
    VolumeModel *model = volumeModel(0);
    const double extent = model ? model->extent() : 0.0;
    double modelView[16];
    if (!c || !(extent > 0.0) || !layerMatrices(0, modelView, nullptr))
        return id;
    const double k = offset / extent;
    bool ok = false;
    const Matrix4d inverse = Matrix4d(modelView).inverted(&ok);
    if (!ok)
        return id;
    const double point[4] = {0.0, 0.0, k, 1.0};
    const double direction[4] = {0.0, 0.0, k > 0.0 ? -1.0 : 1.0, 0.0};
    double p[4], n[4];
    hxMatrixTransformVector(p, inverse.data(), point);
    hxMatrixTransformVector(n, inverse.data(), direction);
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i)
        n[i] = length > 0.0 ? n[i] / length : 0.0;
    const double d = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
    if (id >= 0) {
        hxSetClipPlane(c, id, float(n[0]), float(n[1]), float(n[2]), float(d));
        return id;
    }
    return hxAddClipPlane(c, float(n[0]), float(n[1]), float(n[2]), float(d));
}

void MPRRenderView::updateSlabGeometry()
{
    HXContext *c = context();
    if (!c)
        return;
    if (m_curvedMode) {
        // Follows the slab thickness; the projection flags decide whether it counts.
        VolumeModel *model = volumeModel(0);
        const double spacing = model ? model->voxelSpacingX() : 0.0;
        const double t = spacing > 0.0 ? m_slabThickness / spacing : 0.0;
        hxSetDepthRange(c, float(-t / 2.0), float(t / 2.0));
        return;
    }
    if (m_upperSlabPlane >= 0)
        m_upperSlabPlane = setSlabClipPlane(m_upperSlabPlane, m_slabThickness / 2.0);
    if (m_lowerSlabPlane >= 0)
        m_lowerSlabPlane = setSlabClipPlane(m_lowerSlabPlane, -m_slabThickness / 2.0);
}

// ---- curved sections ----

void MPRRenderView::setCurvedMPRMode(bool on)
{
    if (on == m_curvedMode)
        return;
    if (HXContext *c = context()) {
        if (on)
            hxEnable(c, HXFlagCurvedRender);
        else
            hxDisable(c, HXFlagCurvedRender);
    }
    if (!on)
        m_curvePoints.clear();
    m_curvedMode = on;
    applyRenderMethod();
    emit curvedMPRModeEnabled(on);
}

std::vector<HXCurvePoint> MPRRenderView::buildCurveSamples(int layer, const QVector<QVector3D> &points,
                                                           const QVector<QVector3D> &yAxes,
                                                           const QVector<QVector3D> &zAxes) const
{
    std::vector<HXCurvePoint> samples;
    if (points.size() < 2 || yAxes.size() != points.size() || zAxes.size() != points.size())
        return samples;
    double layerMatrix[16], firstMatrix[16];
    if (!layerVolumeMatrix(layer, layerMatrix) || !layerVolumeMatrix(0, firstMatrix))
        return samples;
    if (hxMatrixInvert(layerMatrix) != HXNoError)
        return samples;
    double m[16];
    hxMatrixMultiply(m, layerMatrix, firstMatrix);
    try {
        samples.resize(size_t(points.size()));
    } catch (const std::bad_alloc &) {
        return std::vector<HXCurvePoint>();
    }
    for (int i = 0; i < points.size(); ++i) {
        const QVector3D p = mapPoint(m, points[i]);
        const QVector3D y = mapVector(m, yAxes[i]).normalized();
        const QVector3D z = mapVector(m, zAxes[i]).normalized();
        HXCurvePoint &s = samples[size_t(i)];
        for (int k = 0; k < 3; ++k) {
            s.position[k] = p[k];
            s.rowDirection[k] = y[k];
            s.depthDirection[k] = z[k];
        }
    }
    return samples;
}

bool MPRRenderView::setCurve(const QVector<QVector3D> &points, const QVector<QVector3D> &yAxes,
                             const QVector<QVector3D> &zAxes, int mode)
{
    const std::vector<HXCurvePoint> samples = buildCurveSamples(0, points, yAxes, zAxes);
    if (samples.empty())
        return false;
    m_curvePoints = points;
    m_curveYAxes = yAxes;
    m_curveZAxes = zAxes;
    m_curveLength = 0.0;
    for (int i = 1; i < points.size(); ++i)
        m_curveLength += double((points[i] - points[i - 1]).length());
    HXContext *c = context();
    const bool ok = c && hxSetCurveData(c, mode, samples.data(), int(samples.size())) == HXNoError;
    clearCachedImage();
    emit curveChanged();
    return ok;
}

void MPRRenderView::setCurveRotationAngle(double angle)
{
    // A NaN never equals the stored angle, so it is always news.
    if (angle == m_curveRotationAngle)
        return;
    m_curveRotationAngle = angle;
    emit curveRotationAngleChanged(angle);
}

double MPRRenderView::curveScale() const
{
    VolumeModel *model = volumeModel(0);
    if (!model || !model->volume() || !(m_curveLength > 0.0))
        return 0.0;
    HXVolume *v = model->volume();
    const int largest = std::max({hxGetVolumeSize(v, HXXAxis), hxGetVolumeSize(v, HXYAxis), hxGetVolumeSize(v, HXZAxis)});
    return (largest - 1) / m_curveLength;
}

QPointF MPRRenderView::curvedToWidgetUntransformed(const QPointF &curvePoint) const
{
    const double scale = curveScale();
    HXContext *c = context();
    double projection[16];
    if (!(scale > 0.0) || !c || hxGetProjectionMatrix(c, projection) != HXNoError)
        return invalidPointF();
    const double v[4] = {curvePoint.x() / scale, curvePoint.y() / scale, 0.0, 1.0};
    double out[4];
    hxMatrixTransformVector(out, projection, v);
    if (!(out[3] != 0.0))
        return invalidPointF();
    return baseToWidget(QPointF(out[0] / out[3], out[1] / out[3]));
}

QPointF MPRRenderView::curvedToWidget(const QPointF &curvePoint) const
{
    const QPointF p = curvedToWidgetUntransformed(curvePoint);
    return isFinite(p) ? centreTransform().map(p) : p;
}

QPointF MPRRenderView::widgetToCurved(const QPointF &widgetPoint) const
{
    const double scale = curveScale();
    HXContext *c = context();
    double projection[16];
    if (!(scale > 0.0) || !c || hxGetProjectionMatrix(c, projection) != HXNoError)
        return invalidPointF();
    bool ok = false;
    const Matrix4d inverse = Matrix4d(projection).inverted(&ok);
    if (!ok)
        return invalidPointF();
    const QPointF ndc = toNormalizedPoint(widgetPoint);
    const double v[4] = {ndc.x(), ndc.y(), 0.0, 1.0};
    double out[4];
    hxMatrixTransformVector(out, inverse.data(), v);
    if (!(out[3] != 0.0))
        return invalidPointF();
    return QPointF(out[0] / out[3] * scale, out[1] / out[3] * scale);
}

// ---- section placement ----

QVector3D MPRRenderView::planeNormal() const
{
    double view[16];
    if (!viewMatrix(view))
        return QVector3D(0.0f, 0.0f, 1.0f);
    return QVector3D(float(view[8]), float(view[9]), float(view[10]));
}

void MPRRenderView::moveSectionTo(const QVector3D &normalizedPoint)
{
    double view[16];
    if (!viewMatrix(view))
        return;
    const double z = view[8] * normalizedPoint.x() + view[9] * normalizedPoint.y() + view[10] * normalizedPoint.z()
                   + view[11];
    view[11] -= z;
    setViewMatrix(view);
    refresh();
}

void MPRRenderView::moveSectionToLayerPoint(const QVector3D &voxel, int layer)
{
    double m[16];
    if (!layerVolumeMatrix(layer, m))
        return;
    moveSectionTo(mapPoint(m, voxel));
}

void MPRRenderView::moveBySlices(double notches)
{
    VolumeModel *model = volumeModel(0);
    const double extent = model ? model->extent() : 0.0;
    double view[16];
    if (!(extent > 0.0) || !viewMatrix(view))
        return;
    // Applied at once rather than left pending for the next frame, so that
    // notches arriving between two frames all count.
    view[11] += -(model->sliceSpacing() / extent) * notches;
    setViewMatrix(view);
    refresh();
}

// ---- image transform ----

bool MPRRenderView::setImageTransform(const QTransform &transform)
{
    if (transform != m_imageTransform) {
        m_imageTransform = transform;
        clearCachedImage();
    }
    return true;
}

void MPRRenderView::flip(Qt::Axis axis, bool on)
{
    if (axis == Qt::YAxis) {
        m_flippedHorizontally = on;
        m_imageTransform.scale(-1.0, 1.0);
    } else if (axis == Qt::XAxis) {
        m_flippedVertically = on;
        m_imageTransform.scale(1.0, -1.0);
    } else {
        return;
    }
    clearCachedImage();
    refresh();
}

bool MPRRenderView::isFlipped(Qt::Axis axis) const
{
    if (axis == Qt::YAxis)
        return m_flippedHorizontally;
    if (axis == Qt::XAxis)
        return m_flippedVertically;
    return false;
}

QTransform MPRRenderView::centreTransform(const QSize &size) const
{
    const double w = size.width() / 2.0, h = size.height() / 2.0;
    return QTransform::fromTranslate(-w, -h) * m_imageTransform * QTransform::fromTranslate(w, h);
}

// ---- matrices and mapping ----

bool MPRRenderView::layerMatrices(int layer, double modelView[16], double mvp[16]) const
{
    HXContext *c = context();
    if (!c || !volumeModel(layer))
        return false;
    if (modelView && hxGetLayerModelViewMatrix(c, layer, modelView) != HXNoError)
        return false;
    if (mvp && hxGetLayerModelViewProjectionMatrix(c, layer, mvp) != HXNoError)
        return false;
    return true;
}

bool MPRRenderView::layerVolumeMatrix(int layer, double out[16]) const
{
    HXContext *c = context();
    return c && volumeModel(layer) && hxGetLayerVolumeMatrix(c, layer, out) == HXNoError;
}

QPointF MPRRenderView::baseToWidget(const QPointF &ndc) const
{
    return VolumeRenderView::toWidgetPoint(ndc);
}

QPointF MPRRenderView::baseToNormalized(const QPointF &pixel) const
{
    return VolumeRenderView::toNormalizedPoint(pixel);
}

QPointF MPRRenderView::toWidgetPoint(const QPointF &ndc) const
{
    return centreTransform().map(baseToWidget(ndc));
}

QPointF MPRRenderView::toNormalizedPoint(const QPointF &pixel) const
{
    bool invertible = false;
    const QTransform inverse = centreTransform().inverted(&invertible);
    return baseToNormalized(invertible ? inverse.map(pixel) : pixel);
}

double MPRRenderView::pixelsPerUnit(int layer) const
{
    double mvp[16];
    if (!layerMatrices(layer, nullptr, mvp))
        return 0.0;
    return 0.5 * rowLength(mvp, 0) * width();
}

QVector3D MPRRenderView::snapToVoxelBounds(int layer, const QVector3D &voxel) const
{
    VolumeModel *model = volumeModel(layer);
    double box[3];
    if (!model || !voxelBox(model->volume(), false, box))
        return voxel;
    QVector3D snapped = voxel;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(snapped[i]) < 1e-6f)
            snapped[i] = 0.0f;
        else if (std::fabs(double(snapped[i]) - box[i]) < 1e-6)
            snapped[i] = float(box[i]);
    }
    return snapped;
}

QVector3D MPRRenderView::widgetToVoxel(int layer, const QPointF &widgetPoint) const
{
    double mvp[16];
    if (!layerMatrices(layer, nullptr, mvp))
        return invalidVector3D();
    return unproject(mvp, baseToNormalized(widgetPoint), -1.0);
}

bool MPRRenderView::sectionAxes(int layer, bool transformed, QVector3D *xAxis, QVector3D *yAxis) const
{
    double mvp[16];
    if (!layerMatrices(layer, nullptr, mvp))
        return false;
    bool invertible = true;
    const QTransform inverse = transformed ? centreTransform().inverted(&invertible) : QTransform();
    const QPointF w[3] = {inverse.map(QPointF(0, 0)), inverse.map(QPointF(1, 0)), inverse.map(QPointF(0, 1))};
    QVector3D p[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = unproject(mvp, baseToNormalized(w[i]), -1.0);
        if (!isFinite(p[i]))
            return false;
    }
    *xAxis = (p[1] - p[0]).normalized();
    *yAxis = (p[2] - p[0]).normalized();
    return true;
}

QRectF MPRRenderView::planarSliceRect(int layer, bool forDisplay) const
{
    VolumeModel *model = volumeModel(layer);
    double box[3];
    double mvp[16];
    if (!model || !voxelBox(model->volume(), forDisplay, box) || !layerMatrices(layer, nullptr, mvp))
        return QRectF();
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    for (int i = 0; i < 8; ++i) {
        const QPointF ndc = projectNdc(mvp, corner(box, i));
        if (!isFinite(ndc))
            return QRectF();
        const QPointF p = baseToWidget(ndc);
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF MPRRenderView::curvedSliceRect(int layer) const
{
    VolumeModel *model = volumeModel(layer);
    double box[3];
    if (!model || !voxelBox(model->volume(), true, box) || m_curvePoints.size() < 2)
        return QRectF();
    const std::vector<HXCurvePoint> samples = buildCurveSamples(layer, m_curvePoints, m_curveYAxes, m_curveZAxes);
    if (samples.empty())
        return QRectF();
    // The widest reach of the sample lines through the voxel box, always
    // covering the curve itself.
    double entry = 0.0, exit = 0.0;
    for (const HXCurvePoint &s : samples) {
        double tNear = -std::numeric_limits<double>::infinity(), tFar = std::numeric_limits<double>::infinity();
        bool zero = true;
        for (int k = 0; k < 3; ++k) {
            const double d = s.rowDirection[k], p = s.position[k];
            if (d != 0.0)
                zero = false;
            if (d == 0.0) {
                if (p < 0.0 || p > box[k])
                    tNear = std::numeric_limits<double>::infinity();
                continue;
            }
            const double a = (0.0 - p) / d, b = (box[k] - p) / d;
            tNear = std::max(tNear, std::min(a, b));
            tFar = std::min(tFar, std::max(a, b));
        }
        if (zero || !(tNear <= tFar))
            continue;
        entry = std::min(entry, tNear);
        exit = std::max(exit, tFar);
    }
    const QPointF start = curvedToWidgetUntransformed(QPointF(-0.5, 0.0));
    const QPointF end = curvedToWidgetUntransformed(QPointF(0.5, 0.0));
    if (!isFinite(start) || !isFinite(end))
        return QRectF();
    const double ppu = pixelsPerUnit(layer);
    return QRectF(QPointF(std::min(start.x(), end.x()), start.y() + entry * ppu),
                  QPointF(std::max(start.x(), end.x()), start.y() + exit * ppu));
}

QRectF MPRRenderView::sliceRect(int layer, bool forDisplay) const
{
    return m_curvedMode ? curvedSliceRect(layer) : planarSliceRect(layer, forDisplay);
}

QTransform MPRRenderView::sliceToWidget(int layer) const
{
    const QRectF rect = sliceRect(layer);
    const double ppu = pixelsPerUnit(layer);
    QTransform t;
    t.translate(rect.left(), rect.top());
    t.scale(ppu, ppu);
    return t;
}

QRectF MPRRenderView::imageRect(int layer, bool transformed) const
{
    const QRectF rect = sliceRect(layer);
    return transformed ? centreTransform().mapRect(rect) : rect;
}

QRectF MPRRenderView::visibleImageRect() const
{
    QRectF united;
    for (int i = 0; i < volumeCount(); ++i)
        if (volumeModel(i))
            united = united.united(imageRect(i, true));
    return united.intersected(QRectF(rect()));
}

QSize MPRRenderView::imageSize(int layer, double step, bool transformed) const
{
    const QRectF rect = imageRect(layer, transformed);
    const double scale = pixelsPerUnit(layer) * step;
    if (rect.isEmpty() || !(scale > 0.0))
        return QSize();
    return QSize(int(std::lround(rect.width() / scale)), int(std::lround(rect.height() / scale)));
}

QTransform MPRRenderView::captureOrigin(int layer) const
{
    const QRectF transformedRect = centreTransform().mapRect(sliceRect(layer));
    return sliceToWidget(layer) * centreTransform()
         * QTransform::fromTranslate(std::min(-transformedRect.left(), 0.0), std::min(-transformedRect.top(), 0.0));
}

QTransform MPRRenderView::captureTransform() const
{
    QTransform t = captureOrigin(0);
    int layers = 0;
    for (int i = 0; i < volumeCount(); ++i)
        layers += volumeModel(i) ? 1 : 0;
    if (layers > 1) {
        const QRectF first = imageRect(0, true).intersected(QRectF(rect()));
        const QRectF visible = visibleImageRect();
        t *= QTransform::fromTranslate(first.left() - visible.left(), first.top() - visible.top());
    }
    return t;
}

QTransform MPRRenderView::layerToOutput(int layer, double step) const
{
    QTransform t;
    t.scale(step, step);
    return t * captureOrigin(layer);
}

RasterImage MPRRenderView::layerImageInOutput(const RasterImage &image, int layer, double step) const
{
    if (m_imageTransform.isIdentity() && step == 1.0)
        return image;
    RasterImage output(imageSize(layer, step, true), image);
    if (!output.isValid())
        return RasterImage();
    output.draw(image, layerToOutput(layer, step) * QTransform::fromScale(1.0 / step, 1.0 / step), 0);
    return output;
}

QVector3D MPRRenderView::imagePointToVoxel(int layer, double depth, bool transformed) const
{
    double modelView[16];
    if (!layerMatrices(layer, modelView, nullptr))
        return invalidVector3D();
    QPointF topLeft = sliceRect(layer, false).topLeft();
    if (transformed) {
        bool invertible = false;
        const QTransform inverse = centreTransform().inverted(&invertible);
        if (invertible)
            topLeft = inverse.map(centreTransform().mapRect(sliceRect(layer, false)).topLeft());
    }
    const QVector3D voxel = widgetToVoxel(layer, topLeft);
    if (!isFinite(voxel))
        return voxel;
    QVector3D eye = mapPoint(modelView, voxel);
    eye.setZ(float(depth));
    bool ok = false;
    const Matrix4d inverse = Matrix4d(modelView).inverted(&ok);
    if (!ok)
        return invalidVector3D();
    return snapToVoxelBounds(layer, inverse.map(eye));
}

QVector<double> MPRRenderView::sliceDepths(int layer, double step) const
{
    QVector<double> depths;
    double box[6];
    double modelView[16];
    if (!volumeViewBox(box, layer, false) || !layerMatrices(layer, modelView, nullptr))
        return depths;
    const double viewStep = step * rowLength(modelView, 0);
    if (!(viewStep > 0.0))
        return depths;
    const double range = box[5] - box[2];
    const int count = int(range / viewStep) + 1;
    const double first = box[2] + (range - (count - 1) * viewStep) / 2.0;
    for (int i = 0; i < count; ++i)
        depths << first + i * viewStep;
    return depths;
}

// ---- slice images ----

RasterImage MPRRenderView::planarSliceImage(int layer, const QSize &size, double step, const QVector3D &origin,
                                            const QVector3D &xAxis, const QVector3D &yAxis, int method,
                                            double thickness) const
{
    VolumeModel *model = volumeModel(layer);
    if (!model || !model->volume() || size.isEmpty() || !isFinite(origin))
        return RasterImage();
    RasterImage image(size, rasterFormat(model->voxelType()), model->rescale().slope(), model->rescale().intercept());
    if (!image.isValid())
        return RasterImage();
    image.setRegion(QRectF(0, 0, size.width(), size.height()));
    const double o[3] = {origin.x(), origin.y(), origin.z()};
    const double axes[6] = {xAxis.x() * step, xAxis.y() * step, xAxis.z() * step,
                            yAxis.x() * step, yAxis.y() * step, yAxis.z() * step};
    if (hxGetVolumeSlab(model->volume(), o, axes, size.width(), size.height(), traceMethod(method), float(thickness),
                        image.bits(), HXEnum(model->voxelType()))
        != HXNoError)
        return RasterImage();
    return image;
}

RasterImage MPRRenderView::curvedSliceImage(int layer, const QSize &size, double ymin, double ymax,
                                            const QVector<QVector3D> &points, const QVector<QVector3D> &yAxes,
                                            const QVector<QVector3D> &zAxes, int method, double thickness) const
{
    VolumeModel *model = volumeModel(layer);
    if (!model || !model->volume() || size.isEmpty())
        return RasterImage();
    const std::vector<HXCurvePoint> samples = buildCurveSamples(layer, points, yAxes, zAxes);
    if (samples.empty())
        return RasterImage();
    RasterImage image(size, rasterFormat(model->voxelType()), model->rescale().slope(), model->rescale().intercept());
    if (!image.isValid())
        return RasterImage();
    image.setRegion(QRectF(0, 0, size.width(), size.height()));
    if (hxGetVolumeCurvedSlice(model->volume(), samples.data(), int(samples.size()), float(ymin), float(ymax),
                               size.width(), size.height(), traceMethod(method), float(thickness), image.bits(),
                               HXEnum(model->voxelType()))
        != HXNoError)
        return RasterImage();
    return image;
}

RasterImage MPRRenderView::layerSliceImage(int layer, double step) const
{
    VolumeModel *first = volumeModel(0);
    VolumeModel *model = volumeModel(layer);
    if (!first || !model || !(step > 0.0))
        return RasterImage();
    const QSize size = imageSize(layer, step);
    const double spacing = first->voxelSpacingX();
    const double thickness = spacing > 0.0 ? m_slabThickness / spacing : 0.0;
    if (size.isEmpty())
        return RasterImage();
    if (!m_curvedMode) {
        const QVector3D origin = snapToVoxelBounds(layer, widgetToVoxel(layer, sliceRect(layer, false).topLeft()));
        QVector3D xAxis, yAxis;
        if (!sectionAxes(layer, false, &xAxis, &yAxis))
            return RasterImage();
        return planarSliceImage(layer, size, step, origin, xAxis, yAxis, m_renderMethod, thickness);
    }
    double toLayer[16], firstMatrix[16];
    if (!layerVolumeMatrix(layer, toLayer) || !layerVolumeMatrix(0, firstMatrix) || hxMatrixInvert(toLayer) != HXNoError)
        return RasterImage();
    double m[16];
    hxMatrixMultiply(m, toLayer, firstMatrix);
    const QRectF rect = centreTransform().mapRect(curvedSliceRect(layer));
    const double factor = m_curveLength * rowLength(m, 0);
    const double ymin = widgetToCurved(rect.topLeft()).y() * factor;
    const double ymax = widgetToCurved(rect.bottomRight()).y() * factor;
    return curvedSliceImage(layer, size, ymin, ymax, m_curvePoints, m_curveYAxes, m_curveZAxes, m_renderMethod,
                            thickness);
}

QImage MPRRenderView::composeLayerImage(const QSize &size, const QTransform &transform,
                                        const QVector<WindowLevel> &windowLevels,
                                        const QVector<RenderConfig> &renderConfigs, bool withTools)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QImage();
    image.fill(0xFF000000u);
    bool invertible = false;
    const QTransform firstInverse = sliceToWidget(0).inverted(&invertible);
    if (!invertible)
        return image;
    for (int i = 0; i < volumeCount(); ++i) {
        if (!volumeModel(i) || i >= windowLevels.size() || i >= renderConfigs.size())
            continue;
        const RasterImage layer = layerImage(i);
        if (!layer.isValid())
            continue;
        RasterImage target(size, layer);
        target.setWindowLevel(windowLevels[i]);
        target.draw(layer, sliceToWidget(i) * firstInverse * transform, 0);
        if (!target.blendInto(image, &renderConfigs[i], &windowLevels[i]))
            return QImage();
    }
    if (withTools) {
        QPainter painter(&image);
        ViewportInfo info(const_cast<MPRRenderView *>(this), size, 96, 96, transform);
        info.setOffscreen(true);
        for (int i = 0; i < paintToolCount(); ++i)
            if (auto *tool = dynamic_cast<OverlayPaintTool *>(paintTool(i)))
                tool->paint(info, &painter);
    }
    return image;
}

// ---- transfer function and quality ----

void MPRRenderView::applyRenderConfigs(RenderConfig *config, WindowLevel *windowLevel, int layer)
{
    HXContext *c = context();
    VolumeModel *model = volumeModel(layer);
    if (layer < 0 || layer >= volumeCount() || !c || !model || !model->volume() || !config || !windowLevel)
        return;
    if (m_renderConfigs.size() < volumeCount())
        m_renderConfigs.resize(volumeCount());
    if (m_windowLevels.size() < volumeCount())
        m_windowLevels.resize(volumeCount());
    m_renderConfigs[layer] = *config;
    m_windowLevels[layer] = *windowLevel;
    hxSetLight(c, HXUndefined, 0.0f, 0.0f, 0.0f, 0.0);
    const int low = hxGetVolumeDensityMin(model->volume());
    const int high = hxGetVolumeDensityMax(model->volume());
    float *table = config->createRgbaFloatTable(low, high, model->rescale(), *windowLevel);
    if (table) {
        for (int d = low; d <= high; ++d) {
            const float *rgba = table + 4 * size_t(d - low);
            hxSetLayerOpacity(c, layer, d, rgba[3]);
            hxSetLayerColor(c, layer, HXAmbientColor, d, rgba[0], rgba[1], rgba[2]);
            hxSetLayerColor(c, layer, HXDiffuseColor, d, 0.0f, 0.0f, 0.0f);
            hxSetLayerColor(c, layer, HXSpecularColor, d, 0.0f, 0.0f, 0.0f);
        }
        std::free(table);
    }
    refresh();
}

void MPRRenderView::applyTargetFps(float target)
{
    Q_UNUSED(target);
    if (HXContext *c = context()) {
        hxSetImageScale(c, 1.0);
        hxSetQualityLevel(c, 0);
    }
}

// ---- overrides of the render view ----

bool MPRRenderView::requestRender()
{
    // Unlike the base, the section stays where it is.
    if (volumeCount() < 1 || !volumeModel(0) || !context())
        return false;
    RenderParams *block = embeddedParams();
    QMutexLocker lock(&block->sizeMutex);
    block->requestedSize = size();
    block->resizeRequested = true;
    return true;
}

void MPRRenderView::refresh()
{
    clearCachedImage();
    updateSlabGeometry();
    VolumeRenderView::refresh();
}

void MPRRenderView::onModelMatrixChanged()
{
    updateSlabGeometry();
    clearCachedImage();
}

void MPRRenderView::updateInfoText()
{
    VolumeRenderView::updateInfoText();
    QStringList lines = shownText(1);
    lines << tr("Thickness: %1 mm").arg(QString::number(m_slabThickness, 'f', 2));
    if (m_curvedMode)
        lines << tr("Curve rotation angle: %1%2").arg(QString::number(m_curveRotationAngle, 'f', 2)).arg(QChar(0x00B0));
    setShownText(1, lines);
}

void MPRRenderView::resetZoom()
{
    m_flippedHorizontally = false;
    m_flippedVertically = false;
    m_imageTransform = QTransform();
    clearCachedImage();
    VolumeRenderView::resetZoom();
}

QVector3D MPRRenderView::pickSurfacePoint(const QPointF &position)
{
    double mvp[16];
    if (!layerMatrices(0, nullptr, mvp))
        return invalidVector3D();
    return unproject(mvp, toNormalizedPoint(position), -1.0);
}

QPointF MPRRenderView::projectPoint(const QVector3D &point)
{
    double mvp[16];
    if (!layerMatrices(0, nullptr, mvp))
        return invalidPointF();
    const QPointF ndc = projectNdc(mvp, point);
    return isFinite(ndc) ? toWidgetPoint(ndc) : ndc;
}

void MPRRenderView::zoomByDelta(double delta)
{
    VolumeRenderView::zoomByDelta(delta);
    clearCachedImage();
    update();
}

void MPRRenderView::pan(double dx, double dy)
{
    const double s = zoom() * std::min(width(), height());
    if (!(s > 0.0))
        return;
    // The projection window moves, not the section: the pan is taken back
    // through the image transform so that the image follows the cursor.
    const QPointF d(dx / s, dy / s);
    bool invertible = false;
    const QTransform inverse = m_imageTransform.inverted(&invertible);
    const QPointF v = invertible ? inverse.map(d) - inverse.map(QPointF(0, 0)) : d;
    setProjectionPan(projectionPan() - v);
    clearCachedImage();
    RenderParams *block = embeddedParams();
    updateProjection(block);
    block->renderRequested = true;
    update();
}

void MPRRenderView::paintImage(QPainter *painter, RenderParams *block)
{
    const bool layered = !m_windowLevels.isEmpty() && !m_renderConfigs.isEmpty();
    if (m_imageTransform.isIdentity() || !layered) {
        VolumeRenderView::paintImage(painter, block);
        return;
    }
    if (m_cachedImage.isNull())
        m_cachedImage = composeLayerImage(size(), sliceToWidget(0) * centreTransform(), m_windowLevels,
                                          m_renderConfigs, false);
    if (!m_cachedImage.isNull())
        painter->drawImage(0, 0, m_cachedImage);
}

float MPRRenderView::nearClipDistance() const
{
    return 0.0f;
}

float MPRRenderView::farClipDistance() const
{
    return 1.0f;
}

bool MPRRenderView::modelMatrix(Matrix4d &matrix) const
{
    if (m_curvedMode)
        return false;
    Matrix4d base;
    if (!VolumeRenderView::modelMatrix(base))
        return false;
    const QTransform &t = m_imageTransform;
    Matrix4d image;
    double *m = image.data();
    m[0] = t.m11();
    m[1] = t.m21();
    m[4] = t.m12();
    m[5] = t.m22();
    matrix = image * base;
    return true;
}

double MPRRenderView::pixelSpacing() const
{
    VolumeModel *model = volumeModel(0);
    return model ? double(model->voxelSpacingX()) : -1.0;
}

ViewportInfo MPRRenderView::viewportInfo() const
{
    return ViewportInfo(const_cast<MPRRenderView *>(this), size(), physicalDpiX(), physicalDpiY(),
                        sliceToWidget(0) * centreTransform());
}

// ---- regions of interest and overlays ----

RasterImage MPRRenderView::layerImage(int layer) const
{
    return layerSliceImage(layer, 1.0);
}

QString MPRRenderView::layerUnit(int layer) const
{
    VolumeModel *model = volumeModel(layer);
    return model ? model->unit() : QString();
}

int MPRRenderView::layerCount() const
{
    return volumeCount();
}

QPointF MPRRenderView::mapToLayer(int layer, const QPointF &point) const
{
    if (layer == 0)
        return point;
    if (!volumeModel(layer) || !volumeModel(0))
        return invalidPointF();
    bool invertible = false;
    const QTransform inverse = sliceToWidget(layer).inverted(&invertible);
    if (!invertible)
        return invalidPointF();
    return inverse.map(sliceToWidget(0).map(point));
}

OverlayLocation MPRRenderView::currentLocation() const
{
    VolumeModel *model = volumeModel(0);
    QVector3D xAxis, yAxis;
    if (!model || !sectionAxes(0, true, &xAxis, &yAxis))
        return OverlayLocation::forPlane(QVector3D(), 0.0f, 0.0f, m_renderMethod, 0.0f);
    // Plane and tolerance both in layer 0's voxel units.
    const QVector3D normal = QVector3D::crossProduct(xAxis, yAxis).normalized();
    const QVector3D topLeft = imagePointToVoxel(0, 0.0, true);
    const float distance = isFinite(topLeft) ? QVector3D::dotProduct(normal, topLeft) : 0.0f;
    const double spacing = model->voxelSpacingX();
    const float tolerance = spacing > 0.0 ? float(0.1 * model->sliceSpacing() / spacing) : 0.0f;
    const float thickness = m_renderMethod == 0 ? 0.0f : float(m_slabThickness);
    return OverlayLocation::forPlane(normal, distance, tolerance, m_renderMethod, thickness);
}

// ---- input ----

void MPRRenderView::mousePressEvent(QMouseEvent *event)
{
    VolumeRenderView::mousePressEvent(event);
    m_lastPosition = event->localPos();
    emit viewSelected();
}

void MPRRenderView::mouseMoveEvent(QMouseEvent *event)
{
    if (isCameraGesture(event)) {
        const QPointF d = event->localPos() - m_lastPosition;
        // A section cannot be turned by dragging.
        if (event->modifiers() & Qt::ControlModifier)
            zoomByDelta(d.y());
        else if (event->modifiers() & Qt::ShiftModifier)
            pan(d.x(), d.y());
    } else {
        BaseControllerTool *tool = form() ? form()->activeTool() : nullptr;
        if (tool && tool->mouseMoveEvent(this, event))
            update();
    }
    m_lastPosition = event->localPos();
}

void MPRRenderView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    BaseControllerTool *tool = form() ? form()->activeTool() : nullptr;
    if (tool && tool->wheelEvent(this, event)) {
        event->accept();
        update();
        return;
    }
    if (!volumeModel(0)) {
        event->ignore();
        return;
    }
    event->accept();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & Qt::ControlModifier) {
        const double f = std::pow(1.05, delta / 120.0);
        setZoomFactor(zoom() * f);
        const double s = zoom() * std::min(width(), height());
        if (s > 0.0) {
            const QPointF centre = mapToGlobal(QPoint(0, 0)) + QPointF(width() / 2.0, height() / 2.0);
            const QPointF d = (event->globalPosition() - centre) * (1.0 - f) / s;
            bool invertible = false;
            const QTransform inverse = m_imageTransform.inverted(&invertible);
            const QPointF v = invertible ? inverse.map(d) - inverse.map(QPointF(0, 0)) : d;
            setProjectionPan(projectionPan() - v);
        }
        if (currentParams() == embeddedParams()) {
            clearCachedImage();
            updateProjection(embeddedParams());
            embeddedParams()->renderRequested = true;
            update();
        }
        return;
    }
    if (m_curvedMode) {
        if (mods != Qt::NoModifier) {
            event->ignore();
            return;
        }
        setCurveRotationAngle(std::max(-180.0, std::min(180.0, m_curveRotationAngle + delta / 120.0)));
        update();
        return;
    }
    moveBySlices(delta / 120.0);
    update();
}
