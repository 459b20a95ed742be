#pragma once

#include "FusionLayer.h"
#include "RasterImage.h"
#include "Series.h"

#include <QHash>
#include <QSharedPointer>
#include <QVector>

#include <functional>

class Study;

// A series that owns no objects: an ordered list of layers, each another
// series with its own colouring, window and placement. Layer 0, the base
// layer, answers everything the fused series reports about itself; the other
// layers are overlays. For a dual scan of two layers it can show the
// contrast scan with the bone folded away instead.
//
// Lock order: the fused series' mutex first, a layer series' second.
class FusionSeries : public Series
{
    Q_OBJECT

public:
    FusionSeries(const QString &seriesInstanceUid, const QWeakPointer<Study> &study);

    // The study's own shared pointer to the new fused series, or null for a
    // null series.
    static QSharedPointer<Series> createFusionSeries(const QSharedPointer<Study> &study,
                                                     const QSharedPointer<Series> &series);

    void setFirstLayer(const QSharedPointer<Series> &series);
    // Does not look for duplicates: ask containsSeries first.
    int addLayer(const QSharedPointer<Series> &series);
    // Layer 0 stays for the life of the series.
    bool removeLayer(int index);
    bool containsSeries(const QString &seriesInstanceUid) const;

    // The stored layers, whatever the bone-removal mode.
    QSharedPointer<Series> layerSeries(int index) const;
    QString layerSeriesUid(int index) const;
    int storedLayerCount() const;
    int layerConfigIndexAt(int index) const;
    WindowLevel layerWindowLevelAt(int index) const;
    void setLayerConfigIndex(int index, int configIndex);
    void setLayerWindowLevel(int index, const WindowLevel &windowLevel);

    int minBonesDensity() const;
    void setMinBonesDensity(int density);
    bool isBonesRemovalMode() const;
    void setBonesRemovalMode(bool on);
    bool isBonesRemovalAvailable() const;
    // The contrast scan's frame with what is dense in both scans folded
    // below the minimum bone density; an empty image when the layers are no
    // longer a pair with one contrast scan or the frames differ in size.
    RasterImage buildDualScanBoneRemovedFrame(int kind, int index, int group, int frame) const;

    bool forgetFile(const QString &filePath) override;
    bool forgetChangedFiles() override;
    int seriesType() const override;
    void addObject(DicomObject *object) override;
    DicomObject *findOrCreateObject(const QString &sopInstanceUid, int objectKind) override;
    DicomObject *object(const QString &sopInstanceUid) const override;
    int frameCount(int kind, int group) const override;
    int objectCount() const override;
    int imageObjectCount() const override;
    int groupCount(int kind) const override;
    bool prepareFrameSequence(int kind) override;
    bool hasFrameSequence(int kind) const override;
    bool orientationMatrix(double *matrix) const override;
    void valueRange(int &minimum, int &maximum) const override;
    bool frameHistogram(int *counts, int low, int high, bool fromObject,
                        const QString &objectUid) override;
    using Series::frameHistogram;
    int layerCount() const override;
    Series *layer(int layer) const override;
    int layerFrameIndex(int layer, int kind, int group) const override;
    QPointF layerOffset(int layer, int kind) const override;
    QPointF layerScale(int layer) const override;
    bool layerWindowLevel(int layer, WindowLevel &windowLevel) const override;
    int layerConfigIndex(int layer) const override;
    void setLayerTransform(int layer, const double *matrix) override;
    void layerTransform(int layer, double *matrix) const override;
    int nearestFrameIndex(int kind, const QVector3D &point, int unused) const override;
    QString frameCacheKey(int layer, int group, const QString &suffix) const override;
    DicomObject *objectAt(int position) const override;
    ImageFrameInfo frameInfo(int kind, int index, int group, int frame) const override;
    RasterImage frameImage(int kind, int index, int group, int frame) const override;
    QList<PixelDataHandle> lockFramesPixelData(int kind, int index, int group,
                                               int frame) const override;
    DicomFrameRef imageFrameRef(int imageNumber) const override;
    DicomFrameRef frameRef(int kind, int index, int group, int defaultFrame) const override;
    int imageCount() const override;
    DicomFrameRef firstFrameRef() const override;
    bool loadFramesPixelData(const QVector<DicomFrameRef> &references, bool withPixels,
                             MethodController *controller) override;
    bool findFrame(int kind, const DicomFrameRef &reference, int &index, int &group,
                   int &frame) const override;
    bool createThumbnail(const DicomFrameRef &reference, const QSize &size) override;
    using Series::createThumbnail;
    void copyAttributesTo(Series *target) const override;
    PixelDataHandle lockFramePixelData(int kind, int index, int group, int frame) const override;
    DicomFrameEntry frameEntry(int kind, int index, int group) const override;
    DicomObject *representativeObject() const override;

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    // Callers hold mutex().
    Series *base() const;
    Series *storedLayer(int index) const;
    int baseGroup(int kind, int group) const;
    void updateGroupCounts();
    void clearThumbnail();
    // Emits seriesModifyed where any stored layer forgot files.
    bool forgetInLayers(const std::function<bool(Series *)> &forget);
    bool isModeOn() const { return m_bonesRemovalMode == 1; }
    bool createFusedPreview(const DicomFrameRef &reference, const QSize &size);

    QHash<int, int> m_groupCounts;
    QVector<FusionLayer> m_layers;
    int m_bonesRemovalMode = 0;
    int m_minBonesDensity = 200;
};
