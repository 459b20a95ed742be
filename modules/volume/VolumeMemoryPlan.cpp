/*
 * Works out how much memory each volume pool may use and tells the pixel-data cache. One loop
 * defines the device pools and sums what they take, and the host pool is cut only afterwards
 * because its cut depends on those sums.
 */
#include "VolumeMemoryPlan.h"

#include "PixelDataCache.h"
#include "RenderDeviceManager.h"

#include <algorithm>

namespace {
constexpr quint64 MiB = 1024 * 1024;
constexpr quint64 DeviceMinimum = 50 * MiB;
constexpr quint64 HostShare = 1024 * MiB;
constexpr quint64 HostMinimumBudget = 300 * MiB;
constexpr quint64 HostMinimumCapacity = 500 * MiB;

quint32 saturated(quint64 bytes)
{
    // Without the limit a plain cast would wrap: 8 GiB would become 0.
    return quint32(std::min<quint64>(bytes, 0xFFFFFFFFu));
}

// from less taken, but never below minimum.
quint64 lessKeeping(quint64 from, quint64 taken, quint64 minimum)
{
    // The first test keeps the unsigned subtraction from wrapping.
    return from > taken && from - taken > minimum ? from - taken : minimum;
}
} // namespace

QList<int> planVolumePools(PixelDataCache *cache, const QVector<quint64> &deviceMemory)
{
    QList<int> pools{0};
    if (!cache)
        return pools;
    quint64 budgets = 0;
    quint64 memory = 0;
    for (int i = 1; i < deviceMemory.size(); ++i) {
        const quint64 m = deviceMemory[i];
        // A device of 1024 MiB gets 512 - 50 = 462 MiB; one of 150 MiB would get 25 and is raised
        // to 50.
        const quint64 budget = lessKeeping(m / 2, DeviceMinimum, DeviceMinimum);
        cache->definePool(i, saturated(budget), saturated(m));
        pools.append(i);
        budgets += budget / 8;
        memory += m / 8;
    }
    const quint64 given = std::max(budgets, HostShare);
    const quint64 budget = lessKeeping(cache->poolBudget(0), given, HostMinimumBudget);
    const quint64 capacity = lessKeeping(cache->poolCapacity(0), memory, HostMinimumCapacity);
    cache->setPoolBudget(0, saturated(budget), saturated(capacity));
    return pools;
}

quint64 deviceMemoryBytes(int device)
{
    return RenderDeviceManager::deviceMemory(device);
}
