#include "RasterRowBands.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts how often each row was handed out; every count must be exactly 1.
void expectEveryRowOnce(int rows, qint64 pixelsPerRow)
{
    std::vector<std::atomic<int>> seen(size_t(std::max(rows, 0)));
    RasterRowBands::run(rows, pixelsPerRow, [&](int first, int end) {
        ASSERT_LE(0, first);
        ASSERT_LT(first, end);
        ASSERT_LE(end, rows);
        for (int y = first; y < end; ++y)
            seen[size_t(y)].fetch_add(1);
    });
    for (int y = 0; y < rows; ++y)
        ASSERT_EQ(seen[size_t(y)].load(), 1) << "row " << y << " of " << rows << " x " << pixelsPerRow;
}

TEST(RasterRowBandsTest, EveryRowExactlyOnce)
{
    struct Case { int rows; qint64 pixelsPerRow; };
    const Case cases[] = {
        { 0, 1000 }, { 1, 1 << 20 }, { 2, 1 << 20 }, { 3, 1 << 20 },   // fewer rows than bands
        { 100, 100 },                                                   // small: one band
        { 1024, 1024 }, { 1023, 1024 }, { 17, 100000 }, { 4097, 64 },
        { 600, -5 },                                                    // nonsense width: one band
    };
    for (const Case &c : cases)
        expectEveryRowOnce(c.rows, c.pixelsPerRow);
}

// Thumbnail and loader threads of the pool call in too: with every pool
// thread busy calling it, each call must still finish on its own thread.
TEST(RasterRowBandsTest, CallsFromEveryPoolThreadAtOnceFinish)
{
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    QThreadPool *global = QThreadPool::globalInstance();
    const int globalThreads = global->maxThreadCount();
    std::atomic<int> finished{ 0 };
    const int calls = 2 * globalThreads + 3;
    for (int i = 0; i < calls; ++i) {
        global->start([&finished, i] {
            expectEveryRowOnce(900 + i, 1000);
            finished.fetch_add(1);
        });
    }
    for (int i = 0; i < 3; ++i) {
        pool.start([&finished, i] {
            expectEveryRowOnce(700 + i, 2000);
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
