// The display state of an image series view and the lazy rebuild of its
// cells' layers from it: window per mode, DSA, ADC, fused layers and the
// corner texts.
#include "ImageSeriesView.h"

#include "DicomInfoTemplate.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "ImageView.h"
#include "KeptOriginalNotes.h"
#include "LoadSeriesImagesThread.h"
#include "Matrix4d.h"
#include "PixelDataCache.h"
#include "RenderConfig.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "SeriesObjectFacts.h"
#include "SeriesViewRules.h"
#include "SettingsStore.h"

#include <QBitmap>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>

#include <memory>

using namespace SeriesViewRules;

namespace {

// Without a manager no id counts as held, so setRenderConfigId() refuses every id and
// updateImageLayers() falls back to id 0.
bool managerHolds(int id)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    return manager && manager->containsRenderConfig(id);
}

// An unknown id, or no manager at all, gives a default RenderConfig, so callers can hand the
// result straight to a layer without testing it.
RenderConfig renderConfigCopy(int id)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager || !manager->containsRenderConfig(id))
        return RenderConfig();
    return manager->renderConfig(id);
}

// A file an unfinished save left behind may read with wrong pixels, or not
// at all: either way it says where the save kept its original, so that the
// user can put it back. The copy is looked for once per file, on a worker:
// the word comes with the repaint after the look.
QString frameMessage(bool loaded, const Series &series, const DicomFrameRef &reference, KeptOriginalNotes &notes)
{
    // No object stands behind the cell, for example past the end of the series: it stays blank and
    // gets no error text.
    if (reference.objectUid().isEmpty())
        return QString();
    // Without an object there is no path to ask the notes about, and a failed load then gives the
    // plain failure line alone.
    const DicomObject *object = series.imageObject(reference);
    const QString kept = object ? notes.note(object->filePath()) : QString();
    if (loaded)
        return kept.isEmpty() ? QString() : ImageSeriesView::tr("The image may be damaged") + QLatin1Char('\n') + kept;
    const QString text = ImageSeriesView::tr("The image cannot be loaded");
    return kept.isEmpty() ? text : text + QLatin1Char('\n') + kept;
}

} // namespace

// Asks for a full rebuild at the next paint, so several setters called in a row cost one rebuild.
// The pending uids must go: a set that is not empty narrows updateImageLayers() to the cells of
// those objects, and the others would keep their old display state.
void ImageSeriesView::markLayersDirty()
{
    m_layersDirty = true;
    m_pendingObjectUids.clear();
    update();
}

// Without a series the zero window is applied. When the loader has no window yet, the method
// returns before applySeriesWindow(), so m_seriesWindowKnown is not set here and isCellReady()
// keeps the cells empty until the window is known.
void ImageSeriesView::initWindowLevels()
{
    WindowLevel seriesDefault(0.0f, 0.0f, 0.0f);
    if (m_series) {
        // Left to the loader where it would read or decode here.
        if (decodesOffThread() && !isSeriesWindowReady()) {
            auto *loader = qobject_cast<LoadSeriesImagesThread *>(m_loader);
            if (!loader || !loader->seriesWindow(&seriesDefault))
                return;
        } else {
            m_series->defaultWindowLevel(seriesDefault);
        }
    }
    applySeriesWindow(seriesDefault);
}

// Fills the defaults of the display modes from the series window and the two DSA settings, which
// are read anew at each call. It requests no repaint; a caller that needs one has to mark the
// layers dirty.
void ImageSeriesView::applySeriesWindow(const WindowLevel &seriesDefault)
{
    SettingsStore *settings = SettingsStore::instance();
    initialWindowLevels(seriesDefault,
                        settings->value(QStringLiteral("Form/BaseImageForm/Default_dsa_center")),
                        settings->value(QStringLiteral("Form/BaseImageForm/Default_dsa_width")),
                        m_defaultWindowLevels);
    m_seriesWindowKnown = true;
}

// The flag counts as well as the thread, so the answer is already yes while m_loader does not yet
// hold a LoadSeriesImagesThread. Everything that might read a file on this thread asks here first.
bool ImageSeriesView::decodesOffThread() const
{
    return m_buildingBeforeLoader || qobject_cast<LoadSeriesImagesThread *>(m_loader) != nullptr;
}

// Tells how far a frame has come by looking only at the object's loaded state and the cache, so
// asking neither reads nor decodes. A missing series or object counts as Decoded, because waiting
// for it would never end.
ImageSeriesView::FrameReadiness ImageSeriesView::frameReadiness(int image, int frame) const
{
    if (!m_series)
        return FrameReadiness::Decoded;
    const DicomFrameRef reference = m_series->frameRef(m_sequenceKind, image, m_phase, frame);
    DicomObject *object = reference.objectUid().isEmpty() ? nullptr : m_series->object(reference.objectUid());
    // Nothing to read: the cell is empty at once.
    if (!object)
        return FrameReadiness::Decoded;
    if (!object->isLoaded())
        return FrameReadiness::Unread;
    // A reference with a negative frame number is looked up as frame 0: -1 gives the key of frame
    // 0. Without a cache the answer is HeaderRead.
    PixelDataCache *cache = PixelDataCache::instance();
    if (cache && cache->holdsData(object->framePixelDataKey(std::max(reference.frame(), 0))))
        return FrameReadiness::Decoded;
    return FrameReadiness::HeaderRead;
}

// Where nothing is decoded off the thread the answer is always yes, since the header may then be
// read here on demand.
bool ImageSeriesView::isHeaderReady(int image, int frame) const
{
    return !decodesOffThread() || frameReadiness(image, frame) != FrameReadiness::Unread;
}

// Off the thread a decoded frame is not enough: the series window must be known too, because layer
// 0 gets a window worked out from the defaults that applySeriesWindow() fills.
bool ImageSeriesView::isCellReady(int image, int frame) const
{
    if (!decodesOffThread())
        return true;
    return m_seriesWindowKnown && frameReadiness(image, frame) == FrameReadiness::Decoded;
}

// Gives an empty info rather than reading a header that the loader has still to bring.
// updateCornerTexts() and updateFrameSlider() recognise that case by an invalid size.
ImageFrameInfo ImageSeriesView::readFrameInfo(int image, int frame) const
{
    if (!m_series || !isHeaderReady(image, frame))
        return ImageFrameInfo();
    return m_series->frameInfo(m_sequenceKind, image, m_phase, frame);
}

// The window's object read, and its first frame decoded where the window
// is of its values: found then without reading.
bool ImageSeriesView::isSeriesWindowReady() const
{
    // With no representative object there is nothing to wait for, so the window counts as ready.
    DicomObject *object = m_series ? m_series->representativeObject() : nullptr;
    if (!object)
        return true;
    // A window the record holds is taken as it is.
    if (!object->isLoaded())
        return SeriesObjectFacts::pixelInfo(object).windowWidth > 0.0f || object->filePath().isEmpty()
               || object->isFileRefused();
    // The window does not depend on the stored pixel values here, so the header that was read is
    // enough.
    if (!object->imagePixelInfo().windowCoversStoredRange)
        return true;
    // A window that covers the stored range needs the pixels of frame 0. Without a cache the
    // answer is yes, and initWindowLevels() then asks the series on this thread.
    PixelDataCache *cache = PixelDataCache::instance();
    return !cache || cache->holdsData(object->framePixelDataKey(0));
}

// The loader's reports: cells that waited for their frame show it now.
void ImageSeriesView::takeArrivedFrames()
{
    // The header of the image on show read: its frames, its real speed and
    // the size the layout gives the cell.
    if (!m_framePlayerSetUp && isHeaderReady(m_startImage, 0)) {
        setUpFramePlayer();
        // -1 keeps the slider's current frame; the call is made for the range, which needs the
        // frame count from the header.
        updateFrameSlider(-1);
        updateGeometry();
    }
    if (!m_cellsWaiting)
        return;
    // One ready cell is enough to stop the search, since the rebuild goes over all cells and sets
    // m_cellsWaiting again for those still without a frame.
    for (int cell = 0; cell < m_objectViews.size(); ++cell) {
        const ImageView *view = imageView(cell);
        if (view && isCellReady(imageIndex(cell), view->frameNumber())) {
            markLayersDirty();
            return;
        }
    }
}

// The window is kept per display mode, so a change made in DSA leaves the normal window as it was
// when the mode is switched back.
void ImageSeriesView::setWindowLevel(const WindowLevel &windowLevel)
{
    m_windowLevels[m_displayMode] = windowLevel;
    markLayersDirty();
}

// This is the stored window as it stands; drawing passes it through effectiveWindowLevel()
// together with the mode's default.
WindowLevel ImageSeriesView::windowLevel() const
{
    return m_windowLevels[m_displayMode];
}

WindowLevel ImageSeriesView::defaultWindowLevel() const
{
    return m_defaultWindowLevels[m_displayMode];
}

// A negative mask index ends the subtraction and returns to NormalMode, from ADC as well. With
// autoAdjust set, applyDisplayMode() searches the shift again at every rebuild.
void ImageSeriesView::setDsaMask(int maskIndex, bool autoAdjust)
{
    m_dsaMaskIndex = maskIndex;
    m_displayMode = maskIndex >= 0 ? DsaMode : NormalMode;
    m_dsaAutoAdjust = autoAdjust;
    markLayersDirty();
}

// The factor is only stored here and reaches the pixels when applyDisplayMode() builds the map.
// The result is always true and so says nothing about whether a partner group exists.
bool ImageSeriesView::setAdcMode(bool on, double factor)
{
    m_displayMode = on ? AdcMode : NormalMode;
    m_adcFactor = factor;
    markLayersDirty();
    return true;
}

void ImageSeriesView::setRotationAngle(double degrees)
{
    m_rotation = degrees;
    markLayersDirty();
}

// Adds to the stored angle without wrapping it: 350 degrees turned by 20 are kept as 370.
void ImageSeriesView::rotate(double delta)
{
    m_rotation += delta;
    markLayersDirty();
}

// An axis other than X or Y changes nothing and costs no rebuild.
void ImageSeriesView::flip(Qt::Axis axis, bool on)
{
    if (axis == Qt::YAxis)
        m_flippedY = on;
    else if (axis == Qt::XAxis)
        m_flippedX = on;
    else
        return;
    markLayersDirty();
}

bool ImageSeriesView::isFlipped(Qt::Axis axis) const
{
    if (axis == Qt::YAxis)
        return m_flippedY;
    if (axis == Qt::XAxis)
        return m_flippedX;
    return false;
}

void ImageSeriesView::setCalibration(double spacing)
{
    m_calibratedSpacing = spacing;
    markLayersDirty();
}

// An unknown id is dropped and the current one stays. An id that is valid now may still vanish
// from the manager later, which updateImageLayers() checks for.
void ImageSeriesView::setRenderConfigId(int id)
{
    if (id == m_renderConfigId || !managerHolds(id))
        return;
    m_renderConfigId = id;
    markLayersDirty();
}

// Goes straight to the image views without marking the layers dirty, because their content does
// not depend on the zoom. The value is kept for later rebuilds; -1.0 is no factor but a special
// value, for which wheelEvent() takes the zoom really in effect.
void ImageSeriesView::setZoom(double zoom)
{
    m_zoom = zoom;
    for (int i = 0; i < m_objectViews.size(); ++i) {
        if (ImageView *view = imageView(i)) {
            view->zoomAboutCentre(zoom);
            view->invalidate();
        }
    }
    update();
}

// Needs no layer rebuild. The choice is remembered because updateCornerTexts() hides the labels of
// a cell without frame info and needs to know whether to show them again.
void ImageSeriesView::setLabelsVisible(bool visible)
{
    m_labelsVisible = visible;
    for (int i = 0; i < m_objectViews.size(); ++i) {
        if (ImageView *view = imageView(i)) {
            view->setLabelsVisible(visible);
            view->update();
        }
    }
}

void ImageSeriesView::shiftImages(const QPointF &delta)
{
    for (int i = 0; i < m_objectViews.size(); ++i) {
        if (ImageView *view = imageView(i))
            view->panBy(delta);
    }
}

void ImageSeriesView::invalidateImages()
{
    markLayersDirty();
}

// Takes the slice location of the frame in the first cell. Without a series or a first cell the
// old distance stays.
void ImageSeriesView::initSyncDistance()
{
    ImageView *first = imageView(0);
    if (!first || !m_series)
        return;
    const ImageFrameInfo info = m_series->frameInfo(m_sequenceKind, imageIndex(0), m_phase,
                                                    first->frameNumber());
    m_syncDistance = info.attributes.sliceLocation();
}

// The layers have to be rebuilt before the base class paints, or this pass would draw the old
// state.
void ImageSeriesView::paintEvent(QPaintEvent *event)
{
    if (m_layersDirty)
        updateImageLayers();
    SeriesView::paintEvent(event);
}

// The image views are opaque, so Qt paints none of this view under them and
// may not paint it at all: the layers are brought up to date by whichever
// comes first, this view's paint or one of its image views'.
bool ImageSeriesView::eventFilter(QObject *watched, QEvent *event)
{
    // The event is not consumed: the image view goes on to paint, now with its new layers.
    // updateImageLayers() clears the flag, so the paints of the other cells do not repeat the
    // work.
    if (event->type() == QEvent::Paint && m_layersDirty && qobject_cast<ImageView *>(watched))
        updateImageLayers();
    return SeriesView::eventFilter(watched, event);
}

void ImageSeriesView::updateImageLayers()
{
    // Cleared before the work, so that a request made during the rebuild is kept for the next
    // paint instead of being wiped at the end.
    m_layersDirty = false;
    if (!m_series || m_objectViews.isEmpty())
        return;
    // The chosen configuration may have been removed since it was set; id 0 takes its place.
    if (!managerHolds(m_renderConfigId))
        m_renderConfigId = 0;
    // A narrowed rebuild leaves the other cells as they were.
    if (m_pendingObjectUids.isEmpty())
        m_cellsWaiting = false;

    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_columns; ++c) {
            // Cells are numbered row by row. In a layout of 2 rows and 3 columns, row 1 and column
            // 2 give cell 5, and with start image 4 that cell shows image 9.
            const int cell = r * m_columns + c;
            const int image = m_startImage + cell;
            ImageView *view = imageView(cell);
            // In a narrowed rebuild a cell is matched by the object its view refers to, which is
            // why cells still waiting are given their frame reference below as well.
            if (!m_pendingObjectUids.isEmpty() && view
                && !m_pendingObjectUids.contains(view->frameRef().objectUid()))
                continue;
            if (!view)
                continue;

            const int frame = view->frameNumber();
            if (!isCellReady(image, frame)) {
                // Empty, under the series' progress, until the loader brings it.
                m_cellsWaiting = true;
                view->setFrame(frame, m_series->frameRef(m_sequenceKind, image, m_phase, frame),
                               readFrameInfo(image, frame));
                view->setMessage(QString());
                view->setLayerCount(1);
                // The empty layer replaces the picture of the previous position, which would
                // otherwise stay on show under the new frame's reference. The count of 1 drops
                // fused layers too.
                view->setLayer(0, RasterImage(), QString(), WindowLevel(), RenderConfig(), QTransform());
                view->setLayerOverlay(0, QBitmap(), QTransform());
                view->invalidate();
                view->update();
                continue;
            }
            const ImageFrameInfo info = m_series->frameInfo(m_sequenceKind, image, m_phase, frame);
            const WindowLevel wl = effectiveWindowLevel(m_windowLevels[m_displayMode],
                                                        m_defaultWindowLevels[m_displayMode]);
            const RenderConfig rc = renderConfigCopy(m_renderConfigId);
            if (!m_rebuilding)
                view->setZoom(m_zoom, m_zoomAnchor);

            // The picture is changed in place by the display mode, so this must come before it is
            // handed to layer 0.
            RasterImage img = m_series->frameImage(m_sequenceKind, image, m_phase, frame);
            applyDisplayMode(cell, image, frame, img);

            const DicomFrameRef reference = m_series->frameRef(m_sequenceKind, image, m_phase, frame);
            view->setFrame(frame, reference, info);
            // A frame that exists but gives no picture (its file is missing
            // or unreadable) says so instead of showing black.
            view->setMessage(frameMessage(img.isValid(), *m_series, reference, *m_keptOriginalNotes));
            // Layer 0 is set in any case, so at least one layer is needed even if the series
            // reports none.
            view->setLayerCount(std::max(1, m_series->layerCount()));
            view->setLayer(0, img, unitText(0), wl, rc, QTransform());
            const QBitmap overlay = m_series->frameOverlay(m_sequenceKind, image, m_phase, frame);
            view->setLayerOverlay(0, overlay,
                                  QTransform::fromTranslate(info.overlayOrigin.x(),
                                                            info.overlayOrigin.y()));
            view->setRotation(m_rotation);
            view->setFlip(Qt::YAxis, m_flippedY);
            view->setFlip(Qt::XAxis, m_flippedX);
            view->setCalibratedSpacing(m_calibratedSpacing);
            // Without a base picture the cell shows only its message, and no fused layers are
            // worked out for it.
            if (img.isValid())
                addFurtherLayers(view, image, frame, info);
            view->invalidate();
            view->update();
        }
    }
    // While m_rebuilding is set the loop leaves the zoom alone, and all views get it here
    // together, once their new images are in place.
    if (m_rebuilding)
        setZoom(-1.0);
    updateCornerTexts();
    // Only now, since the loop reads the set for every cell. Left filled, it would narrow the next
    // rebuild too.
    m_pendingObjectUids.clear();
}

// Turns the frame into an ADC map or a subtracted image, in place. If a partner or a mask picture
// is missing, the frame stays as it was loaded, so the cell still shows something.
void ImageSeriesView::applyDisplayMode(int cell, int image, int frame, RasterImage &img)
{
    if (!img.isValid())
        return;
    const int groups = groupCount();
    if (m_displayMode == AdcMode) {
        // A negative group means that this phase has no partner; control then goes on to the mask
        // test below.
        const int other = adcPartnerGroup(m_phase, groups);
        if (other >= 0) {
            const RasterImage otherImage = m_series->frameImage(m_sequenceKind, image, other, frame);
            const ImageFrameInfo info = m_series->frameInfo(m_sequenceKind, image, m_phase, frame);
            const ImageFrameInfo otherInfo = m_series->frameInfo(m_sequenceKind, image, other, frame);
            img.adcMap(otherImage, info.attributes.diffusionBValue,
                       otherInfo.attributes.diffusionBValue, float(m_adcFactor));
            return;
        }
    }
    if (m_dsaMaskIndex < 0)
        return;
    // The mask index is turned into an image, a group and a frame, for which the number of frames
    // per image is needed; it is taken from frame 0.
    const ImageFrameInfo first = m_series->frameInfo(m_sequenceKind, image, m_phase, 0);
    const FrameLocation at = dsaMaskLocation(image, m_phase, m_dsaMaskIndex, first.frameCount,
                                             groups);
    const RasterImage mask = m_series->frameImage(m_sequenceKind, at.image, at.group, at.frame);
    if (!mask.isValid())
        return;
    ImageView *view = imageView(cell);
    // Each cell has its own shift, kept in its view. A shift found automatically is stored there,
    // so it still applies once the automatic search is switched off.
    QPoint shift = view ? view->dsaShift() : QPoint();
    // Search and subtraction are limited to the part both pictures cover: contents 512 and 400
    // pixels wide from the same corner give an area 400 wide.
    const QRect area = img.contentRect().intersected(mask.contentRect());
    if (m_dsaAutoAdjust) {
        shift = img.findBestShift(mask, area);
        if (view)
            view->setDsaShift(shift);
    }
    img.subtract(mask, shift, area);
}

// Fills the layers from 1 upwards, fused over the base image at the slice location of the frame on
// show.
void ImageSeriesView::addFurtherLayers(ImageView *view, int, int frame, const ImageFrameInfo &info)
{
    const double location = info.attributes.sliceLocation();
    for (int i = 1; i < m_series->layerCount(); ++i) {
        Series *layer = m_series->layer(i);
        WindowLevel wl;
        // The window the series keeps for the layer comes first, then the layer's own default. The
        // variable is reset in between so that a rejected value cannot remain.
        if (!m_series->layerWindowLevel(i, wl) || !wl.isValid()) {
            wl = WindowLevel();
            if (layer)
                layer->defaultWindowLevel(wl);
        }
        int configId = m_series->layerConfigIndex(i);
        if (!managerHolds(configId))
            configId = 0;
        const double position = m_series->layerSlicePosition(i, m_sequenceKind, location);
        // The base slice may lie between two frames of the layer, so the picture is asked for by
        // position. A null layer still sets an empty picture, or its slot would keep the one from
        // before.
        const RasterImage image =
                layer ? DicomRasterImage::betweenFrames(layer, frame, m_sequenceKind, position,
                                                        m_series->layerFrameIndex(i, m_sequenceKind, m_phase))
                      : RasterImage();
        const QPointF offset = m_series->layerOffset(i, m_sequenceKind);
        const QPointF scale = m_series->layerScale(i);
        // With this order a point is scaled first and then moved, so the offset itself is not
        // scaled. Offset (10, 5) and scale 2 take the point (3, 4) to (16, 13).
        QTransform transform;
        transform.translate(offset.x(), offset.y());
        transform.scale(scale.x(), scale.y());
        view->setLayer(i, image, unitText(i), wl, renderConfigCopy(configId), transform);
    }
}

void ImageSeriesView::updateCornerTexts()
{
    if (!m_series)
        return;
    const WindowLevel wl = effectiveWindowLevel(m_windowLevels[m_displayMode],
                                                m_defaultWindowLevels[m_displayMode]);
    for (int cell = 0; cell < m_objectViews.size(); ++cell) {
        ImageView *view = imageView(cell);
        if (!view)
            continue;
        const int image = imageIndex(cell);
        // Reads no file for a cell that is still waiting: its info comes back empty and its labels
        // are hidden.
        const ImageFrameInfo info = readFrameInfo(image, view->frameNumber());
        if (info.size.isValid()) {
            std::unique_ptr<DicomInfoTemplate> tmpl(createDicomInfoTemplate(m_series->modality()));
            // The casts cut off the fraction, so a width of 350.7 is shown as 350.
            tmpl->setWindowLevel(int(wl.width()), int(wl.center()));
            view->setTopLeftTexts(tmpl->topLeftLines(m_series.data(), info));
            view->setTopRightTexts(tmpl->topRightLines(m_series.data(), info));
            view->setBottomLeftTexts(tmpl->bottomLeftLines(m_series.data(), info));
            view->setBottomRightTexts(tmpl->bottomRightLines(m_series.data(), info));
            // Brings back labels hidden while the cell had no info, but only if they are wanted.
            if (m_labelsVisible)
                view->setLabelsVisible(true);
        } else {
            view->setLabelsVisible(false);
        }
        view->updateCornerTexts();
    }
}
