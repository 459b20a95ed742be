#include "RasterBufferReserve.h"

#include "ThreadHandOff.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

// QByteArray's own ceiling, with room to spare.
constexpr qint64 MaxBufferBytes = qint64(std::numeric_limits<int>::max()) - 4096;
// A buffer taken is made again only after the open that took it has painted
// (its page faults would compete for the cores with that open and its series
// loading), and only if no view gave one back in the meantime.
constexpr int RefillDelayMs = 500;

struct Reserve
{
    std::mutex mutex;
    // The capacities kept, one ready buffer each at most.
    std::vector<qint64> wanted;
    std::vector<QByteArray> ready;
    // The capacities (and generations) a worker is making: one at a time each.
    std::vector<std::pair<qint64, int>> making;
    // Raised by clear(): a buffer made for an earlier generation is dropped.
    int generation = 0;
};

// Never destroyed: a worker may still be filling a buffer at exit, and an
// image may give its buffer back during static destruction.
Reserve &reserve()
{
    static Reserve *const instance = new Reserve;
    return *instance;
}

// The helpers below are called with the mutex held.
bool isReady(const Reserve &r, qint64 capacity)
{
    return std::any_of(r.ready.cbegin(), r.ready.cend(),
                       [capacity](const QByteArray &b) { return b.capacity() == capacity; });
}

// On false the caller still owns the buffer.
bool keep(Reserve &r, QByteArray &buffer)
{
    const qint64 capacity = buffer.capacity();
    if (std::find(r.wanted.cbegin(), r.wanted.cend(), capacity) == r.wanted.cend() || isReady(r, capacity))
        return false;
    // Growing back within the allocation moves nothing.
    buffer.resize(int(capacity));
    r.ready.push_back(std::move(buffer));
    return true;
}

void makeBuffer(qint64 capacity, int generation, int delayMs = 0)
{
    const std::pair<qint64, int> job(capacity, generation);
    {
        Reserve &r = reserve();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (std::find(r.making.cbegin(), r.making.cend(), job) != r.making.cend())
            return;
        r.making.push_back(job);
    }
    std::function<void()> task = [capacity, generation, delayMs, job] {
        ThreadHandOff::take(&reserve());
        Reserve &r = reserve();
        auto done = [&r, job] { r.making.erase(std::find(r.making.begin(), r.making.end(), job)); };
        if (delayMs > 0)
            QThread::msleep(static_cast<unsigned long>(delayMs));
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (generation != r.generation || isReady(r, capacity)) {
                done();
                return;
            }
        }
        QByteArray buffer;
        try {
            buffer = QByteArray(int(capacity), Qt::Uninitialized);
            // Written, not just allocated: the writes are what fault the pages in.
            std::memset(buffer.data(), 0, size_t(buffer.size()));
        } catch (const std::bad_alloc &) {
            buffer = QByteArray();
        }
        std::lock_guard<std::mutex> lock(r.mutex);
        done();
        if (!buffer.isNull() && generation == r.generation)
            keep(r, buffer);
    };
    // Given once the task exists: its captures are part of what the pool
    // thread takes.
    ThreadHandOff::give(&reserve());
    QThreadPool::globalInstance()->start(std::move(task));
}

void giveBackHeldBuffer(void *held)
{
    auto *buffer = static_cast<QByteArray *>(held);
    RasterBufferReserve::giveBack(std::move(*buffer));
    delete buffer;
}

} // namespace

void RasterBufferReserve::prepareForView(const QSize &largest)
{
    if (largest.isEmpty())
        return;
    const qint64 pixels = qint64(largest.width()) * qint64(largest.height());
    std::vector<qint64> capacities;
    // The coloured image is ARGB32; the resampled pixels are mostly 16-bit.
    for (const qint64 capacity : {pixels * 4, pixels * 2}) {
        if (capacity <= MaxBufferBytes)
            capacities.push_back(capacity);
    }
    int generation = 0;
    {
        Reserve &r = reserve();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.wanted.empty())
            return;
        r.wanted = capacities;
        generation = r.generation;
    }
    for (const qint64 capacity : capacities)
        makeBuffer(capacity, generation);
}

namespace {

// The smallest ready buffer of at least bytes bytes, taken out of the
// reserve; with halfFull only one that the bytes fill at least half of.
QByteArray takeReady(qint64 bytes, bool halfFull, int *generation)
{
    if (bytes <= 0)
        return QByteArray();
    Reserve &r = reserve();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto best = r.ready.end();
    for (auto it = r.ready.begin(); it != r.ready.end(); ++it) {
        const qint64 capacity = it->capacity();
        if (capacity < bytes || (halfFull && bytes * 2 < capacity))
            continue;
        if (best == r.ready.end() || capacity < best->capacity())
            best = it;
    }
    if (best == r.ready.end())
        return QByteArray();
    QByteArray found = std::move(*best);
    r.ready.erase(best);
    *generation = r.generation;
    return found;
}

} // namespace

QByteArray RasterBufferReserve::take(qint64 bytes)
{
    int generation = 0;
    // A small image would hold a large buffer for its whole life.
    QByteArray found = takeReady(bytes, true, &generation);
    if (found.isNull())
        return found;
    // For a view opened while this one is still shown.
    makeBuffer(found.capacity(), generation, RefillDelayMs);
    // Shrinking an unshared array keeps its allocation, and so its touched pages.
    found.resize(int(bytes));
    return found;
}

QByteArray RasterBufferReserve::borrow(qint64 bytes)
{
    int generation = 0;
    QByteArray found = takeReady(bytes, false, &generation);
    if (!found.isNull())
        found.resize(int(bytes));
    return found;
}

QImage RasterBufferReserve::takeImage(const QSize &size)
{
    if (size.isEmpty())
        return QImage();
    const qint64 bytesPerLine = qint64(size.width()) * 4;
    if (bytesPerLine > std::numeric_limits<int>::max())
        return QImage();
    QByteArray buffer = take(bytesPerLine * size.height());
    if (buffer.isNull())
        return QImage();
    auto *held = new QByteArray(std::move(buffer));
    QImage image(reinterpret_cast<uchar *>(held->data()), size.width(), size.height(), int(bytesPerLine),
                 QImage::Format_ARGB32_Premultiplied, giveBackHeldBuffer, held);
    if (image.isNull()) {
        delete held;
        return QImage();
    }
    return image;
}

void RasterBufferReserve::giveBack(QByteArray buffer)
{
    // Shared, its other holders still use it.
    if (buffer.isNull() || !buffer.isDetached())
        return;
    Reserve &r = reserve();
    std::lock_guard<std::mutex> lock(r.mutex);
    keep(r, buffer);
}

void RasterBufferReserve::clear()
{
    std::vector<QByteArray> dropped;
    {
        Reserve &r = reserve();
        std::lock_guard<std::mutex> lock(r.mutex);
        dropped.swap(r.ready);
        r.wanted.clear();
        ++r.generation;
    }
}
