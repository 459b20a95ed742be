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
    if (m_held == 0)
        return;
    std::lock_guard<std::mutex> lock(s_mutex);
    s_held -= m_held;
}

bool Grant::coverMore(quint64 bytes)
{
    const quint64 wanted = (bytes - FreeBytes + ChunkBytes - 1) / ChunkBytes * ChunkBytes;
    std::lock_guard<std::mutex> lock(s_mutex);
    const AvailableMemory source = s_source.load();
    const quint64 available = source ? source() : SystemMemory::availableMemory();
    // What this read already took shows in what is available; what the
    // others hold may not have been taken yet.
    const quint64 others = s_held - m_held;
    const quint64 more = wanted - m_held;
    if (available < others || more > available - others)
        return false;
    s_held += more;
    m_held = wanted;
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
