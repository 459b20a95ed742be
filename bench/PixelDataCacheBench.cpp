// Cost of the pixel-data cache on its hot paths: a hit (lock and release of a
// cached block) alone, from threads on their own keys and from threads on one
// key; and a miss that loads a block, next to the bare allocation it wraps.
#include "PixelDataCache.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <vector>

namespace {

constexpr int HitPool = 0;
constexpr int MissPool = 1;
constexpr int MaxThreads = 8;
constexpr int MissKeys = 1024;
constexpr quint32 MissBlocksCached = 16;

int g_type = 0;
std::vector<PixelDataCacheKey> g_hitKeys;

bool loadBlock(PixelDataCache *cache, const PixelDataCacheKey &key, quint32 size)
{
    PixelDataHandle handle = cache->lock(key);
    if (!handle.entry())
        return false;
    bool stored = handle.data() != nullptr;
    if (!stored) {
        if (void *block = cache->allocate(key.pool(), size, std::malloc)) {
            handle.entry()->setData(block, size);
            stored = true;
        }
    }
    cache->endLoading(handle.entry());
    return stored;
}

// Lock and release of a cached block; each thread on its own key.
void BM_HitOwnKey(benchmark::State &state)
{
    PixelDataCache *cache = PixelDataCache::instance();
    const PixelDataCacheKey &key = g_hitKeys[size_t(state.thread_index())];
    for (auto _ : state) {
        PixelDataHandle handle = cache->lock(key);
        benchmark::DoNotOptimize(handle.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HitOwnKey)->Threads(1)->Threads(MaxThreads)->UseRealTime();

// Lock and release of one cached block from every thread.
void BM_HitSharedKey(benchmark::State &state)
{
    PixelDataCache *cache = PixelDataCache::instance();
    const PixelDataCacheKey &key = g_hitKeys[0];
    for (auto _ : state) {
        PixelDataHandle handle = cache->lock(key);
        benchmark::DoNotOptimize(handle.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HitSharedKey)->Threads(MaxThreads)->UseRealTime();

// A miss: lock, allocate (evicting the least recently released block),
// setData, endLoading, release. Keys cycle through many more blocks than the
// pool keeps, so every lock misses.
void BM_Miss(benchmark::State &state)
{
    PixelDataCache *cache = PixelDataCache::instance();
    const quint32 size = quint32(state.range(0));
    cache->setPoolBudget(MissPool, MissBlocksCached * size, MissBlocksCached * size);
    std::vector<PixelDataCacheKey> keys;
    for (int i = 0; i < MissKeys; ++i)
        keys.emplace_back(QStringLiteral("1.2.826.0.1.3680043.2.%1#0").arg(i), g_type, MissPool);
    size_t next = 0;
    for (auto _ : state) {
        if (!loadBlock(cache, keys[next], size))
            state.SkipWithError("no room for the block");
        next = (next + 1) % keys.size();
    }
    cache->evict(MissPool, 0xFFFFFFFFu);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Miss)->Arg(4096)->Arg(512 * 1024);

// The bare allocation and release of a block of the same size.
void BM_Malloc(benchmark::State &state)
{
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void *block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Malloc)->Arg(4096)->Arg(512 * 1024);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir profile;
    qputenv("XDG_CONFIG_HOME", profile.path().toLocal8Bit());
    QCoreApplication application(argc, argv);

    PixelDataCache *cache = PixelDataCache::create();
    g_type = cache->registerType(QStringLiteral("DicomObjectPixdata"));
    cache->definePool(MissPool, 0xFFFFFFFFu, 0xFFFFFFFFu);
    cache->setTypeDeleter(HitPool, g_type, std::free);
    cache->setTypeDeleter(MissPool, g_type, std::free);
    for (int i = 0; i < MaxThreads; ++i) {
        g_hitKeys.emplace_back(QStringLiteral("1.2.826.0.1.3680043.2.1125.%1#0").arg(i), g_type, HitPool);
        if (!loadBlock(cache, g_hitKeys.back(), 4096))
            return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PixelDataCache::destroy();
    return 0;
}
