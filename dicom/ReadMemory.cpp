#include "ReadMemory.h"

#include "SystemMemory.h"

#include <atomic>
#include <mutex>

namespace ReadMemory {

namespace {

std::mutex s_mutex;
quint64 s_held = 0;
std::atomic<AvailableMemory> s_source{nullptr};

} // namespace

Grant::~Grant()
{
    if (m_untaken == 0)
        return;
    std::lock_guard<std::mutex> lock(s_mutex);
    s_held -= m_untaken;
}

bool Grant::coverMore(quint64 bytes)
{
    const quint64 wanted = (bytes - FreeBytes + ChunkBytes - 1) / ChunkBytes * ChunkBytes;
    std::lock_guard<std::mutex> lock(s_mutex);
    const AvailableMemory source = s_source.load();
    const quint64 available = source ? source() : SystemMemory::availableMemory();
    // What this read asked for before, it has taken: that shows in what is
    // available. Of the others' grants only what they had not taken at
    // their last look may still come off it.
    const quint64 taken = std::min(m_held, m_covered > FreeBytes ? m_covered - FreeBytes : 0);
    const quint64 others = s_held - m_untaken;
    const quint64 more = wanted - taken;
    if (available < others || more > available - others)
        return false;
    s_held = others + more;
    m_untaken = more;
    m_held = wanted;
    m_covered = bytes;
    return true;
}

quint64 heldByReads()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_held;
}

void setAvailableMemory(AvailableMemory source)
{
    s_source = source;
}

} // namespace ReadMemory
