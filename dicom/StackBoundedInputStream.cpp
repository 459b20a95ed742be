#include "StackBoundedInputStream.h"

#include <dcmtk/dcmdata/dcvr.h>

#include <algorithm>
#include <string>

namespace StackBound {

OFCondition exceededCondition()
{
    return makeOFCondition(OFM_dcmdata, 1003, OF_error, "Sequences nested too deeply to read");
}

OFCondition overBudgetCondition()
{
    return makeOFCondition(OFM_dcmdata, 1004, OF_error, "Deflated dataset inflates past what may be read");
}

OFCondition deflatedCondition()
{
    return makeOFCondition(OFM_dcmdata, 1005, OF_error, "Deflated dataset left unread");
}

OFCondition tooManyElementsCondition()
{
    return makeOFCondition(OFM_dcmdata, 1006, OF_error, "Dataset holds more elements than may be read");
}

OFCondition outOfOrderCondition()
{
    return makeOFCondition(OFM_dcmdata, 1007, OF_error, "Dataset holds more elements out of order than may be read");
}

namespace {
thread_local offile_off_t s_taken = 0;
}

offile_off_t bytesTaken()
{
    return s_taken;
}

void countTaken(offile_off_t bytes)
{
    s_taken += bytes;
}

qint64 ReadEnd::pixelDataLength(E_TransferSyntax syntax) const
{
    const DcmXfer xfer(syntax);
    if (xfer.getXfer() == EXS_Unknown || tailSize < 8)
        return -1;
    const bool little = xfer.getByteOrder() != EBO_BigEndian;
    const auto word = [&](int at) -> quint32 {
        return little ? quint32(tail[at]) | quint32(tail[at + 1]) << 8 : quint32(tail[at]) << 8 | tail[at + 1];
    };
    const auto doubleWord = [&](int at) {
        return little ? word(at) | word(at + 2) << 16 : word(at) << 16 | word(at + 2);
    };
    const auto isPixelData = [&](int at) { return at >= 0 && word(at) == 0x7FE0 && word(at + 2) == 0x0010; };
    quint32 length = 0;
    const int longForm = tailSize - 12;
    if (!xfer.isExplicitVR()) {
        if (!isPixelData(tailSize - 8))
            return -1;
        length = doubleWord(tailSize - 4);
    } else if (isPixelData(longForm)
               && DcmVR(std::string(reinterpret_cast<const char *>(tail + longForm + 4), 2).c_str())
                      .usesExtendedLengthEncoding()) {
        length = doubleWord(tailSize - 4);
    } else if (isPixelData(tailSize - 8)) {
        // A VR of two bytes of length, as a crafted file may give it.
        length = word(tailSize - 2);
    } else {
        return -1;
    }
    return length == 0xFFFFFFFFu ? -1 : qint64(length);
}

void ElementOrder::popEnded(offile_off_t at)
{
    while (m_items.size() > 1 && m_items.back().end >= 0 && at >= m_items.back().end) {
        m_pathElements -= m_items.back().elements;
        m_items.pop_back();
    }
}

void ElementOrder::note(offile_off_t at, const unsigned char *bytes)
{
    if (at <= m_lastAt)
        return;
    m_lastAt = at;
    popEnded(at);
    const quint32 little = quint32(bytes[1]) << 24 | quint32(bytes[0]) << 16 | quint32(bytes[3]) << 8 | bytes[2];
    const quint32 big = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    const bool littleItemTag = (little >> 16) == 0xFFFE;
    const bool bigItemTag = (big >> 16) == 0xFFFE;
    if (littleItemTag || bigItemTag) {
        const quint32 tag = littleItemTag ? little : big;
        const quint32 length = littleItemTag ? quint32(bytes[4]) | quint32(bytes[5]) << 8
                                                   | quint32(bytes[6]) << 16 | quint32(bytes[7]) << 24
                                             : quint32(bytes[4]) << 24 | quint32(bytes[5]) << 16
                                                   | quint32(bytes[6]) << 8 | bytes[7];
        // Deeper than the stack bound lets a parse go: no more are followed,
        // and the elements of the deeper ones count against the last.
        constexpr size_t MostItems = 4096;
        if (tag == 0xFFFEE000u && m_items.size() < MostItems) {
            Item item;
            item.end = length == 0xFFFFFFFFu ? -1 : at + 8 + offile_off_t(length);
            m_items.push_back(item);
        } else if (tag == 0xFFFEE00Du && m_items.size() > 1) {
            // DCMTK ends the item it reads on this delimiter, whatever
            // length the item declared.
            m_pathElements -= m_items.back().elements;
            m_items.pop_back();
        }
        return;
    }
    // The byte order is the dataset's, which the stream does not know: an
    // element lower than the item's highest in either order may have walked
    // the list. Not knowing which item DCMTK placed it in, as many steps as
    // the open items hold are counted.
    Item &item = m_items.back();
    const quint32 raw = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    if (!item.any) {
        item.any = true;
        item.highestLittle = little;
        item.highestBig = big;
    } else if (little > item.highestLittle && big > item.highestBig) {
        item.highestLittle = little;
        item.highestBig = big;
    } else if (little > item.highestLittle || big > item.highestBig || little != item.highestLittle
               || big != item.highestBig) {
        m_steps += m_pathElements;
        item.highestLittle = std::max(item.highestLittle, little);
        item.highestBig = std::max(item.highestBig, big);
    } else {
        // The highest again: dropped after one step.
        ++m_steps;
    }
    // A run of one repeated tag keeps the list as long as it was.
    if (item.elements == 0 || raw != item.last) {
        ++item.elements;
        ++m_pathElements;
    }
    item.last = raw;
}

// Not inlined, so its frame lies below every caller's.
__attribute__((noinline)) std::uintptr_t position()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

} // namespace StackBound
