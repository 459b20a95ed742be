// Many threads lock, find, share and drop blocks of a small cache whose pools
// are always full, while loaders fail now and then: the cache must never hand
// out a torn or freed block, never let two threads load one entry, never lose
// a wake-up, and end with its counts and idle lists intact.
#include "PixelDataCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int ThreadCount = 16;
constexpr int OperationsPerThread = 20000;
constexpr int KeyCount = 64;
constexpr int PoolCount = 2;
// The largest value blockSize() gives: 2048 + 7 * 256 = 3840.
constexpr quint32 LargestBlock = 3840;
// Room for ten of the largest blocks, while 32 keys map to each pool with at least 2048 bytes
// apiece, so a pool can never hold all of its keys at once.
constexpr quint32 PoolBudget = 10 * LargestBlock;
constexpr quint32 PoolCapacity = 12 * LargestBlock;
constexpr auto Watchdog = std::chrono::seconds(60);

std::atomic<long> g_allocated{0};
// Counts blocks freed through the type's deleter as well as those a failing loader frees itself,
// so that it can be balanced against g_allocated at the end.
std::atomic<long> g_freed{0};

void *countingMalloc(size_t size)
{
    ++g_allocated;
    return std::malloc(size);
}

void countingFree(void *block)
{
    ++g_freed;
    std::free(block);
}

// The size follows from the key alone, so check() can work out what to expect without asking the
// loader. Sizes are multiples of 256 and thus whole 8-byte words: key 3 gives 2816 bytes, or 352
// words.
quint32 blockSize(int key)
{
    return 2048 + quint32(key % 8) * 256;
}

// Each word depends on both key and position, so a block of another key, a partly written one or a
// reused one shows up as a mismatch. The product wraps modulo 2^64, which unsigned arithmetic
// allows.
quint64 patternWord(int key, quint32 index)
{
    return (quint64(key) + 1) * 0x9E3779B97F4A7C15ull + index;
}

// One slot per thread through which others hand it a block. The mutex guards handle and key
// together, since a handle paired with another block's key would be reported as a fault.
struct Mailbox
{
    std::mutex mutex;
    PixelDataHandle handle;
    int key = -1;
};

struct Counters
{
    std::atomic<long> loaded{0};
    std::atomic<long> failedLoads{0};
    std::atomic<long> refused{0};
    std::atomic<long> nullHandles{0};
    std::atomic<long> hits{0};
    std::atomic<long> handedOver{0};
    std::atomic<long> faults{0};
};

// The state all workers share: the cache, its keys, the mailboxes and the counters. Workers record
// errors in `faults`, which the test compares with zero after joining them.
class StressRun
{
public:
    StressRun(PixelDataCache *cache, int type) : m_cache(cache)
    {
        for (int k = 0; k < KeyCount; ++k)
            m_keys.emplace_back(QStringLiteral("1.2.826.0.1.%1#0").arg(k), type, k % PoolCount);
    }

    void worker(int self)
    {
        // A fixed seed per thread repeats its sequence of random numbers from run to run; the
        // interleaving of the threads still varies.
        std::mt19937 random(unsigned(self) * 7919u + 1u);
        PixelDataHandle kept[2];
        int keptKey[2] = {-1, -1};

        for (int op = 0; op < OperationsPerThread; ++op) {
            const int k = int(random() % KeyCount);
            const unsigned choice = random() % 100;
            PixelDataHandle handle;
            // Out of 100 draws about 60 lock or load, 20 only look up, 10 empty the thread's
            // mailbox and 10 drop a kept handle.
            if (choice < 60) {
                handle = lockOrLoad(k, random);
            } else if (choice < 80) {
                handle = m_cache->find(m_keys[size_t(k)]);
            } else if (choice < 90) {
                takeMail(self);
                continue;
            } else {
                kept[random() % 2].release();
                continue;
            }
            if (!handle.entry())
                continue;
            ++m_counters.hits;
            check(handle, k);

            const unsigned fate = random() % 10;
            if (fate < 3) {
                const int slot = int(random() % 2);
                // Copying shares the block and drops whatever the slot held before. Kept handles
                // pin their blocks across later operations, which is what fills the pools with
                // blocks that cannot be evicted.
                kept[slot] = handle;
                keptKey[slot] = k;
            } else if (fate == 3) {
                post(int(random() % ThreadCount), handle, k);
            }
            // Kept blocks are verified again after other threads have loaded and evicted, so one
            // freed or overwritten while still held is noticed. keptKey may be stale for a
            // released slot, hence the test of entry() first.
            for (int slot = 0; slot < 2; ++slot)
                if (kept[slot].entry())
                    check(kept[slot], keptKey[slot]);
        }
    }

    // Takes no locks, so it may run only after the workers are joined. Handles left in mailboxes
    // would keep their blocks from being evicted in the final accounting.
    void clearMail()
    {
        for (Mailbox &box : m_mail)
            box.handle.release();
    }

    const Counters &counters() const { return m_counters; }

private:
    // Returns a handle with data, or an empty one if the load failed, here or in the thread waited
    // for. An entry without data means this thread has to load it, and every path from there must
    // reach endLoading(), or threads waiting for the entry would never wake.
    PixelDataHandle lockOrLoad(int k, std::mt19937 &random)
    {
        PixelDataHandle handle = m_cache->lock(m_keys[size_t(k)]);
        if (!handle.entry()) {
            ++m_counters.nullHandles;   // the load this thread waited for failed
            return handle;
        }
        if (handle.data())
            return handle;

        // This thread is the entry's loader, and must be the only one.
        if (m_loaders[k].fetch_add(1) != 0)
            ++m_counters.faults;
        const int pool = k % PoolCount;
        const quint32 size = blockSize(k);
        const unsigned outcome = random() % 20;   // 0: decode error, 1: error after allocating
        if (outcome != 0) {
            auto *block = static_cast<quint64 *>(m_cache->allocate(pool, size, countingMalloc));
            if (!block) {
                ++m_counters.refused;
            } else {
                for (quint32 i = 0; i < size / 8; ++i)
                    block[i] = patternWord(k, i);
                // A pause of 0 to 200 microseconds keeps the entry in its loading state, giving
                // other threads time to ask for the same key.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 201));
                if (outcome == 1) {
                    // The block was never given to the entry, so the loader must return both the
                    // reserved pool bytes and the memory itself.
                    m_cache->releasePoolBytes(pool, size);
                    countingFree(block);
                    ++m_counters.failedLoads;
                } else {
                    handle.entry()->setData(block, size);
                    ++m_counters.loaded;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 201));
            ++m_counters.failedLoads;
        }
        // Must come before endLoading(): after that another thread may rightly become the loader
        // of this key, and a count still raised would be taken for a fault.
        m_loaders[k].fetch_sub(1);
        m_cache->endLoading(handle.entry());
        // Covers refused and failed loads alike, so the caller sees a null entry and skips the
        // check.
        if (!handle.data())
            handle.release();
        return handle;
    }

    void check(const PixelDataHandle &handle, int k)
    {
        const auto *words = static_cast<const quint64 *>(handle.constData());
        const quint32 size = blockSize(k);
        if (!words || handle.entry()->size() != size || !(handle.entry()->key() == m_keys[size_t(k)])) {
            ++m_counters.faults;
            return;
        }
        for (quint32 i = 0; i < size / 8; ++i) {
            if (words[i] != patternWord(k, i)) {
                ++m_counters.faults;
                return;
            }
        }
    }

    // The replaced handle is moved to `previous`, declared outside the locked scope, so its block
    // is released after the mailbox mutex is unlocked and no cache work happens under it.
    void post(int to, const PixelDataHandle &handle, int k)
    {
        PixelDataHandle previous;
        {
            std::lock_guard<std::mutex> guard(m_mail[to].mutex);
            previous = std::move(m_mail[to].handle);
            m_mail[to].handle = handle;
            m_mail[to].key = k;
        }
        ++m_counters.handedOver;
    }

    void takeMail(int self)
    {
        PixelDataHandle handle;
        int k = -1;
        {
            std::lock_guard<std::mutex> guard(m_mail[self].mutex);
            handle = std::move(m_mail[self].handle);
            k = m_mail[self].key;
        }
        if (handle.entry())
            check(handle, k);
    }

    PixelDataCache *m_cache;
    std::vector<PixelDataCacheKey> m_keys;
    std::atomic<int> m_loaders[KeyCount] = {};
    Mailbox m_mail[ThreadCount];
    Counters m_counters;
};

TEST(PixelDataCacheStressTest, ThreadsShareEvictAndFailWithoutLosingABlock)
{
    PixelDataCache *cache = PixelDataCache::create();
    ASSERT_NE(cache, nullptr);
    const int type = cache->registerType(QStringLiteral("StressBlock"));
    ASSERT_TRUE(cache->setPoolBudget(0, PoolBudget, PoolCapacity));
    cache->definePool(1, PoolBudget, PoolCapacity);
    for (int pool = 0; pool < PoolCount; ++pool)
        ASSERT_TRUE(cache->setTypeDeleter(pool, type, countingFree));

    // A lost wake-up leaves a thread waiting for ever: fail loudly instead.
    std::mutex watchdogMutex;
    std::condition_variable watchdogCondition;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(watchdogMutex);
        // The predicate is tested before waiting too, so a run that finishes before this thread
        // gets here is not missed.
        if (!watchdogCondition.wait_for(guard, Watchdog, [&] { return finished; })) {
            std::fprintf(stderr, "Stress run did not finish within %lld s: a thread waits for ever\n",
                         (long long)Watchdog.count());
            std::abort();
        }
    });

    auto run = std::make_unique<StressRun>(cache, type);
    std::vector<std::thread> workers;
    for (int i = 0; i < ThreadCount; ++i)
        workers.emplace_back(&StressRun::worker, run.get(), i);
    for (std::thread &worker : workers)
        worker.join();
    // The workers' own kept handles went when worker() returned; the mailboxes are the last
    // holders.
    run->clearMail();
    {
        std::lock_guard<std::mutex> guard(watchdogMutex);
        finished = true;
    }
    watchdogCondition.notify_one();
    watchdog.join();

    const Counters &c = run->counters();
    std::printf("loaded %ld, failed %ld, refused %ld, null handles %ld, hits %ld, handed over %ld, "
                "freed during run %ld\n",
                c.loaded.load(), c.failedLoads.load(), c.refused.load(), c.nullHandles.load(),
                c.hits.load(), c.handedOver.load(), g_freed.load());
    EXPECT_EQ(c.faults, 0);
    EXPECT_GT(c.loaded, 0);
    EXPECT_GT(c.failedLoads, 0);
    EXPECT_GT(c.refused, 0);      // the pools were full of held blocks at times
    EXPECT_GT(g_freed, 0);        // and evicted idle ones all the time
    EXPECT_GT(c.handedOver, 0);

    QString problem;
    EXPECT_TRUE(cache->checkInvariants(&problem)) << problem.toStdString();

    // Every reserved byte is accounted for by a stored block.
    for (int pool = 0; pool < PoolCount; ++pool) {
        // The request exceeds any pool's capacity, so every idle block has to go. With no handles
        // left, bytes still counted as used would mean a leaked reservation or reference.
        cache->evict(pool, 0xFFFFFFFFu);
        EXPECT_EQ(cache->poolUsed(pool), 0u) << pool;
    }
    EXPECT_EQ(g_allocated.load(), g_freed.load());
    EXPECT_TRUE(cache->checkInvariants(&problem)) << problem.toStdString();
    PixelDataCache::destroy();
}

} // namespace
