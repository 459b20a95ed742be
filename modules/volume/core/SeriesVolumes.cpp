/*
 * Cached volumes are dropped by rebuilding their keys, one per spatial group and device pool, with
 * the suffix for the slice mode now in the settings.
 */
#include "SeriesVolumes.h"

#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "Series.h"
#include "SettingsStore.h"
#include "SliceList.h"
#include "VolumeModel.h"

#include <algorithm>

void releaseSeriesVolumes(Series *series)
{
    PixelDataCache *cache = PixelDataCache::instance();
    const int type = VolumeModel::cacheTypeId();
    if (!series || !cache || type < 0)
        return;
    const int mode = SettingsStore::instance()->value(QStringLiteral("Volume/SeriesSlicesMode")).toInt();
    const QString suffix = volumeCacheKeySuffix(mode);
    // Pool 0 is visited even when no device is listed.
    const int pools = std::max(1, int(RenderDeviceManager::deviceNames().size()));
    const int groups = series->groupCount(SliceList::SpatialSequence);
    for (int g = 0; g < groups; ++g) {
        // The key is taken from frame 0 of each group.
        const QString id = series->frameCacheKey(0, g, suffix);
        for (int pool = 0; pool < pools; ++pool)
            cache->discard(PixelDataCacheKey(id, type, pool));
    }
}
