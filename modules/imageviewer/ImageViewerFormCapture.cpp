/*
 * Renders the current image view for capture and supplies the geometry of the resulting picture:
 * pixel spacing, the patient position of its top left corner and the axes of its plane. No result
 * is stored between calls; the functions ask for the view, captureMode() and captureScale() anew,
 * so their answers belong together only while these stay the same. Mode 1 takes the widget as
 * painted, mode 2 the visible part of the image, and mode 0 works in the image's own pixels.
 * Without a current view the capture functions return an empty, zero or NaN result.
 */
#include "ImageViewerForm.h"

#include "Halvex.h"
#include "ImageView.h"
#include "Matrix4d.h"
#include "RasterImage.h"
#include "StudyView.h"

#include <QTransform>

#include <cmath>
#include <limits>

namespace {

QSize scaledSize(const QSizeF &size, double scale)
{
    return QSize(qRound(size.width() * scale), qRound(size.height() * scale));
}

// Paints at the widget's own size and resamples afterwards, so overlays and text grow with the
// picture: an 800 x 600 view at scale 2 gives 1600 x 1200. visiblePartCapture instead renders
// straight at the final size.
QImage widgetCapture(ImageView *view, double scale)
{
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    view->render(&image, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    if (scale != 1.0)
        image = image.transformed(QTransform::fromScale(scale, scale), Qt::FastTransformation);
    return image;
}

QImage visiblePartCapture(ImageView *view, double scale)
{
    const QSize size = (view->visibleImageRect().size() * scale).toSize();
    // Qt applies the left transform first, so the scale acts on coordinates that are already in
    // the picture.
    return view->renderToImage(size, view->captureTransform() * QTransform::fromScale(scale, scale), true);
}

QVector3D toVector(const Vector3d &v)
{
    return QVector3D(float(v.x), float(v.y), float(v.z));
}

} // namespace

QImage ImageViewerForm::grabViewImage()
{
    ImageView *view = currentImageView();
    if (!view)
        return QImage();
    const double scale = captureScale();
    switch (captureMode()) {
    case 0:
        return view->renderToImage(scaledSize(view->layerSize(0), scale), QTransform::fromScale(scale, scale), false);
    case 1:
        return widgetCapture(view, scale);
    case 2:
        return visiblePartCapture(view, scale);
    default:
        return QImage();
    }
}

RasterImage ImageViewerForm::grabViewRasterImage(int)
{
    ImageView *view = currentImageView();
    if (!view)
        return RasterImage();
    const double scale = captureScale();
    switch (captureMode()) {
    case 1:
        return RasterImage(widgetCapture(view, scale));
    case 2:
        return RasterImage(visiblePartCapture(view, scale));
    // Takes mode 0 and any mode not listed above, where grabViewImage returns an empty picture for
    // an unlisted one.
    default:
        // The stored values themselves, with the layer's window attached.
        return view->layerImage(scaledSize(view->layerSize(0), scale), QTransform::fromScale(scale, scale), 0);
    }
}

QPointF ImageViewerForm::capturePixelSpacing(int)
{
    ImageView *view = currentImageView();
    if (!view)
        return QPointF(0.0, 0.0);
    const DicomFrameAttributes &attributes = view->frameInfo().attributes;
    const double alongY = attributes.pixelSpacing;
    const double alongX = attributes.spacingAlongX();
    if (alongY == 0.0 || alongX == 0.0)
        return QPointF(0.0, 0.0);
    // Scaling up puts more pixels on the same length: 0.5 mm at scale 2 becomes 0.25 mm.
    QPointF result(alongX / captureScale(), alongY / captureScale());
    if (captureMode() == 1 || captureMode() == 2) {
        // On the screen rows are stretched by the pixel's height over its
        // width, so that a picture's pixels are square.
        const double zoom = view->effectiveZoom();
        // Example at capture scale 1: spacing 0.5 along x and 1.0 along y, height over width 2 and
        // zoom 2 give 0.5 / 2 and 1.0 / (2 * 2), both 0.25 mm.
        result = QPointF(result.x() / zoom, result.y() / (zoom * view->pixelHeightOverWidth()));
    }
    return result;
}

QVector3D ImageViewerForm::mapToPatient(int)
{
    // NaN marks an unknown position, because (0, 0, 0) can be a real point in the patient.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QVector3D unknown(nan, nan, nan);
    ImageView *view = currentImageView();
    if (!view)
        return unknown;
    const DicomFrameAttributes attributes = view->frameInfo().attributes;
    const double alongY = attributes.pixelSpacing;
    const double alongX = attributes.spacingAlongX();
    // Written as a negated comparison so that a NaN spacing is refused as well as zero or a
    // negative one.
    if (!attributes.isValid() || !(alongY > 0.0) || !(alongX > 0.0))
        return unknown;
    // Stays the identity for a picture in image pixels, whose corner is the image's own. The
    // capture scale can be left out: scaling about the origin does not move the corner (0, 0).
    QTransform toPicture;
    if (captureMode() == 1)
        toPicture = view->viewTransform();
    else if (captureMode() == 2)
        toPicture = view->captureTransform();
    bool invertible = false;
    const QTransform toImage = toPicture.inverted(&invertible);
    if (!invertible)
        return unknown;
    const QPointF pixel = toImage.map(QPointF(0.0, 0.0));
    // Pixels become millimetres along the row and column directions: pixel (10, 20) with 0.5 mm
    // spacing lies 5 mm along the row and 10 mm along the column from the image position.
    const QPointF corner(pixel.x() * alongX, pixel.y() * alongY);
    const Vector3d &origin = attributes.position;
    const Vector3d &row = attributes.rowDirection;
    const Vector3d &column = attributes.columnDirection;
    return QVector3D(float(origin.x + row.x * corner.x() + column.x * corner.y()),
                     float(origin.y + row.y * corner.x() + column.y * corner.y()),
                     float(origin.z + row.z * corner.x() + column.z * corner.y()));
}

QPair<QVector3D, QVector3D> ImageViewerForm::viewPlaneAxes(int)
{
    ImageView *view = currentImageView();
    if (!view)
        return {};
    const DicomFrameAttributes attributes = view->frameInfo().attributes;
    if (!attributes.isValid())
        return {};
    if (captureMode() != 1 && captureMode() != 2)
        return {toVector(attributes.rowDirection), toVector(attributes.columnDirection)};
    Matrix4d model;
    if (!view->modelMatrix(model))
        return {};
    // For pictures of the screen the axes come from the view's model matrix combined with a
    // quarter turn about X; elements 0 to 2 and 4 to 6 of the product are the two axes.
    double rotation[16];
    hxMatrixRotation(rotation, HXXAxis, -M_PI / 2.0);
    double product[16];
    hxMatrixMultiply(product, model.data(), rotation);
    return {QVector3D(float(product[0]), float(product[1]), float(product[2])),
            QVector3D(float(product[4]), float(product[5]), float(product[6]))};
}

QSharedPointer<Study> ImageViewerForm::study()
{
    // The pointer clears itself when its view is destroyed, so the answer then falls back to the
    // first study view.
    if (m_selectedStudyView)
        return m_selectedStudyView->study();
    if (!m_studyViews.isEmpty())
        return m_studyViews.first()->study();
    return QSharedPointer<Study>();
}
