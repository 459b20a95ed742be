// Where the section lies in the widget, the slice images read from the
// volumes and the composed image shown while the image is turned or mirrored.
#include "MPRRenderView.h"

#include "GeometryHelpers.h"
#include "MPRGeometry.h"
#include "OverlayPaintTool.h"
#include "ViewportInfo.h"
#include "VolumeModel.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace MPRGeometry;

// ---- matrices and mapping ----

bool MPRRenderView::layerMatrices(int layer, double modelView[16], double mvp[16]) const
{
    // Either output may be null, and a null one is not fetched, so callers ask only for the matrix
    // they use. When the second fetch fails the first array has already been written, so neither
    // is to be used after a false result.
    HXContext *c = context();
    if (!c || !volumeModel(layer))
        return false;
    if (modelView && hxGetLayerModelViewMatrix(c, layer, modelView) != HXNoError)
        return false;
    if (mvp && hxGetLayerModelViewProjectionMatrix(c, layer, mvp) != HXNoError)
        return false;
    return true;
}

// The context and the model are tested before the library call, so without them the array stays
// unset. sliceSampling relies on the result being checked before it inverts or multiplies the
// matrix.
bool MPRRenderView::layerVolumeMatrix(int layer, double out[16]) const
{
    HXContext *c = context();
    return c && volumeModel(layer) && hxGetLayerVolumeMatrix(c, layer, out) == HXNoError;
}

// The qualified call skips this class's own toWidgetPoint, which adds the turn and mirroring and
// is itself built on this helper. A plain virtual call here would recurse without end.
QPointF MPRRenderView::baseToWidget(const QPointF &ndc) const
{
    return VolumeRenderView::toWidgetPoint(ndc);
}

QPointF MPRRenderView::baseToNormalized(const QPointF &pixel) const
{
    return VolumeRenderView::toNormalizedPoint(pixel);
}

// The centre transform comes last, so the base mapping works on the unturned section and the
// result is where the point is shown.
QPointF MPRRenderView::toWidgetPoint(const QPointF &ndc) const
{
    return centreTransform().map(baseToWidget(ndc));
}

QPointF MPRRenderView::toNormalizedPoint(const QPointF &pixel) const
{
    // Reverses toWidgetPoint: the turn is undone first, then the base mapping. A transform that
    // cannot be inverted leaves the pixel as it is.
    bool invertible = false;
    const QTransform inverse = centreTransform().inverted(&invertible);
    return baseToNormalized(invertible ? inverse.map(pixel) : pixel);
}

double MPRRenderView::pixelsPerUnit(int layer) const
{
    double mvp[16];
    if (!layerMatrices(layer, nullptr, mvp))
        return 0.0;
    // Normalized x spans 2 units over the widget's width, hence the half. A row length of 0.01 in
    // a widget 800 wide gives 0.5 * 0.01 * 800 = 4 pixels per voxel unit. Failure gives 0, which
    // callers must exclude before dividing.
    return 0.5 * rowLength(mvp, 0) * width();
}

// Removes the rounding left by a trip through the matrices, so a corner meant to lie on the box
// does not fall just outside it: a component of -0.0000004 becomes 0. Components farther than 1e-6
// from a bound are kept, and without a usable volume the point comes back unchanged.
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

// The point is taken in the unturned widget, as baseToNormalized does not undo the centre
// transform. A caller holding a shown position has to map it back first, as imagePointToVoxel
// does. The result lies at normalized depth -1, not at a chosen slice depth.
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
    // Without the transform the default QTransform is the identity, so both cases share the code
    // below. Qt also returns the identity for a matrix it cannot invert, which then gives the
    // unturned axes.
    const QTransform inverse = transformed ? centreTransform().inverted(&invertible) : QTransform();
    // The origin and its neighbours one pixel right and one pixel down are unprojected at the same
    // depth. Their differences are therefore in-section directions, and normalizing drops the
    // zoom. The outputs are written only once all three points are finite.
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

// The section's outline is the bounding rectangle of the box's eight projected corners, which
// holds for any tilt of the volume. It is in unturned widget pixels; callers apply centreTransform
// themselves.
QRectF MPRRenderView::planarSliceRect(int layer, bool forDisplay) const
{
    VolumeModel *model = volumeModel(layer);
    double box[3];
    double mvp[16];
    if (!model || !voxelBox(model->volume(), forDisplay, box) || !layerMatrices(layer, nullptr, mvp))
        return QRectF();
    // The bounds start inverted, so the first corner sets all four of them.
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    for (int i = 0; i < 8; ++i) {
        const QPointF ndc = projectNdc(mvp, corner(box, i));
        // One corner that cannot be projected voids the whole rectangle, since the bounds would
        // otherwise be too small or not a number.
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

// Clips the line through each curve sample, along its row direction, against the voxel box and
// keeps the farthest reach either way. The width comes from the curve's two ends, the height from
// that reach.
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
        // The range of line parameters still inside the box starts unbounded and is narrowed by
        // each axis in turn. It is empty once tNear exceeds tFar.
        double tNear = -std::numeric_limits<double>::infinity(), tFar = std::numeric_limits<double>::infinity();
        bool zero = true;
        for (int k = 0; k < 3; ++k) {
            const double d = s.rowDirection[k], p = s.position[k];
            if (d != 0.0)
                zero = false;
            // A line parallel to this pair of faces never crosses them. Outside them it misses the
            // box, which an infinite tNear records; between them the axis sets no limit. Either
            // way the division below must be skipped.
            if (d == 0.0) {
                if (p < 0.0 || p > box[k])
                    tNear = std::numeric_limits<double>::infinity();
                continue;
            }
            // With a box of 100, a position of 30 and a direction of 1 the faces are met at -30
            // and 70. A direction of -1 gives 30 and -70, so the smaller value is taken as entry
            // and the larger as exit.
            const double a = (0.0 - p) / d, b = (box[k] - p) / d;
            tNear = std::max(tNear, std::min(a, b));
            tFar = std::min(tFar, std::max(a, b));
        }
        // A zero direction inside the box would leave the range infinite and make the rectangle
        // infinite too, so such samples are skipped along with lines that miss the box.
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
    // Entry is never above 0 and exit never below it, so the curve's own row stays within the
    // rectangle. The reach is scaled from the layer's voxels to pixels here.
    return QRectF(QPointF(std::min(start.x(), end.x()), start.y() + entry * ppu),
                  QPointF(std::max(start.x(), end.x()), start.y() + exit * ppu));
}

QRectF MPRRenderView::sliceRect(int layer, bool forDisplay) const
{
    // The display choice matters only to plain sections; a curved section has one rectangle for
    // both uses.
    return m_curvedMode ? curvedSliceRect(layer) : planarSliceRect(layer, forDisplay);
}

QTransform MPRRenderView::sliceToWidget(int layer) const
{
    // A slice image's pixel (0, 0) is the sample at the corner of the box
    // through the first and last voxels. Where an axis runs against the
    // screen that corner lies a voxel inside the shown rectangle's, and
    // placing the image there keeps the tools' points, the values they read
    // and the composed image on the voxels drawn under them.
    const QRectF rect = sliceRect(layer, false);
    // Qt applies the latest call first, so a point is scaled and then moved. With 4 pixels per
    // unit and a left edge at 100, slice x 10 lands at 140. The turn is not included, so callers
    // append centreTransform where they need it.
    const double ppu = pixelsPerUnit(layer);
    QTransform t;
    t.translate(rect.left(), rect.top());
    t.scale(ppu, ppu);
    return t;
}

// mapRect returns the upright bounding rectangle, so a turn can enlarge it: 100 by 100 turned by
// 45 degrees becomes about 141 by 141.
QRectF MPRRenderView::imageRect(int layer, bool transformed) const
{
    const QRectF rect = sliceRect(layer);
    return transformed ? centreTransform().mapRect(rect) : rect;
}

// Joins the shown rectangles of the layers that have a model, then cuts the union to the widget.
// The result is empty when nothing overlaps it.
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
    // The negated test also rejects a scale that is not a number.
    if (rect.isEmpty() || !(scale > 0.0))
        return QSize();
    // A rectangle 400 pixels wide at 4 pixels per voxel and a step of 0.5 gives 400 / 2 = 200
    // image pixels.
    const double width = std::round(rect.width() / scale), height = std::round(rect.height() / scale);
    // A step too fine for an int gives no size rather than a wrapped one.
    const double largest = std::numeric_limits<int>::max();
    if (!(width <= largest) || !(height <= largest))
        return QSize();
    return QSize(int(width), int(height));
}

QTransform MPRRenderView::captureOrigin(int layer) const
{
    // The shift below only moves the image towards the origin. A left edge at 30 is moved by -30,
    // while one at -50 gives min(50, 0) = 0 and stays, so the part beyond the widget's edge
    // remains cut off.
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
    // With several layers the capture starts at the corner of their joint visible area, not at
    // layer 0's. If layer 0 starts at x 40 and the union at 10, the content moves right by 30.
    if (layers > 1) {
        const QRectF first = imageRect(0, true).intersected(QRectF(rect()));
        const QRectF visible = visibleImageRect();
        t *= QTransform::fromTranslate(first.left() - visible.left(), first.top() - visible.top());
    }
    return t;
}

QTransform MPRRenderView::layerToOutput(int layer, double step) const
{
    // The output's pixel (0, 0) is the turned image's top-left sample: the
    // corner of the rectangle through the first and last voxel centres, not
    // of the one that reaches a voxel beyond, or a turned image would be a
    // pixel off. One output pixel per step of the layer's voxels.
    const QRectF samples = centreTransform().mapRect(sliceRect(layer, false));
    const double scale = pixelsPerUnit(layer) * step;
    // The identity returned here does not tell the caller of the failure. layerImageInOutput gets
    // ahead of it by checking the output's size first.
    if (!(scale > 0.0) || !std::isfinite(samples.left()) || !std::isfinite(samples.top()))
        return QTransform();
    // The product runs left to right: slice to widget, turn, move the corner to zero, then scale
    // down. At 4 pixels per voxel and a step of 2, a distance of 80 widget pixels becomes 10
    // output pixels.
    return sliceToWidget(layer) * centreTransform() * QTransform::fromTranslate(-samples.left(), -samples.top())
         * QTransform::fromScale(1.0 / scale, 1.0 / scale);
}

RasterImage MPRRenderView::layerImageInOutput(const RasterImage &image, int layer, double step,
                                              double imageStep) const
{
    // An unturned image already at the wanted step is returned as it is, without a resampling
    // pass. A different step alone is enough to need the redraw.
    if (m_imageTransform.isIdentity() && step == imageStep)
        return image;
    if (!image.isValid() || !(step > 0.0) || !(imageStep > 0.0))
        return RasterImage();
    RasterImage output(imageSize(layer, step, true), image);
    if (!output.isValid())
        return RasterImage();
    // The first scale turns image pixels into slice coordinates. With an image step of 0.5, pixel
    // 20 is slice coordinate 10, which an unturned output with a step of 2 places at 5.
    output.draw(image, QTransform::fromScale(imageStep, imageStep) * layerToOutput(layer, step), 0);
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
        // The wanted corner is that of the turned image's bounding rectangle, mapped back to the
        // unturned widget. For an oblique turn it can lie outside the section's own rectangle.
        if (invertible)
            topLeft = inverse.map(centreTransform().mapRect(sliceRect(layer, false)).topLeft());
    }
    const QVector3D voxel = widgetToVoxel(layer, topLeft);
    if (!isFinite(voxel))
        return voxel;
    // Replacing z in eye space moves the point straight along the view direction, so it stays
    // under the same widget position whatever the volume's tilt. The inverse matrix then carries
    // it back to voxels.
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
    // The step is given in voxels while the box is in eye units, so it is converted before the two
    // are compared.
    const double viewStep = step * rowLength(modelView, 0);
    if (!(viewStep > 0.0))
        return depths;
    const double range = box[5] - box[2];
    // The depths are centred in the volume, with the remainder split between both ends. A range of
    // 10 with a step of 3 gives int(3.33) + 1 = 4 depths, starting 0.5 from the near bound: 0.5,
    // 3.5, 6.5 and 9.5. A flat range gives one depth.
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
    // The axes come in as unit vectors; scaled by the step they are the move in voxels from one
    // image pixel to the next, across and down.
    const double axes[6] = {xAxis.x() * step, xAxis.y() * step, xAxis.z() * step,
                            yAxis.x() * step, yAxis.y() * step, yAxis.z() * step};
    // The library writes straight into the image's buffer, so the raster format and the type
    // passed here must both come from the same voxel type. A failed call discards the image rather
    // than returning it half filled.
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
    // The curve is given in layer 0's voxel space and carried into this layer's here, so callers
    // pass the same points for each layer. The bounds ymin and ymax must already be distances in
    // this layer's voxels.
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

// Shared by layerSliceImage and layerGaps, so that the gap flags refer to the very samples the
// image was read from. The output may be partly filled when the result is false.
bool MPRRenderView::sliceSampling(int layer, double step, SliceSampling *out) const
{
    VolumeModel *first = volumeModel(0);
    VolumeModel *model = volumeModel(layer);
    if (!first || !model || !(step > 0.0))
        return false;
    out->size = imageSize(layer, step);
    const double spacing = first->voxelSpacingX();
    // A thickness of 50 at a spacing of 0.5 becomes 100 voxels. A spacing that is not positive
    // gives 0 instead of a division by zero.
    out->thickness = spacing > 0.0 ? m_slabThickness / spacing : 0.0;
    if (out->size.isEmpty())
        return false;
    if (!m_curvedMode) {
        // The corner comes from the rectangle without the extra voxel, the same one sliceToWidget
        // uses, so pixel (0, 0) and its place in the widget agree.
        out->origin = snapToVoxelBounds(layer, widgetToVoxel(layer, sliceRect(layer, false).topLeft()));
        return sectionAxes(layer, false, &out->xAxis, &out->yAxis);
    }
    double toLayer[16], firstMatrix[16];
    if (!layerVolumeMatrix(layer, toLayer) || !layerVolumeMatrix(0, firstMatrix) || hxMatrixInvert(toLayer) != HXNoError)
        return false;
    double m[16];
    // The layer's matrix was inverted in place above, so the product leads from layer 0's voxels
    // to this layer's. For layer 0 itself it is the identity up to rounding.
    hxMatrixMultiply(m, toLayer, firstMatrix);
    const QRectF rect = centreTransform().mapRect(curvedSliceRect(layer));
    // Curve coordinates are fractions of the length, which is scaled from layer 0's voxels to this
    // layer's. With a length of 400 and a scale of 1, a y of 0.25 becomes 100 voxels.
    const double factor = m_curveLength * rowLength(m, 0);
    out->ymin = widgetToCurved(rect.topLeft()).y() * factor;
    out->ymax = widgetToCurved(rect.bottomRight()).y() * factor;
    return true;
}

RasterImage MPRRenderView::layerSliceImage(int layer, double step) const
{
    SliceSampling s;
    if (!sliceSampling(layer, step, &s))
        return RasterImage();
    if (!m_curvedMode)
        return planarSliceImage(layer, s.size, step, s.origin, s.xAxis, s.yAxis, renderMethod(), s.thickness);
    // The step is not passed on here: it acts through the image size, which divides the fixed
    // range from ymin to ymax into more or fewer rows.
    return curvedSliceImage(layer, s.size, s.ymin, s.ymax, m_curvePoints, m_curveYAxes, m_curveZAxes, renderMethod(),
                            s.thickness);
}

QVector<bool> MPRRenderView::layerGaps(int layer, const QVector<QPoint> &pixels) const
{
    // A pixel whose sample cannot be placed holds no data either.
    QVector<bool> gaps(pixels.size(), true);
    VolumeModel *model = volumeModel(layer);
    SliceSampling s;
    // A step of 1 makes the pixels whole slice-image coordinates, which is also why the axes below
    // are passed without scaling.
    if (pixels.isEmpty() || !model || !model->volume() || !sliceSampling(layer, 1.0, &s))
        return gaps;
    std::vector<int> at;
    at.reserve(size_t(pixels.size()) * 2);
    for (const QPoint &pixel : pixels) {
        at.push_back(pixel.x());
        at.push_back(pixel.y());
    }
    std::vector<hx_uint8> flags(size_t(pixels.size()), 1);
    const HXEnum method = traceMethod(renderMethod());
    // Starting from an error means that a branch which never reaches the library leaves each pixel
    // reported as a gap.
    HXError error = HXErrorBadValue;
    if (!m_curvedMode) {
        const double o[3] = {s.origin.x(), s.origin.y(), s.origin.z()};
        const double axes[6] = {s.xAxis.x(), s.xAxis.y(), s.xAxis.z(), s.yAxis.x(), s.yAxis.y(), s.yAxis.z()};
        if (isFinite(s.origin))
            error = hxGetVolumeSlabGaps(model->volume(), o, axes, s.size.width(), s.size.height(), method,
                                        float(s.thickness), at.data(), pixels.size(), flags.data());
    } else {
        const std::vector<HXCurvePoint> samples = buildCurveSamples(layer, m_curvePoints, m_curveYAxes, m_curveZAxes);
        if (!samples.empty())
            error = hxGetVolumeCurvedSliceGaps(model->volume(), samples.data(), int(samples.size()), float(s.ymin),
                                               s.size.width(), s.size.height(), method, float(s.thickness),
                                               at.data(), pixels.size(), flags.data());
    }
    if (error == HXNoError) {
        for (int i = 0; i < pixels.size(); ++i)
            gaps[i] = flags[size_t(i)] != 0;
    }
    return gaps;
}

QImage MPRRenderView::composeLayerImage(const QSize &size, const QTransform &transform,
                                        const QVector<WindowLevel> &windowLevels,
                                        const QVector<RenderConfig> &renderConfigs, bool withTools)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QImage();
    image.fill(0xFF000000u);
    // The given transform starts from layer 0's slice coordinates, so other layers pass through
    // the widget into those first. With a shared corner, 10 at 2 pixels per unit is 20 widget
    // pixels, or 5 in a layer 0 shown at 4. If layer 0 cannot be inverted, the black image is
    // returned.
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
        // Each layer is drawn into a raster of its own at the output's size, still as stored
        // values, and blended afterwards. Layers go in by index, so their order matters to the
        // result.
        RasterImage target(size, layer);
        target.setWindowLevel(windowLevels[i]);
        target.draw(layer, sliceToWidget(i) * firstInverse * transform, 0);
        if (!target.blendInto(image, &renderConfigs[i], &windowLevels[i]))
            return QImage();
    }
    // Tools are painted after the last blend, so that no layer covers them. They get the same
    // transform as the layers, and paint tools of other kinds are left out.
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
