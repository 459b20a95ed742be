// The capture of the selected section: the picture as shown, the section
// itself at a chosen resolution, its geometry in patient coordinates, and a
// stack of thin parallel sections through the volume.
#include "MPRViewerForm.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "Matrix4d.h"
#include "RasterImage.h"
#include "RenderConfig.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "Series.h"
#include "VolumeModel.h"

#include <cmath>

namespace {

QVector3D mapPoint(const Matrix4d &matrix, const QVector3D &point)
{
    return matrix.map(point);
}

} // namespace

// Gate for the capture methods: a non-null result means that a view is selected, that layer 0 has
// a model and that captureScale() is finite and above zero. Callers rely on this when they divide
// by the scale or use volumeModel(0) without a further test.
MPRRenderView *MPRViewerForm::captureView() const
{
    MPRRenderView *view = m_selectedView ? m_selectedView->renderView() : nullptr;
    if (!view || !view->volumeModel(0))
        return nullptr;
    // A scale that is no finite positive number would size the capture from NaN.
    const double scale = captureScale();
    if (!std::isfinite(scale) || !(scale > 0.0))
        return nullptr;
    return view;
}

// Finds the model of layer 0 through the series, for the phase now shown, and not through the
// selected view. Null without a series, so mapToPatient tests it separately from the view.
VolumeModel *MPRViewerForm::captureModel() const
{
    const QSharedPointer<Series> series = BaseVolumeViewerForm::series();
    if (!series)
        return nullptr;
    return layerModel(0, series->layerFrameIndex(0, 1, currentPhase()));
}

// Maps a voxel position, or with direction set a voxel-space vector, of the given layer to patient
// coordinates. Vectors go through mapVector, so the matrix's translation does not enter. Each
// failure gives the invalid vector, which callers must catch with isFinite before they use the
// result.
QVector3D MPRViewerForm::layerVoxelToPatient(MPRRenderView *view, int layer, const QVector3D &voxel,
                                             bool direction) const
{
    VolumeModel *first = view->volumeModel(0);
    if (!first || !isFinite(voxel))
        return invalidVector3D();
    // A layer's voxels reach patient coordinates through layer 0's voxel
    // grid, where the views place them, registration included.
    Matrix4d toFirst;
    // Layer 0 is already in the target grid and needs no layer matrix. For another layer, its own
    // matrix leads out of its voxels and the inverse of layer 0's matrix leads into layer 0's
    // voxels, so a base matrix that cannot be inverted ends the mapping.
    if (layer != 0) {
        double own[16], base[16];
        if (hxGetLayerVolumeMatrix(view->context(), layer, own) != HXNoError
            || hxGetLayerVolumeMatrix(view->context(), 0, base) != HXNoError)
            return invalidVector3D();
        bool ok = false;
        const Matrix4d inverse = Matrix4d(base).inverted(&ok);
        if (!ok)
            return invalidVector3D();
        toFirst = inverse * Matrix4d(own);
    }
    double toWorld[16];
    first->voxelToWorldMatrix(toWorld);
    // Read from right to left: first into layer 0's voxels, then to the patient. Swapping the
    // factors would apply layer 0's voxel spacing and origin before the layer matrices.
    const Matrix4d matrix = Matrix4d(toWorld) * toFirst;
    return direction ? matrix.mapVector(voxel) : mapPoint(matrix, voxel);
}

// Draws the layers anew at the asked size instead of scaling a finished picture. Each id of
// layerConfigIds() adds one entry, a default RenderConfig if there is no manager, so the list
// keeps the length and order of the ids.
QImage MPRViewerForm::renderViewImage(MPRRenderView *view, const QSize &size, const QTransform &transform,
                                      bool overlays)
{
    QVector<RenderConfig> configs;
    RenderConfigManager *manager = RenderConfigManager::instance();
    for (int id : layerConfigIds())
        configs.append(manager ? manager->renderConfig(id) : RenderConfig());
    return view->composeLayerImage(size, transform, layerWindowLevels(), configs, overlays);
}

// Gives a capture the window level now set in the panel. Without a panel, or for an invalid image,
// the image comes back unchanged, so callers need no test of their own.
RasterImage MPRViewerForm::withPanelWindow(RasterImage image) const
{
    if (renderConfigPanel() && image.isValid())
        image.setWindowLevel(renderConfigPanel()->effectiveWindowLevel());
    return image;
}

// Takes the picture in one of three ways: mode 1 grabs the widget with its children, mode 2
// redraws the visible part of the image with overlays, mode 0 redraws the whole section without
// them. A null image stands for every failure and for an unknown mode.
QImage MPRViewerForm::grabViewImage()
{
    MPRRenderView *view = captureView();
    if (!view)
        return QImage();
    const double scale = captureScale();
    switch (captureMode()) {
    case 1: {
        QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return QImage();
        // A new QImage holds uninitialised memory, so whatever the widget leaves unpainted would
        // show random pixels without this.
        image.fill(Qt::transparent);
        view->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        // The grab has the widget's own size and is resampled afterwards: 800 x 600 at scale 1.5
        // becomes 1200 x 900. At exactly 1.0 the pixels stay as painted.
        if (scale != 1.0)
            image = image.scaled(qRound(image.width() * scale), qRound(image.height() * scale), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        return image;
    }
    case 2: {
        // The size is rounded to whole pixels, so a small scale can leave nothing: 400 x 300 at
        // 0.001 is 0.4 x 0.3 and rounds to 0 x 0, which gives a null image. At scale 2 the same
        // rectangle gives 800 x 600.
        const QSize size = (view->visibleImageRect().size() * scale).toSize();
        if (size.isEmpty())
            return QImage();
        // QTransform products apply from left to right: the capture transform first, then the
        // scale, which must match the one used for the size.
        return renderViewImage(view, size, view->captureTransform() * QTransform::fromScale(scale, scale), true);
    }
    case 0: {
        // Distance between output pixels in voxels of layer 0, the inverse of the scale: scale 2
        // samples every half voxel.
        const double step = 1.0 / scale;
        const QSize size = view->imageSize(0, step, true);
        if (size.isEmpty())
            return QImage();
        return renderViewImage(view, size, view->layerToOutput(0, step), false);
    }
    default:
        return QImage();
    }
}

// Size of one captured pixel, the same along both axes. With a voxel spacing of 0.5 and scale 2,
// mode 0 gives 0.25; in modes 1 and 2 a view showing 4 pixels per unit brings that down to 0.0625.
// A null point means that no spacing could be derived.
QPointF MPRViewerForm::capturePixelSpacing(int layer)
{
    MPRRenderView *view = captureView();
    if (!view)
        return QPointF();
    double spacing = view->volumeModel(0)->voxelSpacingX() / captureScale();
    if (captureMode() == 1 || captureMode() == 2) {
        const double perUnit = view->pixelsPerUnit(layer);
        // Written as a negation so that NaN is turned away along with zero and negative values.
        if (!(perUnit > 0.0))
            return QPointF();
        spacing /= perUnit;
    }
    if (!std::isfinite(spacing))
        return QPointF();
    return QPointF(float(spacing), float(spacing));
}

// Patient position of the capture's top left corner, found by picking the voxel under it and
// mapping that with the model's matrix. A null vector is returned when there is no view, no model
// or no finite pick.
QVector3D MPRViewerForm::mapToPatient(int layer)
{
    MPRRenderView *view = captureView();
    VolumeModel *model = captureModel();
    if (!view || !model)
        return QVector3D();
    // Mode 1 keeps this value, since the widget grab starts at the widget's own origin.
    QPointF corner(0.0, 0.0);
    // In mode 0 the corner is the first pixel's centre, the first voxel of the
    // section as turned, so that a turned or mirrored capture is not a voxel off.
    if (captureMode() == 0)
        corner = view->centreTransform().mapRect(view->sliceRect(layer, false)).topLeft();
    else if (captureMode() == 2)
        corner = view->visibleImageRect().topLeft();
    const QVector3D voxel = view->pickSurfacePoint(corner);
    if (!isFinite(voxel))
        return QVector3D();
    double toWorld[16];
    model->voxelToWorldMatrix(toWorld);
    return mapPoint(Matrix4d(toWorld), voxel);
}

// Directions of the section's rows and columns in patient space. They are normalised after the
// mapping because the voxel matrix can change their length; a pair of null vectors means failure.
QPair<QVector3D, QVector3D> MPRViewerForm::viewPlaneAxes(int layer)
{
    MPRRenderView *view = captureView();
    QVector3D xAxis, yAxis;
    if (!view || !view->volumeModel(layer) || !view->sectionAxes(layer, true, &xAxis, &yAxis))
        return {QVector3D(), QVector3D()};
    const QVector3D row = layerVoxelToPatient(view, layer, xAxis, true);
    const QVector3D column = layerVoxelToPatient(view, layer, yAxis, true);
    if (!isFinite(row) || !isFinite(column))
        return {QVector3D(), QVector3D()};
    return {row.normalized(), column.normalized()};
}

// Modes 1 and 2 wrap the finished picture from grabViewImage. Any other mode takes the layer's
// section at step 1.0 and then brings it into the output at the step of the capture scale.
RasterImage MPRViewerForm::grabViewRasterImage(int layer)
{
    if (captureMode() == 1 || captureMode() == 2) {
        const QImage image = grabViewImage();
        if (image.isNull())
            return RasterImage();
        return withPanelWindow(RasterImage(image.convertToFormat(QImage::Format_ARGB32)));
    }
    MPRRenderView *view = captureView();
    if (!view || !view->volumeModel(layer))
        return RasterImage();
    const RasterImage section = view->layerSliceImage(layer, 1.0);
    if (!section.isValid())
        return RasterImage();
    return withPanelWindow(view->layerImageInOutput(section, layer, 1.0 / captureScale()));
}

// Depths at which a stack of parallel sections is cut. The view counts in voxels of layer 0, so
// the spacing is divided by the voxel size: 2.0 with voxels of 0.5 becomes 4. The values serve as
// the offset of slicePosition and grabSliceRasterImage.
QVector<double> MPRViewerForm::sliceOffsets(int layer, double spacing, int)
{
    MPRRenderView *view = captureView();
    if (!view || !std::isfinite(spacing) || !(spacing > 0.0))
        return {};
    const double voxel = view->volumeModel(0)->voxelSpacingX();
    if (!(voxel > 0.0))
        return {};
    return view->sliceDepths(layer, spacing / voxel);
}

QVector3D MPRViewerForm::slicePosition(int layer, double offset, int)
{
    MPRRenderView *view = captureView();
    if (!view || !std::isfinite(offset))
        return QVector3D();
    const QVector3D patient = layerVoxelToPatient(view, layer, view->imagePointToVoxel(layer, offset, true), false);
    return isFinite(patient) ? patient : QVector3D();
}

// Cuts one section of the stack at an offset from sliceOffsets. Size, sampling and output share
// the same step, so a change to one of them has to be made to all three.
RasterImage MPRViewerForm::grabSliceRasterImage(int layer, double offset, int)
{
    MPRRenderView *view = captureView();
    if (!view || !view->volumeModel(layer) || !std::isfinite(offset))
        return RasterImage();
    const double step = 1.0 / captureScale();
    const QSize size = view->imageSize(layer, step, false);
    QVector3D xAxis, yAxis;
    if (size.isEmpty() || !view->sectionAxes(layer, false, &xAxis, &yAxis))
        return RasterImage();
    // A plain thin section, whatever method and slab the view shows.
    const QVector3D origin = view->imagePointToVoxel(layer, offset, false);
    const RasterImage section = view->planarSliceImage(layer, size, step, origin, xAxis, yAxis, 0, 0.0);
    if (!section.isValid())
        return RasterImage();
    return withPanelWindow(view->layerImageInOutput(section, layer, step, step));
}
