// What a fused series answers about its frames: the base layer's answers,
// the layers' placement over it, the cache key and the fused preview.
#include "FusionSeries.h"

#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "ImageFrameInfo.h"
#include "Matrix4d.h"
#include "PatientVectorMath.h"
#include "PixelDataHandle.h"
#include "RasterImageRendering.h"
#include "RenderConfig.h"
#include "RenderConfigManager.h"
#include "RenderConfigPresets.h"

#include <QPainter>

#include <algorithm>

using PatientVectorMath::toFloat;

int FusionSeries::seriesType() const
{
    return 1;
}

void FusionSeries::addObject(DicomObject *)
{
}

DicomObject *FusionSeries::findOrCreateObject(const QString &, int)
{
    return nullptr;
}

DicomObject *FusionSeries::object(const QString &sopInstanceUid) const
{
    // The mutex is recursive, so a method that holds it may call others here that lock it again,
    // as frameCacheKey does with layerFrameIndex.
    Guard g(mutex());
    Series *b = base();
    return b ? b->object(sopInstanceUid) : nullptr;
}

int FusionSeries::frameCount(int kind, int group) const
{
    Guard g(mutex());
    Series *b = base();
    // A group of the fused series passes through baseGroup before the base layer sees it;
    // frameInfo, frameRef, frameEntry and lockFramePixelData do the same. Without a base layer
    // there are no frames.
    return b ? b->frameCount(kind, baseGroup(kind, group)) : 0;
}

int FusionSeries::objectCount() const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->objectCount() : 0;
}

int FusionSeries::imageObjectCount() const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->imageObjectCount() : 0;
}

int FusionSeries::groupCount(int kind) const
{
    Guard g(mutex());
    // Read from m_groupCounts, which prepareFrameSequence renews through updateGroupCounts, and
    // not from the layers at the time of the call. A kind without an entry has 0 groups.
    return m_groupCounts.value(kind, 0);
}

bool FusionSeries::prepareFrameSequence(int kind)
{
    if (kind == 0)
        return true;
    Guard g(mutex());
    Series *b = base();
    if (!b || !b->prepareFrameSequence(kind))
        return false;
    // A base sorted after the layers were set would otherwise report no
    // group of the new kind.
    updateGroupCounts();
    return true;
}

bool FusionSeries::hasFrameSequence(int kind) const
{
    Guard g(mutex());
    Series *b = base();
    return b && b->hasFrameSequence(kind);
}

bool FusionSeries::orientationMatrix(double *matrix) const
{
    Guard g(mutex());
    Series *b = base();
    return b && b->orientationMatrix(matrix);
}

void FusionSeries::valueRange(int &minimum, int &maximum) const
{
    Guard g(mutex());
    // Without a base layer both references keep what the caller put in them, so they need starting
    // values.
    if (Series *b = base())
        b->valueRange(minimum, maximum);
}

bool FusionSeries::frameHistogram(int *counts, int low, int high, bool fromObject,
                                  const QString &objectUid)
{
    Guard g(mutex());
    Series *b = base();
    return b && b->frameHistogram(counts, low, high, fromObject, objectUid);
}

int FusionSeries::layerCount() const
{
    Guard g(mutex());
    return isModeOn() ? 1 : m_layers.size();
}

Series *FusionSeries::layer(int layer) const
{
    Guard g(mutex());
    // In bone removal the folded image stands for the whole stack: layerCount is 1 and the one
    // layer is this series itself, whatever index is asked. The cast is needed because a const
    // method returns a mutable pointer.
    if (isModeOn())
        return const_cast<FusionSeries *>(this);
    return storedLayer(layer);
}

int FusionSeries::layerFrameIndex(int layer, int kind, int group) const
{
    Guard g(mutex());
    if (isModeOn())
        return group;
    Series *series = storedLayer(layer);
    // Layers may differ in their number of groups. Group 5 stays 5 in a layer of 8 groups and
    // becomes 0 in a layer of one. A missing layer gets the group back unchanged.
    if (!series || (group >= 0 && group < series->groupCount(kind)))
        return group;
    return 0;
}

// Finds where the overlay's origin falls in the base image, in base pixels: both positions are
// projected on the base's row and column directions and the difference is divided by the base
// spacing. Only the first frame of each series is read, so one offset serves every slice.
QPointF FusionSeries::layerOffset(int layer, int kind) const
{
    Guard g(mutex());
    if (isModeOn() || layer <= 0 || layer >= m_layers.size())
        return QPointF(0.0, 0.0);
    Series *b = base();
    Series *series = storedLayer(layer);
    if (!b || !series)
        return QPointF(0.0, 0.0);
    const ImageFrameInfo f0 = b->frameInfo(kind, 0, 0, 0);
    const ImageFrameInfo fi = series->frameInfo(kind, 0, 0, 0);
    if (!f0.size.isValid() || !fi.size.isValid())
        return QPointF(0.0, 0.0);
    const QVector3D p0 = toFloat(f0.attributes.position);
    const QVector3D r0 = toFloat(f0.attributes.rowDirection);
    const QVector3D c0 = toFloat(f0.attributes.columnDirection);
    // The layer's own transform moves its position in patient space first, which is how a shift
    // set by setLayerTransform reaches the picture.
    const QVector3D pi = Matrix4d(m_layers.at(layer).transform.data()).map(toFloat(fi.attributes.position));
    // Along a row the columns are spaced, along a column the rows.
    float alongX = f0.attributes.spacingAlongX();
    float alongY = f0.attributes.pixelSpacing;
    // Written as a negated comparison so that NaN is caught too. One bad spacing replaces both,
    // and the offset then counts in position units rather than pixels.
    if (!(alongX > 0.0f) || !(alongY > 0.0f))
        alongX = alongY = 1.0f;
    // With a row direction of (1, 0, 0), the base at x = -100, the layer at x = -80 and a spacing
    // of 0.5, the offset is (-80 + 100) / 0.5 = 40 pixels to the right. Distance along the slice
    // normal drops out of the projection.
    return QPointF((QVector3D::dotProduct(r0, pi) - QVector3D::dotProduct(r0, p0)) / alongX,
                   (QVector3D::dotProduct(c0, pi) - QVector3D::dotProduct(c0, p0)) / alongY);
}

// A spacing of 0 or less (absent or broken) counts as equal spacing, as the
// offset counts it as 1: dividing by it would make the layer infinite or
// vanish.
QPointF FusionSeries::layerScale(int layer) const
{
    Guard g(mutex());
    const QPointF equal(1.0, 1.0);
    if (isModeOn() || layer <= 0 || layer >= m_layers.size())
        return equal;
    DicomObject *baseObject = representativeObjectOrNull(base());
    DicomObject *layerObject = representativeObjectOrNull(storedLayer(layer));
    if (!baseObject || !layerObject)
        return equal;
    const double baseX = baseObject->pixelSpacingAlongX();
    const double baseY = baseObject->pixelSpacing();
    const double layerX = layerObject->pixelSpacingAlongX();
    const double layerY = layerObject->pixelSpacing();
    if (!(baseX > 0.0) || !(baseY > 0.0) || !(layerX > 0.0) || !(layerY > 0.0))
        return equal;
    // An overlay spacing of 4 over a base spacing of 0.5 gives 8: one overlay pixel covers eight
    // base pixels in that direction.
    return QPointF(layerX / baseX, layerY / baseY);
}

bool FusionSeries::layerWindowLevel(int layer, WindowLevel &windowLevel) const
{
    Guard g(mutex());
    if (isModeOn())
        return false;
    // The argument is overwritten before it is judged, so after false it may hold an invalid
    // window; in bone removal it is left untouched.
    windowLevel = layerWindowLevelAt(layer);
    return windowLevel.isValid();
}

int FusionSeries::layerConfigIndex(int layer) const
{
    Guard g(mutex());
    return isModeOn() ? -1 : layerConfigIndexAt(layer);
}

void FusionSeries::setLayerTransform(int layer, const double *matrix)
{
    Guard g(mutex());
    if (isModeOn() || !matrix || layer < 0 || layer >= m_layers.size())
        return;
    std::copy(matrix, matrix + 16, m_layers[layer].transform.begin());
}

void FusionSeries::layerTransform(int layer, double *matrix) const
{
    if (!matrix)
        return;
    Guard g(mutex());
    if (isModeOn()) {
        Series::layerTransform(layer, matrix);
        return;
    }
    if (layer < 0 || layer >= m_layers.size())
        return;
    const auto &transform = m_layers.at(layer).transform;
    std::copy(transform.cbegin(), transform.cend(), matrix);
}

int FusionSeries::nearestFrameIndex(int kind, const QVector3D &point, int unused) const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->nearestFrameIndex(kind, point, unused) : -1;
}

// The layer argument cannot be a flag here: a bool would give layer 2 the
// key of layer 1.
QString FusionSeries::frameCacheKey(int layer, int group, const QString &suffix) const
{
    Guard g(mutex());
    // The density is part of the key, so a frame folded at 200 is not found again after the
    // minimum goes to 300.
    if (isModeOn()) {
        QString key = QStringLiteral("DualScanBonRem#%1#%2#%3#%4")
                          .arg(QString::number(m_minBonesDensity), layerSeriesUid(0), layerSeriesUid(1),
                               QString::number(group));
        // Known by the scans' files as read: what was built from them before
        // a save of either is not found again, nor what was built from
        // another copy of the same studies.
        const Series *first = storedLayer(0);
        const Series *second = storedLayer(1);
        key += QLatin1Char('@') + (first ? first->filesKey() : QString()) + QLatin1Char('.')
            + (second ? second->filesKey() : QString());
        return key + suffix;
    }
    if (layer < 0 || layer >= m_layers.size())
        return QLatin1String("");
    Series *series = storedLayer(layer);
    if (!series)
        return QString();
    // The overlay is asked as its own layer 0, so the key comes from that series itself, which is
    // told nothing of the colouring, window or transform it has here.
    return series->frameCacheKey(0, layerFrameIndex(layer, 1, group), suffix);
}

DicomObject *FusionSeries::objectAt(int position) const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->objectAt(position) : nullptr;
}

ImageFrameInfo FusionSeries::frameInfo(int kind, int index, int group, int frame) const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->frameInfo(kind, index, baseGroup(kind, group), frame) : ImageFrameInfo();
}

RasterImage FusionSeries::frameImage(int kind, int index, int group, int frame) const
{
    Guard g(mutex());
    if (isModeOn())
        return buildDualScanBoneRemovedFrame(kind, index, group, frame);
    return Series::frameImage(kind, index, group, frame);
}

QList<PixelDataHandle> FusionSeries::lockFramesPixelData(int kind, int index, int group,
                                                         int frame) const
{
    Guard g(mutex());
    QList<PixelDataHandle> handles;
    for (const FusionLayer &layer : qAsConst(m_layers)) {
        if (!layer.series)
            continue;
        // The layer's own group, as outside bone removal: the mode does not
        // change which pixels a consumer must hold.
        const int layerGroup =
            group >= 0 && group < layer.series->groupCount(kind) ? group : 0;
        // layerFrameIndex would not do here, as it returns the group unchecked in bone removal.
        handles += layer.series->lockFramesPixelData(kind, index, layerGroup, frame);
    }
    return handles;
}

DicomFrameRef FusionSeries::imageFrameRef(int imageNumber) const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->imageFrameRef(imageNumber) : DicomFrameRef();
}

DicomFrameRef FusionSeries::frameRef(int kind, int index, int group, int defaultFrame) const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->frameRef(kind, index, baseGroup(kind, group), defaultFrame) : DicomFrameRef();
}

int FusionSeries::imageCount() const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->imageCount() : 0;
}

DicomFrameRef FusionSeries::firstFrameRef() const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->firstFrameRef() : DicomFrameRef();
}

bool FusionSeries::loadFramesPixelData(const QVector<DicomFrameRef> &references, bool withPixels,
                                       MethodController *controller)
{
    Guard g(mutex());
    Series *b = base();
    return b && b->loadFramesPixelData(references, withPixels, controller);
}

bool FusionSeries::findFrame(int kind, const DicomFrameRef &reference, int &index, int &group,
                             int &frame) const
{
    Guard g(mutex());
    Series *b = base();
    return b && b->findFrame(kind, reference, index, group, frame);
}

PixelDataHandle FusionSeries::lockFramePixelData(int kind, int index, int group, int frame) const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->lockFramePixelData(kind, index, baseGroup(kind, group), frame) : PixelDataHandle();
}

DicomFrameEntry FusionSeries::frameEntry(int kind, int index, int group) const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->frameEntry(kind, index, baseGroup(kind, group)) : DicomFrameEntry();
}

DicomObject *FusionSeries::representativeObject() const
{
    Guard g(mutex());
    Series *b = base();
    return b ? b->representativeObject() : nullptr;
}

bool FusionSeries::createThumbnail(const DicomFrameRef &reference, const QSize &size)
{
    Guard g(mutex());
    if (isModeOn())
        return createThumbnailImage(reference, size.width(), size.height(), 1);
    return createFusedPreview(reference, size);
}

namespace {

RenderConfig layerRenderConfig(int id)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return RenderConfig();
    // An id the manager does not know falls back to 0 and, if 0 is unknown as well, to a
    // default-constructed config, so the preview is still drawn.
    if (!manager->containsRenderConfig(id))
        id = 0;
    return manager->containsRenderConfig(id) ? manager->renderConfig(id) : RenderConfig();
}

} // namespace

// Renders the base frame in grey, resamples each overlay on the base's pixel grid, blends it over
// with its own colours and window, and fits the result into the thumbnail. Runs under the lock
// taken by createThumbnail, with bone removal off. False means that the reference is not in the
// base layer or that an image could not be made.
bool FusionSeries::createFusedPreview(const DicomFrameRef &reference, const QSize &size)
{
    int index = 0, group = 0, frame = 0;
    if (!findFrame(1, reference, index, group, frame))
        return false;
    frame = std::max(frame, 0);
    const RasterImage f0 = Series::frameImage(1, index, group, frame);
    QImage composite = renderImage(f0, QSize(), QTransform(), 1, WindowLevel(0.0f, 0.0f, 0.0f),
                                   createGreyLevelConfig(false));
    if (composite.isNull())
        return false;
    // Slices of different series need not lie at the same index, so the overlays are asked for the
    // base frame's location.
    const double location = frameInfo(1, index, group, frame).attributes.sliceLocation();

    // Layer 0 is already in the composite. Later layers are blended over earlier ones, so the list
    // order shows in the picture.
    for (int i = 1; i < m_layers.size(); ++i) {
        Series *series = layer(i);
        if (!series)
            continue;
        const int layerGroup = layerFrameIndex(i, 1, group);
        const QPointF scale = layerScale(i);
        const QPointF offset = layerOffset(i, 1);
        const RasterImage layerImage =
            DicomRasterImage::betweenFrames(series, frame, 1, location, layerGroup);
        // An overlay with no image at this location is left out; the others are still drawn.
        if (!layerImage.isValid())
            continue;
        RasterImage drawn(f0.size(), layerImage);
        QTransform transform;
        // QTransform applies the last call first: a point is scaled, then moved. With scale 8 and
        // offset 40, overlay x = 10 lands on 10 * 8 + 40 = 120; the other order would give (10 +
        // 40) * 8 = 400.
        transform.translate(offset.x(), offset.y());
        transform.scale(scale.x(), scale.y());
        drawn.draw(layerImage, transform, 1);
        WindowLevel windowLevel;
        if (!layerWindowLevel(i, windowLevel) || !windowLevel.isValid()) {
            windowLevel = WindowLevel();
            series->defaultWindowLevel(windowLevel);
        }
        const RenderConfig config = layerRenderConfig(layerConfigIndex(i));
        drawn.blendInto(composite, &config, &windowLevel);
    }

    QImage preview(size, QImage::Format_ARGB32_Premultiplied);
    if (preview.isNull())
        return false;
    preview.fill(0xff000000u);
    // A composite of 512 x 256 fitted to 128 x 128 becomes 128 x 64 and is drawn at y = 32,
    // between black bars.
    const QImage scaled =
        composite.scaled(size.width(), size.height(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        QPainter painter(&preview);
        painter.drawImage((size.width() - scaled.width()) / 2,
                          (size.height() - scaled.height()) / 2, scaled);
    }
    setThumbnail(preview);
    return true;
}
