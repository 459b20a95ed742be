#include "CompressedFrameMinimum.h"

#include <algorithm>

namespace CompressedFrameMinimum {

namespace {

quint32 bigEndian16(const quint8 *bytes)
{
    return quint32(bytes[0]) << 8 | bytes[1];
}

quint64 bitsToBytes(quint64 bits)
{
    return (bits + 7) / 8;
}

quint64 ceilDivide(quint64 value, quint64 by)
{
    return (value + by - 1) / by;
}

// A JPEG or JPEG-LS frame header (SOFn), found by walking the marker
// segments in front of the first scan.
struct JpegFrameHeader
{
    quint8 marker = 0;
    quint32 rows = 0;
    quint32 columns = 0;
    int components = 0;
    quint8 horizontal[255] = {};
    quint8 vertical[255] = {};
};

bool isFrameMarker(quint8 marker)
{
    // C4 (DHT), C8 (JPG) and CC (DAC) share the range; F7 is JPEG-LS's.
    return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        || marker == 0xF7;
}

bool readJpegFrameHeader(const quint8 *stream, quint64 length, JpegFrameHeader *header)
{
    if (length < 4 || stream[0] != 0xFF || stream[1] != 0xD8)
        return false;
    quint64 at = 2;
    while (at + 4 <= length) {
        if (stream[at] != 0xFF)
            return false;
        const quint8 marker = stream[at + 1];
        if (marker == 0xFF) {   // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;   // a scan or the end before any frame header
        const quint32 segment = bigEndian16(stream + at + 2);
        if (segment < 2 || at + 2 + segment > length)
            return false;
        if (isFrameMarker(marker)) {
            const quint8 *body = stream + at + 4;
            if (segment < 8)
                return false;
            header->marker = marker;
            header->rows = bigEndian16(body + 1);
            header->columns = bigEndian16(body + 3);
            header->components = body[5];
            if (header->components == 0 || segment < 8 + 3u * quint32(header->components))
                return false;
            for (int c = 0; c < header->components; ++c) {
                header->horizontal[c] = body[6 + 3 * c + 1] >> 4;
                header->vertical[c] = body[6 + 3 * c + 1] & 0x0F;
                if (header->horizontal[c] == 0 || header->vertical[c] == 0)
                    return false;
            }
            return true;
        }
        at += 2 + segment;
    }
    return false;
}

// Huffman coding spends a code of at least one bit on every 8 x 8 block of
// every component (its DC difference, in any DCT process) and on every
// sample of a lossless one.
quint64 jpegBytesNeeded(const quint8 *stream, quint64 length, const Frame &frame)
{
    JpegFrameHeader header;
    if (!readJpegFrameHeader(stream, length, &header))
        return 0;
    // The decoder fills the larger of the two; a height of 0 is given later
    // in the stream (DNL).
    const quint64 rows = std::max<quint64>(header.rows, frame.rows);
    const quint64 columns = std::max<quint64>(header.columns, frame.columns);
    if (header.marker == 0xF7) {
        // JPEG-LS codes a run of a whole line in one bit, but no line in less.
        return bitsToBytes(rows);
    }
    const bool dct = header.marker <= 0xC2;
    const bool lossless = header.marker == 0xC3;
    if (!dct && !lossless)
        return 0;   // hierarchical or arithmetic coding
    const quint64 maxH = *std::max_element(header.horizontal, header.horizontal + header.components);
    const quint64 maxV = *std::max_element(header.vertical, header.vertical + header.components);
    quint64 bits = 0;
    for (int c = 0; c < header.components; ++c) {
        const quint64 width = ceilDivide(columns * header.horizontal[c], maxH);
        const quint64 height = ceilDivide(rows * header.vertical[c], maxV);
        bits += dct ? ceilDivide(width, 8) * ceilDivide(height, 8) : width * height;
    }
    return bitsToBytes(bits);
}

// Where the code stream's tile-parts say it ends: each SOT names its
// tile-part's length, the last may leave it open (0).
quint64 jpeg2000BytesNeeded(const quint8 *stream, quint64 length)
{
    if (length < 4 || stream[0] != 0xFF || stream[1] != 0x4F)
        return 0;
    quint64 at = 2;
    // The main header's marker segments, to the first tile-part.
    while (true) {
        if (at + 4 > length || stream[at] != 0xFF)
            return 0;
        if (stream[at + 1] == 0x90)
            break;
        at += 2 + bigEndian16(stream + at + 2);
    }
    quint64 needed = 0;
    while (at + 10 <= length && stream[at] == 0xFF && stream[at + 1] == 0x90) {
        const quint64 partLength = quint64(stream[at + 6]) << 24 | quint64(stream[at + 7]) << 16
            | quint64(stream[at + 8]) << 8 | stream[at + 9];
        if (partLength < 14)
            return std::max<quint64>(needed, at + 14);
        at += partLength;
        needed = at;
    }
    return needed;
}

// A PackBits run repeats a byte at most 128 times in two bytes; the 64-byte
// header comes first.
quint64 rleBytesNeeded(const Frame &frame)
{
    const quint64 segments = quint64(std::max(frame.samplesPerPixel, 0)) * quint64((std::max(frame.bitsAllocated, 0) + 7) / 8);
    const quint64 segmentBytes = quint64(frame.rows) * frame.columns;
    return 64 + segments * 2 * ceilDivide(segmentBytes, 128);
}

} // namespace

quint64 bytesNeeded(Codec codec, const quint8 *stream, quint64 length, const Frame &frame)
{
    if (!stream && codec != Codec::Rle)
        return 0;
    switch (codec) {
    case Codec::Jpeg:
    case Codec::JpegLs:
        return jpegBytesNeeded(stream, length, frame);
    case Codec::Jpeg2000:
        return jpeg2000BytesNeeded(stream, length);
    case Codec::Rle:
        return rleBytesNeeded(frame);
    }
    return 0;
}

} // namespace CompressedFrameMinimum
