#include "ParallelRanges.h"

#include "CpuBudget.h"
#include "ThreadHandOff.h"

#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Past a few threads the memory traffic of image loops stops scaling, and
// more would take cores from the series loaders for little.
constexpr int MaximumThreads = 4;
// Ranges smaller than the thread count's share, so that a helper that wakes
// late still finds work and the caller is not left waiting for one slow range.
constexpr int RangesPerThread = 4;
constexpr std::chrono::microseconds SpinBeforeSleep{ 200 };

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct Ranges
{
    Ranges(int items, int rangeItems, std::function<void(int, int)> work)
        : items(items), rangeItems(rangeItems), count((items + rangeItems - 1) / rangeItems), work(std::move(work))
    {
    }

    // Claims and runs ranges until none is left.
    void runClaimed()
    {
        for (;;) {
            const int range = next.fetch_add(1);
            if (range >= count)
                return;
            const int first = range * rangeItems;
            work(first, std::min(items, first + rangeItems));
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                // Taken so that the caller cannot be between its test and its sleep.
                { std::lock_guard<std::mutex> lock(mutex); }
                allDone.notify_all();
            }
        }
    }

    bool allRun() const { return done.load(std::memory_order_acquire) == count; }

    void waitForAll()
    {
        // What is left is at most a range per helper. A sleeping thread can
        // take far longer to wake than that (tens of microseconds on a virtual
        // machine), so the caller first watches for a while.
        const auto spinEnd = std::chrono::steady_clock::now() + SpinBeforeSleep;
        while (!allRun()) {
            if (std::chrono::steady_clock::now() >= spinEnd) {
                std::unique_lock<std::mutex> lock(mutex);
                allDone.wait(lock, [this] { return allRun(); });
                return;
            }
            for (int k = 0; k < 16; ++k)
                pause();
        }
    }

    const int items;
    const int rangeItems;
    const int count;
    // A copy: a helper that wakes after the call returned claims nothing,
    // but still reads this object, which it shares.
    const std::function<void(int, int)> work;
    std::atomic<int> next{ 0 };
    // Ranges finished; acquire and release order their writes before the
    // caller's return.
    std::atomic<int> done{ 0 };
    std::mutex mutex;
    std::condition_variable allDone;
};

// A helper's task, made whole before the pool takes it, so that the hand-over
// can be marked for ThreadSanitizer (see ThreadHandOff.h).
class Helper : public QRunnable
{
public:
    explicit Helper(std::shared_ptr<Ranges> ranges) : m_ranges(std::move(ranges)) {}
    void run() override
    {
        ThreadHandOff::take(this);
        m_ranges->runClaimed();
    }

private:
    const std::shared_ptr<Ranges> m_ranges;
};

} // namespace

namespace ParallelRanges {

void run(int count, const std::function<void(int first, int end)> &work)
{
    if (count <= 0)
        return;
    const int threads = std::min(MaximumThreads, CpuBudget::threads());
    if (threads < 2 || count < 2) {
        work(0, count);
        return;
    }
    const int rangeItems = std::max(1, (count + threads * RangesPerThread - 1) / (threads * RangesPerThread));
    const auto ranges = std::make_shared<Ranges>(count, rangeItems, work);
    QThreadPool *pool = QThreadPool::globalInstance();
    for (int helper = 1; helper < threads; ++helper) {
        auto *task = new Helper(ranges);
        ThreadHandOff::give(task);
        // tryStart never queues: a busy pool leaves the work to this thread.
        if (!pool->tryStart(task)) {
            delete task;
            break;
        }
    }
    ranges->runClaimed();
    // Only ranges already claimed are left; their threads are running them.
    ranges->waitForAll();
}

} // namespace ParallelRanges
