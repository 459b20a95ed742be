#pragma once

// Work on the rows of a large image spread over idle threads of the global
// thread pool, the calling thread taking its share. Internal to the raster
// library.

#include <QtGlobal>

#include <functional>

namespace RasterRowBands {

// Below this many pixels waking a thread costs about what it saves.
constexpr qint64 MinimumParallelPixels = qint64(1) << 18;

// Calls work(first, end) for disjoint bands of rows that together cover
// 0..rows - 1, each row once, and returns when every band is done. Small
// images, and calls made while the pool has no idle thread, run on the
// calling thread alone: the call never waits for a pool thread to come free.
void run(int rows, qint64 pixelsPerRow, const std::function<void(int first, int end)> &work);

} // namespace RasterRowBands
