#include "VolumeMemoryPlan.h"

#include "Halvex.h"
#include "PixelDataCache.h"

#include <algorithm>

namespace {
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 DeviceMinimum = 50 * MiB;
constexpr qint64 HostShare = 1024 * MiB;
constexpr qint64 HostMinimumBudget = 300 * MiB;
constexpr qint64 HostMinimumCapacity = 500 * MiB;
} // namespace

QList<int> planVolumePools(PixelDataCache *cache, const QVector<quint32> &deviceMemory)
{
    QList<int> pools{0};
    if (!cache)
        return pools;
    qint64 budgets = 0;
    qint64 memory = 0;
    for (int i = 1; i < deviceMemory.size(); ++i) {
        const qint64 m = deviceMemory[i];
        const qint64 budget = m / 2 - DeviceMinimum > DeviceMinimum ? m / 2 - DeviceMinimum : DeviceMinimum;
        cache->definePool(i, quint32(budget), quint32(m));
        pools.append(i);
        budgets += budget / 8;
        memory += m / 8;
    }
    const qint64 hostBudget = cache->poolBudget(0);
    const qint64 hostCapacity = cache->poolCapacity(0);
    const qint64 given = std::max(budgets, HostShare);
    const qint64 budget = std::max(hostBudget - given, HostMinimumBudget);
    const qint64 capacity = std::max(hostCapacity - memory, HostMinimumCapacity);
    cache->setPoolBudget(0, quint32(budget), quint32(capacity));
    return pools;
}

quint32 deviceMemoryBytes(int device)
{
    const int bytes = hxGetDeviceMemorySize(device);
    return bytes > 0 ? quint32(bytes) : 0u;
}
