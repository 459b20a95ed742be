#include "ResampleFilter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Thumbnails draw on worker threads: the first filters of a process may be
// built by two threads at once (run under ThreadSanitizer too).
TEST(ResampleFilterThreadTest, FirstFiltersOnTwoThreads)
{
    int sums[2] = {};
    std::atomic<int> ready{ 0 };
    auto worker = [&](int i) {
        // Both threads reach the first construction together.
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        const ResampleFilter a(ResampleFilter::Bicubic), b(ResampleFilter::Bilinear);
        sums[i] = bicubicPhaseWeights()[1] + bilinearPhaseWeights()[0];
    };
    std::thread t1(worker, 0), t2(worker, 1);
    t1.join();
    t2.join();
    EXPECT_EQ(sums[0], 29163 + 32768);
    EXPECT_EQ(sums[1], 29163 + 32768);
}

} // namespace
