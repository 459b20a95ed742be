#pragma once

// Qt's thread pool and QThread::wait() hand work from one thread to another
// through locks inside Qt (futexes) that ThreadSanitizer cannot see: what
// the giving thread wrote before then looks raced by the taking thread.
// These mark such a hand-over for ThreadSanitizer; in other builds they are
// nothing.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ThreadHandOff {

// On the giving thread, before the hand-over (a pool start, a thread's end).
inline void give(const void *token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void *>(token));
#else
    (void)token;
#endif
}

// On the taking thread, after it (a pool task's start, a wait's return).
inline void take(const void *token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void *>(token));
#else
    (void)token;
#endif
}

} // namespace ThreadHandOff
