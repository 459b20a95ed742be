/*
 * Checks overlay planes on two paths: the bitmap a series gives for one frame, and the finished
 * picture that renderFrameWithOverlay draws from a loaded file. The input files are derived in a
 * temporary directory, by a Python script or with DCMTK, and the series tests reach them through a
 * series of one object. Expected results come from pydicom's own reading, from counted bits, or
 * from the same frame rendered without its overlay. One case skips files and stores a frame in the
 * cache by hand, to control how many bytes its entry holds.
 */
#include "DecoderTestSupport.h"
#include "DicomOverlayRender.h"
#include "DicomRasterImage.h"
#include "RasterImageRendering.h"
#include "RenderConfig.h"
#include "RenderConfigPresets.h"
#include "Series.h"
#include "SeriesPixelFixtures.h"
#include "WindowLevel.h"

#include <QBitmap>
#include <QPainter>
#include <QTemporaryDir>

namespace {

// The decoder environment is registered by SeriesPixelDataTest.cpp.
using namespace SeriesPixelFixtures;

// MR_small with a 60 x 50 overlay plane added by pydicom (a derived fixture),
// and pydicom's own overlay_array of the written file, one byte per pixel.
bool writeOverlayFixture(const QString &out, const QString &uid, const QString &oracle)
{
    // The pattern mixes scattered bits with one solid block, so that a shifted row or a swapped
    // axis shows up. Bits are packed lowest first and run on across rows without padding. 60 x 50
    // makes 3000 bits or 375 bytes, and since a DICOM value needs an even length, one zero byte is
    // added. The shape is checked before the oracle is written, and a failed assert ends the
    // script with an error.
    static const char script[] = R"(
import sys, numpy as np, pydicom
src, out, uid, oracle = sys.argv[1:5]
ds = pydicom.dcmread(src)
rows, cols = 60, 50
r, c = np.mgrid[0:rows, 0:cols]
bits = (((r * 7 + c * 3) % 5) == 0) | ((r >= 20) & (r < 30) & (c >= 10) & (c < 20))
packed = np.packbits(bits.astype(np.uint8).ravel(), bitorder='little')
if len(packed) % 2:
    packed = np.append(packed, np.uint8(0))
ds.add_new(0x60000010, 'US', rows)
ds.add_new(0x60000011, 'US', cols)
ds.add_new(0x60000040, 'CS', 'G')
ds.add_new(0x60000050, 'SS', [1, 1])
ds.add_new(0x60000100, 'US', 1)
ds.add_new(0x60000102, 'US', 0)
ds.add_new(0x60003000, 'OW', packed.tobytes())
ds.SOPInstanceUID = uid
ds.file_meta.MediaStorageSOPInstanceUID = uid
ds.save_as(out)
array = pydicom.dcmread(out).overlay_array(0x6000)
assert array.shape == (rows, cols)
open(oracle, 'wb').write(array.astype(np.uint8).tobytes())
)";
    return runTool(QStringLiteral("/usr/bin/python3"),
                   { QStringLiteral("-c"), QString::fromLatin1(script),
                     pydicomTestFile(QStringLiteral("MR_small.dcm")), out, uid, oracle });
}

// Set bits of a bitmap are Qt's colour 1, black.
bool isSet(const QImage &bits, int x, int y)
{
    return qGray(bits.pixel(x, y)) == 0;
}

int setBits(const QBitmap &bitmap)
{
    const QImage bits = bitmap.toImage();
    int count = 0;
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x)
            count += isSet(bits, x, y) ? 1 : 0;
    return count;
}

struct OneObjectSeries
{
    // The serial grows with each fixture built, so two of them in one run do not share a series
    // UID.
    Series series{ QStringLiteral("1.2.826.0.1.3680043.10.106.%1").arg(++s_serial), QWeakPointer<Study>() };
    DicomObject *object = nullptr;

    // Only the UID and the path are set, so whatever a test learns about the frame has to come out
    // of the file.
    OneObjectSeries(const QString &uid, const QString &path)
    {
        object = series.findOrCreateObject(uid, 1);
        object->setFilePath(path);
    }

    // Asks the series where it has put a frame of the object. The place depends on how the series
    // arranges multi-frame objects, so a test should not take the index to be the frame number.
    // The three outputs are meant for use only when this returns true.
    bool locate(int frame, int &index, int &group, int &inObject) const
    {
        return series.findFrame(0, DicomFrameRef(object->sopInstanceUid(), frame), index, group, inObject);
    }

    static int s_serial;
};

int OneObjectSeries::s_serial = 0;

TEST(SeriesOverlay, BitsEqualPydicomsOverlayArray)
{
    QTemporaryDir dir;
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.106.1");
    const QString path = dir.filePath(QStringLiteral("MR_small_derived_overlay.dcm"));
    const QString oraclePath = dir.filePath(QStringLiteral("overlay.bin"));
    ASSERT_TRUE(writeOverlayFixture(path, uid, oraclePath));
    const QByteArray oracle = readAll(oraclePath);
    ASSERT_EQ(oracle.size(), 60 * 50);

    OneObjectSeries fixture(uid, path);
    const QBitmap overlay = fixture.series.frameOverlay(0, 0, 0, 0);
    ASSERT_FALSE(overlay.isNull());
    // QSize takes the width first, so 60 rows of 50 columns read as 50 x 60.
    ASSERT_EQ(overlay.size(), QSize(50, 60));
    const QImage bits = overlay.toImage();
    int mismatches = 0;
    // The oracle is row by row with one byte per pixel: column 10 of row 20 is byte 20 * 50 + 10 =
    // 1010. Mismatches are counted rather than reported one by one, so a wrong bit order gives one
    // failure and not thousands.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 50; ++x)
            mismatches += isSet(bits, x, y) != (oracle.at(y * 50 + x) != 0) ? 1 : 0;
    EXPECT_EQ(mismatches, 0);
    // The solid block alone has 10 x 10 = 100 bits, so a higher count shows that scattered bits
    // are there too.
    EXPECT_GT(setBits(overlay), 100);

    // The thumbnail draws it in white over the picture, scaled with it: the
    // solid block of rows 20..29, columns 10..19 lands around (30, 50).
    ASSERT_TRUE(fixture.series.createThumbnail(DicomFrameRef(uid, 0), QSize(128, 128)));
    const QImage thumbnail = fixture.series.thumbnail();
    // The 64 x 64 picture is doubled, so (30, 50) falls on column 15 of row 25 and (29, 49) on
    // column 14 of row 24. Both lie in the middle of the block, where smoothing at its edges does
    // not reach.
    EXPECT_EQ(thumbnail.pixel(30, 50), 0xffffffffu);
    EXPECT_EQ(thumbnail.pixel(29, 49), 0xffffffffu);
}

TEST(SeriesOverlay, OnlyTheFramesTheOverlayCovers)
{
    QTemporaryDir dir;
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.106.2");
    const QString path = derivedMultiFrame(dir.filePath(QStringLiteral("derived_origin3.dcm")), uid, 4);
    ASSERT_FALSE(path.isEmpty());
    // 64 x 64 bits fill 256 words, and 0x8421 has 4 of its 16 bits set. The frame with the overlay
    // must therefore show 256 * 4 = 1024 set bits, the quarter expected below.
    std::vector<Uint16> words(64 * 64 / 16, 0x8421);
    ASSERT_TRUE(addOverlay(path, 64, 64, 3, 1, words));

    OneObjectSeries fixture(uid, path);
    for (int frame = 0; frame < 4; ++frame) {
        int index = 0, group = 0, inObject = 0;
        ASSERT_TRUE(fixture.locate(frame, index, group, inObject)) << frame;
        const QBitmap overlay = fixture.series.frameOverlay(0, index, group, inObject);
        // A frame outside the overlay's range still gets a bitmap, one with no bit set. A null
        // bitmap is the answer for an object without a usable overlay, so the two must not be
        // mixed up.
        ASSERT_FALSE(overlay.isNull()) << frame;
        EXPECT_EQ(setBits(overlay), frame == 2 ? 64 * 64 / 4 : 0) << frame;
    }
}

// A header whose overlay promises more bytes than the frame's entry holds
// gives no bitmap, never a read past the entry.
TEST(SeriesOverlay, OverlayBeyondTheEntry)
{
    Series series(QStringLiteral("1.2.826.0.1.3680043.10.106.3"), QWeakPointer<Study>());
    DicomObject *object = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.106.4"), 1);
    ImagePixelInfo &pixels = object->imagePixelInfo();
    pixels.columns = 4;
    pixels.rows = 4;
    pixels.numberOfFrames = 1;
    pixels.samplesPerPixel = 1;
    pixels.bitsAllocated = 8;
    pixels.overlayRows = 4;
    pixels.overlayColumns = 4;
    object->setLoaded(true);
    series.addObject(object);
    // The 4 x 4 frame of 8-bit pixels takes 16 bytes, and the 4 bytes after them are there for the
    // overlay.
    storeFrame(*object, 0, QByteArray(16 + 4, '\x01'));
    EXPECT_FALSE(series.frameOverlay(0, 0, 0, 0).isNull());
    // `pixels` still refers to the record held by the object, so this changes the header while the
    // cached entry keeps its 20 bytes. 400 rows of 4 columns need 200 bytes even at one bit per
    // pixel.
    pixels.overlayRows = 400;
    EXPECT_TRUE(series.frameOverlay(0, 0, 0, 0).isNull());
    // No overlay at all.
    pixels.overlayRows = 0;
    EXPECT_TRUE(series.frameOverlay(0, 0, 0, 0).isNull());
}

// A 512 x 512 derived frame with an overlay block in its rows 128..191 and
// columns 256..319.
QString writeLargeFrame(const QString &path, const char *uid, bool withOverlay)
{
    DcmFileFormat file;
    DcmDataset *dataset = file.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, uid);
    dataset->putAndInsertString(DCM_Modality, "OT");
    dataset->putAndInsertUint16(DCM_Rows, 512);
    dataset->putAndInsertUint16(DCM_Columns, 512);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 16);
    dataset->putAndInsertUint16(DCM_HighBit, 15);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertString(DCM_WindowCenter, "2048");
    dataset->putAndInsertString(DCM_WindowWidth, "4096");
    // A ramp from left to right, 0 to 511 * 8 = 4088, which just fills the window of centre 2048
    // and width 4096 set above.
    std::vector<Uint16> pixels(512 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            pixels[size_t(y * 512 + x)] = Uint16(x * 8);
    dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    if (withOverlay) {
        std::vector<Uint16> words(512 * 512 / 16, 0);
        // A bit's place is counted over the whole plane, 16 to a word with the lowest first.
        // Column 256 of row 128 is bit 128 * 512 + 256 = 65792, which is bit 0 of word 4112.
        for (int y = 128; y < 192; ++y)
            for (int x = 256; x < 320; ++x)
                words[size_t((y * 512 + x) / 16)] |= Uint16(1u << ((y * 512 + x) % 16));
        dataset->putAndInsertUint16(DCM_OverlayRows, 512);
        dataset->putAndInsertUint16(DCM_OverlayColumns, 512);
        dataset->putAndInsertString(DCM_OverlayType, "G");
        dataset->putAndInsertString(DCM_OverlayOrigin, "1\\1");
        dataset->putAndInsertUint16(DCM_OverlayBitsAllocated, 1);
        dataset->putAndInsertUint16(DCM_OverlayBitPosition, 0);
        dataset->putAndInsertUint16Array(DCM_OverlayData, words.data(), Uint32(words.size()));
    }
    // An empty string tells the caller that the file could not be written; the tests assert on it
    // before going on.
    if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return QString();
    return path;
}

// The frame alone, the way the picture shows it: rendered at its own size,
// scaled to fit and centred on black.
QImage pictureOf(const QString &path, int width, int height)
{
    // Builds the expected picture without renderFrameWithOverlay, so that the two can be compared
    // pixel by pixel. The 512 x 512 frame fitted into 256 x 128 becomes 128 x 128, drawn from x =
    // (256 - 128) / 2 = 64.
    auto record = recordFor(path);
    const QImage rendered = renderSeriesFrame(record.get(), 0, QSize(), QTransform(), 0, WindowLevel(),
                                              createGreyLevelConfig(false));
    const QImage scaled = rendered.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0xff000000u);
    QPainter painter(&picture);
    painter.drawImage((width - scaled.width()) / 2, (height - scaled.height()) / 2, scaled);
    return picture;
}

TEST(RenderFrameWithOverlay, ScaledCentredWithItsOverlay)
{
    QTemporaryDir dir;
    const QString path = writeLargeFrame(dir.filePath(QStringLiteral("large_overlay.dcm")),
                                         "1.2.826.0.1.3680043.10.106.5", true);
    ASSERT_FALSE(path.isEmpty());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());

    QImage result;
    bool success = false;
    DicomUtils::renderFrameWithOverlay(&result, &file, 0, 256, 128, &success);
    ASSERT_TRUE(success);
    ASSERT_EQ(result.size(), QSize(256, 128));
    // The 128 x 128 picture at x 64; the overlay scaled by 0.25 with it.
    const QImage picture = pictureOf(path, 256, 128);
    // Column 256 and row 128 scaled by 0.25 give 64 and 32, and the block of 64 pixels shrinks to
    // 16. The first 64 is the black margin on the left.
    const QRect block(64 + 64, 32, 16, 16);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Scaling may blend the block's border with the picture. Pixels at least one inside
            // must be pure white, pixels more than two outside must equal the plain picture, and
            // the ring between them is left unchecked.
            if (block.adjusted(1, 1, -1, -1).contains(x, y)) {
                ASSERT_EQ(result.pixel(x, y), 0xffffffffu) << x << "," << y;
            } else if (!block.adjusted(-2, -2, 2, 2).contains(x, y)) {
                ASSERT_EQ(result.pixel(x, y), picture.pixel(x, y)) << x << "," << y;
            }
        }
    }
    // The picture covers x 64 to 191, so 63 and 192 are the nearest columns of the black margins.
    EXPECT_EQ(result.pixel(63, 64), 0xff000000u);
    EXPECT_EQ(result.pixel(192, 64), 0xff000000u);

    // Rendered again, the frame comes from the cache under the same key.
    QImage again;
    DicomUtils::renderFrameWithOverlay(&again, &file, 0, 256, 128, &success);
    EXPECT_TRUE(success);
    EXPECT_EQ(again, result);
    QString problem;
    EXPECT_TRUE(PixelDataCache::instance()->checkInvariants(&problem)) << qPrintable(problem);
}

TEST(RenderFrameWithOverlay, WithoutOverlayOrWithoutIdentity)
{
    QTemporaryDir dir;
    const QString path = writeLargeFrame(dir.filePath(QStringLiteral("large.dcm")),
                                         "1.2.826.0.1.3680043.10.106.6", false);
    ASSERT_FALSE(path.isEmpty());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());
    QImage result;
    bool success = false;
    // The frame becomes 60 x 60 here, with 20 black columns on either side.
    DicomUtils::renderFrameWithOverlay(&result, &file, 0, 100, 60, &success);
    EXPECT_TRUE(success);
    EXPECT_EQ(result, pictureOf(path, 100, 60));

    // A frame the file does not hold: black, false.
    DicomUtils::renderFrameWithOverlay(&result, &file, 3, 40, 30, &success);
    EXPECT_FALSE(success);
    ASSERT_EQ(result.size(), QSize(40, 30));
    EXPECT_EQ(result.pixel(20, 15), 0xff000000u);

    // No SOP Instance UID: nothing drawn, false.
    DcmFileFormat nameless;
    nameless.getDataset()->putAndInsertString(DCM_Modality, "OT");
    // Set to true beforehand, so that a false afterwards can only have been written by the call.
    success = true;
    DicomUtils::renderFrameWithOverlay(&result, &nameless, 0, 40, 30, &success);
    EXPECT_FALSE(success);
    // Even when nothing is drawn, the result has the size asked for.
    EXPECT_EQ(result.size(), QSize(40, 30));
    success = true;
    DicomUtils::renderFrameWithOverlay(&result, nullptr, 0, 40, 30, &success);
    EXPECT_FALSE(success);
}

} // namespace
