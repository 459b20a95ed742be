#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrma.h>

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

// The current position in this thread's stack (which grows downwards).
std::uintptr_t position();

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

    OFBool good() const override { return !exceeded() && Stream::good(); }
    OFCondition status() const override { return exceeded() ? StackBound::exceededCondition() : Stream::status(); }
    OFBool eos() override { return exceeded() || Stream::eos(); }
    offile_off_t avail() override { return exceeded() ? 0 : Stream::avail(); }
    offile_off_t read(void *buffer, offile_off_t length) override
    {
        return exceeded() ? 0 : Stream::read(buffer, length);
    }
    offile_off_t skip(offile_off_t length) override { return exceeded() ? 0 : Stream::skip(length); }

    // True once the parse went past the budget; it stays so.
    bool exceeded() const
    {
        if (!m_exceeded && m_base > StackBound::position() + StackBound::Budget)
            m_exceeded = true;
        return m_exceeded;
    }

private:
    std::uintptr_t m_base;
    mutable bool m_exceeded = false;
};
