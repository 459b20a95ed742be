/*
 * Keeps the state of an image widget (layers, zoom, pan, rotation, flips, frame data, corner
 * texts) and turns it into the one transform that painting and tools share. The requested zoom is
 * m_zoom, with -1 for fit; updateZoom, run when dirty layers are rendered, turns it into
 * m_effectiveZoom, the factor viewTransform uses. Many setters only store, so a change shows after
 * invalidate() and update(). Tools read pixels, spacing and coordinates back through the base
 * class overrides near the end.
 */
#include "ImageView.h"

#include "GeometryHelpers.h"
#include "ImageSeriesView.h"
#include "ImageViewMouseEventFilter.h"
#include "Logger.h"
#include "Matrix4d.h"
#include "Series.h"
#include "SettingsStore.h"

#include <QPixmap>
#include <QResizeEvent>

#include <cmath>
#include <cstring>

namespace {

const double HalfPi = 1.5707963267948966;

// Ties a settings key to the Qt button whose mouse-move operation it holds.
struct MouseSetting
{
    const char *key;
    int button;
};

// The image series view around the view, null for a preview or another kind of cell.
const ImageSeriesView *imageSeriesViewOf(const ImageView *view)
{
    return qobject_cast<const ImageSeriesView *>(view->seriesView());
}

} // namespace

ImageView::ImageView(QWidget *parent)
    : SeriesObjectView(parent)
{
    setLabelsVisible(false);
    setContentsMargins(0, 0, 0, 0);
    // Moves arrive with no button held too, so the event filter can pass hovering on to the active
    // tool.
    setMouseTracking(true);
    // The paint covers every pixel, black first: Qt need not paint what lies
    // under the view, which for a single image is most of the window.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // Read once: a changed setting applies to views created afterwards.
    static const MouseSetting settings[] = {
        { "Form/BaseImageForm/Mouse_left_btn_move", Qt::LeftButton },
        { "Form/BaseImageForm/Mouse_middle_btn_move", Qt::MiddleButton },
        { "Form/BaseImageForm/Mouse_right_btn_move", Qt::RightButton },
    };
    for (const MouseSetting &setting : settings) {
        // A missing setting converts to 0, which is not stored; mouseOperation gives 0 for such a
        // button as well.
        const int operation = SettingsStore::instance()->value(QString::fromLatin1(setting.key)).toInt();
        if (operation != 0)
            m_mouseOperations.insert(setting.button, operation);
    }
    // One empty layer exists from the start, so setLayer(0, ...) fills it instead of appending.
    m_layers.resize(1);
    // The filter makes the view its QObject parent and is deleted with it.
    installEventFilter(new ImageViewMouseEventFilter(this));
}

ImageView::~ImageView() = default;

// A negative count acts as 0. Shrinking drops the layers with the highest indices; the dirty flag
// is left to the caller.
void ImageView::setLayerCount(int count)
{
    m_layers.resize(size_t(std::max(count, 0)));
}

void ImageView::setLayer(int index, const RasterImage &image, const QString &unit, const WindowLevel &windowLevel,
                         const RenderConfig &colourTable, const QTransform &transform)
{
    if (index == layerCount())
        m_layers.emplace_back();
    if (hasLayer(index)) {
        ImageLayer &layer = m_layers[size_t(index)];
        // Each update of the views hands in a fresh copy of the frame (on
        // every change of the window, say): only other values, or another
        // rescale of them, make the tools read theirs again.
        const bool samePixels = layer.image.size() == image.size() && layer.image.format() == image.format()
            && layer.image.rescaleSlope() == image.rescaleSlope()
            && layer.image.rescaleIntercept() == image.rescaleIntercept()
            && layer.image.byteCount() == image.byteCount()
            && (image.byteCount() == 0 || layer.image.constBits() == image.constBits()
                || std::memcmp(layer.image.constBits(), image.constBits(), size_t(image.byteCount())) == 0);
        // Must run before the old image is replaced below. The counter is shared by all layers, so
        // a number it gives out is not used twice in this view. A new window, colour table,
        // transform or unit alone keeps the revision.
        if (!samePixels)
            layer.revision = ++m_lastLayerRevision;
        layer.image = image;
        layer.transform = transform;
        layer.windowLevel = windowLevel;
        layer.colourTable = colourTable;
        layer.unit = unit;
    }
    rebuildShownTexts();
    m_dirty = true;
}

void ImageView::setLayerOverlay(int index, const QPixmap &overlay, const QTransform &overlayTransform)
{
    if (index == layerCount())
        m_layers.emplace_back();
    if (hasLayer(index)) {
        ImageLayer &layer = m_layers[size_t(index)];
        // A null pixmap removes the overlay; renderLayers then skips it.
        layer.overlay = overlay.isNull() ? QBitmap() : QBitmap(overlay);
        layer.overlayTransform = overlayTransform;
    }
    m_dirty = true;
}

void ImageView::setFrame(int frameNumber, const DicomFrameRef &reference, const ImageFrameInfo &info)
{
    m_frameNumber = frameNumber;
    m_frameRef = reference;
    m_frameInfo = info;
    // Sent after all three fields are stored, so a slot reads a matching set, and sent even when
    // the frame is the same as before.
    emit imageFrameChanged();
}

void ImageView::setTopLeftTexts(const QStringList &texts)
{
    if (m_cornerTexts[TopLeft] != texts)
        m_cornerTexts[TopLeft] = texts;
}

void ImageView::setTopRightTexts(const QStringList &texts)
{
    if (m_cornerTexts[TopRight] != texts)
        m_cornerTexts[TopRight] = texts;
}

void ImageView::setBottomLeftTexts(const QStringList &texts)
{
    if (m_cornerTexts[BottomLeft] != texts)
        m_cornerTexts[BottomLeft] = texts;
}

void ImageView::setBottomRightTexts(const QStringList &texts)
{
    if (m_cornerTexts[BottomRight] != texts)
        m_cornerTexts[BottomRight] = texts;
}

QStringList ImageView::shownTexts(int corner) const
{
    if (corner < TopLeft || corner > BottomRight)
        return QStringList();
    return m_shownCornerTexts[corner];
}

void ImageView::setRotation(double degrees)
{
    m_rotation = degrees;
}

// Any other axis value changes nothing.
void ImageView::setFlip(int axis, bool on)
{
    if (axis == Qt::YAxis)
        m_flipHorizontal = on;
    else if (axis == Qt::XAxis)
        m_flipVertical = on;
}

// Zero or a negative value switches the calibration off, as both spacing getters test for a value
// above 0.
void ImageView::setCalibratedSpacing(double spacing)
{
    m_calibratedSpacing = spacing;
}

bool ImageView::canCalibrate() const
{
    return seriesView() != nullptr;
}

// Does nothing unless the series view is an ImageSeriesView. The view's own m_calibratedSpacing is
// set through setCalibratedSpacing, not here.
void ImageView::calibrate(double millimetresPerPixel)
{
    if (auto *holder = qobject_cast<ImageSeriesView *>(seriesView()))
        holder->setCalibration(millimetresPerPixel);
}

void ImageView::setDsaShift(const QPoint &shift)
{
    m_dsaShift = shift;
}

void ImageView::invalidate()
{
    m_dirty = true;
}

double ImageView::pixelHeightOverWidth() const
{
    const double aspect = m_frameInfo.attributes.pixelHeightOverWidth();
    // The result multiplies heights and scales rows, so a zero, negative or non-finite ratio falls
    // back to square pixels.
    return std::isfinite(aspect) && aspect > 0.0 ? aspect : 1.0;
}

QSizeF ImageView::shownImageSize() const
{
    if (m_layers.empty())
        return QSizeF();
    const QSize size = m_layers.front().image.size();
    // For example, 512 columns by 256 rows with a ratio of 2 gives 512 x 512.
    return QSizeF(size.width(), size.height() * pixelHeightOverWidth());
}

double ImageView::currentZoomFactor() const
{
    // In fit mode this is the factor found by the last render, or the initial 1.0 before one.
    return m_zoom == -1.0 ? m_effectiveZoom : m_zoom;
}

// Called by renderLayers before it asks for the view transform, which needs both the factor and
// the fitted pan set here.
void ImageView::updateZoom()
{
    QSize fitted;
    if (m_zoom == -1.0 && !m_layers.empty()) {
        const QSize imageSize = m_layers.front().image.size();
        // An image without pixels has nothing to fit; the last fit stays.
        if (!imageSize.isEmpty()) {
            // Square pixels keep the integer fit they always had.
            fitted = pixelHeightOverWidth() == 1.0
                    ? imageSize.scaled(size(), Qt::KeepAspectRatio)
                    : shownImageSize().scaled(QSizeF(size()), Qt::KeepAspectRatio).toSize();
            m_pan = QPointF((width() - fitted.width()) * 0.5, (height() - fitted.height()) * 0.5);
        }
    }
    m_effectiveZoom = m_zoom;
    if (m_zoom < 0.0) {
        if (m_zoom == -1.0) {
            // A 512 x 512 image in an 800 x 600 widget fits as 600 x 600: the factor is 600 / 512
            // = 1.171875 and the pan (100, 0).
            m_effectiveZoom = fitted.isValid() ? double(fitted.width()) / double(m_layers.front().image.width())
                                               : 1.0;
        } else {
            // The negative value stays in m_effectiveZoom, and renderLayers draws no layer for it.
            Logger::warn() << QStringLiteral("Wrong image zoom (zoom = %1)").arg(m_zoom);
        }
    }
}

void ImageView::centerImage()
{
    if (m_layers.empty())
        return;
    const float z = float(currentZoomFactor());
    const QSize scaled = pixelHeightOverWidth() == 1.0 ? m_layers.front().image.size() * qreal(z)
                                                       : (shownImageSize() * qreal(z)).toSize();
    // Integer halves keep the pan on whole pixels: a spare width of 201 gives 100, where the fit
    // gives 100.5.
    m_pan = QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2);
}

// Turns the fitted factor into an explicit zoom. Pan and zoom changes need this first, since the
// next updateZoom would overwrite their pan while m_zoom is still -1.
void ImageView::leaveFitMode()
{
    m_zoom = m_effectiveZoom;
    centerImage();
    rebuildShownTexts();
}

void ImageView::setZoom(double zoom, const QPoint &anchor)
{
    if (zoom == m_zoom)
        return;
    // The -1 of fit mode is no factor to form a ratio from, so the fitted zoom and a centred pan
    // become the starting point.
    if (m_zoom == -1.0)
        leaveFitMode();
    const double current = currentZoomFactor();
    const double next = zoom == -1.0 ? m_effectiveZoom : zoom;
    // A zoom of 0 (a degenerate fit) cannot anchor anything: the pan stays.
    if (zoom != -1.0 && current != 0.0 && std::isfinite(next / current)) {
        const QPointF fixed(anchor);
        // Scales the distance from the anchor to the image origin. With pan 100, anchor 300 and
        // zoom 1 to 2 the pan becomes 300 - 200 * 2 = -100; image column 200 is under the anchor
        // before and after.
        m_pan = fixed - (fixed - m_pan) * (next / current);
    }
    // On a return to fit the pan is left for updateZoom to set. m_effectiveZoom also follows only
    // at the next render, so the caller has to invalidate and update.
    m_zoom = zoom;
    rebuildShownTexts();
}

void ImageView::zoomAboutCentre(double zoom)
{
    if (m_layers.empty())
        return;
    const float current = float(currentZoomFactor());
    const QSize scaled = pixelHeightOverWidth() == 1.0 ? m_layers.front().image.size() * qreal(current)
                                                       : (shownImageSize() * qreal(current)).toSize();
    // The image's own centre, not the widget's, is the anchor: pan 100 and a drawn width of 512
    // give x = 356. Rotation and flips turn about the same centre and do not move it.
    const QPointF centre = m_pan + QPointF(qRound(scaled.width() / 2.0), qRound(scaled.height() / 2.0));
    setZoom(zoom, centre.toPoint());
}

// Unlike setZoom, marks the view dirty and schedules the paint itself. A zero delta keeps fit mode
// and repaints nothing.
void ImageView::panBy(const QPointF &delta)
{
    if (m_layers.empty())
        return;
    if (m_zoom == -1.0 && delta.manhattanLength() > 0.0)
        leaveFitMode();
    const QPointF next = m_pan + delta;
    if (std::abs(next.x() - m_pan.x()) <= 1e-12 && std::abs(next.y() - m_pan.y()) <= 1e-12)
        return;
    m_pan = next;
    rebuildShownTexts();
    m_dirty = true;
    update();
}

// Starts from the given lists each time, so zoom lines do not pile up. It must run after every
// change of m_zoom; a zoom of 1.171875 reads 1.172.
void ImageView::rebuildShownTexts()
{
    m_shownCornerTexts[TopLeft] = m_cornerTexts[TopLeft];
    m_shownCornerTexts[BottomLeft] = m_cornerTexts[BottomLeft];
    m_shownCornerTexts[BottomRight] = m_cornerTexts[BottomRight];
    const QString zoomText = m_zoom == -1.0 ? tr("Fit") : QString::number(m_zoom, 'f', 3);
    m_shownCornerTexts[TopRight] = m_cornerTexts[TopRight];
    m_shownCornerTexts[TopRight].append(tr("Zoom: %1").arg(zoomText));
}

QSize ImageView::layerSize(int index) const
{
    if (!hasLayer(index))
        return QSize();
    return m_layers[size_t(index)].image.size();
}

// Uses m_effectiveZoom, so after a zoom change the result is current only once the layers have
// been rendered.
QTransform ImageView::viewTransform() const
{
    QTransform t;
    t.translate(m_pan.x(), m_pan.y());
    t.scale(m_effectiveZoom, m_effectiveZoom);
    if ((m_rotation != 0.0 || m_flipHorizontal || m_flipVertical) && !m_layers.empty()) {
        // About the centre of the image as drawn, non-square pixels included.
        const QSizeF imageSize = shownImageSize();
        const QPointF centre(imageSize.width() * 0.5, imageSize.height() * 0.5);
        t.translate(centre.x(), centre.y());
        // Qt applies the last call first: a point is moved to the centre, mirrored, then rotated.
        // Swapping these calls would change the picture when a flip meets a rotation.
        t.rotate(m_rotation, Qt::ZAxis);
        if (m_flipVertical)
            t.scale(1.0, -1.0);
        if (m_flipHorizontal)
            t.scale(-1.0, 1.0);
        t.translate(-centre.x(), -centre.y());
    }
    // Acts first on an image point: rows stretch by the pixel's height over
    // its width, so the zoom stays columns to screen pixels.
    const double aspect = pixelHeightOverWidth();
    if (aspect != 1.0)
        t.scale(1.0, aspect);
    return t;
}

// Takes the box around the four mapped corners, so at an oblique rotation it also holds areas
// beside the image. With zoom 2, pan (-100, 50) and a 512 x 512 image, an 800 x 600 widget gives x
// 0 to 800 and y 50 to 600.
QRectF ImageView::visibleImageRect() const
{
    const QSize imageSize = m_layers.empty() ? QSize() : m_layers.front().image.size();
    const QTransform t = viewTransform();
    const QPointF corners[] = {
        t.map(QPointF(0, 0)), t.map(QPointF(imageSize.width(), 0)),
        t.map(QPointF(0, imageSize.height())), t.map(QPointF(imageSize.width(), imageSize.height())),
    };
    double left = corners[0].x(), right = left, top = corners[0].y(), bottom = top;
    for (const QPointF &corner : corners) {
        left = std::min(left, corner.x());
        right = std::max(right, corner.x());
        top = std::min(top, corner.y());
        bottom = std::max(bottom, corner.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom)).intersected(QRectF(0, 0, width(), height()));
}

QTransform ImageView::captureTransform() const
{
    const QRectF visible = visibleImageRect();
    // The right-hand factor acts last, so the shift is in widget pixels.
    return viewTransform() * QTransform::fromTranslate(-visible.left(), -visible.top());
}

// Looks up the exact value. A move passes all held buttons combined, so left and right together (1
// | 2 = 3) match no entry and give 0.
int ImageView::mouseOperation(int button) const
{
    return m_mouseOperations.value(button, 0);
}

// Calibration wins over the frame's spacing; -1 means neither is known.
double ImageView::pixelSpacing() const
{
    if (m_calibratedSpacing > 0.0)
        return m_calibratedSpacing;
    const float spacing = m_frameInfo.attributes.pixelSpacing;
    if (spacing > 0.0f)
        return spacing;
    return -1.0;
}

QPointF ImageView::pixelSpacingXY() const
{
    if (m_calibratedSpacing > 0.0)
        return QPointF(m_calibratedSpacing, m_calibratedSpacing);
    const float alongY = m_frameInfo.attributes.pixelSpacing;
    const float alongX = m_frameInfo.attributes.spacingAlongX();
    // Both directions must be known, otherwise both come back as -1.
    if (alongY > 0.0f && alongX > 0.0f)
        return QPointF(alongX, alongY);
    return QPointF(-1.0, -1.0);
}

ViewportInfo ImageView::viewportInfo() const
{
    // The screen counterpart of the info in renderToImage, which passes 96 dpi and its own
    // transform instead.
    return ViewportInfo(const_cast<ImageView *>(this), size(), physicalDpiX(), physicalDpiY(), viewTransform());
}

// Returns false and leaves the matrix untouched when the frame has no valid size or attributes.
bool ImageView::modelMatrix(Matrix4d &matrix) const
{
    if (!m_frameInfo.size.isValid() || !m_frameInfo.attributes.isValid())
        return false;
    const Vector3d &row = m_frameInfo.attributes.rowDirection;
    const Vector3d &column = m_frameInfo.attributes.columnDirection;
    // Completes the row and column directions to three axes: (1, 0, 0) and (0, 1, 0) give (0, 0,
    // 1).
    const Vector3d normal = Vector3d::crossProduct(row, column);
    const double orientation[9] = { row.x, row.y, row.z, column.x, column.y, column.z, normal.x, normal.y, normal.z };
    const double origin[3] = { 0.0, 0.0, 0.0 };
    const double xAxis[3] = { 1.0, 0.0, 0.0 };
    matrix = Matrix4d::fromTransform(viewTransform()) * Matrix4d(orientation)
             * Matrix4d::rotationAboutAxis(origin, xAxis, HalfPi);
    return true;
}

RasterImage ImageView::layerImage(int layer) const
{
    if (!hasLayer(layer))
        return RasterImage();
    return m_layers[size_t(layer)].image;
}

QString ImageView::layerUnit(int layer) const
{
    if (!hasLayer(layer))
        return QString();
    return m_layers[size_t(layer)].unit;
}

// Callers can compare this number to notice new pixel values without comparing images; 0 stands
// for a missing layer.
quint64 ImageView::layerRevision(int layer) const
{
    return hasLayer(layer) ? m_layers[size_t(layer)].revision : 0;
}

int ImageView::layerCount() const
{
    return int(m_layers.size());
}

// Takes a point in layer-0 image coordinates. Other layers need a series view with a series, or
// the point comes back invalid.
QPointF ImageView::mapToLayer(int layer, const QPointF &point) const
{
    if (layer == 0)
        return point;
    const ImageSeriesView *cell = imageSeriesViewOf(this);
    if (!cell || !cell->series())
        return invalidPointF();
    const QPointF offset = cell->series()->layerOffset(layer, cell->sequenceKind());
    const QPointF scale = cell->series()->layerScale(layer);
    QTransform toLayer0;
    toLayer0.translate(offset.x(), offset.y());
    toLayer0.scale(scale.x(), scale.y());
    bool invertible = false;
    // The series gives the way from the layer to layer 0, so it is inverted here. With offset (10,
    // 20) and scale (2, 2), point (30, 40) becomes (10, 10). A scale of 0 has no inverse.
    const QTransform fromLayer0 = toLayer0.inverted(&invertible);
    if (!invertible)
        return invalidPointF();
    return fromLayer0.map(point);
}

OverlayLocation ImageView::currentLocation() const
{
    const ImageSeriesView *cell = imageSeriesViewOf(this);
    return OverlayLocation::forFrame(m_frameRef, cell ? cell->displayMode() : 0);
}

void ImageView::resizeEvent(QResizeEvent *event)
{
    SeriesObjectView::resizeEvent(event);
    const QSize now = event->size();
    const QSize before = event->oldSize();
    if (now.isValid() && before.isValid()) {
        // Half the size change keeps the image in place relative to the widget's centre: 800 to
        // 900 wide moves it by 50. In fit mode updateZoom replaces this pan at the next render.
        m_pan += QPointF((now.width() - before.width()) / 2, (now.height() - before.height()) / 2);
        rebuildShownTexts();
        m_dirty = true;
    }
    update();
}

// Leaves the dirty flag alone: texts are drawn over the cached layers, which need no new
// rendering.
void ImageView::updateCornerTexts()
{
    rebuildShownTexts();
    update();
}
