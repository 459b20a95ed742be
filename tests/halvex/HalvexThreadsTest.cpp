/*
 * Exercises the thread pool, its parallel loop, its thread set and the device lock with callbacks
 * that record what they were given. The callbacks receive an untyped record: for a parallel loop
 * it is an HXParallelTask whose user pointer leads to the test's own log or sum, for a spawned
 * thread it is the test's own struct. Logs are filled from several threads at once and are read
 * only after the loop or the join has returned. Chunk numbers, not the order of logging, tell
 * where a chunk belongs.
 */
#include <Halvex.h>
#include <hxthreads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Entry i of chunks and entry i of threads belong to the same call, since both are pushed under
// one lock. Entries stand in the order the chunks got the lock, not in chunk order.
struct ChunkLog {
    std::mutex lock;
    std::vector<HXParallelTask> chunks;
    std::vector<std::thread::id> threads;
    // Chunk numbers start at 0, so -1 makes no chunk fail.
    int failingChunks[2] = { -1, -1 };
};

void logChunk(void *record)
{
    auto *task = static_cast<HXParallelTask *>(record);
    auto *log = static_cast<ChunkLog *>(task->user);
    {
        std::lock_guard<std::mutex> guard(log->lock);
        log->chunks.push_back(*task);
        log->threads.push_back(std::this_thread::get_id());
    }
    // Read without the lock, so the numbers must be set before the loop starts. Adding 100 keeps
    // the result of chunk 0 apart from success, which is 0.
    if (task->chunk == log->failingChunks[0] || task->chunk == log->failingChunks[1])
        task->result = 100 + task->chunk;
}

struct Pool {
    explicit Pool(int count) : threads(hxCreateThreads(count)) { hxStartThreads(threads); }
    ~Pool() { hxDestroyThreads(threads); }
    HXThreads *threads;
};

TEST(HalvexThreadsTest, CreatesDefaultPoolForCountsBelowOne)
{
    for (int count : { 0, -5 }) {
        Pool pool(count);
        ASSERT_NE(pool.threads, nullptr);
        EXPECT_EQ(pool.threads->threadCount, 6) << count;
    }
    EXPECT_EQ(hxDefaultThreadCount(), 6);
    hxDestroyThreads(nullptr);
    EXPECT_EQ(hxStartThreads(nullptr), HXErrorBadValue);
}

TEST(HalvexThreadsTest, ParallelForSplitsRangesIntoChunks)
{
    struct Case {
        const char *name;
        int poolThreads; // 0: no pool
        int64_t first, last;
        std::vector<std::pair<int64_t, int64_t>> expected;
        bool onCaller;
    };
    // Chunk size is the count divided by the threads, rounded up: 100 / 8 gives 13, so seven
    // chunks of 13 reach index 90 and the last holds 9. An empty expected list leaves only the
    // coverage check.
    const std::vector<Case> cases = {
        { "8 threads over 0..99", 8, 0, 99,
          { { 0, 12 }, { 13, 25 }, { 26, 38 }, { 39, 51 }, { 52, 64 }, { 65, 77 }, { 78, 90 }, { 91, 99 } },
          false },
        { "one index runs inline", 8, 7, 7, { { 7, 7 } }, true },
        { "no pool runs inline", 0, 0, 99, { { 0, 99 } }, true },
        { "two indices on a pool of 8", 8, 10, 11, { { 10, 10 }, { 11, 11 } }, false },
        { "65 threads run on the caller", 65, 0, 199, {}, true },
        { "100 threads run on the caller", 100, 0, 199, {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HXThreads *threads = nullptr;
        if (c.poolThreads > 0) {
            threads = hxCreateThreads(c.poolThreads);
            ASSERT_EQ(hxStartThreads(threads), HXNoError);
        }
        ChunkLog log;
        EXPECT_EQ(hxParallelFor(threads, logChunk, c.first, c.last, &log, 1), 0);
        // Sorts the tasks by chunk number, as the log holds them in the order they ran.
        std::vector<std::pair<int64_t, int64_t>> ranges(log.chunks.size());
        for (const HXParallelTask &task : log.chunks) {
            ASSERT_GE(task.chunk, 0);
            ASSERT_LT(task.chunk, static_cast<int>(ranges.size()));
            EXPECT_EQ(task.reserved, -1);
            ranges[task.chunk] = { task.first, task.last };
        }
        if (!c.expected.empty()) {
            EXPECT_EQ(ranges, c.expected);
        }
        // The chunks cover the range once, in order.
        int64_t next = c.first;
        // Each chunk must begin one past the end of the one before; for 0..99 next ends at 100.
        for (const auto &range : ranges) {
            EXPECT_EQ(range.first, next);
            next = range.second + 1;
        }
        EXPECT_EQ(next, c.last + 1);
        if (c.onCaller) {
            for (const std::thread::id &id : log.threads)
                EXPECT_EQ(id, std::this_thread::get_id());
        }
        hxDestroyThreads(threads);
    }
}

TEST(HalvexThreadsTest, ParallelForReturnsLowestFailingChunk)
{
    Pool pool(8);
    ChunkLog log;
    log.failingChunks[0] = 5;
    log.failingChunks[1] = 2;
    // Chunks 2 and 5 yield 102 and 105. The lower chunk number wins, whichever finishes first.
    EXPECT_EQ(hxParallelFor(pool.threads, logChunk, 0, 99, &log, 1), 102);
    // A failing chunk does not keep the others from running.
    EXPECT_EQ(log.chunks.size(), 8u);

    ChunkLog inlineLog;
    inlineLog.failingChunks[0] = 0;
    EXPECT_EQ(hxParallelFor(nullptr, logChunk, 0, 9, &inlineLog, 1), 100);
}

TEST(HalvexThreadsTest, ChunksStayBelowCapsAndMinimumChunkCount)
{
    Pool pool(4);
    ChunkLog log;
    // A larger minimum chunk count forms more chunks than threads.
    EXPECT_EQ(hxParallelFor(pool.threads, logChunk, 0, 999, &log, 10), 0);
    EXPECT_EQ(log.chunks.size(), 10u);

    ChunkLog capped;
    // Asking for 1000 chunks yields 256, the upper limit.
    EXPECT_EQ(hxParallelFor(pool.threads, logChunk, 0, 99999, &capped, 1000), 0);
    EXPECT_EQ(capped.chunks.size(), 256u);
}

struct LiveCounter {
    std::atomic<int> live { 0 };
    std::atomic<int> maximum { 0 };
    std::atomic<int> runs[64];
};

struct SpawnRecord {
    LiveCounter *counter;
    int index;
};

void countLive(void *record)
{
    auto *spawn = static_cast<SpawnRecord *>(record);
    LiveCounter *counter = spawn->counter;
    const int now = ++counter->live;
    int seen = counter->maximum.load();
    // A failed exchange reloads seen, so the loop ends once this thread or another has raised the
    // maximum to at least now.
    while (now > seen && !counter->maximum.compare_exchange_weak(seen, now)) {
    }
    // Keeps threads alive long enough to overlap, so that exceeding the capacity would show in the
    // maximum.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++counter->runs[spawn->index];
    --counter->live;
}

TEST(HalvexThreadsTest, SpawnNeverRunsMoreThreadsThanCapacity)
{
    Pool pool(3);
    ASSERT_NE(pool.threads->set, nullptr);
    LiveCounter counter;
    for (auto &runs : counter.runs)
        runs = 0;
    // The threads hold pointers into this array and into counter, so both must live until
    // hxJoinThreads returns.
    SpawnRecord records[64];
    for (int i = 0; i < 64; ++i) {
        records[i] = { &counter, i };
        EXPECT_EQ(hxSpawnThread(pool.threads->set, countLive, &records[i]), 0);
    }
    hxJoinThreads(pool.threads->set);
    EXPECT_EQ(pool.threads->set->running, 0);
    EXPECT_LE(counter.maximum.load(), 3);
    EXPECT_GE(counter.maximum.load(), 1);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(counter.runs[i].load(), 1) << i;
}

TEST(HalvexThreadsTest, ThreadSetRefusesCapacityAbove64)
{
    HXThreadSet *set = hxCreateThreadSet(4);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(hxResizeThreadSet(set, 65), HXErrorBadValue);
    EXPECT_EQ(set->capacity, 4);
    EXPECT_EQ(hxResizeThreadSet(set, 4), HXNoError);
    // A set of capacity 1 keeps no slots.
    EXPECT_EQ(hxResizeThreadSet(set, 1), HXNoError);
    EXPECT_EQ(set->slots, nullptr);
    hxFreeThreadSet(set);
    hxFreeThreadSet(nullptr);
}

void sumRange(void *record)
{
    auto *task = static_cast<HXParallelTask *>(record);
    auto *sum = static_cast<std::atomic<int64_t> *>(task->user);
    // Summing locally touches the shared atomic once per chunk instead of once per index.
    int64_t local = 0;
    for (int64_t i = task->first; i <= task->last; ++i)
        local += i;
    *sum += local;
}

// Two pools used at once from two threads, each also taking the device lock.
TEST(HalvexThreadsStressTest, TwoPoolsAndTheDeviceLock)
{
    hxInitDeviceLock();
    int shared = 0;
    // shared is a plain int that only the device lock protects; a lost update would leave it below
    // 2000.
    auto worker = [&shared](int threadCount, bool *ok) {
        HXThreads *threads = hxCreateThreads(threadCount);
        hxStartThreads(threads);
        *ok = true;
        for (int range = 0; range < 1000; ++range) {
            std::atomic<int64_t> sum { 0 };
            // The indices 0..99 add up to 4950. The sum is read right after the call, so every
            // chunk must have finished by then.
            if (hxParallelFor(threads, sumRange, 0, 99, &sum, 1) != 0 || sum.load() != 4950)
                *ok = false;
            hxLockDevices();
            ++shared;
            hxUnlockDevices();
        }
        hxDestroyThreads(threads);
    };
    bool ok1 = false;
    bool ok2 = false;
    std::thread first(worker, 4, &ok1);
    std::thread second(worker, 3, &ok2);
    first.join();
    second.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_EQ(shared, 2000);
}

} // namespace
