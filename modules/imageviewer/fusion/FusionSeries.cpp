// The layer list of a fused series and its settings. Signals go out after
// the lock is released: a study's slot takes the study's lock, which ranks
// before the series'.
#include "FusionSeries.h"

#include "DicomUids.h"
#include "DualScan.h"
#include "Study.h"

#include <algorithm>

FusionSeries::FusionSeries(const QString &seriesInstanceUid, const QWeakPointer<Study> &study)
    : Series(seriesInstanceUid, study)
{
    Guard g(mutex());
    // The fused series has no objects of its own, so no natural order either.
    frameSequenceTable()[0].groups.clear();
}

// Makes a fused series with the given one as base layer and takes over its date, time, modality
// and body part. A null series gives null; without a study the result is returned unregistered.
QSharedPointer<Series> FusionSeries::createFusionSeries(const QSharedPointer<Study> &study,
                                                        const QSharedPointer<Series> &series)
{
    if (!series)
        return QSharedPointer<Series>();
    const QString uid = DicomUtils::createInstanceUid();
    auto *fused = new FusionSeries(uid, study.toWeakRef());
    fused->setFirstLayer(series);
    fused->setSeriesDescription(tr("Fusion: ") + series->seriesDescription());
    fused->setSeriesDate(series->seriesDate());
    fused->setSeriesTime(series->seriesTime());
    fused->setModality(series->modality());
    fused->setBodyPartExamined(series->bodyPartExamined());
    const QSharedPointer<Series> created(fused);
    if (!study)
        return created;
    Study::addSeries(study, created);
    // Read back by UID, so the caller gets what the study holds under it, not the local pointer.
    return study->series(uid);
}

Series *FusionSeries::base() const
{
    return m_layers.isEmpty() ? nullptr : m_layers.first().series.data();
}

Series *FusionSeries::storedLayer(int index) const
{
    // Takes no lock and returns a bare pointer, so the caller must hold the mutex while using it;
    // layerSeries() is the locking counterpart.
    return index >= 0 && index < m_layers.size() ? m_layers.at(index).series.data() : nullptr;
}

int FusionSeries::baseGroup(int kind, int group) const
{
    Series *b = base();
    // A group the base lacks falls back to 0: a base with one group answers 0 for group 3, so it
    // can be shown under each group of a longer overlay.
    return b && group >= 0 && group < b->groupCount(kind) ? group : 0;
}

// Sets the group count of each kind to the largest among the layers: a base with 1 group and an
// overlay with 5 give 5. Kinds the base has no sequence for keep their old entry. Called with the
// mutex held.
void FusionSeries::updateGroupCounts()
{
    Series *b = base();
    if (!b)
        return;
    for (int kind : {0, 1}) {
        if (!b->hasFrameSequence(kind))
            continue;
        int most = 0;
        for (const FusionLayer &layer : qAsConst(m_layers)) {
            if (layer.series)
                most = std::max(most, layer.series->groupCount(kind));
        }
        m_groupCounts.insert(kind, most);
    }
}

void FusionSeries::clearThumbnail()
{
    setThumbnail(QImage());
    setThumbnailValid(false);
}

// The layers are the study's own series: a view of the fused series redraws
// whichever of them a save touched.
bool FusionSeries::forgetInLayers(const std::function<bool(Series *)> &forget)
{
    // The pointers are copied under the lock and used after it, so forget() runs without this
    // series' mutex, and a layer removed meanwhile stays alive until the loop ends.
    QVector<QSharedPointer<Series>> layers;
    {
        Guard g(mutex());
        for (const FusionLayer &layer : qAsConst(m_layers))
            layers.append(layer.series);
    }
    bool forgot = false;
    for (const QSharedPointer<Series> &layer : qAsConst(layers)) {
        // forget() stands first on purpose: with the operands swapped, the first success would
        // short-circuit the rest and leave later layers with old data.
        if (layer)
            forgot = forget(layer.data()) || forgot;
    }
    // No layer was affected, so the thumbnail stays and views get no signal.
    if (!forgot)
        return false;
    clearThumbnail();
    emit seriesModifyed();
    return true;
}

bool FusionSeries::forgetFile(const QString &filePath)
{
    return forgetInLayers([&filePath](Series *layer) { return layer->forgetFile(filePath); });
}

bool FusionSeries::forgetChangedFiles()
{
    return forgetInLayers([](Series *layer) { return layer->forgetChangedFiles(); });
}

void FusionSeries::setFirstLayer(const QSharedPointer<Series> &series)
{
    Guard g(mutex());
    // Only the first call creates layer 0. Later calls swap its series and keep its configuration,
    // window/level and the overlays.
    if (m_layers.isEmpty())
        m_layers.append(FusionLayer());
    FusionLayer &first = m_layers.first();
    first.series = series;
    // The base defines the patient space the other layers are placed in, so its own matrix must be
    // the identity.
    first.transform = FusionLayer::identityTransform();
    updateGroupCounts();
}

// Appends the series with default settings and returns its layer index. Null and duplicate series
// are not filtered here; the panel and isCandidate() do that beforehand.
int FusionSeries::addLayer(const QSharedPointer<Series> &series)
{
    int index = 0;
    {
        Guard g(mutex());
        FusionLayer layer;
        layer.series = series;
        m_layers.append(layer);
        index = m_layers.size() - 1;
        updateGroupCounts();
        // Bone removal works on one particular pair of layers, so a change of the list switches it
        // off.
        m_bonesRemovalMode = 0;
        clearThumbnail();
    }
    emit seriesModifyed();
    return index;
}

bool FusionSeries::removeLayer(int index)
{
    {
        Guard g(mutex());
        // Index 0 is the base and cannot be removed. A refused index leaves the bone removal mode
        // and thumbnail alone and sends no signal.
        if (index <= 0 || index >= m_layers.size())
            return false;
        m_layers.remove(index);
        updateGroupCounts();
        m_bonesRemovalMode = 0;
        clearThumbnail();
    }
    emit seriesModifyed();
    return true;
}

bool FusionSeries::containsSeries(const QString &seriesInstanceUid) const
{
    Guard g(mutex());
    return std::any_of(m_layers.cbegin(), m_layers.cend(), [&](const FusionLayer &layer) {
        return layer.series && layer.series->seriesInstanceUid() == seriesInstanceUid;
    });
}

QSharedPointer<Series> FusionSeries::layerSeries(int index) const
{
    Guard g(mutex());
    return index >= 0 && index < m_layers.size() ? m_layers.at(index).series : QSharedPointer<Series>();
}

QString FusionSeries::layerSeriesUid(int index) const
{
    const QSharedPointer<Series> series = layerSeries(index);
    return series ? series->seriesInstanceUid() : QString();
}

int FusionSeries::storedLayerCount() const
{
    Guard g(mutex());
    return m_layers.size();
}

int FusionSeries::layerConfigIndexAt(int index) const
{
    Guard g(mutex());
    // -1 marks a missing layer, since 0 is the configuration a new layer starts with.
    return index >= 0 && index < m_layers.size() ? m_layers.at(index).configIndex : -1;
}

WindowLevel FusionSeries::layerWindowLevelAt(int index) const
{
    Guard g(mutex());
    // A missing layer gives the same (0, 0, 0) as one using its series' default, so the result
    // does not tell them apart.
    return index >= 0 && index < m_layers.size() ? m_layers.at(index).windowLevel
                                                 : WindowLevel(0.0f, 0.0f, 0.0f);
}

void FusionSeries::setLayerConfigIndex(int index, int configIndex)
{
    {
        Guard g(mutex());
        if (index < 0 || index >= m_layers.size())
            return;
        // Stored and signalled even if the value is unchanged, unlike the bone density below.
        m_layers[index].configIndex = configIndex;
        clearThumbnail();
    }
    emit seriesModifyed();
}

void FusionSeries::setLayerWindowLevel(int index, const WindowLevel &windowLevel)
{
    {
        Guard g(mutex());
        if (index < 0 || index >= m_layers.size())
            return;
        m_layers[index].windowLevel = windowLevel;
        clearThumbnail();
    }
    emit seriesModifyed();
}

int FusionSeries::minBonesDensity() const
{
    Guard g(mutex());
    return m_minBonesDensity;
}

void FusionSeries::setMinBonesDensity(int density)
{
    {
        Guard g(mutex());
        // An unchanged density keeps the thumbnail and spares the views a redraw.
        if (density == m_minBonesDensity)
            return;
        m_minBonesDensity = density;
        clearThumbnail();
    }
    emit seriesModifyed();
}

bool FusionSeries::isBonesRemovalMode() const
{
    Guard g(mutex());
    return isModeOn();
}

void FusionSeries::setBonesRemovalMode(bool on)
{
    {
        Guard g(mutex());
        if (isModeOn() == on)
            return;
        m_bonesRemovalMode = on ? 1 : 0;
        clearThumbnail();
    }
    emit seriesModifyed();
}

bool FusionSeries::isBonesRemovalAvailable() const
{
    Guard g(mutex());
    // Needs exactly two layers: a third makes removal unavailable even if the first two match.
    // isDualScanPair() copes with null layers.
    return m_layers.size() == 2 && isDualScanPair(storedLayer(0), storedLayer(1));
}

RasterImage FusionSeries::buildDualScanBoneRemovedFrame(int kind, int index, int group,
                                                        int frame) const
{
    // Held to the end, because the bare layer pointers are valid only while the list cannot
    // change.
    Guard g(mutex());
    Series *first = storedLayer(0);
    Series *second = storedLayer(1);
    if (!first || !second)
        return RasterImage();
    // The contrast scan may be the base or the overlay; the result is in its scale either way.
    // Slice locations are not compared here, that is left to isBonesRemovalAvailable().
    const bool firstHasContrast = first->imageInfo().hasContrast;
    if (firstHasContrast == second->imageInfo().hasContrast)
        return RasterImage();
    Series *contrast = firstHasContrast ? first : second;
    Series *native = firstHasContrast ? second : first;
    const RasterImage a = contrast->frameImage(kind, index, group, frame);
    const RasterImage b = native->frameImage(kind, index, group, frame);
    // Pixels are compared one to one, so frames of different size give an empty image.
    if (a.size() != b.size())
        return RasterImage();
    return removeDualScanBones(a, b, m_minBonesDensity);
}

void FusionSeries::copyAttributesTo(Series *target) const
{
    Series::copyAttributesTo(target);
    auto *fused = qobject_cast<FusionSeries *>(target);
    // A target that is not a fused series gets the base attributes only; copying onto itself ends
    // here, before the same mutex is asked for twice.
    if (!fused || fused == this)
        return;
    Guard g(mutex());
    Guard t(fused->mutex());
    // Settings and matrices are copied, but the layers' shared pointers lead to the same Series
    // objects in both.
    fused->m_layers = m_layers;
}
