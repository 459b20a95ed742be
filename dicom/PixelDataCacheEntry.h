#pragma once

#include "PixelDataCacheKey.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

class PixelDataCache;

// The lowest and highest of a block's values as one reader read them: kept
// with the block, so that the next reader of the same block (often on another
// thread, with the block in another core's cache) need not read it again.
// What the values are is the reader's own business: it names how it read the
// block by a non-zero code and by the count of values read from its start,
// and takes a kept range only when both match its own.
struct PixelDataValueRange
{
    int elementType = 0;
    qint64 count = 0;
    double lowest = 0.0;
    double highest = 0.0;
};

// One block of the pixel-data cache. It lives inside the cache's table, which
// keeps its address for as long as handles point at it; users reach it only
// through a PixelDataHandle. Everything but the block itself is guarded by the
// cache's mutex.
class PixelDataCacheEntry
{
    // Only the cache constructs entries (in place, inside its table).
    class CreationKey
    {
        friend class PixelDataCache;
        CreationKey() = default;
    };

public:
    PixelDataCacheEntry(CreationKey, const PixelDataCacheKey &key, PixelDataCache *cache)
        : m_key(key), m_cache(cache)
    {
    }
    PixelDataCacheEntry(const PixelDataCacheEntry &) = delete;
    PixelDataCacheEntry &operator=(const PixelDataCacheEntry &) = delete;

    const PixelDataCacheKey &key() const { return m_key; }
    void *data() const { return m_data.load(std::memory_order_acquire); }
    quint32 size() const { return m_size.load(std::memory_order_relaxed); }

    // Called by the entry's loader only, before PixelDataCache::endLoading; the
    // other threads that want the entry are waiting meanwhile. Atomic all the
    // same, because PixelDataCache::find and a holder of a failed load look at
    // whether the block is there.
    void setData(void *data, quint32 size)
    {
        m_size.store(size, std::memory_order_relaxed);
        m_data.store(data, std::memory_order_release);
    }

private:
    friend class PixelDataCache;
    friend class PixelDataHandle;

    const PixelDataCacheKey m_key;
    PixelDataCache *const m_cache;
    std::atomic<void *> m_data{nullptr};
    std::atomic<quint32> m_size{0};

    int m_references = 0;
    int m_waiters = 0;
    std::thread::id m_loader;                 // default id: no load running
    quint64 m_loadsEnded = 0;                 // lets a waiter tell its load has ended
    std::unique_ptr<std::condition_variable> m_waitCondition;

    // Links in the pool's idle list, valid while m_idle.
    PixelDataCacheEntry *m_previous = nullptr;
    PixelDataCacheEntry *m_next = nullptr;
    bool m_idle = false;
    bool m_failed = false;                    // its loader found the source unusable
    PixelDataValueRange m_valueRange;         // elementType 0: none kept; goes with the block
};
