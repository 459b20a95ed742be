/*
 * Decides from the first 64 bytes alone whether an RLE frame's segment count and offsets fit its
 * fragment.
 */
#include "RleFrameHeader.h"

namespace {

constexpr quint64 HeaderBytes = 64;
constexpr int MaxSegments = 15;

quint32 readLittle32(const quint8 *bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16
        | quint32(bytes[3]) << 24;
}

} // namespace

bool RleFrameHeader::isSound(const quint8 *fragment, quint64 length, int expectedSegments)
{
    // With fifteen segments the last offset takes bytes 60 to 63, so these limits keep the reads
    // below inside the header.
    if (!fragment || length < HeaderBytes || expectedSegments < 1
        || expectedSegments > MaxSegments) {
        return false;
    }
    if (readLittle32(fragment) != quint32(expectedSegments))
        return false;
    // 63 lets the first offset be 64, right behind the header.
    quint64 previous = HeaderBytes - 1;
    for (int i = 0; i < expectedSegments; ++i) {
        const quint64 offset = readLittle32(fragment + 4 + 4 * i);
        if (offset <= previous || offset >= length)
            return false;
        previous = offset;
    }
    return true;
}
