#include "EncapsulatedFrames.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <algorithm>
#include <vector>

namespace {

DcmPixelItem *itemAt(DcmPixelSequence *sequence, unsigned long index)
{
    DcmPixelItem *item = nullptr;
    if (sequence->getItem(item, index).bad())
        return nullptr;
    return item;
}

// The offset table's entries, or none when it is empty or does not hold one
// offset per frame.
std::vector<Uint32> offsetTable(DcmPixelSequence *sequence, int frameCount)
{
    DcmPixelItem *table = itemAt(sequence, 0);
    if (!table)
        return {};
    const Uint32 length = table->getLength();
    if (length == 0 || length % 4 != 0 || length / 4 != Uint32(frameCount))
        return {};
    Uint8 *bytes = nullptr;
    if (table->getUint8Array(bytes).bad() || !bytes)
        return {};
    std::vector<Uint32> offsets(length / 4);
    // Always little endian, whatever the dataset's byte order.
    for (size_t i = 0; i < offsets.size(); ++i) {
        const Uint8 *entry = bytes + i * 4;
        offsets[i] = Uint32(entry[0]) | Uint32(entry[1]) << 8 | Uint32(entry[2]) << 16
            | Uint32(entry[3]) << 24;
    }
    return offsets;
}

// Frame starts through the offset table: each offset must name the start of
// a fragment, counted from the first fragment's item tag, in rising order.
bool startsFromOffsetTable(DcmPixelSequence *sequence, unsigned long fragmentCount,
                           int frameCount, std::vector<unsigned long> *starts)
{
    const std::vector<Uint32> offsets = offsetTable(sequence, frameCount);
    if (offsets.empty() || offsets.front() != 0)
        return false;
    std::vector<unsigned long long> positions;
    positions.reserve(fragmentCount);
    unsigned long long position = 0;
    for (unsigned long index = 1; index <= fragmentCount; ++index) {
        DcmPixelItem *item = itemAt(sequence, index);
        if (!item)
            return false;
        positions.push_back(position);
        position += 8 + item->getLength();
    }
    starts->clear();
    for (const Uint32 offset : offsets) {
        const auto found = std::lower_bound(positions.begin(), positions.end(), offset);
        if (found == positions.end() || *found != offset)
            return false;
        const unsigned long index = 1 + (unsigned long)(found - positions.begin());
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
    if (end[-1] != 0xD9 && tail == 3 && (end[-1] == 0x00 || end[-1] == 0xFF))
        --end;
    return end - bytes >= 2 && end[-2] == 0xFF && end[-1] == 0xD9;
}

// Frame starts by the markers that close each frame; only a count that
// matches the number of frames is trusted.
bool startsFromEndMarkers(DcmPixelSequence *sequence, unsigned long fragmentCount,
                          int frameCount, std::vector<unsigned long> *starts)
{
    starts->clear();
    bool open = false;
    for (unsigned long index = 1; index <= fragmentCount; ++index) {
        DcmPixelItem *item = itemAt(sequence, index);
        if (!item)
            return false;
        if (!open) {
            starts->push_back(index);
            open = true;
        }
        if (endsWithEndMarker(item))
            open = false;
        if (starts->size() > size_t(frameCount))
            return false;
    }
    return starts->size() == size_t(frameCount);
}

} // namespace

bool findFrameFragments(DcmPixelSequence *sequence, int frameCount, int frame,
                        FrameFragments *fragments)
{
    if (!sequence || !fragments || frameCount < 1 || frame < 0 || frame >= frameCount)
        return false;
    const unsigned long items = sequence->card();
    if (items < 2)
        return false;
    const unsigned long fragmentCount = items - 1;
    if (frameCount == 1) {
        *fragments = {1, fragmentCount};
        return true;
    }
    if (fragmentCount < (unsigned long)frameCount)
        return false;

    std::vector<unsigned long> starts;
    if (!startsFromOffsetTable(sequence, fragmentCount, frameCount, &starts)
        && !startsFromEndMarkers(sequence, fragmentCount, frameCount, &starts)) {
        if (fragmentCount != (unsigned long)frameCount)
            return false;
        *fragments = {(unsigned long)frame + 1, 1};
        return true;
    }
    const unsigned long first = starts[size_t(frame)];
    const unsigned long end = size_t(frame) + 1 < starts.size() ? starts[size_t(frame) + 1]
                                                                : fragmentCount + 1;
    *fragments = {first, end - first};
    return true;
}
