// Built with pthread_create wrapped, so that thread starts can be made to fail.
#include <Halvex.h>
#include <hxthreads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <pthread.h>

namespace {
// Atomic because the test thread writes it while threads of the pool may be calling the wrapper.
std::atomic<bool> g_failThreadStarts { false };
}

extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                                     void *(*start)(void *), void *argument)
{
    // The code pthread_create itself returns when no thread can be had, so callers take their
    // ordinary path for a failed start.
    if (g_failThreadStarts.load())
        return EAGAIN;
    return __real_pthread_create(thread, attributes, start, argument);
}

namespace {

void markChunk(void *record)
{
    auto *task = static_cast<HXParallelTask *>(record);
    auto *done = static_cast<std::atomic<int> *>(task->user);
    for (int64_t i = task->first; i <= task->last; ++i)
        ++done[i];
}

TEST(HalvexSpawnFailureTest, ChunksOfThreadsThatCannotStartRunOnTheCaller)
{
    HXThreads *threads = hxCreateThreads(8);
    ASSERT_EQ(hxStartThreads(threads), HXNoError);
    std::atomic<int> done[100];
    for (auto &d : done)
        d = 0;
    // Raised only after the pool is up, so just the starts made for the chunks fail.
    g_failThreadStarts = true;
    EXPECT_EQ(hxParallelFor(threads, markChunk, 0, 99, done, 1), 0);
    g_failThreadStarts = false;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(done[i].load(), 1) << i;
    // A failed start must not stay counted as a running thread.
    EXPECT_EQ(threads->set->running, 0);
    hxDestroyThreads(threads);
}

} // namespace
