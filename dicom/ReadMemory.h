#pragma once

#include <QtGlobal>

// The memory the reads in progress take beside one another, granted in
// chunks from what the machine can still give (SystemMemory): the reads a
// folder scan runs in parallel are counted together. A read asks before it
// takes the memory, and is refused where the machine cannot give it.
namespace ReadMemory {

// Every read may take this much without a look at the machine (a look reads
// a few files of /proc): what a folder scan's small headers take lies far
// below it.
constexpr quint64 FreeBytes = quint64(16) << 20;
// What a read asks for at a time past FreeBytes.
constexpr quint64 ChunkBytes = quint64(16) << 20;

// What one read holds, let go of as it ends.
class Grant
{
public:
    Grant() = default;
    ~Grant();
    Grant(const Grant &) = delete;
    Grant &operator=(const Grant &) = delete;

    // Makes room for `bytes` in all for this read: false, and nothing more
    // granted, where what the machine has left, less what the other reads
    // in progress hold, cannot give what is missing.
    bool cover(quint64 bytes)
    {
        return bytes <= FreeBytes + m_held || coverMore(bytes);
    }

private:
    bool coverMore(quint64 bytes);
    quint64 m_held = 0;
};

// What the reads in progress hold past their free bytes.
quint64 heldByReads();

// For tests: what the machine is taken to have left; null looks at it.
using AvailableMemory = quint64 (*)();
void setAvailableMemory(AvailableMemory source);

} // namespace ReadMemory
