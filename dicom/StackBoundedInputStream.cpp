#include "StackBoundedInputStream.h"

#include <dcmtk/dcmdata/dcvr.h>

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

// Not inlined, so its frame lies below every caller's.
__attribute__((noinline)) std::uintptr_t position()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

} // namespace StackBound
