#include "ParseBoundedInputStream.h"

#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <cerrno>

#include <time.h>
#include <unistd.h>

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

OFCondition creatorLookupsCondition()
{
    return makeOFCondition(OFM_dcmdata, 1008, OF_error,
                           "Dataset holds more private elements past their creators than may be read");
}

OFCondition parseTimeCondition()
{
    return makeOFCondition(OFM_dcmdata, 1009, OF_error, "Dataset takes more time to read than may be spent");
}

OFCondition stoppedCondition()
{
    return makeOFCondition(OFM_dcmdata, 1010, OF_error, "Read stopped");
}

namespace {
thread_local offile_off_t s_taken = 0;
thread_local qint64 s_elements = 0;
std::atomic<qint64> s_timeFloor{DefaultParseTime.floorNanoseconds};
std::atomic<qint64> s_timePerByte{DefaultParseTime.nanosecondsPerByte};
std::atomic<qint64> s_timePerInflatedByte{DefaultParseTime.nanosecondsPerInflatedByte};
}

ParseTimeAllowance parseTimeAllowance()
{
    return {s_timeFloor.load(), s_timePerByte.load(), s_timePerInflatedByte.load()};
}

void setParseTimeAllowance(ParseTimeAllowance allowance)
{
    s_timeFloor = allowance.floorNanoseconds;
    s_timePerByte = allowance.nanosecondsPerByte;
    s_timePerInflatedByte = allowance.nanosecondsPerInflatedByte;
}

qint64 bytesOnDisk(int fd, qint64 size)
{
    constexpr int MostRegions = 4096;
    const off_t kept = ::lseek(fd, 0, SEEK_CUR);
    qint64 data = 0;
    off_t at = 0;
    bool known = kept >= 0;
    for (int region = 0; known && at < size && region < MostRegions; ++region) {
        const off_t start = ::lseek(fd, at, SEEK_DATA);
        // ENXIO: no data from here to the end.
        if (start < 0) {
            known = errno == ENXIO;
            break;
        }
        const off_t end = ::lseek(fd, start, SEEK_HOLE);
        if (end < 0) {
            known = false;
            break;
        }
        data += std::min<qint64>(end, size) - std::min<qint64>(start, size);
        at = end;
    }
    if (kept >= 0)
        ::lseek(fd, kept, SEEK_SET);
    return known ? data : std::max<qint64>(size, 0);
}

qint64 threadCpuNanoseconds()
{
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return qint64(now.tv_sec) * 1000 * 1000 * 1000 + now.tv_nsec;
}

qint64 elementsTaken()
{
    return s_elements;
}

void countElements(qint64 elements)
{
    s_elements += elements;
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

namespace {

// As DCMTK guesses a dataset's byte order from its first element: a tag its
// dictionary knows one way round and not the other is read that way; known
// both ways, a group past 0xFF little endian and not big endian is read big
// endian.
bool guessedBigEndian(quint32 little, quint32 big)
{
    const bool littleKnown = DcmTag(Uint16(little >> 16), Uint16(little)).error().good();
    const bool bigKnown = DcmTag(Uint16(big >> 16), Uint16(big)).error().good();
    if (littleKnown != bigKnown)
        return bigKnown;
    return littleKnown && (little >> 16) > 0xFF && (big >> 16) <= 0xFF;
}

} // namespace

void ElementWalk::popEnded(offile_off_t at)
{
    if (m_littleFrom > 0 && m_littleEnd >= 0 && at >= m_littleEnd) {
        m_littleFrom = 0;
        m_littleEnd = -1;
    }
    // DCMTK reads a sequence to its delimiter, past the length of the item
    // holding it.
    const size_t open = std::max<size_t>(1, m_littleFrom);
    while (m_items.size() > open && m_items.back().end >= 0 && at >= m_items.back().end)
        popItem();
}

void ElementWalk::popItem()
{
    m_creators.resize(m_items.back().creatorsFrom);
    m_items.pop_back();
}

namespace {
// Creators an item looks through in order before it keeps a table of them.
constexpr size_t FewCreators = 16;
}

qint64 ElementWalk::firstCreator(const Item &item, quint32 block) const
{
    if (item.firstCreator) {
        const auto found = item.firstCreator->find(block);
        return found == item.firstCreator->end() ? -1 : found->second;
    }
    for (size_t i = item.creatorsFrom; i < m_creators.size(); ++i) {
        if (m_creators[i].first == block)
            return m_creators[i].second;
    }
    return -1;
}

void ElementWalk::addCreator(Item &item, quint32 block)
{
    if (!item.firstCreator && m_creators.size() - item.creatorsFrom >= FewCreators) {
        item.firstCreator = std::make_unique<std::unordered_map<quint32, qint64>>(
            m_creators.begin() + qptrdiff(item.creatorsFrom), m_creators.end());
        m_creators.resize(item.creatorsFrom);
    }
    if (item.firstCreator)
        item.firstCreator->emplace(block, item.creators);
    else if (firstCreator(item, block) < 0)
        m_creators.emplace_back(block, item.creators);
    ++item.creators;
}

offile_off_t ElementWalk::droppedZerosUntil(offile_off_t at)
{
    popEnded(at);
    const Item &item = m_items.back();
    if (!item.lastZero || m_inMeta || !m_metaDone)
        return NoRun;
    return item.end >= 0 ? item.end : Unbounded;
}

void ElementWalk::note(offile_off_t at, const unsigned char *bytes)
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
            m_items.emplace_back();
            m_items.back().end = length == 0xFFFFFFFFu ? -1 : at + 8 + offile_off_t(length);
            m_items.back().creatorsFrom = m_creators.size();
        } else if (tag == 0xFFFEE00Du && m_items.size() > 1) {
            // DCMTK ends the item it reads on this delimiter, whatever
            // length the item declared.
            popItem();
            if (m_littleFrom > m_items.size()) {
                m_littleFrom = 0;
                m_littleEnd = -1;
            }
        } else if (tag == 0xFFFEE0DDu && littleItemTag && m_items.size() == m_littleFrom) {
            // The end of the sequence read in little endian.
            m_littleFrom = 0;
            m_littleEnd = -1;
            m_items.back().lastZero = false;
        } else {
            m_items.back().lastZero = false;
        }
        return;
    }
    // The meta header is little endian and a list of its own; the dataset
    // after it starts another, once: group 0002 in the dataset is the
    // dataset's. Without a transfer syntax, the dataset's first element
    // tells its byte order as DCMTK tells it. With a group length, the meta
    // header is what it counts, whatever the groups there.
    const bool bottom = m_items.size() == 1;
    if (bottom && !m_metaDone && (m_metaEnd >= 0 ? at < m_metaEnd : (little >> 16) == 0x0002)) {
        m_inMeta = true;
    } else if (bottom && !m_metaDone) {
        m_metaDone = true;
        m_inMeta = false;
        m_items.back() = Item();
        m_creators.clear();
    }
    if (m_order == Order::Unknown && !m_inMeta)
        m_order = guessedBigEndian(little, big) ? Order::Big : Order::Little;
    const quint32 tag = readsLittle() ? little : big;
    Item &item = m_items.back();
    qint64 listSteps = 1;
    if (!item.any || tag > item.highest) {
        item.any = true;
        item.highest = tag;
    } else if (tag != item.highest) {
        // Placed below the end, past as many elements as the list holds at
        // most.
        listSteps = item.elements;
    }
    // A run of one repeated tag keeps the list as long as it was.
    if (item.elements == 0 || tag != item.last) {
        ++item.elements;
    }
    item.last = tag;
    item.lastZero = little == 0 && std::all_of(bytes + 4, bytes + 8, [](unsigned char b) { return b == 0; });
    if (listSteps > WalkStepsFree)
        m_orderSteps += listSteps - WalkStepsFree;

    // Private elements (odd group, element from 0x1000) look up their
    // creator, (gggg,00xx) for the block xx, twice; each creator read, a
    // duplicate too, is appended to the list.
    const quint32 group = tag >> 16;
    const quint32 number = tag & 0xFFFF;
    if ((group & 1) == 0)
        return;
    if (number >= 0x1000) {
        const qint64 first = firstCreator(item, group << 8 | number >> 8);
        const qint64 lookup = 2 * (first < 0 ? item.creators : first + 1);
        if (lookup > WalkStepsFree)
            m_creatorSteps += lookup - WalkStepsFree;
    } else if (number >= 0x0010 && number <= 0x00FF) {
        addCreator(item, group << 8 | number);
    }
}

void ElementWalk::noteLong(offile_off_t at, const unsigned char *bytes)
{
    if (at <= m_lastLongAt || at != m_lastAt)
        return;
    m_lastLongAt = at;
    const auto littleWord = [&](int from) {
        return quint32(bytes[from]) | quint32(bytes[from + 1]) << 8 | quint32(bytes[from + 2]) << 16
            | quint32(bytes[from + 3]) << 24;
    };
    // (0002,0000), UL, four bytes: the meta header's group length.
    static const unsigned char groupLength[8] = {0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00};
    if (m_inMeta && m_metaEnd < 0 && std::memcmp(bytes, groupLength, 8) == 0) {
        m_metaEnd = at + 12 + offile_off_t(littleWord(8));
        return;
    }
    if (readsLittle())
        return;
    const quint32 group = quint32(bytes[0]) << 8 | bytes[1];
    const quint32 number = quint32(bytes[2]) << 8 | bytes[3];
    const char vr[3] = {char(bytes[4]), char(bytes[5]), '\0'};
    const bool unknownVr = std::strcmp(vr, "UN") == 0;
    if (group == 0xFFFE)
        return;
    if (std::all_of(bytes + 8, bytes + 12, [](unsigned char b) { return b == 0xFF; })) {
        const auto upper = [](unsigned char c) { return c >= 'A' && c <= 'Z'; };
        const bool unknownUpper = upper(bytes[4]) && upper(bytes[5]) && DcmVR(vr).getEVR() == EVR_UNKNOWN;
        if (unknownVr || unknownUpper) {
            m_littleFrom = m_items.size();
            m_littleEnd = -1;
        }
        return;
    }
    if (unknownVr && dcmEnableUnknownVRConversion.get() && DcmTag(Uint16(group), Uint16(number)).getEVR() == EVR_SQ) {
        const quint32 length = quint32(bytes[8]) << 24 | quint32(bytes[9]) << 16 | quint32(bytes[10]) << 8 | bytes[11];
        m_littleFrom = m_items.size();
        m_littleEnd = at + 12 + offile_off_t(length);
    }
}

// Not inlined, so its frame lies below every caller's.
__attribute__((noinline)) std::uintptr_t position()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

} // namespace StackBound
