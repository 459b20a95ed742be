#pragma once

#include "DicomFrameRef.h"
#include "FrameSequence.h"
#include "ImageFrameInfo.h"
#include "SeriesImageInfo.h"

#include <QBitmap>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QVector3D>
#include <QVector>
#include <QWeakPointer>

#include <atomic>
#include <mutex>

class DcmFileFormat;
class DicomObject;
class MethodController;
class PixelDataHandle;
class RasterImage;
class Study;
class WindowLevel;
struct DicomWriteOptions;

// One series of a study: the records of every instance found for one Series
// Instance UID, its attributes, the frame sequences viewers walk and its
// thumbnail. The study owns the series; the series only points back weakly.
// Holds no pixels: decoded frames live in the pixel-data cache.
//
// Every member is guarded by one recursive mutex, so that an operation may
// call others of the same series, including overrides of the fused series.
// No file is read or parsed while it is held: the GUI thread takes it to
// draw the study list. Lock order: study before series before record.
class Series : public QObject
{
    Q_OBJECT

public:
    // A function that computes the histogram of a volume built from the
    // series; installed once by the volume viewer.
    using HistogramProvider = bool (*)(Series *series, int *counts, int low, int high);
    // Lets go of what was built from the series under its frame cache keys
    // (the volume viewer's volumes); called by a forget while the keys are
    // still the old ones.
    using BuiltDataReleaser = void (*)(Series *series);

    // Frames of one object beyond this are refused: the count comes from a
    // file and walking it must not build billions of entries.
    static constexpr int MaxFramesPerObject = 65536;

    Series(const QString &seriesInstanceUid, const QWeakPointer<Study> &study);
    ~Series() override;

    QString seriesInstanceUid() const;
    QString seriesDescription() const;
    void setSeriesDescription(const QString &value);
    QString seriesDate() const;
    void setSeriesDate(const QString &value);
    // Formatted once, on the first request; later raw changes do not refresh it.
    QString formattedSeriesDate() const;
    QString seriesTime() const;
    void setSeriesTime(const QString &value);
    QString formattedSeriesTime() const;
    QString seriesNumber() const;
    void setSeriesNumber(const QString &value);
    QString modality() const;
    void setModality(const QString &value);
    QString bodyPartExamined() const;
    void setBodyPartExamined(const QString &value);
    // 1 found by reading its files, 2 from a DICOMDIR or XML index record,
    // 0 not set; 3 is shown only when available.
    int sourceKind() const;
    void setSourceKind(int kind);
    bool isAvailable() const;
    void setAvailable(bool available);
    QImage thumbnail() const;
    void setThumbnail(const QImage &image);
    bool isThumbnailValid() const;
    void setThumbnailValid(bool valid);
    // A stored count from a loader wins; 0 means the objects are counted.
    int instanceCount() const;
    void setInstanceCount(int count);
    // 0 nothing loaded, 1 headers loaded, 2 pixel data loaded; only grows.
    int loadState() const;
    QSharedPointer<Study> study() const;
    void setStudy(const QWeakPointer<Study> &study);

    static void setHistogramProvider(HistogramProvider provider);
    static void setBuiltDataReleaser(BuiltDataReleaser releaser);

    // The records of the file let go of what they read from it (a save
    // rewrote it; DicomObject::forgetFile) and take its header read again,
    // each in one swap once read, and the thumbnail goes with them; emits
    // seriesModifyed. False, nothing emitted, when no record is of
    // that file. Paths are compared cleaned and absolute. The views call it
    // off the GUI thread (SavedFileWork): the reads take seconds on a large
    // file, and seriesModifyed then reaches them queued.
    // What was built from the series is let go of too, and the frame cache
    // keys change, so that nothing built before is found again. A series of
    // layers has its layers forget.
    virtual bool forgetFile(const QString &filePath);
    // The same for every record whose file changed since its header was
    // read: a series opened again reads its files as they are now.
    virtual bool forgetChangedFiles();

    // The virtual operations, in the order the fused series relies on.
    virtual int seriesType() const;
    virtual void addObject(DicomObject *object);
    virtual DicomObject *findOrCreateObject(const QString &sopInstanceUid, int objectKind);
    virtual DicomObject *object(const QString &sopInstanceUid) const;
    virtual int frameCount(int kind, int group) const;
    virtual int objectCount() const;
    virtual int imageObjectCount() const;
    virtual int groupCount(int kind) const;
    virtual bool prepareFrameSequence(int kind);
    virtual bool hasFrameSequence(int kind) const;
    virtual bool orientationMatrix(double *matrix) const;
    virtual void valueRange(int &minimum, int &maximum) const;
    virtual bool frameHistogram(int *counts, int low, int high, bool fromObject,
                                const QString &objectUid);
    // Object type 0 asks the histogram provider, any other the object's frame.
    bool frameHistogram(int *counts, int low, int high, int objectType, const QString &objectUid);
    virtual int layerCount() const;
    virtual Series *layer(int layer) const;
    virtual int layerFrameIndex(int layer, int kind, int group) const;
    // Where the layer's first pixel lies, and how large its pixels are, in
    // pixels of layer 0, each axis with its own spacing.
    virtual QPointF layerOffset(int layer, int kind) const;
    virtual QPointF layerScale(int layer) const;
    virtual bool layerWindowLevel(int layer, WindowLevel &windowLevel) const;
    virtual int layerConfigIndex(int layer) const;
    virtual void setLayerTransform(int layer, const double *matrix);
    virtual void layerTransform(int layer, double *matrix) const;
    virtual int nearestFrameIndex(int kind, const QVector3D &point, int unused) const;
    virtual int nearestFrameIndexByLocation(int kind, double location, int unused) const;
    // A non-zero layer gives an empty key: a plain series is its own only layer.
    // The key names the series' files as read (filesKey), so it changes
    // whenever a file of the series is forgotten, and another copy of the
    // same instances never has it.
    virtual QString frameCacheKey(int layer, int group, const QString &suffix) const;
    // The records of the series' files and the times each file was let go
    // of, as one digest: what is built from the files is kept under it, never
    // under UIDs another copy of the study shares.
    QString filesKey() const;
    // How many times files of the series were forgotten.
    int filesRevision() const;
    virtual DicomObject *objectAt(int position) const;
    virtual ImageFrameInfo frameInfo(int kind, int index, int group, int frame) const;
    virtual RasterImage frameImage(int kind, int index, int group, int frame) const;
    virtual QList<PixelDataHandle> lockFramesPixelData(int kind, int index, int group,
                                                       int frame) const;
    virtual QBitmap frameOverlay(int kind, int index, int group, int frame) const;
    virtual DicomFrameRef imageFrameRef(int imageNumber) const;
    virtual DicomFrameRef frameRef(int kind, int index, int group, int defaultFrame) const;
    virtual int imageCount() const;
    virtual DicomFrameRef firstFrameRef() const;
    virtual bool loadFramesPixelData(const QVector<DicomFrameRef> &references, bool withPixels,
                                     MethodController *controller);
    virtual bool findFrame(int kind, const DicomFrameRef &reference, int &index, int &group,
                           int &frame) const;
    virtual bool createThumbnail(const DicomFrameRef &reference, const QSize &size);
    bool createThumbnail(const DicomFrameRef &reference, int width, int height);
    virtual void copyAttributesTo(Series *target) const;
    virtual PixelDataHandle lockFramePixelData(int kind, int index, int group, int frame) const;
    virtual DicomFrameEntry frameEntry(int kind, int index, int group) const;
    virtual DicomObject *representativeObject() const;

    // The caller owns the copy; objects are cloned unloaded, in order.
    Series *clone(const QString &seriesInstanceUid, const QWeakPointer<Study> &study) const;
    void mergeObjectsFrom(Series *other);
    DicomObject *imageObject(const DicomFrameRef &reference) const;
    SeriesImageInfo imageInfo() const;
    bool hasSameGeometry(Series *other) const;
    int writtenObjectCount() const;
    // The representative object's first window, rounded half up; false when
    // it is not a usable window.
    bool defaultWindowLevel(WindowLevel &windowLevel) const;
    // Writes the dataset as the file of the object with that UID; on success
    // the object points at the new file and counts as written.
    bool saveObjectFile(DcmFileFormat *fileFormat, const QString &sopInstanceUid,
                        const QString &targetPath, const DicomWriteOptions &options);

    bool isSingleMultiFrameVolume() const;
    QVector<DicomFrameEntry> naturalFrameEntries() const;
    bool setKeyFrames(const QVector<DicomFrameRef> &references);
    void resetDerivedSequences();
    double sequenceFirstPosition(int kind) const;
    double sequenceLastPosition(int kind) const;
    double sliceSpacing(int kind, int group) const;
    QVector3D volumeCenter(int kind) const;
    bool createThumbnailImage(const DicomFrameRef &reference, int width, int height, int kind);
    double layerSlicePosition(int layer, int kind, double position) const;

signals:
    void seriesModifyed();
    // Emitted for every image object added, with the series' lock held.
    void dcmObjectAdded(const QString &sopInstanceUid);

protected:
    // The fused series reaches the sequences directly, holding mutex().
    QHash<int, FrameSequence> &frameSequenceTable() { return m_frameSequences; }
    std::recursive_mutex &mutex() const { return m_mutex; }
    // The load state never goes back: a run without pixels after one with
    // pixels leaves 2.
    void raiseLoadState(int state);

private:
    static BuiltDataReleaser builtDataReleaser();
    // Lets go of the records' files and the thumbnail; true when any did.
    bool forgetObjects(const QList<DicomObject *> &objects);
    bool buildSpatialSequence();
    // Caller holds m_mutex.
    bool isSingleMultiFrameVolumeLocked() const;

    mutable std::recursive_mutex m_mutex;
    QWeakPointer<Study> m_study;
    QList<DicomObject *> m_objects;
    QHash<QString, DicomObject *> m_objectsByUid;
    QList<DicomObject *> m_imageObjects;
    QVector<DicomFrameEntry> m_keyFrames;
    bool m_available = false;
    int m_sourceKind = 0;
    QHash<int, FrameSequence> m_frameSequences;
    const QString m_seriesInstanceUid;
    QString m_description;
    QString m_seriesDate;
    mutable QString m_formattedDate;
    QString m_seriesTime;
    mutable QString m_formattedTime;
    QString m_seriesNumber;
    QString m_modality;
    QString m_bodyPart;
    QImage m_thumbnail;
    bool m_thumbnailValid = false;
    std::atomic<int> m_loadState{0};
    std::atomic<int> m_instanceCount{0};
    // Raised by every forget: part of the frame cache keys.
    int m_filesRevision = 0;
};

// The representative object of a series, or null for a null series.
DicomObject *representativeObjectOrNull(Series *series);
DicomObject *representativeObjectOfShared(const QSharedPointer<Series> &series);
