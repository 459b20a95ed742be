#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/offname.h>

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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

// Empty elements of tag (0000,0000) an inflated dataset may hold, where an
// element budget is set.
constexpr qint64 EmptyElementBudget = 4096;

OFCondition exceededCondition();
OFCondition overBudgetCondition();
OFCondition deflatedCondition();
OFCondition tooManyElementsCondition();
OFCondition outOfOrderCondition();

// DCMTK keeps an item's elements in a list sorted by tag and places each
// one it reads by walking back from the list's end: an element read in
// order costs one step, one whose tag is lower than the item's last costs a
// step for every element it passes, and a duplicate, dropped, as many. A
// file of a few hundred kilobytes whose elements run up and then repeat a
// low tag makes the parse quadratic: 640 KB held a header read for seven
// seconds, 4 MB for minutes. The read follows the items as they open and
// close and bounds the steps such elements may cost; real files, whose
// elements come in order, take a few per element.
constexpr qint64 OrderStepBudget = qint64(1) << 29;

class ElementOrder
{
public:
    // The first eight bytes read at `at` after the parse marked the stream:
    // an element's tag and the start of its length, or an item's tag and
    // length. A place already seen (bytes put back and read again) counts
    // once.
    void note(offile_off_t at, const unsigned char *bytes);
    // The list steps the elements so far may have cost.
    qint64 steps() const { return m_steps; }

private:
    struct Item
    {
        offile_off_t end = -1; // -1: ends with its delimiter
        qint64 elements = 0;
        quint32 last = 0;
        bool any = false;
        quint32 highestLittle = 0;
        quint32 highestBig = 0;
    };
    void popEnded(offile_off_t at);

    // The dataset (and the meta header before it) at the bottom.
    std::vector<Item> m_items{Item()};
    qint64 m_pathElements = 0;
    offile_off_t m_lastAt = -1;
    qint64 m_steps = 0;
};

// Bytes the bounded streams of this thread have delivered, read or skipped
// (inflated bytes where the dataset is deflated): what a read took, for
// the tests that bound it.
offile_off_t bytesTaken();
void countTaken(offile_off_t bytes);

// The current position in this thread's stack (which grows downwards).
std::uintptr_t position();

// Where a read ended: its place in the file (-1 where the dataset was
// inflated, whose places are not the file's) and the last bytes it read.
// A read that stops at the Pixel Data ends with the element's tag and
// length, and its value starts at that place.
struct ReadEnd
{
    static constexpr int TailSize = 12;
    offile_off_t offset = -1;
    unsigned char tail[TailSize] = {};
    int tailSize = 0;

    // The length the Pixel Data declares when the read ended with its tag
    // and length, read in the dataset's transfer syntax; -1 when it did not,
    // or when the length is undefined (encapsulated data).
    qint64 pixelDataLength(E_TransferSyntax syntax) const;
};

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
    // gigabytes. A read sets how many bytes it may take, counted from the
    // start and bounding only the inflated dataset: a file's own bytes are
    // read, or skipped past its end, as DCMTK does. Past them the stream
    // stalls, as one waiting for data does: the parse then fails instead of
    // padding the value to its length.
    void setByteBudget(offile_off_t bytes) { m_budget = bytes; }
    // For a read that has no use for a deflated dataset: the meta header is
    // read, the dataset is not.
    void setDeflatedRefused(bool refused) { m_deflatedRefused = refused; }
    // DCMTK parses an element in about a microsecond, whatever its length:
    // a few kilobytes that inflate to millions of empty elements (eight
    // zero bytes each, dropped as duplicates) held a read for a minute. The
    // parse marks the stream before every element and item it reads, so the
    // marks count them; past the budget the stream stalls as it does past
    // its byte budget, and the read fails.
    void setElementBudget(qint64 elements) { m_elementBudget = elements; }
    StackBound::ReadEnd end() const
    {
        StackBound::ReadEnd ended = m_end;
        ended.offset = m_inflating ? -1 : Stream::tell();
        return ended;
    }

    OFBool good() const override { return !stalled() && !exceeded() && Stream::good(); }
    OFCondition status() const override
    {
        if (m_overBudget)
            return StackBound::overBudgetCondition();
        if (m_tooManyElements)
            return StackBound::tooManyElementsCondition();
        if (m_outOfOrder)
            return StackBound::outOfOrderCondition();
        return exceeded() ? StackBound::exceededCondition() : Stream::status();
    }
    OFBool eos() override { return !stalled() && (exceeded() || Stream::eos()); }
    offile_off_t avail() override { return stalled() || exceeded() ? 0 : Stream::avail(); }
    void mark() override
    {
        if (m_elementBudget >= 0 && ++m_elements > m_elementBudget)
            m_tooManyElements = true;
        m_sinceMark = 0;
        m_zerosSinceMark = true;
        Stream::mark();
        m_markedAt = Stream::tell();
    }
    offile_off_t read(void *buffer, offile_off_t length) override
    {
        if (stalled() || exceeded())
            return 0;
        const offile_off_t got = counted(Stream::read(buffer, allowed(length)));
        keepTail(static_cast<const unsigned char *>(buffer), got);
        noteElementStart(static_cast<const unsigned char *>(buffer), got);
        return got;
    }
    offile_off_t skip(offile_off_t length) override
    {
        if (stalled() || exceeded())
            return 0;
        const offile_off_t skipped = counted(Stream::skip(allowed(length)));
        if (skipped > 0)
            m_end.tailSize = 0;
        return skipped;
    }

    // DCMTK asks for a factory before it takes a value longer than it reads
    // at once; an inflating stream has none, and DCMTK then reserves the
    // whole declared length before reading a byte of it: four gigabytes for
    // a few dozen bytes of file. The element's length is the last thing the
    // parse read (a deflated dataset is little endian): one longer than the
    // budget leaves is refused here, with a factory that makes DCMTK skip
    // the value, which the stalled stream then fails.
    DcmInputStreamFactory *newFactory() const override
    {
        if (m_inflating && m_budget >= 0 && m_end.tailSize >= 4) {
            const unsigned char *length = m_end.tail + m_end.tailSize - 4;
            const offile_off_t declared = offile_off_t(quint32(length[0]) | quint32(length[1]) << 8
                                                       | quint32(length[2]) << 16 | quint32(length[3]) << 24);
            if (declared > m_budget - offile_off_t(Stream::tell())) {
                m_overBudget = true;
                return new DcmInputFileStreamFactory(OFFilename(), 0);
            }
        }
        return Stream::newFactory();
    }

    OFCondition installCompressionFilter(E_StreamCompression filterType) override
    {
        if (m_deflatedRefused)
            return StackBound::deflatedCondition();
        const OFCondition installed = Stream::installCompressionFilter(filterType);
        m_inflating = installed.good();
        return installed;
    }

    // True once the parse went past the stack budget; it stays so.
    bool exceeded() const
    {
        if (!m_exceeded && m_base > StackBound::position() + StackBound::Budget)
            m_exceeded = true;
        return m_exceeded;
    }

private:
    bool stalled() const { return m_overBudget || m_tooManyElements || m_outOfOrder; }
    // The first eight bytes after a mark are an element's or an item's tag
    // and length, which the order of elements is followed by.
    // Eight zero bytes where an element starts: (0000,0000), empty, which
    // DCMTK keeps once and drops after. No writer deflates a run of them;
    // a bomb of them is refused after a few thousand instead of after the
    // element budget, each of which costs as much as a real element.
    // An undeflated file (a real one may end in megabytes of zeros) is
    // bounded by its size.
    void noteElementStart(const unsigned char *bytes, offile_off_t count)
    {
        if (m_elementBudget < 0 || m_sinceMark >= 8)
            return;
        for (offile_off_t i = 0; i < count && m_sinceMark < 8; ++i, ++m_sinceMark) {
            m_zerosSinceMark = m_zerosSinceMark && bytes[i] == 0;
            m_header[m_sinceMark] = bytes[i];
        }
        if (m_sinceMark < 8)
            return;
        m_order.note(m_markedAt, m_header);
        if (m_order.steps() > StackBound::OrderStepBudget)
            m_outOfOrder = true;
        if (m_inflating && m_zerosSinceMark && ++m_emptyElements > StackBound::EmptyElementBudget)
            m_tooManyElements = true;
    }
    // A skip over a deflated value inflates all of it at once: the request
    // itself is cut to what the budget leaves, and asking for more than
    // that stalls the stream.
    // Counted from the stream's place: the parse reads a few bytes again
    // after putting them back, which takes nothing more of the dataset.
    offile_off_t allowed(offile_off_t length)
    {
        const offile_off_t left = m_budget - offile_off_t(Stream::tell());
        if (m_budget < 0 || !m_inflating || length <= left)
            return length;
        m_overBudget = true;
        return std::max<offile_off_t>(left, 0);
    }
    void keepTail(const unsigned char *bytes, offile_off_t count)
    {
        if (count <= 0)
            return;
        const int kept = int(std::min<offile_off_t>(count, StackBound::ReadEnd::TailSize));
        const int old = std::min(m_end.tailSize, StackBound::ReadEnd::TailSize - kept);
        std::memmove(m_end.tail, m_end.tail + m_end.tailSize - old, size_t(old));
        std::memcpy(m_end.tail + old, bytes + (count - kept), size_t(kept));
        m_end.tailSize = old + kept;
    }
    // The furthest place the stream has reached: bytes put back and read
    // again are counted once.
    offile_off_t counted(offile_off_t bytes)
    {
        const offile_off_t reached = std::max(m_taken, offile_off_t(Stream::tell()));
        StackBound::countTaken(reached - m_taken);
        m_taken = reached;
        return bytes;
    }

    std::uintptr_t m_base;
    offile_off_t m_budget = -1;
    offile_off_t m_taken = 0;
    mutable bool m_overBudget = false;
    qint64 m_elementBudget = -1;
    qint64 m_elements = 0;
    bool m_tooManyElements = false;
    int m_sinceMark = 8;
    bool m_zerosSinceMark = false;
    qint64 m_emptyElements = 0;
    offile_off_t m_markedAt = 0;
    unsigned char m_header[8] = {};
    StackBound::ElementOrder m_order;
    bool m_outOfOrder = false;
    bool m_deflatedRefused = false;
    bool m_inflating = false;
    StackBound::ReadEnd m_end;
    mutable bool m_exceeded = false;
};
