#pragma once

#include "PixelDataCacheEntry.h"
#include "PixelDataCacheKey.h"
#include "PixelDataHandle.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

// Frees one block of an entry type (free for frame pixels).
using PixelDataDeleter = void (*)(void *);
// Allocates a block of the given size (malloc for frame pixels).
using PixelDataAllocator = void *(*)(size_t);

// One budget of the cache: the bytes counted in it and its idle entries, least
// recently released at the head.
struct PixelDataCachePool
{
    PixelDataCacheEntry *idleHead = nullptr;
    PixelDataCacheEntry *idleTail = nullptr;
    quint32 used = 0;
    quint32 budget = 0xFFFFFFFFu;   // soft: reservations evict idle entries to stay under it
    quint32 capacity = 0xFFFFFFFFu; // hard: with nothing left to evict, used may grow to it
    QHash<int, PixelDataDeleter> deleters;
    quint64 idleBytes = 0;          // sizes of the idle entries, to refuse hopeless reservations early
};

// The process-wide store of decoded frames, waveforms and volumes. It hands out
// counted handles, evicts the least recently released unheld blocks when a pool
// needs room, and makes the first thread that asks for a missing block its
// loader while every other asker waits for that load.
//
// One mutex guards all of it. The cache calls nothing else while holding it,
// except the deleters, so callers may hold their own locks: it is innermost.
class PixelDataCache
{
public:
    static PixelDataCache *create();
    static PixelDataCache *instance();
    // Changes whenever a new cache is installed; types are registered per
    // cache, and a new cache may reuse a deleted one's address.
    static quint64 generation();
    static void destroy();

    // Memory figure of this machine as an unsigned 32-bit number (saturated),
    // 0xFFFFFFFF when it cannot be found.
    static quint32 systemMemoryFigure();
    // The smaller of physical memory and address space, saturated to 32 bits;
    // 0xFFFFFFFF when physical memory is unknown (0).
    static quint32 memoryFigure(quint64 physical, quint64 addressSpace);
    // Budget of pool 0 for the memory figure m; its capacity is m itself.
    static quint32 defaultPoolBudget(quint32 memory);

    // Configuration, done while the modules initialise.
    int registerType(const QString &name);
    bool setTypeDeleter(int pool, int type, PixelDataDeleter deleter);
    void definePool(int pool, quint32 budget, quint32 capacity);
    bool setPoolBudget(int pool, quint32 budget, quint32 capacity);
    quint32 poolBudget(int pool) const;
    quint32 poolCapacity(int pool) const;
    quint32 poolUsed(int pool) const;

    // The entry of the key, created with the calling thread as its loader when
    // missing; waits while another thread loads it. Null for an undefined pool
    // and for a load that failed while this thread waited, or was marked failed.
    PixelDataHandle lock(const PixelDataCacheKey &key);
    // The entry of the key when it has data; never creates one.
    PixelDataHandle find(const PixelDataCacheKey &key);
    // Whether the key has data, leaving its place in the eviction order as it
    // is (a find counts as a use).
    bool holdsData(const PixelDataCacheKey &key) const;
    // Ends the load of the entry and wakes every thread waiting for it. The
    // loader calls it on every path, success or failure.
    void endLoading(PixelDataCacheEntry *entry);
    // Called by the entry's loader, before endLoading, when the block's source
    // can never give it (a corrupt frame): the entry then stays in the table
    // without data, and lock answers it with a null handle instead of making a
    // new loader.
    void markFailed(PixelDataCacheEntry *entry);

    // Frees the key's block now where nobody holds, waits for or loads it,
    // and drops a failure marked on it; a block in use stays until the
    // cache evicts it. For blocks whose source changed: nothing must find
    // them again under that key.
    void discard(const PixelDataCacheKey &key);

    bool reserve(int pool, quint64 bytes);
    quint32 evict(int pool, quint32 bytes);
    void *allocate(int pool, quint32 bytes, PixelDataAllocator allocator);
    void releasePoolBytes(int pool, quint32 bytes);

    // For tests: checks, under the lock, each pool's used count and idle list
    // against the entries. Describes the first fault found in *problem.
    bool checkInvariants(QString *problem = nullptr) const;

private:
    friend class PixelDataHandle;

    // Blocks that could not be freed because their type has no deleter in
    // their pool; reported once the lock is released.
    struct UnfreedBlocks
    {
        int count = 0;
        int type = 0;
        int pool = 0;
    };

    PixelDataCache() = default;
    ~PixelDataCache();

    bool isPool(int pool) const { return pool >= 0 && size_t(pool) < m_pools.size(); }
    static bool fits(quint64 used, quint64 bytes, quint64 limit)
    {
        return bytes <= limit && used <= limit - bytes;
    }

    PixelDataHandle acquireExisting(std::unique_lock<std::mutex> &guard, PixelDataCacheEntry &entry);
    void waitForLoader(std::unique_lock<std::mutex> &guard, PixelDataCacheEntry &entry);
    void dropReference(PixelDataCacheEntry &entry);
    void settle(PixelDataCacheEntry &entry);
    void appendIdle(PixelDataCacheEntry &entry);
    void unlinkIdle(PixelDataCacheEntry &entry);
    quint32 evictHead(PixelDataCachePool &pool, UnfreedBlocks &unfreed);
    quint64 evictLocked(int pool, quint64 bytes, UnfreedBlocks &unfreed);
    void freeBlock(const PixelDataCachePool &pool, PixelDataCacheEntry &entry, UnfreedBlocks &unfreed);
    static void reportUnfreed(const UnfreedBlocks &unfreed, const char *operation);

    // Handle operations.
    void addReference(PixelDataCacheEntry *entry);
    void release(PixelDataCacheEntry *entry);
    bool valueRange(const PixelDataCacheEntry *entry, PixelDataValueRange *range) const;
    void keepValueRange(PixelDataCacheEntry *entry, const PixelDataValueRange &range);

    QVector<QString> m_typeNames;
    std::unordered_map<PixelDataCacheKey, PixelDataCacheEntry, PixelDataCacheKeyHasher> m_entries;
    std::vector<PixelDataCachePool> m_pools;
    mutable std::mutex m_mutex;

    static std::atomic<PixelDataCache *> s_instance;
};
