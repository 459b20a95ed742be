/*
 * Looks up an already cached volume of a series and lets the rendering library count its
 * densities, holding the model's voxel lock in shared mode meanwhile.
 */
#include "VolumeHistogram.h"

#include "Halvex.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "Series.h"
#include "SettingsStore.h"
#include "VolumeModel.h"

#include <mutex>
#include <shared_mutex>

bool volumeHistogramProvider(Series *series, int *counts, int low, int high)
{
    PixelDataCache *cache = PixelDataCache::instance();
    const int type = VolumeModel::cacheTypeId();
    if (!series || !counts || !cache || type < 0)
        return false;
    const int pool = RenderDeviceManager::currentDevice();
    const int mode = SettingsStore::instance()->value(QStringLiteral("Volume/SeriesSlicesMode")).toInt();
    // Mode 1 adds no suffix and mode 2 adds "#mode=2", so volumes built under different modes keep
    // separate entries.
    const QString id = series->frameCacheKey(0, 0, volumeCacheKeySuffix(mode));
    PixelDataHandle handle = cache->find(PixelDataCacheKey(id, type, pool));
    // Pool 0 is the fallback when the current device has no copy.
    if (!handle.data() && pool != 0)
        handle = cache->find(PixelDataCacheKey(id, type, 0));
    // The model is borrowed from the handle, which stays in scope until the count is done.
    const auto *model = static_cast<const VolumeModel *>(handle.constData());
    if (!model || !model->volume())
        return false;
    // Cuts on the GUI thread change voxels under the exclusive lock.
    std::shared_lock<std::shared_mutex> lock(model->voxelLock());
    return hxGetVolumeHistogram(model->volume(), reinterpret_cast<hx_uint32 *>(counts), low, high)
        == HXNoError;
}
