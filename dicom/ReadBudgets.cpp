/*
 * Supplies what a bounded read is measured and ended by: one DCMTK condition with its own code per
 * cause, running counts, clocks, and the decoding of the bytes a read ended on. The counts belong
 * to the thread and are not reset here, so the cost of one read is the difference between two
 * readings on its thread. The time rates are shared by all threads.
 */
#include "ReadBudgets.h"

#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <algorithm>
#include <atomic>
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

OFCondition memoryCondition()
{
    return makeOFCondition(OFM_dcmdata, 1010, OF_error, "Dataset takes more memory to read than its file may");
}

OFCondition machineMemoryCondition()
{
    return makeOFCondition(OFM_dcmdata, 1011, OF_error, "Dataset takes more memory to read than the machine has left");
}

OFCondition stoppedCondition()
{
    return makeOFCondition(OFM_dcmdata, 1012, OF_error, "Read stopped");
}

namespace {
thread_local offile_off_t s_taken = 0;
thread_local qint64 s_elements = 0;
std::atomic<qint64> s_timeFloor{DefaultParseTime.floorNanoseconds};
std::atomic<qint64> s_timePerByte{DefaultParseTime.nanosecondsPerByte};
std::atomic<qint64> s_timePerInflatedByte{DefaultParseTime.nanosecondsPerInflatedByte};
std::atomic<qint64> s_timePerPixelByte{DefaultParseTime.nanosecondsPerPixelByte};
} // namespace

ParseTimeAllowance parseTimeAllowance()
{
    return {s_timeFloor.load(), s_timePerByte.load(), s_timePerInflatedByte.load(), s_timePerPixelByte.load()};
}

void setParseTimeAllowance(ParseTimeAllowance allowance)
{
    s_timeFloor = allowance.floorNanoseconds;
    s_timePerByte = allowance.nanosecondsPerByte;
    s_timePerInflatedByte = allowance.nanosecondsPerInflatedByte;
    s_timePerPixelByte = allowance.nanosecondsPerPixelByte;
}

qint64 bytesOnDisk(int fd, qint64 size)
{
    constexpr int MostRegions = 4096;
    // A descriptor that cannot seek, such as a pipe, gives -1 here; the loop is then skipped and
    // the whole size is returned.
    const off_t kept = ::lseek(fd, 0, SEEK_CUR);
    qint64 data = 0;
    off_t at = 0;
    bool known = kept >= 0;
    for (int region = 0; known && at < size && region < MostRegions; ++region) {
        // Each pass finds the next run of data and then the hole that ends it. With size 10000 and
        // data at 0 to 4096 and from 8192 on, the passes add 4096 and 1808, giving 5904.
        const off_t start = ::lseek(fd, at, SEEK_DATA);
        // ENXIO: no data from here to the end.
        if (start < 0) {
            // Any other error means the holes cannot be told, so the count so far is dropped and
            // the full size stands in for it.
            known = errno == ENXIO;
            break;
        }
        const off_t end = ::lseek(fd, start, SEEK_HOLE);
        if (end < 0) {
            known = false;
            break;
        }
        // Both ends are clipped to size, since the file may reach further than the size the caller
        // passed.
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
    // Seconds are widened before the multiplication, so the product is made in 64 bits: 3 s and 5
    // ns give 3000000005.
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
    // The shortest header is 8 bytes: a tag of 4 and a length of 4, or a tag of 4, a VR of 2 and a
    // length of 2.
    if (xfer.getXfer() == EXS_Unknown || tailSize < 8)
        return -1;
    const bool little = xfer.getByteOrder() != EBO_BigEndian;
    const auto word = [&](int at) -> quint32 {
        return little ? quint32(tail[at]) | quint32(tail[at + 1]) << 8 : quint32(tail[at]) << 8 | tail[at + 1];
    };
    const auto doubleWord = [&](int at) {
        // The halves are ordered as the bytes are: little-endian 00 00 08 00 reads as words 0 and
        // 8, giving 524288. The tag is compared as two separate words because its group comes
        // first in either byte order.
        return little ? word(at) | word(at + 2) << 16 : word(at) << 16 | word(at + 2);
    };
    const auto isPixelData = [&](int at) { return at >= 0 && word(at) == 0x7FE0 && word(at + 2) == 0x0010; };
    quint32 length = 0;
    // The long explicit header is tag, VR, two reserved bytes and a 4-byte length. With a tail
    // under 12 bytes this is negative, which isPixelData turns down before it indexes the tail.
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
    // Compared while still unsigned, then widened, so a length of 2 GB or more stays positive and
    // cannot pass for the -1 of no length.
    return length == 0xFFFFFFFFu ? -1 : qint64(length);
}

// Not inlined, so its frame lies below every caller's.
__attribute__((noinline)) std::uintptr_t position()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

} // namespace StackBound
