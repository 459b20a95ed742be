#pragma once

#include <QtGlobal>

#include <algorithm>

// The memory the reads in progress take beside one another, granted in
// chunks from what the machine can still give (SystemMemory): the reads a
// folder scan runs in parallel are counted together. A read asks before it
// takes the memory, and is refused where the machine cannot give it. What a
// read has taken already shows in what the machine has left, so only the
// rest of each grant is set against it.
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

    // Makes room for `bytes` in all for this read, which has taken what it
    // asked for before: false, and nothing more granted, where what the
    // machine has left, less what the other reads in progress were granted
    // and have not taken yet, cannot give what is missing.
    bool cover(quint64 bytes)
    {
        if (bytes > FreeBytes + m_held)
            return coverMore(bytes);
        m_covered = std::max(m_covered, bytes);
        return true;
    }

private:
    bool coverMore(quint64 bytes);
    // Granted past the free bytes; the most asked for, taken since; and
    // what of the grant was not taken at the last look, as the others see it.
    quint64 m_held = 0;
    quint64 m_covered = 0;
    quint64 m_untaken = 0;
};

// What the reads in progress were granted past their free bytes and had
// not taken at their last look.
quint64 heldByReads();

// For tests: what the machine is taken to have left; null looks at it.
using AvailableMemory = quint64 (*)();
void setAvailableMemory(AvailableMemory source);

} // namespace ReadMemory
