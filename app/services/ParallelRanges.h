#pragma once

// Work on the items 0..count - 1 spread over idle threads of the global
// thread pool, the calling thread taking its share: rows of a large image,
// files of a folder scan.

#include <functional>

namespace ParallelRanges {

// The fewest items (pixels or values of an image loop, about a quarter of a
// millisecond on one thread) worth sharing out: starting a helper costs tens
// of microseconds where idle processors sleep deeply or are virtual.
constexpr long long MinimumSharedItems = 1LL << 20;

// Calls work(first, end) for disjoint ranges that together cover
// 0..count - 1, each item once, and returns when every range is done; what
// the calls wrote is then visible to the caller. While the pool has no idle
// thread everything runs on the calling thread: the call never waits for a
// pool thread to come free, so it may be made from one. Callers leave out
// work too small to be worth waking a thread for (MinimumSharedItems).
void run(int count, const std::function<void(int first, int end)> &work);

} // namespace ParallelRanges
