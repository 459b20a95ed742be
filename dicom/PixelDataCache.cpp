/*
 * Stores blocks of pixel data by key in pools with byte limits, and frees idle blocks when a pool
 * needs room. lock returns a held entry or makes the caller its loader; a loader can get counted
 * memory from allocate and finishes with endLoading. Once nobody holds, loads or waits for an
 * entry, settle puts it on its pool's idle list or drops it, and reserve and evict take from the
 * head of that list. Table, pools and entry bookkeeping share m_mutex; the helpers that take an
 * entry by reference leave the locking to their callers.
 */
#include "PixelDataCache.h"

#include "Logger.h"
#include "SystemMemory.h"

#include <algorithm>

std::atomic<PixelDataCache *> PixelDataCache::s_instance{nullptr};

namespace {
// Stays 0 until the first cache is installed; create raises it, destroy leaves it alone.
std::atomic<quint64> s_generation{0};
}

namespace {

// The cast comes before the shift because 2 << 30 does not fit a 32-bit int.
const quint64 TwoGiB = quint64(2) << 30;
const quint32 MinimumBudget = 524288000u; // 500 MiB

} // namespace

// Builds a cache and installs it with a compare-and-swap, so when several threads race here one
// wins and the others delete their own. Pool 0 is defined before the exchange, so no thread can
// get the cache from instance without it.
PixelDataCache *PixelDataCache::create()
{
    if (PixelDataCache *existing = s_instance.load())
        return existing;
    auto *cache = new PixelDataCache;
    const quint32 memory = systemMemoryFigure();
    cache->definePool(0, defaultPoolBudget(memory), memory);
    PixelDataCache *expected = nullptr;
    // On failure the exchange writes the installed cache into expected, which is what the losing
    // thread returns.
    if (!s_instance.compare_exchange_strong(expected, cache)) {
        delete cache;
        return expected;
    }
    s_generation.fetch_add(1, std::memory_order_acq_rel);
    return cache;
}

quint64 PixelDataCache::generation()
{
    return s_generation.load(std::memory_order_acquire);
}

// Null before the first create, and after destroy until the next create, even when destroy kept
// the old cache alive for its holders.
PixelDataCache *PixelDataCache::instance()
{
    return s_instance.load();
}

// Withdraws the pointer first, so instance no longer gives out this cache while its entries are
// being checked.
void PixelDataCache::destroy()
{
    PixelDataCache *cache = s_instance.exchange(nullptr);
    if (!cache)
        return;

    int held = 0;
    {
        std::lock_guard<std::mutex> guard(cache->m_mutex);
        for (const auto &item : cache->m_entries)
            if (item.second.m_references > 0 || item.second.m_loader != std::thread::id())
                ++held;
    }
    if (held > 0) {
        // A handle that outlives the cache would release into freed memory:
        // keep the cache alive for it rather than crash later.
        Logger::error() << "PixelDataCache::destroy() - " << held
                        << " entries are still held; the cache is kept";
        return;
    }
    delete cache;
}

// Hands each stored block to the deleter of its type while the entry still knows its pool and
// type.
PixelDataCache::~PixelDataCache()
{
    UnfreedBlocks unfreed;
    for (auto &item : m_entries) {
        PixelDataCacheEntry &entry = item.second;
        if (entry.data() && isPool(entry.m_key.pool()))
            freeBlock(m_pools[size_t(entry.m_key.pool())], entry, unfreed);
    }
    m_entries.clear();
    reportUnfreed(unfreed, "PixelDataCache::destroy()");
}

quint32 PixelDataCache::systemMemoryFigure()
{
    return memoryFigure(SystemMemory::physicalMemory(), SystemMemory::addressSpace());
}

quint32 PixelDataCache::memoryFigure(quint64 physical, quint64 addressSpace)
{
    if (physical == 0)
        return 0xFFFFFFFFu;
    // 16 GiB of physical memory in a larger address space saturates to 4294967295; 2 GiB comes out
    // unchanged as 2147483648.
    return quint32(std::min<quint64>(std::min(physical, addressSpace), 0xFFFFFFFFu));
}

// Keeps a quarter of the memory back and gives the pool the rest, but at least MinimumBudget. A
// figure of 4294967295 keeps 1073741823 and yields 3221225472; 536870912 would yield 402653184 and
// is raised to 524288000.
quint32 PixelDataCache::defaultPoolBudget(quint32 memory)
{
    const quint64 kept = std::min<quint64>(memory / 4, TwoGiB);
    return std::max<quint32>(quint32(memory - kept), MinimumBudget);
}

// ---- configuration --------------------------------------------------------

int PixelDataCache::registerType(const QString &name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_typeNames.append(name);
    // Type numbers start at 1, being the list size after the append. Names are not compared, so
    // registering one twice gives two numbers.
    return m_typeNames.size();
}

// Deleters belong to a pool, so a type stored in two pools needs one set in each. A second call
// for the same pool and type replaces the first.
bool PixelDataCache::setTypeDeleter(int pool, int type, PixelDataDeleter deleter)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!isPool(pool) || type <= 0 || type > m_typeNames.size())
        return false;
    m_pools[size_t(pool)].deleters.insert(type, deleter);
    return true;
}

// Defining pool 3 first also creates pools 0 to 2 with their default limits, and these then count
// as defined. Redefining a pool changes its limits but evicts nothing; setPoolBudget does that.
void PixelDataCache::definePool(int pool, quint32 budget, quint32 capacity)
{
    if (pool < 0)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (size_t(pool) >= m_pools.size())
        m_pools.resize(size_t(pool) + 1);
    m_pools[size_t(pool)].budget = budget;
    m_pools[size_t(pool)].capacity = capacity;
}

bool PixelDataCache::setPoolBudget(int pool, quint32 budget, quint32 capacity)
{
    UnfreedBlocks unfreed;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!isPool(pool))
            return false;
        PixelDataCachePool &p = m_pools[size_t(pool)];
        p.budget = budget;
        p.capacity = capacity;
        // With 900 bytes used and a new budget of 600, this asks for 300 bytes of idle blocks.
        // Held blocks are not touched, so used may remain above the budget.
        if (p.used > budget)
            evictLocked(pool, p.used - budget, unfreed);
    }
    reportUnfreed(unfreed, "PixelDataCache::setPoolBudget()");
    return true;
}

quint32 PixelDataCache::poolBudget(int pool) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return isPool(pool) ? m_pools[size_t(pool)].budget : 0;
}

quint32 PixelDataCache::poolCapacity(int pool) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return isPool(pool) ? m_pools[size_t(pool)].capacity : 0;
}

// Includes bytes reserved for blocks not stored yet, so it can exceed the sum of the entry sizes.
quint32 PixelDataCache::poolUsed(int pool) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return isPool(pool) ? m_pools[size_t(pool)].used : 0;
}

// ---- entries --------------------------------------------------------------

PixelDataHandle PixelDataCache::lock(const PixelDataCacheKey &key)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!isPool(key.pool()))
        return PixelDataHandle();

    auto found = m_entries.find(key);
    // The loader and the first reference are set before the mutex is released, so the next thread
    // asking for this key finds a load in progress and waits instead of starting its own.
    if (found == m_entries.end()) {
        PixelDataCacheEntry &entry =
            m_entries.try_emplace(key, PixelDataCacheEntry::CreationKey(), key, this).first->second;
        entry.m_loader = std::this_thread::get_id();
        entry.m_references = 1;
        // The handle can keep this address: unordered_map elements do not move on a rehash, and an
        // entry with references is not erased.
        return PixelDataHandle(&entry);
    }

    PixelDataCacheEntry &entry = found->second;
    // A block its data cannot give (a corrupt frame) is not decoded again on
    // every view of it.
    if (entry.m_failed && !entry.data() && entry.m_loader == std::thread::id())
        return PixelDataHandle();
    if (!entry.data() && entry.m_loader == std::thread::id()) {
        // A failed load that others still hold: this thread loads it again,
        // like a new entry, so no two threads ever fill one entry.
        ++entry.m_references;
        entry.m_loader = std::this_thread::get_id();
        return PixelDataHandle(&entry);
    }
    // What is left has data or a load in progress; acquireExisting tells the two apart.
    return acquireExisting(guard, entry);
}

PixelDataHandle PixelDataCache::find(const PixelDataCacheKey &key)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!isPool(key.pool()))
        return PixelDataHandle();
    auto found = m_entries.find(key);
    // An entry without data is refused even during its load. find therefore waits only when
    // another loader has stored the data but not yet ended the load.
    if (found == m_entries.end() || !found->second.data())
        return PixelDataHandle();
    return acquireExisting(guard, found->second);
}

bool PixelDataCache::holdsData(const PixelDataCacheKey &key) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_entries.find(key);
    return found != m_entries.end() && found->second.data();
}

// Takes the reference before any waiting, so settle can neither idle nor erase the entry while the
// mutex is released inside waitForLoader.
PixelDataHandle PixelDataCache::acquireExisting(std::unique_lock<std::mutex> &guard,
                                                PixelDataCacheEntry &entry)
{
    // The first reference to an idle entry removes it from the eviction order; its last release
    // appends it again at the tail.
    if (entry.m_references++ == 0 && entry.m_idle)
        unlinkIdle(entry);
    const std::thread::id loader = entry.m_loader;
    // The loader itself must pass, because waiting for its own endLoading would block it forever.
    if (loader != std::thread::id() && loader != std::this_thread::get_id()) {
        waitForLoader(guard, entry);
        // No handle will carry the reference taken above, so it is given back here. settle may
        // erase the entry in that call, so it must not be used afterwards.
        if (!entry.data()) {
            dropReference(entry);
            return PixelDataHandle();
        }
    }
    return PixelDataHandle(&entry);
}

void PixelDataCache::waitForLoader(std::unique_lock<std::mutex> &guard, PixelDataCacheEntry &entry)
{
    // The first waiter creates the condition variable and the last one removes it, so an entry has
    // one only while threads wait.
    if (entry.m_waiters++ == 0)
        entry.m_waitCondition.reset(new std::condition_variable);
    // Wait for the end of this very load; a later load of the same entry (by
    // a new loader after a failure) is not ours to wait for.
    const quint64 load = entry.m_loadsEnded;
    std::condition_variable *condition = entry.m_waitCondition.get();
    // The wait releases the mutex so that the loader can get into endLoading. If load is 2, the
    // wait ends once the counter reaches 3, and spurious wake-ups go back to sleep.
    condition->wait(guard, [&entry, load] { return entry.m_loadsEnded != load; });
    if (--entry.m_waiters == 0)
        entry.m_waitCondition.reset();
}

void PixelDataCache::endLoading(PixelDataCacheEntry *entry)
{
    if (!entry)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    // A repeated call for the same load stops here, so the counter that waiters compare rises once
    // per load.
    if (entry->m_loader == std::thread::id())
        return;
    entry->m_loader = std::thread::id();
    ++entry->m_loadsEnded;
    if (entry->m_waitCondition)
        entry->m_waitCondition->notify_all();
    // Must come last, since settle may erase the entry. While references remain it does nothing,
    // and the last release settles the entry.
    settle(*entry);
}

void PixelDataCache::markFailed(PixelDataCacheEntry *entry)
{
    if (!entry)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Has an effect only for the current loader and while no data is stored. endLoading clears
    // m_loader, so a later call would be ignored.
    if (entry->m_loader == std::this_thread::get_id() && !entry->data())
        entry->m_failed = true;
}

void PixelDataCache::discard(const PixelDataCacheKey &key)
{
    UnfreedBlocks unfreed;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_entries.find(key);
        if (found == m_entries.end())
            return;
        PixelDataCacheEntry &entry = found->second;
        if (entry.m_references > 0 || entry.m_waiters > 0 || entry.m_loader != std::thread::id())
            return;
        // The index is valid because lock creates entries only in defined pools, and pools are not
        // removed.
        PixelDataCachePool &pool = m_pools[size_t(key.pool())];
        // An entry that is not idle at this point is one marked failed: it has no block and no
        // bytes to give back.
        if (entry.m_idle) {
            // freeBlock clears the entry's size, so the idle list and the used count have to be
            // corrected before it.
            unlinkIdle(entry);
            pool.used -= std::min(pool.used, entry.size());
            freeBlock(pool, entry, unfreed);
        }
        m_entries.erase(found);
    }
    reportUnfreed(unfreed, "PixelDataCache::discard()");
}

// Does not look at the idle list, so the entry must already be held; an idle one is revived
// through acquireExisting.
void PixelDataCache::addReference(PixelDataCacheEntry *entry)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++entry->m_references;
}

// The entry may be erased in this call, so the pointer must not be used afterwards.
void PixelDataCache::release(PixelDataCacheEntry *entry)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    dropReference(*entry);
}

bool PixelDataCache::valueRange(const PixelDataCacheEntry *entry, PixelDataValueRange *range) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // An elementType of 0 means that no range has been kept. *range is left unwritten when the
    // result is false.
    if (entry->m_valueRange.elementType == 0 || !entry->data())
        return false;
    *range = entry->m_valueRange;
    return true;
}

void PixelDataCache::keepValueRange(PixelDataCacheEntry *entry, const PixelDataValueRange &range)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (entry->data())
        entry->m_valueRange = range;
}

void PixelDataCache::dropReference(PixelDataCacheEntry &entry)
{
    --entry.m_references;
    settle(entry);
}

// An entry nobody holds, waits for or loads becomes idle when it has data and
// leaves the table when it has none (a failed load), unless it is marked failed
// for good.
void PixelDataCache::settle(PixelDataCacheEntry &entry)
{
    // Runs after a dropped reference and after the end of a load; whichever happens last finds all
    // three conditions clear and goes on.
    if (entry.m_references > 0 || entry.m_waiters > 0 || entry.m_loader != std::thread::id())
        return;
    if (entry.data()) {
        if (!entry.m_idle)
            appendIdle(entry);
        return;
    }
    if (entry.m_failed)
        return;
    // Copied because erase destroys the entry that m_key lives in.
    const PixelDataCacheKey key = entry.m_key;
    m_entries.erase(key);
}

// Appending at the tail leaves the entry released longest ago at the head, where eviction starts.
// used does not change, as an idle block still takes up memory.
void PixelDataCache::appendIdle(PixelDataCacheEntry &entry)
{
    PixelDataCachePool &pool = m_pools[size_t(entry.m_key.pool())];
    entry.m_previous = pool.idleTail;
    entry.m_next = nullptr;
    if (pool.idleTail)
        pool.idleTail->m_next = &entry;
    else
        pool.idleHead = &entry;
    pool.idleTail = &entry;
    entry.m_idle = true;
    pool.idleBytes += entry.size();
}

// Works from any position in the list, moving the head or tail where a neighbour is missing. The
// entry must still have the size that appendIdle added.
void PixelDataCache::unlinkIdle(PixelDataCacheEntry &entry)
{
    PixelDataCachePool &pool = m_pools[size_t(entry.m_key.pool())];
    if (entry.m_previous)
        entry.m_previous->m_next = entry.m_next;
    else
        pool.idleHead = entry.m_next;
    if (entry.m_next)
        entry.m_next->m_previous = entry.m_previous;
    else
        pool.idleTail = entry.m_previous;
    entry.m_previous = entry.m_next = nullptr;
    entry.m_idle = false;
    pool.idleBytes -= std::min<quint64>(pool.idleBytes, entry.size());
}

// ---- pools ----------------------------------------------------------------

bool PixelDataCache::reserve(int pool, quint64 bytes)
{
    UnfreedBlocks unfreed;
    bool reserved = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!isPool(pool))
            return false;
        PixelDataCachePool &p = m_pools[size_t(pool)];
        // Each round tries the budget, then evicts one idle block; used may grow to the capacity
        // only when none is left. Take 900 used, budget 1000, capacity 1200, one idle block of 100
        // and a request for 250: 1150 is over budget, evicting gives 800, 1050 is still over, and
        // with the list empty the capacity admits it.
        for (;;) {
            if (fits(p.used, bytes, p.budget)) {
                // fits has shown that bytes is no larger than a 32-bit limit, so the cast loses
                // nothing.
                p.used += quint32(bytes);
                reserved = true;
                break;
            }
            if (!p.idleHead) {
                if (fits(p.used, bytes, p.capacity)) {
                    p.used += quint32(bytes);
                    reserved = true;
                }
                break;
            }
            // When even an empty idle list could not make room, evicting would
            // only throw away blocks that others may want next.
            const quint64 floor = p.used - std::min<quint64>(p.used, p.idleBytes);
            // Either limit can be the larger one: the default budget is at least 500 MiB even
            // where the capacity is less. With 900 used, 200 of it idle, and a limit of 1200, a
            // request for 600 ends here, since 700 + 600 is too much.
            if (!fits(floor, bytes, std::max(p.budget, p.capacity)))
                break;
            evictHead(p, unfreed);
        }
    }
    reportUnfreed(unfreed, "PixelDataCache::reserve()");
    return reserved;
}

// Whole blocks are freed, so the result can exceed the request: asking for 100 with idle blocks of
// 60 and 80 frees 140. It is 0 when nothing was idle.
quint32 PixelDataCache::evict(int pool, quint32 bytes)
{
    UnfreedBlocks unfreed;
    quint64 freed = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!isPool(pool))
            return 0;
        freed = evictLocked(pool, bytes, unfreed);
    }
    reportUnfreed(unfreed, "PixelDataCache::evict()");
    return quint32(std::min<quint64>(freed, 0xFFFFFFFFu));
}

// Counts the bytes in the pool before the memory exists. A returned block stays counted until its
// entry is evicted or discarded, or until releasePoolBytes gives the bytes back.
void *PixelDataCache::allocate(int pool, quint32 bytes, PixelDataAllocator allocator)
{
    if (!allocator || !reserve(pool, bytes))
        return nullptr;
    for (;;) {
        if (void *block = allocator(bytes))
            return block;
        // The allocator can fail although the pool has room, so idle blocks are freed and it is
        // tried again. When nothing idle is left, the reservation is undone.
        if (evict(pool, bytes) == 0) {
            releasePoolBytes(pool, bytes);
            return nullptr;
        }
    }
}

void PixelDataCache::releasePoolBytes(int pool, quint32 bytes)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!isPool(pool))
        return;
    PixelDataCachePool &p = m_pools[size_t(pool)];
    // Clamped because used is unsigned and would wrap below 0.
    p.used -= std::min(p.used, bytes);
}

// The caller holds m_mutex and has checked the pool number.
quint64 PixelDataCache::evictLocked(int pool, quint64 bytes, UnfreedBlocks &unfreed)
{
    PixelDataCachePool &p = m_pools[size_t(pool)];
    quint64 freed = 0;
    while (freed < bytes && p.idleHead)
        freed += evictHead(p, unfreed);
    return freed;
}

// The idle list must not be empty. Returns the size read before freeBlock clears it.
quint32 PixelDataCache::evictHead(PixelDataCachePool &pool, UnfreedBlocks &unfreed)
{
    PixelDataCacheEntry &entry = *pool.idleHead;
    unlinkIdle(entry);
    const quint32 size = entry.size();
    pool.used -= std::min(pool.used, size);
    freeBlock(pool, entry, unfreed);
    const PixelDataCacheKey key = entry.m_key;
    m_entries.erase(key);
    return size;
}

// Leaves used and idleBytes to the caller. The kept value range goes with the block, as it
// described that data.
void PixelDataCache::freeBlock(const PixelDataCachePool &pool, PixelDataCacheEntry &entry,
                               UnfreedBlocks &unfreed)
{
    void *block = entry.data();
    entry.setData(nullptr, 0);
    entry.m_valueRange = PixelDataValueRange();
    if (!block)
        return;
    // value returns null for a type without a deleter; the block is then only counted for the
    // report, though the entry has already let go of it.
    if (PixelDataDeleter deleter = pool.deleters.value(entry.m_key.type()))
        deleter(block);
    else {
        ++unfreed.count;
        unfreed.type = entry.m_key.type();
        unfreed.pool = entry.m_key.pool();
    }
}

// The count covers the whole operation, while type and pool are those of the last block that had
// no deleter.
void PixelDataCache::reportUnfreed(const UnfreedBlocks &unfreed, const char *operation)
{
    if (unfreed.count == 0)
        return;
    Logger::error() << operation << " - " << unfreed.count << " block(s) not freed: type "
                    << unfreed.type << " has no deleter in pool " << unfreed.pool;
}

// ---- test support ---------------------------------------------------------

bool PixelDataCache::checkInvariants(QString *problem) const
{
    auto fail = [problem](const QString &text) {
        if (problem)
            *problem = text;
        return false;
    };

    std::lock_guard<std::mutex> guard(m_mutex);
    // Per-pool totals gathered from the table, against which the idle lists and counters are
    // compared in the second loop.
    std::vector<quint64> stored(m_pools.size(), 0);
    std::vector<int> idle(m_pools.size(), 0);
    for (const auto &item : m_entries) {
        const PixelDataCacheEntry &entry = item.second;
        const QString name = entry.m_key.id();
        if (!(item.first == entry.m_key))
            return fail(QStringLiteral("entry %1 is filed under another key").arg(name));
        if (!isPool(entry.m_key.pool()))
            return fail(QStringLiteral("entry %1 is in no pool").arg(name));
        // A waiting thread also holds a reference, so there can never be more waiters than
        // references.
        if (entry.m_references < 0 || entry.m_waiters < 0 || entry.m_waiters > entry.m_references)
            return fail(QStringLiteral("entry %1 counts %2 references and %3 waiters")
                            .arg(name).arg(entry.m_references).arg(entry.m_waiters));
        if (bool(entry.m_waitCondition) != (entry.m_waiters > 0))
            return fail(QStringLiteral("entry %1 has a wait condition without waiters, or waiters without one").arg(name));
        const bool loading = entry.m_loader != std::thread::id();
        // The same condition by which settle makes an entry idle; waiters need no test, as they
        // hold references.
        const bool shouldIdle = entry.data() && entry.m_references == 0 && !loading;
        if (entry.m_idle != shouldIdle)
            return fail(QStringLiteral("entry %1 is %2 the idle list")
                            .arg(name, entry.m_idle ? QStringLiteral("wrongly in") : QStringLiteral("missing from")));
        if (!entry.data() && entry.m_references == 0 && !loading && !entry.m_failed)
            return fail(QStringLiteral("failed entry %1 is still in the table").arg(name));
        const size_t pool = size_t(entry.m_key.pool());
        if (entry.data())
            stored[pool] += entry.size();
        if (entry.m_idle)
            ++idle[pool];
    }

    for (size_t i = 0; i < m_pools.size(); ++i) {
        const PixelDataCachePool &pool = m_pools[i];
        int count = 0;
        quint64 bytes = 0;
        const PixelDataCacheEntry *previous = nullptr;
        for (const PixelDataCacheEntry *entry = pool.idleHead; entry; entry = entry->m_next) {
            if (entry->m_previous != previous || size_t(entry->m_key.pool()) != i || !entry->m_idle)
                return fail(QStringLiteral("idle list of pool %1 is broken at %2").arg(i).arg(entry->m_key.id()));
            auto found = m_entries.find(entry->m_key);
            if (found == m_entries.end() || &found->second != entry)
                return fail(QStringLiteral("idle list of pool %1 holds %2, which is not in the table").arg(i).arg(entry->m_key.id()));
            // Also ends the walk if the links form a cycle, since the count soon passes the number
            // of idle entries in the table.
            if (++count > idle[i])
                return fail(QStringLiteral("idle list of pool %1 is longer than its idle entries").arg(i));
            bytes += entry->size();
            previous = entry;
        }
        if (pool.idleTail != previous)
            return fail(QStringLiteral("idle tail of pool %1 is wrong").arg(i));
        if (count != idle[i])
            return fail(QStringLiteral("idle list of pool %1 has %2 entries, the table %3 idle ones").arg(i).arg(count).arg(idle[i]));
        if (bytes != pool.idleBytes)
            return fail(QStringLiteral("pool %1 counts %2 idle bytes, its list holds %3").arg(i).arg(pool.idleBytes).arg(bytes));
        // More used than stored is allowed, because reserve counts bytes before their block is
        // stored.
        if (pool.used < stored[i])
            return fail(QStringLiteral("pool %1 counts %2 bytes used but stores %3").arg(i).arg(pool.used).arg(stored[i]));
    }
    return true;
}
