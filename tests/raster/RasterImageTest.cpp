/*
 * Checks a raster image class on small images whose expected samples can be worked out by hand.
 * Most tests build an image from a size and a format number, write samples with setValue and
 * compare what the query methods then return. Formats 1 to 5 carry pixels; the other numbers tried
 * give images that are not valid yet still answer questions about themselves. The last test needs
 * no image: it hands raw bytes to a static range scan and compares the answer with a plain loop.
 */
#include "RasterImage.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

TEST(RasterImageTest, FormatTable)
{
    // The bpp column counts bytes for a whole pixel, while bits counts one sample: format 5 has 3
    // bytes per pixel but 8 bits per sample.
    struct Row { int format, bpp, channels, samples, bits; bool isSigned; const char *photometric; float lo, hi; };
    // The numbers 0, 6 and -1 sit outside the range with pixels. They report 0 bytes and 0
    // channels, yet still 1 sample of 1 bit.
    const Row rows[] = {
        { 0, 0, 0, 1, 1, false, "", 0, 0 },
        { 1, 1, 1, 1, 8, true, "MONOCHROME2", -128, 127 },
        { 2, 1, 1, 1, 8, false, "MONOCHROME2", 0, 255 },
        { 3, 2, 1, 1, 16, true, "MONOCHROME2", -32768, 32767 },
        { 4, 2, 1, 1, 16, false, "MONOCHROME2", 0, 65535 },
        { 5, 3, 3, 3, 8, false, "RGB", 0, 255 },
        { 6, 0, 0, 1, 1, false, "", 0, 0 },
        { -1, 0, 0, 1, 1, false, "", 0, 0 },
    };
    for (const Row &r : rows) {
        // The size is a good one in each row, so validity depends on the format alone.
        const RasterImage image(QSize(2, 2), r.format);
        SCOPED_TRACE(r.format);
        EXPECT_EQ(RasterImage::bytesPerPixel(r.format), r.bpp);
        EXPECT_EQ(image.channelCount(), r.channels);
        EXPECT_EQ(image.samplesPerPixel(), r.samples);
        EXPECT_EQ(image.bitsPerSample(), r.bits);
        EXPECT_EQ(image.isSigned(), r.isSigned);
        EXPECT_EQ(image.photometricInterpretation(), QString::fromLatin1(r.photometric));
        EXPECT_EQ(image.minValue(), r.lo);
        EXPECT_EQ(image.maxValue(), r.hi);
        EXPECT_EQ(image.isValid(), r.bpp > 0);
        EXPECT_EQ(image.format(), r.format);
    }
}

TEST(RasterImageTest, SizeAndFormatConstructor)
{
    const RasterImage image(QSize(4, 3), 4, 1.0f, 0.0f);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.size(), QSize(4, 3));
    // 4 x 3 pixels of 2 bytes make the 24 bytes compared here: a new image starts out zeroed.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(image.constBits()), 24), QByteArray(24, '\0'));
    EXPECT_TRUE(image.rowSpans().isEmpty());
    // Both rows read 0 when no region is set, which looks the same as a region covering just row
    // 0. Only rowSpans tells the two apart.
    EXPECT_EQ(image.firstRow(), 0);
    EXPECT_EQ(image.lastRow(), 0);

    // Invalid images still report what was asked for.
    struct Case { QSize size; int format; };
    // 65536 x 65536 x 2 bytes is 2^33, which would wrap to 0 in 32 bits. 46341 x 46341 is
    // 2147488281, just above the largest int, 2147483647.
    const Case invalid[] = {
        { QSize(4, 3), 0 }, { QSize(4, 3), 9 }, { QSize(-1, -1), 2 }, { QSize(0, 5), 2 },
        // 64-bit byte counts that one QVector cannot hold: refused, not wrapped.
        { QSize(65536, 65536), 3 }, { QSize(std::numeric_limits<int>::max(), 2), 1 },
        { QSize(46341, 46341), 1 },
    };
    for (const Case &c : invalid) {
        // Slope 2 and intercept 3 differ from the defaults 1 and 0, so an image that dropped its
        // arguments would be noticed.
        const RasterImage bad(c.size, c.format, 2.0f, 3.0f);
        EXPECT_FALSE(bad.isValid()) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(bad.size(), c.size);
        EXPECT_EQ(bad.format(), c.format);
        EXPECT_EQ(bad.rescaleSlope(), 2.0f);
        EXPECT_EQ(bad.rescaleIntercept(), 3.0f);
    }

    const RasterImage empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.size(), QSize(-1, -1));
    EXPECT_EQ(empty.format(), 0);
    EXPECT_EQ(empty.rescaleSlope(), 1.0f);
    EXPECT_EQ(empty.rescaleIntercept(), 0.0f);
}

TEST(RasterImageTest, FromQImage)
{
    for (QImage::Format f : { QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied }) {
        QImage q(3, 2, f);
        q.fill(Qt::transparent);
        reinterpret_cast<QRgb *>(q.scanLine(0))[0] = qRgba(10, 20, 30, 255);
        reinterpret_cast<QRgb *>(q.scanLine(1))[2] = qRgba(5, 6, 7, 8);   // taken as it is
        const RasterImage image(q);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.format(), 5);
        EXPECT_EQ(image.size(), QSize(3, 2));
        EXPECT_EQ(image.rescaleSlope(), 1.0f);
        const uchar *p = image.constBits();
        // The bytes are 10, 20, 30 in red, green, blue order; the alpha byte is dropped.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p), 3), QByteArray("\x0a\x14\x1e"));
        // Offset 15 is row 1, column 2: (1 * 3 + 2) * 3 bytes, with no padding between rows.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p + 15), 3), QByteArray("\x05\x06\x07"));
    }
    // Sources without an alpha format are refused, even the 32-bit one, but the size and format 5
    // are still reported.
    for (QImage::Format f : { QImage::Format_RGB32, QImage::Format_Indexed8 }) {
        const RasterImage image{ QImage(5, 4, f) };
        EXPECT_FALSE(image.isValid());
        EXPECT_EQ(image.format(), 5);
        EXPECT_EQ(image.size(), QSize(5, 4));
        EXPECT_EQ(image.rescaleSlope(), 1.0f);
        EXPECT_EQ(image.rescaleIntercept(), 0.0f);
    }
}

TEST(RasterImageTest, BlankLikeAnotherAndSharing)
{
    RasterImage source(QSize(3, 3), 3, 2.5f, -1024.0f);
    source.setWindowLevel(WindowLevel(40.0f, 400.0f, 0.0f));
    source.setValue(1, 1, 0, 1234.0f);
    source.setRegion(QRectF(0, 0, 2, 2));

    // The new image takes format, rescale and window from the source, but neither its samples nor
    // its region.
    const RasterImage blank(QSize(7, 5), source);
    ASSERT_TRUE(blank.isValid());
    EXPECT_EQ(blank.size(), QSize(7, 5));
    EXPECT_EQ(blank.format(), 3);
    EXPECT_EQ(blank.rescaleSlope(), 2.5f);
    EXPECT_EQ(blank.rescaleIntercept(), -1024.0f);
    EXPECT_EQ(blank.windowLevel().center(), 40.0);
    EXPECT_EQ(blank.windowLevel().width(), 400.0);
    EXPECT_TRUE(blank.rowSpans().isEmpty());
    // A zeroed sample reads 0 although the intercept is -1024, so value returns the stored number,
    // not the rescaled one.
    EXPECT_EQ(blank.value(1, 1, 0), 0.0f);

    // Copies share bytes until one writes; the region travels with them.
    RasterImage copy = source;
    // Equal addresses mean both images use one buffer; after the write below they must differ, and
    // the source keeps its 1234.
    EXPECT_EQ(copy.constBits(), source.constBits());
    EXPECT_EQ(copy.rowSpans().size(), 2);
    copy.setValue(1, 1, 0, -5.0f);
    EXPECT_NE(copy.constBits(), source.constBits());
    EXPECT_EQ(source.value(1, 1, 0), 1234.0f);
    EXPECT_EQ(copy.value(1, 1, 0), -5.0f);
}

TEST(RasterImageTest, ValueAndSetValue)
{
    RasterImage s8(QSize(2, 1), 1), u8(QSize(2, 1), 2), s16(QSize(2, 1), 3), u16(QSize(2, 1), 4),
        rgb(QSize(2, 1), 5);
    // The fraction is cut towards zero: -7.9 becomes -7, where rounding down would give -8.
    s8.setValue(1, 0, 0, -7.9f);
    EXPECT_EQ(s8.value(1, 0, 0), -7.0f);
    u8.setValue(0, 0, 0, 300.0f);         // no clamping: wraps like a cast
    EXPECT_EQ(u8.value(0, 0, 0), 44.0f);
    s16.setValue(1, 0, 0, -32768.0f);
    EXPECT_EQ(s16.value(1, 0, 0), -32768.0f);
    u16.setValue(1, 0, 0, 65535.9f);
    EXPECT_EQ(u16.value(1, 0, 0), 65535.0f);
    EXPECT_EQ(reinterpret_cast<const quint16 *>(u16.constBits())[1], 65535);
    rgb.setValue(1, 0, 2, 200.0f);
    rgb.setValue(1, 0, 0, 9.0f);
    EXPECT_EQ(rgb.value(1, 0, 2), 200.0f);
    EXPECT_EQ(rgb.value(1, 0, 0), 9.0f);
    // Byte 5 is pixel 1, channel 2: 1 * 3 + 2, so the channels of a pixel lie side by side.
    EXPECT_EQ(rgb.constBits()[5], 200);
    // Values no integer holds do not make the conversion undefined.
    for (float v : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f }) {
        // Which number gets stored is left open; reading it back must merely give a finite one.
        s16.setValue(0, 0, 0, v);
        EXPECT_TRUE(std::isfinite(s16.value(0, 0, 0)));
    }
}

TEST(RasterImageTest, SetRegion)
{
    RasterImage image(QSize(6, 10), 2);
    // Vertically the region runs from 2.2 to 5.2 and touches rows 2 to 5, hence four spans.
    // Horizontally it runs from -1.5 to 8.5 and is cut to columns 0 to 5; the last column of a
    // span is included.
    image.setRegion(QRectF(-1.5, 2.2, 10, 3));
    EXPECT_EQ(image.firstRow(), 2);
    EXPECT_EQ(image.lastRow(), 5);
    ASSERT_EQ(image.rowSpans().size(), 4);
    for (const RowSpan &s : image.rowSpans()) {
        EXPECT_EQ(s.first, 0);
        EXPECT_EQ(s.last, 5);
    }
    image.setRegion(QRectF(1.5, 20, 2, 2));   // below the image
    EXPECT_TRUE(image.rowSpans().isEmpty());
    // These edges lie far beyond the range of int, so they have to be limited to the image before
    // they become row and column numbers.
    image.setRegion(QRectF(-1e300, -1e300, 1e301, 1e301));
    EXPECT_EQ(image.firstRow(), 0);
    EXPECT_EQ(image.lastRow(), 9);
    // QVector::value returns a default span when the list is empty, so a failure here is reported
    // instead of reading out of bounds.
    EXPECT_EQ(image.rowSpans().value(0).last, 5);
}

TEST(RasterImageTest, ContentRect)
{
    RasterImage uniform(QSize(8, 9), 4);
    // With nothing to find, the result is a rectangle of negative size placed at the image's width
    // and height, not a null one. Callers have to allow for that.
    EXPECT_EQ(uniform.contentRect(), QRect(8, 9, -8, -9));

    RasterImage block(QSize(10, 12), 3);
    for (int y = 3; y <= 7; ++y)
        for (int x = 2; x <= 5; ++x)
            block.setValue(x, y, 0, 100.0f);
    // The block covers columns 2 to 5 and rows 3 to 7, and the result lies one pixel inside it on
    // each side: x from 2 + 1, width 5 - 2 - 1 = 2, y from 3 + 1, height 7 - 3 - 1 = 3.
    EXPECT_EQ(block.contentRect(), QRect(3, 4, 2, 3));

    RasterImage rgb(QSize(5, 5), 5);
    rgb.setValue(4, 1, 1, 1.0f);   // one channel of one pixel differs
    // The same arithmetic on a single pixel at (4, 1) gives the corner (5, 2) and sizes of 4 - 4 -
    // 1 = -1.
    EXPECT_EQ(rgb.contentRect(), QRect(5, 2, -1, -1));

    EXPECT_TRUE(RasterImage(QSize(4, 4), 0).contentRect().isNull());
    EXPECT_EQ(RasterImage(QSize(0, 5), 2).contentRect(), QRect(0, 5, 0, -5));
}

TEST(RasterImageTest, PixelValueBilinear)
{
    RasterImage image(QSize(4, 5), 3);
    // The samples form a plane, 100x + 1000y - 2000, which bilinear interpolation reproduces, so
    // expected values follow from the coordinates.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
            image.setValue(x, y, 0, float(100 * x + 1000 * y - 2000));
    float v = -1.0f;
    // Whole coordinates fall on the samples themselves, so the comparison can be exact.
    image.pixelValue(&v, QPointF(2.0, 3.0), 0);
    EXPECT_EQ(v, image.value(2, 3, 0));
    image.pixelValue(&v, QPointF(1.5, 2.25), 0);
    // 100 * 1.5 + 1000 * 2.25 - 2000 = 400.
    EXPECT_NEAR(v, 150.0f + 250.0f - 2000.0f + 2000.0f, 0.5f);
    // Left of the image the border column repeats.
    image.pixelValue(&v, QPointF(-3.2, 0.5), 0);
    EXPECT_NEAR(v, (image.value(0, 0, 0) + image.value(0, 1, 0)) / 2, 0.5f);
    // Far outside in both directions: the corner pixel.
    image.pixelValue(&v, QPointF(1e12, -1e12), 1);
    // Column 3, row 0 holds -1700. Mode 1 is the bicubic one, and its neighbours must be clamped
    // to the border as well.
    EXPECT_NEAR(v, image.value(3, 0, 0), 1.0f);

    // Unknown modes and non-finite points write nothing.
    v = 12345.0f;
    image.pixelValue(&v, QPointF(1, 1), 2);
    image.pixelValue(&v, QPointF(std::nan(""), 1), 0);
    EXPECT_EQ(v, 12345.0f);
}

TEST(RasterImageTest, PixelValueRgbAndRange)
{
    RasterImage rgb(QSize(2, 2), 5);
    for (int y = 0; y < 2; ++y) {
        rgb.setValue(1, y, 0, 200.0f);
        rgb.setValue(0, y, 2, 100.0f);
    }
    float v[3] = {};
    // The point lies midway between all four pixels, each weighing a quarter: red is 2 * 200 / 4 =
    // 100 and blue 2 * 100 / 4 = 50. One float is written per channel, so the buffer needs three.
    rgb.pixelValue(v, QPointF(0.5, 0.5), 0);
    EXPECT_NEAR(v[0], 100.0f, 0.01f);
    EXPECT_NEAR(v[1], 0.0f, 0.01f);
    EXPECT_NEAR(v[2], 50.0f, 0.01f);

    // Bicubic overshoot at a 0 / max step is clamped to the format, for every format.
    for (int format : { 1, 2, 3, 4, 5 }) {
        RasterImage step(QSize(8, 4), format);
        const float lo = step.minValue(), hi = step.maxValue();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < step.channelCount(); ++c)
                    step.setValue(x, y, c, x < 4 ? lo : hi);
        // The step is 1/32, which binary floating point holds exactly, so no error builds up along
        // the way.
        for (double x = 1.0; x < 7.0; x += 0.03125) {
            float out[3] = {};
            step.pixelValue(out, QPointF(x, 1.5), 1);
            for (int c = 0; c < step.channelCount(); ++c) {
                EXPECT_GE(out[c], lo) << format << " at " << x;
                EXPECT_LE(out[c], hi) << format << " at " << x;
            }
        }
        float out[3] = {};
        step.pixelValue(out, QPointF(4.6, 1.0), 1);
        EXPECT_EQ(out[0], hi) << format;   // the overshoot really happens and is cut
    }
}

// The range of a frame's values, read many samples at a time, is the range
// one sample at a time finds, whatever the count and wherever the extremes
// lie: in the vector part, in the tail, at the ends of the format.
TEST(RasterImageTest, RangeOfValuesMatchesASampleBySampleScan)
{
    // The fixed seed makes a failing block come back on the next run.
    std::mt19937 random(89);
    // The counts sit just below, at and just above multiples of 8 and 16, so leftovers of
    // different lengths occur.
    const qint64 counts[] = { 1, 7, 8, 9, 15, 16, 17, 31, 33, 1000, 4099 };
    for (int format : { int(RasterImage::Signed8), int(RasterImage::Unsigned8), int(RasterImage::Signed16),
                        int(RasterImage::Unsigned16) }) {
        const int bytes = RasterImage::bytesPerPixel(format);
        const bool isSigned = format == RasterImage::Signed8 || format == RasterImage::Signed16;
        for (const qint64 count : counts) {
            // Placement 0 leaves random bytes too, different from those of 3 because the generator
            // has moved on.
            for (int placement = 0; placement < 4; ++placement) {
                std::vector<uchar> block(size_t(count * bytes));
                for (uchar &b : block)
                    b = uchar(random());
                // 1: the format's extremes in the last sample and the first;
                // 2: every sample alike; 3: random only.
                if (placement == 1) {
                    // The high extreme is written before the low one. With a count of 1 both land
                    // on the same sample, and the low one stays.
                    std::fill(block.end() - bytes, block.end(), uchar(isSigned ? 0x7F : 0xFF));
                    std::fill(block.begin(), block.begin() + bytes, uchar(isSigned ? 0x80 : 0x00));
                    // Filling both bytes alike would give 0x7F7F, not the extreme. Low byte first,
                    // FF 7F is 32767 and 00 80 is -32768.
                    if (isSigned && bytes == 2) {
                        block.back() = 0x7F;
                        *(block.end() - 2) = 0xFF;
                        block[0] = 0x00;
                        block[1] = 0x80;
                    }
                } else if (placement == 2) {
                    // The repeated byte reads as 156 or -100 in 8 bits and as 40092 or -25444 in
                    // 16, so signed and unsigned reading give different answers.
                    std::fill(block.begin(), block.end(), uchar(0x9C));
                }
                std::vector<double> values;
                for (qint64 i = 0; i < count; ++i) {
                    const uchar *b = block.data() + i * bytes;
                    const int raw = bytes == 1 ? b[0] : b[0] | (b[1] << 8);
                    values.push_back(bytes == 1 ? (isSigned ? double(qint8(raw)) : double(raw))
                                                : (isSigned ? double(qint16(raw)) : double(raw)));
                }
                // The starting values lie outside the formats tested, so an output left unwritten
                // cannot match.
                double lowest = 1e9, highest = -1e9;
                ASSERT_TRUE(RasterImage::rangeOfValues(block.data(), count, format, &lowest, &highest));
                EXPECT_EQ(lowest, *std::min_element(values.begin(), values.end()))
                    << format << " " << count << " " << placement;
                EXPECT_EQ(highest, *std::max_element(values.begin(), values.end()))
                    << format << " " << count << " " << placement;
            }
        }
    }
    double untouched = 5.0;
    const uchar rgb[6] = { 1, 2, 3, 4, 5, 6 };
    // Colour data, a count of zero and a null pointer are each refused, and the outputs keep what
    // they held.
    EXPECT_FALSE(RasterImage::rangeOfValues(rgb, 2, RasterImage::Rgb24, &untouched, &untouched));
    EXPECT_FALSE(RasterImage::rangeOfValues(rgb, 0, RasterImage::Unsigned8, &untouched, &untouched));
    EXPECT_FALSE(RasterImage::rangeOfValues(nullptr, 2, RasterImage::Unsigned8, &untouched, &untouched));
    EXPECT_EQ(untouched, 5.0);
}

} // namespace
