#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/offname.h>

class DcmFileFormat;

#include <cstdint>
#include <utility>

// DCMTK parses a nested sequence by recursion, a few frames per level, with
// no bound of its own: a file of a few hundred kilobytes that nests items
// thousands deep overflows the reading thread's stack and ends the process.
// The parse asks its stream for every tag, length and value it reads, so the
// stream measures the stack the parse has taken since the stream was made
// and, past a budget no real file's nesting comes near (about seven hundred
// levels), fails: each level then returns the error and the parse unwinds.
// This holds for a deflated dataset too, whose inflating filter sits below
// this stream.
namespace StackBound {

// The stack a parse may take, below the frame that made its stream.
constexpr std::uintptr_t Budget = 1024 * 1024;

OFCondition exceededCondition();
OFCondition overBudgetCondition();

// The current position in this thread's stack (which grows downwards).
std::uintptr_t position();

// Reads a file into fileFormat as DcmFileFormat::loadFileUntilTag does (in
// the given read mode), through a bounded stream; a byte budget below 0
// sets none.
OFCondition readFile(DcmFileFormat &fileFormat, const OFFilename &path, E_TransferSyntax readTransferSyntax,
                     Uint32 maxReadLength, const DcmTagKey &stopAt, E_FileReadMode readMode, offile_off_t byteBudget);

} // namespace StackBound

template <class Stream>
class StackBoundedInputStream : public Stream
{
public:
    template <typename... Args>
    explicit StackBoundedInputStream(Args &&...args)
        : Stream(std::forward<Args>(args)...), m_base(StackBound::position())
    {
    }

    // A deflated dataset is inflated as it is read, and DCMTK fills a value
    // of whatever length it declares: a few megabytes of zeros become
    // gigabytes. A read that needs no more than a header sets how many bytes
    // it may take. Past them the stream stalls, as one waiting for data
    // does: the parse then fails instead of padding the value to its length.
    void setByteBudget(offile_off_t bytes) { m_budget = bytes; }

    OFBool good() const override { return !m_overBudget && !exceeded() && Stream::good(); }
    OFCondition status() const override
    {
        if (m_overBudget)
            return StackBound::overBudgetCondition();
        return exceeded() ? StackBound::exceededCondition() : Stream::status();
    }
    OFBool eos() override { return !m_overBudget && (exceeded() || Stream::eos()); }
    offile_off_t avail() override { return m_overBudget || exceeded() ? 0 : Stream::avail(); }
    offile_off_t read(void *buffer, offile_off_t length) override
    {
        return m_overBudget || exceeded() ? 0 : counted(Stream::read(buffer, allowed(length)));
    }
    offile_off_t skip(offile_off_t length) override
    {
        return m_overBudget || exceeded() ? 0 : counted(Stream::skip(allowed(length)));
    }

    // True once the parse went past the stack budget; it stays so.
    bool exceeded() const
    {
        if (!m_exceeded && m_base > StackBound::position() + StackBound::Budget)
            m_exceeded = true;
        return m_exceeded;
    }

private:
    // A skip over a deflated value inflates all of it at once: the request
    // itself is cut to what the budget leaves, and asking for more than
    // that stalls the stream.
    offile_off_t allowed(offile_off_t length)
    {
        if (m_budget < 0 || length <= m_budget - m_taken)
            return length;
        m_overBudget = true;
        return m_budget - m_taken;
    }
    offile_off_t counted(offile_off_t bytes)
    {
        m_taken += bytes;
        return bytes;
    }

    std::uintptr_t m_base;
    offile_off_t m_budget = -1;
    offile_off_t m_taken = 0;
    bool m_overBudget = false;
    mutable bool m_exceeded = false;
};
