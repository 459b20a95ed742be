#pragma once

// For tests of the view buffer reserve (raster layer): waits until the
// reserve holds a buffer of exactly that capacity, made on its worker, and
// leaves it there. The bound only guards a hang.

#include "RasterBufferReserve.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <utility>

inline bool waitForReservedBuffer(qint64 capacity)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QByteArray buffer = RasterBufferReserve::take(capacity);
        // A larger buffer also serves this take; it is not the one waited for.
        const bool found = buffer.capacity() == capacity;
        RasterBufferReserve::giveBack(std::move(buffer));
        if (found)
            return true;
        QThread::msleep(1);
    }
    return false;
}
