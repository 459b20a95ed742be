#pragma once

#include "MarkerData.h"
#include "Rescale.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QVector3D>
#include <QVector>

#include <atomic>
#include <shared_mutex>

struct HXContext;
struct HXRLEData;
struct HXThreads;
struct HXVolume;
struct IndexedSurface;
struct VoxelMap;
class RenderConfig;
class Series;
class SliceList;
class WindowLevel;

// The volume of one phase (group) of a series: the library volume on the
// current render device, its place in patient space, the rescale of its
// voxel values and their unit, its markers and the undo list of its cuts.
// The loader creates and fills it, then hands it to the pixel-data cache.
//
// Voxels are read by the surface service on its own thread while cuts run
// on the GUI thread, and two forms may share one cached model: cuts, undo,
// redo and voxel writes hold voxelLock() exclusively, the readers here hold
// it shared. A caller must not hold it while calling one of them.
class VolumeModel : public QObject
{
    Q_OBJECT

public:
    // Why volume() is null: Failed for a pixel format the library does not
    // store, fewer than 2 slices or the library's own failure. A model of
    // slices 1 voxel wide or a stack 1 voxel deep is built: it converts
    // slices, but the library cannot place it.
    enum Refusal { Built, Failed, NoPixelSpacing, NoSliceSpacing, SlicesTooSmall, TooLarge, NoGridExtent };
    // The cache counts a model's bytes in 32 bits.
    static constexpr quint64 LargestByteSize = 0xFFFFFFFFu;

    // The series is only read here. A refused series leaves volume() null.
    VolumeModel(Series *series, int group, int slicesMode);
    ~VolumeModel() override;

    Refusal refusal() const { return m_refusal; }
    // What the grid's voxels take, also of a grid refused as too large
    // (saturated); 0 before the grid is known.
    quint64 gridBytes() const { return m_gridBytes; }

    HXVolume *volume() const { return m_volume; }
    MarkerData *markerData() { return &m_markers; }
    int voxelType() const { return m_voxelType; }
    Rescale rescale() const { return m_rescale; }
    // A real value in the model's rescale, rounded and held to the pixel
    // type's range.
    int storedValue(double real) const;
    QString unit() const { return m_unit; }
    int slicesMode() const { return m_slicesMode; }
    double sliceSpacing() const { return m_sliceSpacing; }
    double sliceThickness() const { return m_sliceThickness; }
    QSize sliceSize() const { return m_sliceSize; }
    QSize seriesSliceSize() const { return m_seriesSliceSize; }
    // x count * y count * z count * 2: what the loader reserves in the cache.
    quint32 byteSize() const;

    void bounds(double out[6]) const;
    void origin(double out[3]) const;
    void orientationTransposed(double out[9]) const;
    void orientationMatrix(double out[16]) const;
    // The transpose in a 4 x 4: from the volume's axes to the patient's.
    void orientationTransposedMatrix(double out[16]) const;
    double extent() const;
    bool voxelBounds(int out[6]) const;
    float voxelSpacingX() const;
    QVector3D voxelSpacing() const;
    // Voxel indices to patient coordinates, and back.
    void voxelToWorldMatrix(double out[16]) const;
    void worldToVoxelMatrix(double out[16]) const;

    bool checkSliceSize(const QSize &size, QString *error) const;
    // The slice's stored values in the model's rescale: the source itself
    // when the rescales agree, else the buffer, converted and clamped; null
    // for a slice too large for one buffer.
    const void *convertSlice(const SliceList &list, int k, const void *pixels,
                             QVector<uchar> *buffer) const;
    // Slice k's pixels on the model's slice grid: where its pixel (0, 0)
    // lies, and its pixel's size in grid pixels.
    QTransform sliceTransform(const SliceList &list, int k) const;
    // Once every slice is in: clears the voxels that lie outside the stack
    // of slices (the grid's box reaches past the faces of a tilted or
    // shifted stack), so that they read as the lowest value and draw
    // nothing. False when the volume could not be cleared.
    bool clearOutsideSlices(const SliceList &list);

    bool cutByMask(HXContext *context, const quint32 *mask, int *error, bool force);
    bool cutByContour(HXContext *context, const QVector<QPointF> &contour, int *error, bool force,
                      bool inverse);
    bool undoCut();
    bool redoCut();
    // Forgets the undone cuts, so that no redo can bring back one of them.
    void discardRedoCuts();
    bool canUndoCut() const;
    bool canRedoCut() const;
    int cutCount() const;
    int cutIndex() const;
    bool writeVoxels(const void *data, int count);

    // A form that can undo the model's cuts holds it as an editor. Its cuts
    // last no longer than their editors: when the last one lets go, every
    // applied cut is undone and the history dropped, so that the next form
    // reads the series as stored. Cuts made with no editor are left alone.
    void addEditor();
    void removeEditor();
    int editorCount() const;
    // Whether an applied cut has removed voxels.
    bool isEdited() const;
    // Changes with every change of the voxels (cuts, their undo and redo,
    // voxel writes), whichever form made it.
    quint64 revision() const { return m_revision; }

    // The voxels whose opacity under the configuration exceeds 0.1, in rows
    // of whole 32-bit words; freed with freeVoxelMap, null on failure.
    VoxelMap *createVisibleVoxelMap(const RenderConfig &config, const WindowLevel &windowLevel,
                                    int flags) const;
    IndexedSurface *buildSurface(const RenderConfig &config, const WindowLevel &windowLevel,
                                 bool doubleCoordinates, int shellOptions, const QVector3D &origin,
                                 double voxelSize) const;
    // The whole volume as a little-endian file: eight 32-bit header values,
    // the rescale and the voxels.
    bool saveRawVolume(const QString &fileName) const;

    std::shared_mutex &voxelLock() const { return m_voxelLock; }

    static bool registerCacheType(const QList<int> &pools);
    // -1 until registered with the current cache.
    static int cacheTypeId();

signals:
    void modelChanged();

private:
    Rescale computeRescale(Series *series) const;
    bool build(Series *series, int group);
    bool refuse(Refusal refusal);
    void destroyVolume();
    bool appendCut(HXRLEData *record, int error, bool force, int *errorOut);
    void voxelsChanged();

    HXVolume *m_volume = nullptr;
    HXThreads *m_threads = nullptr;
    QString m_unit;
    QSize m_seriesSliceSize;
    QSize m_sliceSize;
    double m_sliceSpacing = 0.0;
    double m_sliceThickness = 0.0;
    double m_gridSpacing = 0.0;
    Rescale m_rescale;
    int m_voxelType = 0;
    MarkerData m_markers;
    QVector<HXRLEData *> m_cuts;
    int m_cutIndex = 0;
    int m_editors = 0;
    double m_origin[3] = {0.0, 0.0, 0.0};
    double m_orientation[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    double m_bounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int m_slicesMode = 1;
    Refusal m_refusal = Failed;
    quint64 m_gridBytes = 0;
    mutable std::shared_mutex m_voxelLock;
    std::atomic<quint64> m_revision{0};
};

// 101 -128..127, 102 0..255, 103 -32768..32767, 104 0..65535; false for
// any other code.
bool voxelTypeRange(int voxelType, int *minimum, int *maximum);
// The cache key suffix of a model built in a slices mode.
QString volumeCacheKeySuffix(int slicesMode);
