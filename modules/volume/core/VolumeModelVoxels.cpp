/*
 * Keeps the undoable history of a volume's cuts, and derives visibility maps, shell surfaces and
 * raw files from its voxels. The history is the list m_cuts, split by m_cutIndex: entries below it
 * are applied, entries from it upwards are undone and can be redone. Each change of voxels or
 * history runs under the exclusive voxel lock, and a change of voxels is announced through
 * voxelsChanged() once the lock is released. The last part registers the model's type with the
 * pixel-data cache, under a separate mutex.
 */
#include "VolumeModel.h"

#include "Halvex.h"
#include "PixelDataCache.h"
#include "RenderConfig.h"
#include "WindowLevel.h"
#include "shell.h"
#include "surface.h"
#include "voxelfilter.h"
#include "voxelmap.h"

#include <QDataStream>
#include <QFile>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace {

// Guards the type id together with the generation it was registered for; one means nothing without
// the other.
std::mutex s_cacheTypeMutex;
std::atomic<int> s_cacheTypeId{-1};
// Types are registered per cache: a new cache starts without this one.
quint64 s_cacheGeneration = 0;

// The cast is valid only for a pointer that entered the cache as a VolumeModel pointer, not as a
// pointer to its QObject base.
void deleteVolumeModel(void *data)
{
    delete static_cast<VolumeModel *>(data);
}

} // namespace

// Takes ownership of the record and needs the exclusive lock held by the caller. Without force, an
// error or a missing record frees it and leaves the history as it was. With force the cut is
// entered regardless, possibly as a null entry; undo and redo step over such an entry without
// touching the voxels.
bool VolumeModel::appendCut(HXRLEData *record, int error, bool force, int *errorOut)
{
    *errorOut = error;
    if (!force && (error != HXNoError || !record)) {
        free(record);
        return false;
    }
    // A new cut ends the chance to redo. With 5 records and index 3, records 3 and 4 are freed,
    // the new one becomes record 3 and the index moves to 4.
    for (int i = m_cutIndex; i < m_cuts.size(); ++i)
        free(m_cuts[i]);
    m_cuts.resize(m_cutIndex);
    m_cuts.append(record);
    m_cutIndex = m_cuts.size();
    return true;
}

// Call it with the voxel lock released: slots connected directly run inside the emit, and a slot
// that asks for isEdited() or canUndoCut() would wait for a lock its own thread holds.
void VolumeModel::voxelsChanged()
{
    ++m_revision;
    emit modelChanged();
}

bool VolumeModel::cutByMask(HXContext *context, const quint32 *mask, int *error, bool force)
{
    *error = 0;
    if (!m_volume)
        return false;
    bool cut = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_voxelLock);
        HXRLEData *record = nullptr;
        const int result = hxCutVolumeByMask(context, m_volume, mask, &record, 0);
        cut = appendCut(record, result, force, error);
    }
    if (cut)
        voxelsChanged();
    return cut;
}

bool VolumeModel::cutByContour(HXContext *context, const QVector<QPointF> &contour, int *error,
                               bool force, bool inverse)
{
    *error = 0;
    // Fewer than 3 points enclose no area. The result is then false although the error stays 0, so
    // a caller has to look at both.
    if (!m_volume || contour.size() < 3)
        return false;
    QVector<double> points;
    points.reserve(contour.size() * 2);
    // The library takes the contour as one flat array x0, y0, x1, y1, while the count passed to it
    // is that of points, not of doubles.
    for (const QPointF &point : contour)
        points << point.x() << point.y();
    bool cut = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_voxelLock);
        HXRLEData *record = nullptr;
        const int result = hxCutVolumeByContour(context, m_volume, points.constData(), contour.size(),
                                                &record, inverse ? HXCutInverse : 0);
        cut = appendCut(record, result, force, error);
    }
    if (cut)
        voxelsChanged();
    return cut;
}

bool VolumeModel::undoCut()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_voxelLock);
        if (m_cutIndex < 1)
            return false;
        // The index goes down before the access because it points one past the last applied cut:
        // with 3 applied cuts it becomes 2 and record 2 is reverted. redoCut() mirrors this,
        // applying the record at the index and then stepping up.
        --m_cutIndex;
        if (m_cuts[m_cutIndex] && m_volume)
            hxRevertVolumeCut(m_volume, m_cuts[m_cutIndex]);
    }
    voxelsChanged();
    return true;
}

bool VolumeModel::redoCut()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_voxelLock);
        if (m_cutIndex >= m_cuts.size())
            return false;
        if (m_cuts[m_cutIndex] && m_volume)
            hxApplyVolumeCut(m_volume, m_cuts[m_cutIndex]);
        ++m_cutIndex;
    }
    voxelsChanged();
    return true;
}

void VolumeModel::discardRedoCuts()
{
    std::unique_lock<std::shared_mutex> lock(m_voxelLock);
    for (int i = m_cutIndex; i < m_cuts.size(); ++i)
        free(m_cuts[i]);
    m_cuts.resize(m_cutIndex);
}

bool VolumeModel::canUndoCut() const
{
    std::shared_lock<std::shared_mutex> lock(m_voxelLock);
    return m_cutIndex > 0;
}

bool VolumeModel::canRedoCut() const
{
    std::shared_lock<std::shared_mutex> lock(m_voxelLock);
    return m_cutIndex < m_cuts.size();
}

int VolumeModel::cutCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_voxelLock);
    return m_cuts.size();
}

int VolumeModel::cutIndex() const
{
    std::shared_lock<std::shared_mutex> lock(m_voxelLock);
    return m_cutIndex;
}

void VolumeModel::addEditor()
{
    std::unique_lock<std::shared_mutex> lock(m_voxelLock);
    ++m_editors;
}

void VolumeModel::removeEditor()
{
    {
        std::unique_lock<std::shared_mutex> lock(m_voxelLock);
        // The order of the tests matters: the count is lowered only when it is at least 1, so a
        // surplus call cannot make it negative, and the history is looked at only once the last
        // editor has gone.
        if (m_editors < 1 || --m_editors > 0 || m_cuts.isEmpty())
            return;
        // Newest first: each record holds the values its cut found.
        while (m_cutIndex > 0) {
            --m_cutIndex;
            if (m_cuts[m_cutIndex] && m_volume)
                hxRevertVolumeCut(m_volume, m_cuts[m_cutIndex]);
        }
        for (HXRLEData *record : m_cuts)
            free(record);
        m_cuts.clear();
    }
    voxelsChanged();
}

int VolumeModel::editorCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_voxelLock);
    return m_editors;
}

bool VolumeModel::isEdited() const
{
    std::shared_lock<std::shared_mutex> lock(m_voxelLock);
    for (int i = 0; i < m_cutIndex; ++i)
        if (m_cuts[i])
            return true;
    return false;
}

bool VolumeModel::writeVoxels(const void *data, int count)
{
    if (!m_volume)
        return false;
    HXError result;
    {
        std::unique_lock<std::shared_mutex> lock(m_voxelLock);
        result = hxWriteVolumeVoxels(m_volume, data, count);
    }
    if (result != HXNoError)
        return false;
    voxelsChanged();
    return true;
}

VoxelMap *VolumeModel::createVisibleVoxelMap(const RenderConfig &config,
                                             const WindowLevel &windowLevel, int flags) const
{
    if (!m_volume)
        return nullptr;
    // A context and threads of its own keep this call apart from the state of any view, so it can
    // run beside a view's frames; only the volume is shared, and the lock below covers that.
    HXContext *context = hxCreateContext();
    if (!context)
        return nullptr;
    HXThreads *threads = hxCreateThreads(QThreadPool::globalInstance()->maxThreadCount());
    if (threads)
        hxStartThreads(threads);
    hxSetContextThreads(context, threads);

    VoxelMap *map = nullptr;
    std::shared_lock<std::shared_mutex> lock(m_voxelLock);
    if (hxSetLayerCount(context, 1) == HXNoError && hxSetLayerVolume(context, 0, m_volume) == HXNoError) {
        hxSetLayerGradientThreshold(context, 0, float(windowLevel.parameter()));
        // The library looks the table up by stored sample, and a density d
        // is stored as d - min + 1: entry 0 belongs to density min - 1.
        const int first = hxGetVolumeDensityMin(m_volume) - 1;
        float *table = config.createOpacityTable(first, first + 65535, m_rescale, windowLevel);
        const int nx = hxGetVolumeSize(m_volume, HXXAxis);
        const int ny = hxGetVolumeSize(m_volume, HXYAxis);
        const int nz = hxGetVolumeSize(m_volume, HXZAxis);
        const int box[6] = {0, 0, 0, nx - 1, ny - 1, nz - 1};
        // Rows are rounded up to whole 32-bit words: 500 voxels take (499 / 32 + 1) * 32 = 512
        // bits, 512 stay 512, and 513 take 544. The box still ends at nx - 1, so the padding bits
        // are not part of what is read.
        const int rowWidth = ((nx - 1) / 32 + 1) * 32;
        if (table)
            map = createVoxelMap(0, rowWidth - 1, 0, ny - 1, 0, nz - 1, flags);
        if (map && hxReadVisibleVoxels(context, table, 0, 0.1f, map->bits, box, rowWidth) != HXNoError) {
            freeVoxelMap(map);
            map = nullptr;
        }
        free(table);
    }
    // The voxels have been read by now, so a waiting cut need not wait for the teardown as well.
    lock.unlock();
    hxDestroyContext(context);
    if (threads)
        hxDestroyThreads(threads);
    return map;
}

IndexedSurface *VolumeModel::buildSurface(const RenderConfig &config, const WindowLevel &windowLevel,
                                          bool doubleCoordinates, int shellOptions,
                                          const QVector3D &origin, double voxelSize) const
{
    VoxelMap *map = createVisibleVoxelMap(config, windowLevel, VoxelMapBitsOnly);
    if (!map)
        return nullptr;
    VoxelMap *padded = padVoxelMap(map);
    // If padding fails, the unpadded map is still this method's to free; after success only the
    // padded one is used and released.
    if (!padded) {
        freeVoxelMap(map);
        return nullptr;
    }
    fillVoxelGaps(padded);
    const double at[3] = {origin.x(), origin.y(), origin.z()};
    IndexedSurface *surface =
        buildShellSurface(padded, at, voxelSize, doubleCoordinates ? 1 : 0, shellOptions);
    freeVoxelMap(padded);
    return surface;
}

bool VolumeModel::saveRawVolume(const QString &fileName) const
{
    if (!m_volume)
        return false;
    const bool oneByte = m_voxelType == HXTypeSigned8 || m_voxelType == HXTypeUnsigned8;
    const bool isSigned = m_voxelType == HXTypeSigned8 || m_voxelType == HXTypeSigned16;
    const int nx = hxGetVolumeSize(m_volume, HXXAxis);
    const int ny = hxGetVolumeSize(m_volume, HXYAxis);
    const int nz = hxGetVolumeSize(m_volume, HXZAxis);
    // Multiplied in 64 bits, since the product of three int sizes can pass the int range long
    // before memory runs out.
    const quint64 bytes = quint64(nx) * quint64(ny) * quint64(nz) * (oneByte ? 1u : 2u);
    if (bytes > quint64(std::numeric_limits<qint64>::max()) || bytes > SIZE_MAX)
        return false;
    void *voxels = std::malloc(size_t(bytes));
    if (!voxels)
        return false;
    bool ok;
    {
        // Only the copy needs the lock. The slow writing below works on that copy, so cuts are not
        // held up by the disk.
        std::shared_lock<std::shared_mutex> lock(m_voxelLock);
        ok = hxReadVolumeVoxels(m_volume, voxels, HXEnum(m_voxelType)) == HXNoError;
    }
    QFile file(fileName);
    if (ok && file.open(QIODevice::WriteOnly)) {
        QDataStream stream(&file);
        stream.setByteOrder(QDataStream::LittleEndian);
        // A negative density minimum is written as its two's complement: -1024 becomes 4294966272,
        // and a reader has to take the field as signed.
        stream << quint32(0) << quint32(nx) << quint32(ny) << quint32(nz) << quint32(oneByte ? 1 : 2)
               << quint32(isSigned ? 1 : 0) << quint32(hxGetVolumeDensityMin(m_volume))
               << quint32(hxGetVolumeDensityMax(m_volume));
        stream << m_rescale.slope() << m_rescale.intercept();
        const char *data = static_cast<const char *>(voxels);
        // writeRawData() counts in int, so larger volumes go out in pieces of 1 GiB. A volume of
        // 1572864000 bytes takes two: 1073741824 and then 499122176.
        const quint64 block = quint64(1) << 30;
        for (quint64 done = 0; ok && done < bytes;) {
            const quint64 length = std::min(block, bytes - done);
            ok = stream.writeRawData(data + done, int(length)) == int(length);
            done += length;
        }
        ok = ok && stream.status() == QDataStream::Ok;
        // Closing flushes what is still buffered, so a write error may show only now; hence the
        // second check of the file.
        file.close();
        ok = ok && file.error() == QFileDevice::NoError;
    } else {
        ok = false;
    }
    std::free(voxels);
    return ok;
}

bool VolumeModel::registerCacheType(const QList<int> &pools)
{
    std::lock_guard<std::mutex> guard(s_cacheTypeMutex);
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache)
        return false;
    const quint64 generation = PixelDataCache::generation();
    if (s_cacheTypeId.load() >= 0 && s_cacheGeneration == generation)
        return true;
    s_cacheGeneration = generation;
    const int type = cache->registerType(QStringLiteral("VolumeModel"));
    bool ok = true;
    // The call stands before "&& ok" so that the remaining pools still get their deleter after one
    // has failed.
    for (int pool : pools)
        ok = cache->setTypeDeleter(pool, type, deleteVolumeModel) && ok;
    s_cacheTypeId = type;
    return ok;
}

int VolumeModel::cacheTypeId()
{
    std::lock_guard<std::mutex> guard(s_cacheTypeMutex);
    const bool current = PixelDataCache::instance() && s_cacheGeneration == PixelDataCache::generation();
    return current ? s_cacheTypeId.load() : -1;
}
