/*
 * Shows a volume as a flat or curved section, or as a slab reduced along the viewing direction.
 * The section is the plane at eye depth 0: browsing changes the depth translation of the view
 * matrix, pan and zoom change the projection, and flips live in a separate 2D image transform.
 * Slab limits are clip planes or, for curves, a depth range; both follow from the thickness in
 * millimetres and are brought up to date by refresh(). The composed image is cached, so code that
 * alters the picture has to clear it before repainting.
 */
#include "MPRRenderView.h"

#include "BaseControllerTool.h"
#include "Form.h"
#include "GeometryHelpers.h"
#include "MPRGeometry.h"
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

using namespace MPRGeometry;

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
    // The argument does not matter: the override ignores it and sets full image scale and quality
    // level 0.
    applyTargetFps(0.0f);
    connect(this, &VolumeRenderView::modelMatrixChanged, this, &MPRRenderView::onModelMatrixChanged);
}

MPRRenderView::~MPRRenderView()
{
    // A frame still running would call this class's overrides.
    finishAsyncRender();
}

// ---- slab ----

void MPRRenderView::setSlabThickness(double thickness)
{
    if (thickness == m_slabThickness)
        return;
    // Only the value is stored and announced. The clip planes or depth range take it up at the
    // next refresh() or applyRenderMethod().
    m_slabThickness = thickness;
    emit slabThicknessChanged(thickness);
}

// Bounds the layer's voxel box in eye space by mapping its eight corners: out[0..2] receives the
// minima and out[3..5] the maxima. When it returns false, out has not been written.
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

// The thickness, in millimetres, that covers the whole volume along the current viewing direction.
// The eye-space depth is divided by the eye-space length of one voxel and multiplied by the voxel
// spacing: depth 1.0 with 0.002 per voxel is 500 voxels, or 350 mm at 0.7 mm. It returns 0 when
// there is nothing to measure.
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

void MPRRenderView::applyRenderMethod()
{
    VolumeRenderView::applyRenderMethod();
    HXContext *c = context();
    if (!c)
        return;
    const int method = renderMethod();
    // Methods 1 to 3 reduce a slab. Any other value means a plain section, so the planes go and
    // both section flags come back on, undoing what an earlier slab method switched off.
    if (method < 1 || method > 3) {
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
        // The planes lie half the thickness to either side of the section, at +5 and -5 mm for a
        // 10 mm slab. A stored id of -1 makes the call add a plane; otherwise the existing one is
        // moved.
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
    // Going through pointers resets the members themselves. The ids become -1 even without a
    // context, so that a later call adds new planes instead of addressing removed ones.
    for (int *id : {&m_upperSlabPlane, &m_lowerSlabPlane}) {
        if (*id >= 0 && c)
            hxRemoveClipPlane(c, *id);
        *id = -1;
    }
}

// Places a clip plane parallel to the section, offset millimetres from it, and returns its id. On
// failure the id comes back unchanged: an existing plane stays where it was, and -1 still means
// that there is none.
int MPRRenderView::setSlabClipPlane(int id, double offset)
{
    HXContext *c = context();
    VolumeModel *model = volumeModel(0);
    const double extent = model ? model->extent() : 0.0;
    double modelView[16];
    if (!c || !(extent > 0.0) || !layerMatrices(0, modelView, nullptr))
        return id;
    // Eye space is scaled by the volume's extent: 5 mm in a 300 mm extent is a depth of about
    // 0.0167.
    const double k = offset / extent;
    bool ok = false;
    const Matrix4d inverse = Matrix4d(modelView).inverted(&ok);
    if (!ok)
        return id;
    const double point[4] = {0.0, 0.0, k, 1.0};
    // Each plane faces the section: the one at positive depth looks towards negative z, the other
    // towards positive z, which keeps the slab between them.
    const double direction[4] = {0.0, 0.0, k > 0.0 ? -1.0 : 1.0, 0.0};
    double p[4], n[4];
    hxMatrixTransformVector(p, inverse.data(), point);
    hxMatrixTransformVector(n, inverse.data(), direction);
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i)
        n[i] = length > 0.0 ? n[i] / length : 0.0;
    // The plane is handed over as a unit normal and its dot product with a point on the plane,
    // both in the first volume's space.
    const double d = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
    if (id >= 0) {
        hxSetClipPlane(c, id, float(n[0]), float(n[1]), float(n[2]), float(d));
        return id;
    }
    return hxAddClipPlane(c, float(n[0]), float(n[1]), float(n[2]), float(d));
}

// The clip planes are stored in the volume's space, so they would stay behind when the section
// moves or turns. This recomputes them from the current matrices, but creates none: an id of -1
// means the render method uses no slab.
void MPRRenderView::updateSlabGeometry()
{
    HXContext *c = context();
    if (!c)
        return;
    if (m_curvedMode) {
        // Follows the slab thickness; the projection flags decide whether it counts.
        VolumeModel *model = volumeModel(0);
        const double spacing = model ? model->voxelSpacingX() : 0.0;
        // The depth range is counted in voxels: 10 mm at a spacing of 0.5 mm is 20 voxels, giving
        // -10 to 10. Without a valid spacing the range collapses to 0.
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
    // The mode has to be stored before applyRenderMethod(), which reads it to choose between a
    // depth range and clip planes.
    m_curvedMode = on;
    applyRenderMethod();
    emit curvedMPRModeEnabled(on);
}

// Converts a curve from the first volume's voxels to those of the given layer. An empty result
// stands for every failure: fewer than two points, axis lists of another length, a missing or
// singular layer matrix, or no memory.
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
    // First volume's voxels to the common space, then back through the inverted layer matrix to
    // the layer's voxels; for layer 0 the two cancel out.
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
    // From here on the curve is kept and curveChanged() is emitted even if the renderer refuses
    // the data; the return value alone tells. Unusable input has already returned above and leaves
    // the previous curve in place.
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

// Relates the curve's length to the longest side of the volume. With a longest side of 512 voxels
// and a curve of 255.5, the scale is 511 / 255.5 = 2, so the curve ends at 0.5 / 2 = 0.25 on
// either side of the centre. It is 0 while there is no volume or curve, which callers treat as
// failure.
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
    // An invalid point is passed on as it is, so callers can still recognise the failure.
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
    // Multiplying by the scale reverses the division in curvedToWidgetUntransformed() and returns
    // to the range where the curve runs from -0.5 to 0.5.
    return QPointF(out[0] / out[3] * scale, out[1] / out[3] * scale);
}

// ---- section placement ----

QVector3D MPRRenderView::planeNormal() const
{
    double view[16];
    if (!viewMatrix(view))
        return QVector3D(0.0f, 0.0f, 1.0f);
    // The third row of the view matrix is the eye's depth axis expressed in world coordinates.
    return QVector3D(float(view[8]), float(view[9]), float(view[10]));
}

void MPRRenderView::moveSectionTo(const QVector3D &normalizedPoint)
{
    double view[16];
    if (!viewMatrix(view))
        return;
    // The point's present eye depth. Subtracting it from the translation brings the point to depth
    // 0, on the section, without turning the view.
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

// One notch is one slice: a slice spacing of 1.5 mm in an extent of 300 mm shifts the depth by
// 0.005. Positive notches lower the translation, and fractions move by part of a slice.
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
        // Only the cached image is dropped; unlike flip(), no refresh is requested here.
        m_imageTransform = transform;
        clearCachedImage();
    }
    return true;
}

void MPRRenderView::flip(Qt::Axis axis, bool on)
{
    if (axis == Qt::YAxis) {
        m_flippedHorizontally = on;
        // Every call mirrors once more, whatever the value of on, which is merely recorded. Call
        // it only when the state really changes.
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
    // Qt applies the left factor first: the centre goes to the origin, the transform acts, and the
    // centre goes back. In a widget 200 pixels wide, a horizontal flip takes x = 30 to -70, then
    // 70, then 170.
    return QTransform::fromTranslate(-w, -h) * m_imageTransform * QTransform::fromTranslate(w, h);
}

// ---- transfer function and quality ----

void MPRRenderView::applyRenderConfigs(RenderConfig *config, WindowLevel *windowLevel, int layer)
{
    HXContext *c = context();
    VolumeModel *model = volumeModel(layer);
    if (layer < 0 || layer >= volumeCount() || !c || !model || !model->volume() || !config || !windowLevel)
        return;
    // The lists grow with the number of volumes but never shrink here, so settings of other layers
    // survive.
    if (m_renderConfigs.size() < volumeCount())
        m_renderConfigs.resize(volumeCount());
    if (m_windowLevels.size() < volumeCount())
        m_windowLevels.resize(volumeCount());
    m_renderConfigs[layer] = *config;
    m_windowLevels[layer] = *windowLevel;
    updateConfigRenderMethod(config);
    // No shading: the section shows the window-levelled table itself.
    applyLight(0, 0.0);
    const int low = hxGetVolumeDensityMin(model->volume());
    const int high = hxGetVolumeDensityMax(model->volume());
    float *table = config->createRgbaFloatTable(low, high, model->rescale(), *windowLevel);
    if (table) {
        for (int d = low; d <= high; ++d) {
            // Four floats per density, starting at the lowest: with low = -1000, density -998
            // begins at float 8.
            const float *rgba = table + 4 * size_t(d - low);
            hxSetLayerOpacity(c, layer, d, rgba[3]);
            // The whole colour goes into the ambient part and the others are zeroed, so the
            // gradient has no influence on the picture.
            hxSetLayerColor(c, layer, HXAmbientColor, d, rgba[0], rgba[1], rgba[2]);
            hxSetLayerColor(c, layer, HXDiffuseColor, d, 0.0f, 0.0f, 0.0f);
            hxSetLayerColor(c, layer, HXSpecularColor, d, 0.0f, 0.0f, 0.0f);
        }
        // The table belongs to this function and is released with free(), not delete.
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
    // Size and flag change together under the mutex, so a reader that holds it cannot see the flag
    // with an outdated size.
    std::lock_guard<std::mutex> lock(block->sizeMutex);
    block->requestedSize = size();
    block->resizeRequested = true;
    return true;
}

void MPRRenderView::refresh()
{
    // The cache and the slab are dealt with first, so that the base class starts from the current
    // geometry.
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
    // The base class fills the texts first; these lines are then appended to its block 1.
    QStringList lines = shownText(1);
    lines << tr("Thickness: %1 mm").arg(QString::number(m_slabThickness, 'f', 2));
    if (m_curvedMode)
        lines << tr("Curve rotation angle: %1%2").arg(QString::number(m_curveRotationAngle, 'f', 2)).arg(QChar(0x00B0));
    setShownText(1, lines);
}

void MPRRenderView::resetZoom()
{
    // Flips are part of the image transform, so resetting the zoom clears them and their flags
    // together.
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
    // No surface is searched for: the result is the point under the cursor at the fixed normalised
    // depth -1.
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
    // Pixels per projection unit: zoom 2 in a 500 by 400 widget gives 800, so dragging 80 pixels
    // pans by 0.1.
    const double s = zoom() * std::min(width(), height());
    if (!(s > 0.0))
        return;
    // The projection window moves, not the section: the pan is taken back
    // through the image transform so that the image follows the cursor.
    const QPointF d(dx / s, dy / s);
    bool invertible = false;
    const QTransform inverse = m_imageTransform.inverted(&invertible);
    // Subtracting the mapped origin leaves a pure direction without any translation. Under a
    // horizontal flip (0.1, 0) becomes (-0.1, 0), and the image still follows the cursor.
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
    // The base class can paint an untransformed section, or one without settings yet. Otherwise
    // the layers are composed once and reused until clearCachedImage().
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
    // m12 and m21 change places because QTransform multiplies row vectors, while these matrices
    // multiply column vectors. The translation part is left out.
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

quint64 MPRRenderView::layerRevision(int layer) const
{
    VolumeModel *model = volumeModel(layer);
    return model ? model->revision() : 0;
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
    // The route runs from the first slice to the widget and on to the other layer's slice. The
    // centre transform is omitted because it would apply to both and cancel out.
    return inverse.map(sliceToWidget(0).map(point));
}

// Describes the displayed plane by its normal and its distance from the origin, so that overlays
// can be matched to a section. Without a volume or section axes it returns a location with a null
// normal.
OverlayLocation MPRRenderView::currentLocation() const
{
    VolumeModel *model = volumeModel(0);
    QVector3D xAxis, yAxis;
    if (!model || !sectionAxes(0, true, &xAxis, &yAxis))
        return OverlayLocation::forPlane(QVector3D(), 0.0f, 0.0f, renderMethod(), 0.0f);
    // Plane and tolerance both in layer 0's voxel units.
    const QVector3D normal = QVector3D::crossProduct(xAxis, yAxis).normalized();
    const QVector3D topLeft = imagePointToVoxel(0, 0.0, true);
    const float distance = isFinite(topLeft) ? QVector3D::dotProduct(normal, topLeft) : 0.0f;
    const double spacing = model->voxelSpacingX();
    // A tenth of the slice spacing, in voxels: 2 mm slices at a voxel spacing of 0.5 mm give 0.4.
    const float tolerance = spacing > 0.0 ? float(0.1 * model->sliceSpacing() / spacing) : 0.0f;
    // A plain section reports no thickness, whatever slab value is stored for later.
    const float thickness = renderMethod() == 0 ? 0.0f : float(m_slabThickness);
    return OverlayLocation::forPlane(normal, distance, tolerance, renderMethod(), thickness);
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
    // Updated on every move, tool moves included, so that a gesture starting midway measures from
    // the latest position and does not jump.
    m_lastPosition = event->localPos();
}

void MPRRenderView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // The active tool has the first say; zooming, rotating and browsing happen only if it declines
    // the event.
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
        // Qt reports 120 for one ordinary wheel notch, so each notch zooms by 5 percent and finer
        // steps by proportionally less.
        const double f = std::pow(1.05, delta / 120.0);
        setZoomFactor(zoom() * f);
        const double s = zoom() * std::min(width(), height());
        if (s > 0.0) {
            const QPointF centre = mapToGlobal(QPoint(0, 0)) + QPointF(width() / 2.0, height() / 2.0);
            // Keeps the point under the cursor in place. With the zoom going from 1 to 1.05, a
            // smaller side of 400 pixels and the cursor 105 pixels right of the centre, the point
            // would drift 5.25 pixels outwards; the pan takes back 5.25 / 420 = 0.0125.
            const QPointF d = (event->globalPosition() - centre) * (1.0 - f) / s;
            bool invertible = false;
            const QTransform inverse = m_imageTransform.inverted(&invertible);
            const QPointF v = invertible ? inverse.map(d) - inverse.map(QPointF(0, 0)) : d;
            setProjectionPan(projectionPan() - v);
        }
        // The projection is rebuilt at once only while the view draws with its own parameter
        // block; otherwise just the zoom and pan values are stored.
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
        // One degree per notch, stopping at -180 and 180 instead of wrapping round.
        setCurveRotationAngle(std::max(-180.0, std::min(180.0, m_curveRotationAngle + delta / 120.0)));
        update();
        return;
    }
    moveBySlices(delta / 120.0);
    update();
}
