#include "RasterRowBands.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A few threads already saturate a core's share of the memory traffic these
// loops make; more would take cores from the series loaders for little.
constexpr int MaximumThreads = 4;
// Bands smaller than the thread count's share, so that a helper that wakes
// late still finds work and the caller is not left waiting for one slow band.
constexpr int BandsPerThread = 4;

struct Bands
{
    Bands(int rows, int bandRows, std::function<void(int, int)> work)
        : rows(rows), bandRows(bandRows), count((rows + bandRows - 1) / bandRows), work(std::move(work))
    {
    }

    // Claims and runs bands until none is left.
    void runClaimed()
    {
        for (;;) {
            const int band = next.fetch_add(1);
            if (band >= count)
                return;
            const int first = band * bandRows;
            work(first, std::min(rows, first + bandRows));
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == count)
                allDone.notify_all();
        }
    }

    void waitForAll()
    {
        std::unique_lock<std::mutex> lock(mutex);
        allDone.wait(lock, [this] { return done == count; });
    }

    const int rows;
    const int bandRows;
    const int count;
    // A copy: a helper that wakes after the call returned claims nothing,
    // but still reads this object, which it shares.
    const std::function<void(int, int)> work;
    std::atomic<int> next{ 0 };
    std::mutex mutex;
    std::condition_variable allDone;
    int done = 0;
};

} // namespace

namespace RasterRowBands {

void run(int rows, qint64 pixelsPerRow, const std::function<void(int first, int end)> &work)
{
    if (rows <= 0)
        return;
    const int threads = std::min(MaximumThreads, QThread::idealThreadCount());
    if (threads < 2 || rows < 2 || qint64(rows) * std::max<qint64>(pixelsPerRow, 0) < MinimumParallelPixels) {
        work(0, rows);
        return;
    }
    const int bandRows = std::max(1, (rows + threads * BandsPerThread - 1) / (threads * BandsPerThread));
    const auto bands = std::make_shared<Bands>(rows, bandRows, work);
    QThreadPool *pool = QThreadPool::globalInstance();
    for (int helper = 1; helper < threads; ++helper) {
        // tryStart never queues: a busy pool leaves the work to this thread.
        if (!pool->tryStart([bands] { bands->runClaimed(); }))
            break;
    }
    bands->runClaimed();
    // Only bands already claimed are left; their threads are running them.
    bands->waitForAll();
}

} // namespace RasterRowBands
