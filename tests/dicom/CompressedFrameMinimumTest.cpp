#include "CompressedFrameMinimum.h"

#include <QByteArray>

#include <gtest/gtest.h>

using CompressedFrameMinimum::Codec;

// What each codec's stream must hold at least, from headers written here.
TEST(CompressedFrameMinimum, EachCodecNeedsWhatItsLeastCodingTakes)
{
    const auto bytes = [](const char *data, int size) { return QByteArray(data, size); };
    // SOI, then a frame header: precision 8, rows and columns 4096, three
    // components, the first sampled 2 x 2.
    const QByteArray baseline420 =
        bytes("\xFF\xD8\xFF\xC0\x00\x11\x08\x10\x00\x10\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 21);
    QByteArray lossless = baseline420;
    lossless[3] = '\xC3';
    QByteArray arithmetic = baseline420;
    arithmetic[3] = '\xC9';
    // JPEG-LS: 1024 rows of 1024 columns, one component.
    const QByteArray jpegLs = bytes("\xFF\xD8\xFF\xF7\x00\x0B\x08\x04\x00\x04\x00\x01\x01\x11\x00", 15);
    // A code stream's main header (SOC, then SIZ cut to its marker and
    // length) and one tile-part declaring 5 000 bytes.
    const QByteArray j2k = bytes("\xFF\x4F\xFF\x51\x00\x02\xFF\x90\x00\x0A\x00\x00\x00\x00\x13\x88\x00\x01", 18);
    struct Case
    {
        const char *name;
        Codec codec;
        QByteArray stream;
        CompressedFrameMinimum::Frame frame;
        quint64 needed;
    };
    const Case cases[] = {
        // A bit a block: 512 x 512 luminance blocks, 256 x 256 of each chroma.
        {"JPEG baseline 4:2:0", Codec::Jpeg, baseline420, {4096, 4096, 3, 8}, (262144 + 2 * 65536) / 8},
        // A frame larger than its header declares is filled to its size.
        {"JPEG, a larger frame", Codec::Jpeg, baseline420, {8192, 4096, 3, 8}, 2 * (262144 + 2 * 65536) / 8},
        // A bit a sample.
        {"JPEG lossless", Codec::Jpeg, lossless, {4096, 4096, 3, 8}, (16777216 + 2 * 4194304) / 8},
        {"JPEG arithmetic", Codec::Jpeg, arithmetic, {4096, 4096, 3, 8}, 0},
        {"JPEG without a frame header", Codec::Jpeg, baseline420.left(4), {4096, 4096, 3, 8}, 0},
        // A bit a line.
        {"JPEG-LS", Codec::JpegLs, jpegLs, {1024, 1024, 1, 8}, 128},
        {"JPEG 2000", Codec::Jpeg2000, j2k, {1024, 1024, 1, 8}, 6 + 5000},
        // Two bytes a run of 128, for each of the two bytes of a sample.
        {"RLE", Codec::Rle, {}, {1024, 1024, 1, 16}, 64 + 2 * 2 * 8192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompressedFrameMinimum::bytesNeeded(c.codec, reinterpret_cast<const quint8 *>(c.stream.constData()),
                                                      quint64(c.stream.size()), c.frame),
                  c.needed);
    }
}
