/*
 * Turns the stored megabyte setting into pool 0's byte budget: read, limited to the pool's
 * capacity, then handed to the cache.
 */
#include "FrameCacheBudget.h"

#include "PixelDataCache.h"
#include "SettingsStore.h"

#include <algorithm>

namespace FrameCacheBudget {

QString settingKey()
{
    return QStringLiteral("General/Frame_cache_size");
}

int storedMegabytes()
{
    bool ok = false;
    const int value = SettingsStore::instance()->value(settingKey()).toInt(&ok);
    return ok ? std::max(value, 0) : 0;
}

quint32 budgetFor(int megabytes, quint32 capacity)
{
    if (megabytes <= 0)
        return PixelDataCache::defaultPoolBudget(capacity);
    // Widened before the shift: 4096 MiB is 2^32 bytes, one more than quint32 holds. The minimum
    // with capacity then makes the narrowing lossless.
    const quint64 bytes = quint64(megabytes) << 20;
    return quint32(std::min<quint64>(bytes, capacity));
}

bool apply()
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache)
        return false;
    const quint32 capacity = cache->poolCapacity(0);
    return cache->setPoolBudget(0, budgetFor(storedMegabytes(), capacity), capacity);
}

} // namespace FrameCacheBudget
