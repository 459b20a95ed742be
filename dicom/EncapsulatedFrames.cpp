/*
 * Works out which items of an encapsulated pixel sequence belong to which frame.
 * EncapsulatedFrameMap::read collects the items in one pass and then settles the index of each
 * frame's first fragment, trying the offset table, then the end markers, then a plain one-to-one
 * match. frameFragments derives a frame's range from two neighbouring starts, so only the starts
 * are stored. The map keeps plain pointers to the sequence and its items, which must therefore
 * outlive it.
 */
#include "EncapsulatedFrames.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <algorithm>

namespace {

// The offset table's entries, or none when it is empty or does not hold one
// offset per frame.
std::vector<Uint32> offsetTable(DcmPixelItem *table, int frameCount)
{
    if (!table)
        return {};
    const Uint32 length = table->getLength();
    // The table must hold exactly four bytes per frame, so three frames need 12; any other length
    // counts as no table.
    if (length == 0 || length % 4 != 0 || length / 4 != Uint32(frameCount))
        return {};
    Uint8 *bytes = nullptr;
    if (table->getUint8Array(bytes).bad() || !bytes)
        return {};
    std::vector<Uint32> offsets(length / 4);
    // Always little endian, whatever the dataset's byte order.
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Built byte by byte, so the host's byte order does not matter: 10 02 00 00 in hex gives
        // 0x210, which is 528.
        const Uint8 *entry = bytes + i * 4;
        offsets[i] = Uint32(entry[0]) | Uint32(entry[1]) << 8 | Uint32(entry[2]) << 16
            | Uint32(entry[3]) << 24;
    }
    return offsets;
}

// Frame starts through the offset table: each offset must name the start of
// a fragment, counted from the first fragment's item tag, in rising order.
bool startsFromOffsetTable(const std::vector<DcmPixelItem *> &items, int frameCount,
                           std::vector<unsigned long> *starts)
{
    const std::vector<Uint32> offsets = offsetTable(items.front(), frameCount);
    if (offsets.empty() || offsets.front() != 0)
        return false;
    std::vector<unsigned long long> positions;
    positions.reserve(items.size() - 1);
    unsigned long long position = 0;
    // Each fragment takes 8 bytes of tag and length plus its content: lengths 100, 50 and 200 put
    // the fragments at 0, 108 and 166. Offsets 0 and 166 then make items 1 and 3 the frame starts.
    for (size_t index = 1; index < items.size(); ++index) {
        positions.push_back(position);
        position += 8 + items[index]->getLength();
    }
    starts->clear();
    for (const Uint32 offset : offsets) {
        // The positions rise strictly, which the binary search relies on. An offset that falls
        // inside a fragment rejects the whole table; starts may be partly filled by then, and the
        // next attempt clears it.
        const auto found = std::lower_bound(positions.begin(), positions.end(), offset);
        if (found == positions.end() || *found != offset)
            return false;
        const unsigned long index = 1 + (unsigned long)(found - positions.begin());
        // A repeated offset would leave a frame with no fragments, and a falling one would give a
        // negative count.
        if (!starts->empty() && index <= starts->back())
            return false;
        starts->push_back(index);
    }
    return true;
}

// Whether a fragment's last bytes are the end-of-image marker, allowing the
// one pad byte that makes its length even.
bool endsWithEndMarker(DcmPixelItem *item)
{
    const Uint32 length = item->getLength();
    if (length < 2)
        return false;
    const Uint32 tail = std::min<Uint32>(length, 3);
    Uint8 bytes[3] = {};
    if (item->getPartialValue(bytes, length - tail, tail).bad())
        return false;
    const Uint8 *end = bytes + tail;
    // For a tail of FF D9 00 the end moves back one byte, so the marker is found before the pad. A
    // two-byte fragment has no room for both.
    if (end[-1] != 0xD9 && tail == 3 && (end[-1] == 0x00 || end[-1] == 0xFF))
        --end;
    return end - bytes >= 2 && end[-2] == 0xFF && end[-1] == 0xD9;
}

// Frame starts by the markers that close each frame; only a count that
// matches the number of frames is trusted.
bool startsFromEndMarkers(const std::vector<DcmPixelItem *> &items, int frameCount,
                          std::vector<unsigned long> *starts)
{
    // With two frames and three fragments of which the second and third end in the marker, the
    // starts are 1 and 3. A last frame that lacks its marker still counts, since a frame is
    // counted when it opens, not when it closes.
    starts->clear();
    bool open = false;
    for (size_t index = 1; index < items.size(); ++index) {
        if (!open) {
            starts->push_back(index);
            open = true;
        }
        if (endsWithEndMarker(items[index]))
            open = false;
        if (starts->size() > size_t(frameCount))
            return false;
    }
    return starts->size() == size_t(frameCount);
}

} // namespace

bool EncapsulatedFrameMap::withinBound(unsigned long items, int frameCount)
{
    // The item count includes the offset table, hence at least 2. The product is taken in 64 bits
    // because unsigned long has 32 on some platforms, which a million frames times 10000 would
    // overflow.
    return frameCount >= 1 && items >= 2
        && (unsigned long long)(items - 1)
        <= (unsigned long long)frameCount * MaxFragmentsPerFrame;
}

bool EncapsulatedFrameMap::read(DcmPixelSequence *sequence, int frameCount)
{
    *this = EncapsulatedFrameMap();
    if (!sequence || !withinBound(sequence->card(), frameCount))
        return false;
    const unsigned long count = sequence->card();
    std::vector<DcmPixelItem *> items;
    items.reserve(count);
    DcmObject *object = nullptr;
    for (unsigned long i = 0; i < count; ++i) {
        // Passing the previous object, null at first, moves one step along the list. The type is
        // checked before the cast below, which does no check itself.
        object = sequence->nextInContainer(object);
        if (!object || object->ident() != EVR_pixelItem)
            return false;
        items.push_back(static_cast<DcmPixelItem *>(object));
    }

    const unsigned long fragmentCount = count - 1;
    std::vector<unsigned long> starts;
    // The two attempts fill starts as they run, so the branch below is entered only when both have
    // failed. With fewer fragments than frames none is tried and starts stays empty; read still
    // returns true, and frameFragments then refuses each frame.
    if (frameCount == 1) {
        starts = {1};
    } else if (fragmentCount >= (unsigned long)frameCount
               && !startsFromOffsetTable(items, frameCount, &starts)
               && !startsFromEndMarkers(items, frameCount, &starts)) {
        starts.clear();
        if (fragmentCount == (unsigned long)frameCount) {
            for (unsigned long i = 1; i <= fragmentCount; ++i)
                starts.push_back(i);
        }
    }
    m_sequence = sequence;
    m_frameCount = frameCount;
    m_items = std::move(items);
    m_starts = std::move(starts);
    return true;
}

bool EncapsulatedFrameMap::frameFragments(int frame, FrameFragments *fragments) const
{
    if (!fragments || frame < 0 || size_t(frame) >= m_starts.size())
        return false;
    const unsigned long first = m_starts[size_t(frame)];
    // The last frame runs to the end of the items: starts 1 and 3 among four items give frame 0
    // two fragments and frame 1 one.
    const unsigned long end = size_t(frame) + 1 < m_starts.size() ? m_starts[size_t(frame) + 1]
                                                                  : m_items.size();
    *fragments = {first, end - first};
    return true;
}

DcmPixelItem *EncapsulatedFrameMap::item(unsigned long index) const
{
    return index < m_items.size() ? m_items[index] : nullptr;
}

bool EncapsulatedFrameMap::admitShortFrame(int frame)
{
    // Asking again for an admitted frame takes no second place. The list is emptied only by read,
    // which resets the whole map, so a refused frame stays refused until then.
    if (std::find(m_shortFrames.begin(), m_shortFrames.end(), frame) != m_shortFrames.end())
        return true;
    if (m_shortFrames.size() >= size_t(MostShortFrames)) {
        m_shortFrameRefused = true;
        return false;
    }
    m_shortFrames.push_back(frame);
    return true;
}
