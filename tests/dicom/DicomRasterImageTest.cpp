/*
 * Checks how a RasterImage is made from a frame: from a description and raw bytes, from a record's
 * block in the pixel-data cache, and from a series that finds the frame itself. The fromFrame
 * tests need no cache. Those on records run in a fixture that creates the cache and stores blocks
 * in it by hand, so no decoder takes part. The same blocks serve to compare the value window read
 * in place, the one kept with the block and the one the copied image carries. The last test reads
 * real files with DCMTK and compares the pixels with pydicom's.
 */
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "ImageFrameInfo.h"
#include "PixelDataCache.h"
#include "PixelDataCacheEntry.h"
#include "RasterImage.h"
#include "Series.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>

#include <dcmtk/dcmdata/dctk.h>

#include <array>
#include <future>
#include <cstdlib>
#include <cstring>

namespace {

// The frame attributes stay at their defaults, so nothing but size, samples, bits and sign can
// influence the image. The size passes through 16-bit fields; larger ones have to be set on the
// result.
ImageFrameInfo describe(QSize size, int samples, int bits, int representation)
{
    ImagePixelInfo pixels;
    pixels.columns = quint16(size.width());
    pixels.rows = quint16(size.height());
    pixels.samplesPerPixel = quint16(samples);
    pixels.bitsAllocated = quint16(bits);
    pixels.pixelRepresentation = representation;
    return ImageFrameInfo(DicomFrameAttributes(), pixels, -1);
}

// One sample of 8 or 16 bits gives the formats 1 to 4, the signed one before the unsigned one, and
// three samples of 8 bits give 5 whatever the sign. Any other layout in the table gives 0, an
// invalid image.
TEST(RasterImageFrameTest, FormatFromTheLayout)
{
    struct Case { int samples, bits, representation, format; };
    const Case cases[] = {
        { 1, 8, 1, 1 }, { 1, 8, 0, 2 }, { 1, 16, 1, 3 }, { 1, 16, 0, 4 }, { 3, 8, 0, 5 }, { 3, 8, 1, 5 },
        { 1, 12, 0, 0 }, { 2, 8, 0, 0 }, { 3, 16, 0, 0 }, { 1, 32, 1, 0 },
    };
    // Room for the largest layout tried, 3 x 2 pixels of three 16-bit samples = 36 bytes. The 18
    // values written cover the largest one accepted, 8-bit colour.
    const uchar bytes[2 * 3 * 3 * 2] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 };
    for (const Case &c : cases) {
        const RasterImage image =
            DicomRasterImage::fromFrame(describe(QSize(3, 2), c.samples, c.bits, c.representation), bytes);
        EXPECT_EQ(image.format(), c.format) << c.samples << " " << c.bits << " " << c.representation;
        EXPECT_EQ(image.isValid(), c.format != 0);
        // An unsupported layout still leaves the described size on the image, unlike missing
        // bytes, which give the size (-1, -1).
        EXPECT_EQ(image.size(), QSize(3, 2));
        if (image.isValid()) {
            const int n = 6 * RasterImage::bytesPerPixel(c.format);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(image.constBits()), n),
                      QByteArray(reinterpret_cast<const char *>(bytes), n));
        }
    }
}

// The window and rescale come from the frame's attributes. A slope of 0 takes its intercept with
// it, so the image gets 1 and 0 although -1024 was given.
TEST(RasterImageFrameTest, RescaleWindowAndNullBytes)
{
    ImageFrameInfo info = describe(QSize(2, 2), 1, 16, 1);
    DicomFrameAttributes attributes;
    attributes.windowCenter = 40.0f;
    attributes.windowWidth = 400.0f;
    attributes.setRescale(0.0f, -1024.0f);   // slope 0 means absent
    info.attributes = attributes;
    const quint16 values[4] = { 1, 2, 3, 4 };
    const RasterImage image = DicomRasterImage::fromFrame(info, reinterpret_cast<const uchar *>(values));
    EXPECT_EQ(image.rescaleSlope(), 1.0f);
    EXPECT_EQ(image.rescaleIntercept(), 0.0f);
    EXPECT_EQ(image.windowLevel().center(), 40.0);
    EXPECT_EQ(image.windowLevel().width(), 400.0);
    EXPECT_EQ(image.windowLevel().parameter(), 0.0);

    // With a usable slope the same intercept is applied.
    attributes.setRescale(2.5f, -1024.0f);
    info.attributes = attributes;
    RasterImage again;
    // Sets up format and rescale from the description alone; no pixel bytes are passed.
    EXPECT_TRUE(DicomRasterImage::initFromFrameInfo(again, info));
    EXPECT_EQ(again.rescaleSlope(), 2.5f);
    EXPECT_EQ(again.rescaleIntercept(), -1024.0f);
    EXPECT_EQ(again.format(), 3);

    // The description still carries the slope 2.5, but without bytes none of it is taken over: the
    // result is the same as a default image.
    const RasterImage none = DicomRasterImage::fromFrame(info, nullptr);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.size(), QSize(-1, -1));
    EXPECT_EQ(none.format(), 0);
    EXPECT_EQ(none.rescaleSlope(), 1.0f);
    EXPECT_EQ(none.rescaleIntercept(), 0.0f);

    // A size whose bytes one buffer cannot hold: invalid, and nothing is read.
    ImageFrameInfo hugeInfo = describe(QSize(1, 1), 1, 16, 0);
    // Set directly, because the 16-bit fields in describe would turn 70000 into 4464. The frame
    // would need 70000 x 70000 x 2 = 9.8 billion bytes, more than a 32-bit count holds, while the
    // array passed along has 8.
    hugeInfo.size = QSize(70000, 70000);
    const RasterImage huge = DicomRasterImage::fromFrame(hugeInfo, reinterpret_cast<const uchar *>(values));
    EXPECT_FALSE(huge.isValid());
}

// The copy is bounded by the block it comes from: one byte short gives no
// image, and an image made holds exactly the block's leading bytes (its
// buffer is not zeroed first, so anything left unwritten would show here).
TEST(RasterImageFrameTest, BlockShorterThanTheDescriptionGivesNoImage)
{
    // The 12 bytes of the 16-bit frame and 8 more, for the case where the block is longer than the
    // frame. The bytes are all different and none is zero, so a shifted or unwritten one cannot
    // pass for a right one.
    QByteArray block(3 * 2 * 2 + 8, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(0xA0 + i);
    const auto *bytes = reinterpret_cast<const uchar *>(block.constData());
    struct Case { int samples, bits; qint64 available; bool valid; };
    // For 3 x 2 pixels the limits are 12 bytes at 16 bits, 18 for colour and 6 at 8 bits. Each is
    // tried exactly and one byte short.
    const Case cases[] = {
        { 1, 16, 12, true }, { 1, 16, 11, false }, { 1, 16, 20, true }, { 1, 16, 0, false },
        { 3, 8, 18, true }, { 3, 8, 17, false }, { 1, 8, 6, true }, { 1, 8, 5, false },
    };
    for (const Case &c : cases) {
        const RasterImage image =
            DicomRasterImage::fromFrame(describe(QSize(3, 2), c.samples, c.bits, 0), bytes, c.available);
        ASSERT_EQ(image.isValid(), c.valid) << c.samples << " " << c.bits << " " << c.available;
        if (!image.isValid())
            continue;
        EXPECT_EQ(image.size(), QSize(3, 2));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.byteCount())),
                  block.left(int(image.byteCount())));
    }
}

// A record's frame through the pixel-data cache: here the block is stored as
// the decoder would store it, and the header marked as read.
class RasterImageObjectTest : public ::testing::Test
{
protected:
    // The cache has to exist before the types can be registered, and without the types the
    // records' keys could not be used for storing.
    void SetUp() override
    {
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
    }
    // Gives each test an empty cache, so no block stored by one is found by the next.
    void TearDown() override { PixelDataCache::destroy(); }

    // Plays the decoder's part: lock the key, allocate, copy, hand the block to the entry and end
    // the loading. The ASSERT macros return from this helper only, so the test that called it goes
    // on after a failure.
    static void storeFrame(DicomObject &object, int frame, const QByteArray &bytes)
    {
        PixelDataCache *cache = PixelDataCache::instance();
        // The key comes from the record itself, so that a later lock of this frame finds the block
        // and has nothing to decode.
        PixelDataHandle handle = cache->lock(object.framePixelDataKey(frame));
        ASSERT_NE(handle.entry(), nullptr);
        void *block = cache->allocate(0, quint32(bytes.size()), std::malloc);
        ASSERT_NE(block, nullptr);
        std::memcpy(block, bytes.constData(), size_t(bytes.size()));
        // The entry gets its block before the loading is declared over, so a reader that finds the
        // entry finished also finds the data.
        handle.entry()->setData(block, quint32(bytes.size()));
        cache->endLoading(handle.entry());
    }

    // Signed 16-bit grey with slope 2 and intercept -5. Tests that need another layout change the
    // info after this call; the info is part of the record, so such changes take effect at once.
    static void describeObject(DicomObject &object, int columns, int rows)
    {
        ImagePixelInfo &info = object.imagePixelInfo();
        info.columns = quint16(columns);
        info.rows = quint16(rows);
        info.numberOfFrames = 1;
        info.samplesPerPixel = 1;
        info.bitsAllocated = 16;
        info.pixelRepresentation = 1;
        info.rescaleSlope = 2.0f;
        info.rescaleIntercept = -5.0f;
        object.setLoaded(true);
    }
};

TEST_F(RasterImageObjectTest, FrameFromTheCache)
{
    DicomObject object(QStringLiteral("1.2.826.0.1.3680043.2.1143.1"), 1);
    describeObject(object, 3, 2);
    // Both ends of the signed 16-bit range are included, so a wrong sign or a lost high byte would
    // show.
    const qint16 values[6] = { -3, 0, 7, 32767, -32768, 12 };
    storeFrame(object, 0, QByteArray(reinterpret_cast<const char *>(values), sizeof values));

    const RasterImage image = DicomRasterImage::fromObject(&object, 0);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.format(), 3);
    EXPECT_EQ(image.size(), QSize(3, 2));
    // Column 1 of row 1 is the value at index 1 x 3 + 1 = 4. It is the stored value: with the
    // rescale applied it would be -32768 x 2 - 5 = -65541.
    EXPECT_EQ(image.value(1, 1, 0), -32768.0f);
    EXPECT_EQ(image.rescaleSlope(), 2.0f);
    EXPECT_EQ(image.rescaleIntercept(), -5.0f);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(image.constBits()), 12),
              QByteArray(reinterpret_cast<const char *>(values), 12));
    // The handle was released: nothing holds the block any more.
    EXPECT_TRUE(PixelDataCache::instance()->checkInvariants());
}

// Three ways to have no pixels: no record, a record without a file or a stored block, and a block
// too short for its header. Each gives an invalid image.
TEST_F(RasterImageObjectTest, MissingOrShortFramesGiveNoImage)
{
    const RasterImage none = DicomRasterImage::fromObject(nullptr, 0);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.size(), QSize(-1, -1));
    EXPECT_EQ(none.format(), 0);
    EXPECT_EQ(none.rescaleSlope(), 1.0f);

    // Nothing decodes this record's frame.
    DicomObject undecodable(QStringLiteral("1.2.3.4"), 1);
    EXPECT_FALSE(DicomRasterImage::fromObject(&undecodable, 0).isValid());

    // A header that promises more rows than the decoded block holds is never
    // read past the block.
    DicomObject object(QStringLiteral("1.2.3.5"), 1);
    describeObject(object, 64, 64);
    // The header asks for 64 x 64 x 2 = 8192 bytes and the block has 100.
    storeFrame(object, 0, QByteArray(100, '\x01'));
    EXPECT_FALSE(DicomRasterImage::fromObject(&object, 0).isValid());
}

// The window read from the cached block in place is the one the copied image
// takes from its values; where fromObject gives no grey image there is none.
TEST_F(RasterImageObjectTest, ValueWindowInPlaceIsTheCopiedImagesWindow)
{
    DicomObject object(QStringLiteral("1.2.3.6"), 1);
    describeObject(object, 3, 2);
    // The lowest and the highest value lie in the second row, so a scan that stops early gives
    // another window.
    const qint16 values[6] = { -3, 0, 7, 1200, -1024, 12 };
    storeFrame(object, 0, QByteArray(reinterpret_cast<const char *>(values), sizeof values));
    WindowLevel inPlace;
    ASSERT_TRUE(DicomRasterImage::valueWindowOfObject(&object, 0, &inPlace));
    RasterImage copied = DicomRasterImage::fromObject(&object, 0);
    // The second way to the window: from the copy's own values, independent of the cached block.
    ASSERT_TRUE(copied.setWindowFromValues());
    EXPECT_EQ(inPlace.center(), copied.windowLevel().center());
    EXPECT_EQ(inPlace.width(), copied.windowLevel().width());
    // (-1024 + 1200) / 2 * 2 - 5, and (1200 + 1024 + 1) * 2.
    EXPECT_EQ(inPlace.center(), 171.0f);
    EXPECT_EQ(inPlace.width(), 4450.0f);
    EXPECT_TRUE(PixelDataCache::instance()->checkInvariants());

    DicomObject rgb(QStringLiteral("1.2.3.7"), 1);
    describeObject(rgb, 2, 1);
    // Two pixels of three samples are exactly the 6 bytes stored below, so it is the colour and
    // not the length that rules out a window.
    rgb.imagePixelInfo().samplesPerPixel = 3;
    rgb.imagePixelInfo().bitsAllocated = 8;
    storeFrame(rgb, 0, QByteArray(6, '\x05'));
    DicomObject shortBlock(QStringLiteral("1.2.3.8"), 1);
    describeObject(shortBlock, 64, 64);
    storeFrame(shortBlock, 0, QByteArray(100, '\x01'));
    DicomObject undecodable(QStringLiteral("1.2.3.4"), 1);
    // The cast is needed because all elements of the braced list must have one type; a plain
    // nullptr would not let it be deduced.
    for (DicomObject *none : { &rgb, &shortBlock, &undecodable, static_cast<DicomObject *>(nullptr) }) {
        // Values that stand for nothing read: a call that fails must leave the caller's window as
        // it was.
        WindowLevel untouched(1.0f, 2.0f, 0.0f);
        EXPECT_FALSE(DicomRasterImage::valueWindowOfObject(none, 0, &untouched));
        EXPECT_EQ(untouched.center(), 1.0f);
        EXPECT_EQ(untouched.width(), 2.0f);
    }
}

// The window a decoding thread reads and keeps with the block is the one the
// view's thread would have read from the block itself, and the one the view's
// copy of the frame takes; where the view's thread finds no window, the
// decoding thread finds none either and keeps nothing.
TEST_F(RasterImageObjectTest, WindowKeptByTheDecodingThreadIsTheOneReadHere)
{
    // The last field tells whether the block has a value window at all. An empty block means that
    // nothing is stored for the record.
    struct Case
    {
        const char *uid;
        int columns, rows, samples, bits, representation;
        QByteArray block;
        bool windowed;
    };
    const qint16 signedValues[6] = { -3, 0, 7, 1200, -1024, 12 };
    const quint16 unsignedValues[6] = { 4095, 0, 7, 65535, 1024, 12 };
    // The byte strings need their length spelled out, since they contain a zero byte at which a
    // plain C string would end. Each case has a UID of its own.
    const Case cases[] = {
        { "1.2.3.20", 3, 2, 1, 16, 1, QByteArray(reinterpret_cast<const char *>(signedValues), 12), true },
        { "1.2.3.21", 3, 2, 1, 16, 0, QByteArray(reinterpret_cast<const char *>(unsignedValues), 12), true },
        { "1.2.3.22", 4, 2, 1, 8, 0, QByteArray("\x10\xff\x00\x20\x30\x40\x50\x60", 8), true },
        { "1.2.3.23", 4, 2, 1, 8, 1, QByteArray("\x10\xff\x00\x80\x7f\x40\x50\x60", 8), true },
        { "1.2.3.24", 2, 2, 1, 16, 1, QByteArray(8, '\x07'), true },           // flat
        { "1.2.3.25", 64, 64, 1, 16, 1, QByteArray(100, '\x01'), false },      // short block
        { "1.2.3.26", 2, 1, 3, 8, 0, QByteArray(6, '\x05'), false },           // colour
        { "1.2.3.27", 2, 2, 1, 16, 1, QByteArray(), false },                    // undecodable
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        DicomObject object(QString::fromLatin1(c.uid), 1);
        // Sets the common values first; the case's own layout then replaces samples, bits and
        // sign.
        describeObject(object, c.columns, c.rows);
        ImagePixelInfo &pixels = object.imagePixelInfo();
        pixels.samplesPerPixel = quint16(c.samples);
        pixels.bitsAllocated = quint16(c.bits);
        pixels.pixelRepresentation = c.representation;
        // The copies below are compared with the window of the values without a call to
        // setWindowFromValues, and this flag is set for that comparison.
        pixels.windowCoversStoredRange = true;
        if (!c.block.isEmpty())
            storeFrame(object, 0, c.block);

        // What the view's thread read before anything was kept.
        const int format = c.bits == 8 ? (c.representation ? RasterImage::Signed8 : RasterImage::Unsigned8)
                                       : (c.representation ? RasterImage::Signed16 : RasterImage::Unsigned16);
        // Besides being a mark for nothing found, 1 and 2 are the expected result for the cases
        // without a window: the comparison below then shows that the other two were left alone as
        // well.
        WindowLevel direct(1.0f, 2.0f, 0.0f);
        // The flag is tested first because windowOfValues is given a count and not the block's
        // length. For the short block it would be told to read 4096 values from 100 bytes.
        const bool directFound = c.windowed
                && RasterImage::windowOfValues(c.block.constData(), qint64(c.columns) * c.rows, format,
                                               pixels.rescaleSlope, pixels.rescaleIntercept, &direct);
        ASSERT_EQ(directFound, c.windowed);

        WindowLevel decoded(1.0f, 2.0f, 0.0f);
        // The async policy forces a second thread, where the default one could run the call here
        // inside get. The get waits for the end, so the locals captured by reference outlive their
        // use and can be read afterwards.
        const bool decodedFound = std::async(std::launch::async, [&object, &decoded] {
                                      return DicomRasterImage::valueWindowOfObject(&object, 0, &decoded);
                                  }).get();
        PixelDataValueRange kept;
        // True only if the first reading left its range with the block. The handle is a temporary,
        // so the lock is gone again before the next call.
        EXPECT_EQ(object.lockFramePixelData(0).valueRange(&kept), c.windowed);
        // The same question from this thread, now that a range may have been kept.
        WindowLevel here(1.0f, 2.0f, 0.0f);
        const bool hereFound = DicomRasterImage::valueWindowOfObject(&object, 0, &here);
        EXPECT_EQ(decodedFound, c.windowed);
        EXPECT_EQ(hereFound, c.windowed);
        for (const WindowLevel &window : { decoded, here }) {
            EXPECT_EQ(window.center(), direct.center());
            EXPECT_EQ(window.width(), direct.width());
        }
        // The view's copy, its window taken from the kept range, is the image
        // made from the block's bytes alone.
        const RasterImage copy = DicomRasterImage::fromObject(&object, 0);
        const RasterImage fromBytes = DicomRasterImage::fromFrame(
                ImageFrameInfo(object.frameAttributes(0), pixels, -1),
                reinterpret_cast<const uchar *>(c.block.constData()), c.block.size());
        // A record without a block gives no copy. A valid copy does not imply a value window: the
        // colour frame is copied, but it has none.
        ASSERT_EQ(copy.isValid(), fromBytes.isValid() && !c.block.isEmpty());
        if (copy.isValid()) {
            EXPECT_EQ(copy.windowLevel().center(), fromBytes.windowLevel().center());
            EXPECT_EQ(copy.windowLevel().width(), fromBytes.windowLevel().width());
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(copy.constBits()), int(copy.byteCount())),
                      QByteArray(reinterpret_cast<const char *>(fromBytes.constBits()), int(fromBytes.byteCount())));
        }
        if (c.windowed) {
            EXPECT_EQ(copy.windowLevel().center(), direct.center());
            EXPECT_EQ(copy.windowLevel().width(), direct.width());
        }
    }
    EXPECT_TRUE(PixelDataCache::instance()->checkInvariants());
}

// A kept range serves only a reader of the same layout: a header read again
// with another pixel representation or fewer rows reads the block again, and
// a new rescale is applied to the kept range.
TEST_F(RasterImageObjectTest, KeptRangeServesOnlyTheSameLayout)
{
    DicomObject object(QStringLiteral("1.2.3.30"), 1);
    describeObject(object, 3, 2);
    // The first row holds only 7, 0 and -3. Signed, it gives the centre (7 - 3) / 2 x 2 - 5 = -1
    // and the width (7 + 3 + 1) x 2 = 22, against 171 and 4450 for both rows, so a range kept for
    // two rows is plainly wrong for one.
    const qint16 values[6] = { 7, 0, -3, 1200, -1024, 12 };
    const QByteArray block(reinterpret_cast<const char *>(values), sizeof values);
    storeFrame(object, 0, block);
    WindowLevel window;
    // This first reading keeps the range for two signed rows, which the cases below are then
    // measured against.
    ASSERT_TRUE(DicomRasterImage::valueWindowOfObject(&object, 0, &window));

    struct Case { int rows, representation; float slope, intercept; };
    // The fourth case has the layout first read and a new rescale: the range -1024 to 1200 still
    // holds, and the centre becomes 88 x 0.5 + 100 = 144. The last one goes back to the starting
    // values, so nothing kept in between may leak into it.
    const Case cases[] = { { 2, 0, 2.0f, -5.0f }, { 1, 1, 2.0f, -5.0f }, { 1, 0, 2.0f, -5.0f },
                           { 2, 1, 0.5f, 100.0f }, { 2, 1, 2.0f, -5.0f } };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " " << c.representation << " " << c.slope);
        // Only the header changes from case to case. The stored block and its key stay the same,
        // so a range already kept can be found again.
        ImagePixelInfo &pixels = object.imagePixelInfo();
        pixels.rows = quint16(c.rows);
        pixels.pixelRepresentation = c.representation;
        pixels.rescaleSlope = c.slope;
        pixels.rescaleIntercept = c.intercept;
        WindowLevel expected;
        // The expected window is read from the test's own bytes, with as many values as the header
        // now describes.
        ASSERT_TRUE(RasterImage::windowOfValues(block.constData(), 3 * c.rows,
                                                c.representation ? RasterImage::Signed16 : RasterImage::Unsigned16,
                                                c.slope, c.intercept, &expected));
        ASSERT_TRUE(DicomRasterImage::valueWindowOfObject(&object, 0, &window));
        EXPECT_EQ(window.center(), expected.center());
        EXPECT_EQ(window.width(), expected.width());
    }
}

// A series that holds one frame and answers its image with a marked one.
class OneFrameSeries : public Series
{
public:
    // The series belongs to no study, so the pointer to it is null.
    OneFrameSeries()
        : Series(QStringLiteral("1.2.3.9"), QWeakPointer<Study>())
    {
    }

    // Knows a single reference, and only in kind 0. The index, group and frame given back are all
    // different, so two of them swapped on the way to frameImage would show.
    bool findFrame(int kind, const DicomFrameRef &reference, int &index, int &group, int &frame) const override
    {
        if (kind != 0 || reference != DicomFrameRef(QStringLiteral("1.2.3.9.1"), 4))
            return false;
        index = 2;
        group = 1;
        frame = 4;
        return true;
    }

    RasterImage frameImage(int kind, int index, int group, int frame) const override
    {
        // Remembers the arguments for the test to compare. The method is const, which is why the
        // member is mutable.
        asked = { kind, index, group, frame };
        return RasterImage(QSize(3, 2), 4);
    }

    mutable std::array<int, 4> asked = { -1, -1, -1, -1 };
};

// fromSeries has the series find the reference and then asks it for the image at the place found.
// The 3 x 2 image of format 4 shows that the answer is the series' own.
TEST(RasterImageSeriesTest, FrameOfASeries)
{
    OneFrameSeries series;
    const RasterImage image =
        DicomRasterImage::fromSeries(&series, DicomFrameRef(QStringLiteral("1.2.3.9.1"), 4));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.format(), 4);
    // The natural order (kind 0), with what findFrame found.
    EXPECT_EQ(series.asked, (std::array<int, 4>{ 0, 2, 1, 4 }));

    // A reference the series does not hold, and no series at all.
    EXPECT_FALSE(DicomRasterImage::fromSeries(&series, DicomFrameRef(QStringLiteral("1.2.3.9.1"), 5)).isValid());
    const RasterImage none = DicomRasterImage::fromSeries(nullptr, DicomFrameRef());
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.size(), QSize(-1, -1));
    EXPECT_EQ(none.format(), 0);
}

// The bytes of pydicom's pixel_array for a file, as the reference decoder sees them.
QByteArray pydicomPixels(const QString &path)
{
    QProcess python;
    // The path goes in as an argument of its own and is read from sys.argv, so spaces or quotes in
    // it need no escaping.
    python.start(QStringLiteral("/usr/bin/python3"),
                 { QStringLiteral("-c"),
                   QStringLiteral("import sys, pydicom; "
                                  "sys.stdout.buffer.write(pydicom.dcmread(sys.argv[1]).pixel_array.tobytes())"),
                   path });
    // Also false when the interpreter cannot be started. Empty bytes stand for every failure, so
    // the caller must check for them before comparing.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    return python.readAllStandardOutput();
}

// A native frame read with DCMTK's dataset accessors, described and copied
// into a raster image, against pydicom's decoding of the same file.
TEST(RasterImageFrameTest, RealNativeFrames)
{
    struct Case { const char *file; int format; };
    for (const Case &c : { Case{ "MR_small.dcm", 3 }, Case{ "SC_rgb_small_odd.dcm", 5 } }) {
        const QString path = pydicomTestFile(QString::fromLatin1(c.file));
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.toLocal8Bit().constData()).good()) << c.file;
        DcmDataset *data = file.getDataset();
        // The lookups below are not checked one by one. A tag that is missing leaves its 0, and
        // zero bits or samples match no format, so the image comes out invalid and the test stops
        // there.
        Uint16 rows = 0, columns = 0, samples = 0, bits = 0, representation = 0;
        data->findAndGetUint16(DCM_Rows, rows);
        data->findAndGetUint16(DCM_Columns, columns);
        data->findAndGetUint16(DCM_SamplesPerPixel, samples);
        data->findAndGetUint16(DCM_BitsAllocated, bits);
        data->findAndGetUint16(DCM_PixelRepresentation, representation);
        // The pointer goes into the dataset's own storage, so the file object has to live until
        // the image has been made.
        const uchar *bytes = nullptr;
        // The pixel data is fetched in words or in bytes according to the allocated bits, and from
        // there on treated as plain bytes.
        if (bits == 16) {
            const Uint16 *words = nullptr;
            ASSERT_TRUE(data->findAndGetUint16Array(DCM_PixelData, words).good());
            bytes = reinterpret_cast<const uchar *>(words);
        } else {
            const Uint8 *octets = nullptr;
            ASSERT_TRUE(data->findAndGetUint8Array(DCM_PixelData, octets).good());
            bytes = octets;
        }

        const RasterImage image =
            DicomRasterImage::fromFrame(describe(QSize(columns, rows), samples, bits, representation), bytes);
        ASSERT_TRUE(image.isValid()) << c.file;
        EXPECT_EQ(image.format(), c.format);
        const QByteArray expected = pydicomPixels(path);
        ASSERT_FALSE(expected.isEmpty()) << "pydicom could not read " << c.file;
        // The length is worked out from the image and not from the element in the file: DICOM pads
        // a value of odd length to an even one, and the padding is no pixel.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(image.constBits()),
                             image.width() * image.height() * RasterImage::bytesPerPixel(image.format())),
                  expected)
            << c.file;
    }
}

} // namespace
