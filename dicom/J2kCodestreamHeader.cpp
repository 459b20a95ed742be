/*
 * Checks the start of the stream, then the segment's length against its component count, the image
 * area, the tile grid and last each component's three bytes, returning at the first failure. The
 * order matters: length checks come before the reads they cover, and later subtractions and
 * divisions rely on ranges settled earlier.
 */
#include "J2kCodestreamHeader.h"

namespace {

using Verdict = J2kCodestreamHeader::Verdict;

// SOC, then SIZ: marker, Lsiz, Rsiz, eight 32-bit sizes, Csiz.
constexpr quint64 FixedSizBytes = 2 + 2 + 2 + 2 + 8 * 4 + 2;
constexpr quint64 MaxTiles = 65535;   // tile indices are 16-bit

quint32 readBig16(const quint8 *bytes)
{
    return quint32(bytes[0]) << 8 | quint32(bytes[1]);
}

quint32 readBig32(const quint8 *bytes)
{
    return readBig16(bytes) << 16 | readBig16(bytes + 2);
}

Verdict refuse(const char **reason, Verdict verdict, const char *text)
{
    if (reason)
        *reason = text;
    return verdict;
}

} // namespace

Verdict J2kCodestreamHeader::check(const quint8 *bytes, quint64 length, const Expected &expected,
                                   const char **reason)
{
    // These 42 bytes cover the fields up to the component count at siz + 36, so the reads below
    // stay inside the stream.
    if (!bytes || length < FixedSizBytes)
        return refuse(reason, Verdict::Malformed, "code stream too short");
    if (readBig16(bytes) != 0xFF4F || readBig16(bytes + 2) != 0xFF51)
        return refuse(reason, Verdict::Malformed, "no SIZ segment at the start of the code stream");
    // Offsets from Lsiz, which counts itself and what follows.
    const quint8 *siz = bytes + 4;
    const quint64 segmentLength = readBig16(siz);
    const quint32 width = readBig32(siz + 4);
    const quint32 height = readBig32(siz + 8);
    const quint32 imageLeft = readBig32(siz + 12);
    const quint32 imageTop = readBig32(siz + 16);
    const quint32 tileWidth = readBig32(siz + 20);
    const quint32 tileHeight = readBig32(siz + 24);
    const quint32 tileLeft = readBig32(siz + 28);
    const quint32 tileTop = readBig32(siz + 32);
    const quint32 components = readBig16(siz + 36);

    // Three bytes follow per component: 3 components need a segment length of exactly 47 and, with
    // the two markers, 51 bytes of stream. The loop over the components relies on this.
    if (components == 0 || segmentLength != 38 + 3 * quint64(components)
        || 4 + segmentLength > length) {
        return refuse(reason, Verdict::Malformed, "malformed SIZ segment");
    }
    if (imageLeft >= width || imageTop >= height)
        return refuse(reason, Verdict::Malformed, "empty image area");
    // Neither unsigned difference can wrap, as the origin was just found to lie inside the extent.
    if (width - imageLeft > expected.columns || height - imageTop > expected.rows)
        return refuse(reason, Verdict::Malformed, "image larger than the frame's rows and columns");
    if (int(components) > expected.components)
        return refuse(reason, Verdict::Malformed, "more components than samples per pixel");
    // The first tile must hold the image origin.
    if (tileWidth == 0 || tileHeight == 0 || tileLeft > imageLeft || tileTop > imageTop
        || quint64(tileLeft) + tileWidth <= imageLeft || quint64(tileTop) + tileHeight <= imageTop) {
        return refuse(reason, Verdict::Malformed, "malformed tile grid");
    }
    // Rounded up, so a partial last tile counts: width 1000 from 0 in tiles of 256 gives 1255 /
    // 256 = 4. The sum is 64-bit and cannot overflow.
    const quint64 across = (quint64(width) - tileLeft + tileWidth - 1) / tileWidth;
    const quint64 down = (quint64(height) - tileTop + tileHeight - 1) / tileHeight;
    if (across * down > MaxTiles)
        return refuse(reason, Verdict::Malformed, "too many tiles");
    for (quint32 c = 0; c < components; ++c) {
        const quint8 *component = siz + 38 + 3 * c;
        if (component[1] == 0 || component[2] == 0)
            return refuse(reason, Verdict::Malformed, "component of no sampling");
        // The low seven bits hold the precision less one, the top bit the sign: 0x8B means 12
        // bits, signed.
        if ((component[0] & 0x7F) + 1 > expected.maximumPrecision)
            return refuse(reason, Verdict::Unsupported, "component precision exceeds the bits allocated");
    }
    return Verdict::Bounded;
}
