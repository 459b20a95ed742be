#include "ParallelRanges.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts how often each item was handed out, and writes each item's slot
// from whichever thread ran it: every count must be exactly 1 and every slot
// written when the call returns (also under ThreadSanitizer).
void expectEveryItemOnce(int count)
{
    std::vector<std::atomic<int>> seen(size_t(std::max(count, 0)));
    std::vector<int> written(size_t(std::max(count, 0)), -1);
    ParallelRanges::run(count, [&](int first, int end) {
        ASSERT_LE(0, first);
        ASSERT_LT(first, end);
        ASSERT_LE(end, count);
        for (int i = first; i < end; ++i) {
            seen[size_t(i)].fetch_add(1);
            written[size_t(i)] = i;
        }
    });
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(seen[size_t(i)].load(), 1) << "item " << i << " of " << count;
        ASSERT_EQ(written[size_t(i)], i) << "item " << i << " of " << count;
    }
}

TEST(ParallelRangesTest, EveryItemExactlyOnce)
{
    // Fewer items than ranges, one, none, and uneven divisions.
    for (const int count : { -3, 0, 1, 2, 3, 15, 16, 17, 100, 1023, 1024, 4097 })
        expectEveryItemOnce(count);
}

// Thumbnail and loader threads of the pool call in too: with every pool
// thread busy calling it, each call must still finish on its own thread.
TEST(ParallelRangesTest, CallsFromEveryPoolThreadAtOnceFinish)
{
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    QThreadPool *global = QThreadPool::globalInstance();
    const int globalThreads = global->maxThreadCount();
    std::atomic<int> finished{ 0 };
    const int calls = 2 * globalThreads + 3;
    for (int i = 0; i < calls; ++i) {
        global->start([&finished, i] {
            expectEveryItemOnce(900 + i);
            finished.fetch_add(1);
        });
    }
    for (int i = 0; i < 3; ++i) {
        pool.start([&finished, i] {
            expectEveryItemOnce(700 + i);
            finished.fetch_add(1);
        });
    }
    // Only guards a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.load() < calls + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished.load(), calls + 3);
    global->waitForDone();
    pool.waitForDone();
}

} // namespace
