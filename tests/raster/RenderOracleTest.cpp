// Window/level rendering against DCMTK's dcmj2pnm on pydicom's sample files:
// each file's native pixel data read with DCMTK's dataset accessors into a
// raster image, rendered at its own size, compared byte for byte with the
// PGM or PPM that dcmj2pnm writes for the same window.
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "PixelDataCache.h"
#include "RasterImage.h"
#include "RasterImageRendering.h"
#include "RenderConfig.h"
#include "RenderConfigPresets.h"
#include "TestData.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>

#include <dcmtk/dcmdata/dctk.h>

#include <cstring>

namespace {

// The frame of a native single-frame file as the viewer holds it.
RasterImage loadNative(const QString &path)
{
    // The file object owns the dataset and everything read from it by pointer, so it has to live
    // until the samples are copied.
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return RasterImage();
    DcmDataset *data = file.getDataset();
    // The lookups below are not checked one by one: a missing size stays 0 and ends in an image
    // that is not valid.
    Uint16 rows = 0, columns = 0, samples = 0, bits = 0, representation = 0;
    data->findAndGetUint16(DCM_Rows, rows);
    data->findAndGetUint16(DCM_Columns, columns);
    data->findAndGetUint16(DCM_SamplesPerPixel, samples);
    data->findAndGetUint16(DCM_BitsAllocated, bits);
    data->findAndGetUint16(DCM_PixelRepresentation, representation);
    Float64 slope = 1.0, intercept = 0.0, center = 0.0, width = 0.0;
    data->findAndGetFloat64(DCM_RescaleSlope, slope);
    data->findAndGetFloat64(DCM_RescaleIntercept, intercept);
    data->findAndGetFloat64(DCM_WindowCenter, center);
    data->findAndGetFloat64(DCM_WindowWidth, width);
    OFString photometric;
    data->findAndGetOFString(DCM_PhotometricInterpretation, photometric);

    // Combinations not listed, such as three samples of 16 bits, keep NoFormat and so come back as
    // an empty image.
    int format = RasterImage::NoFormat;
    if (samples == 3 && bits == 8)
        format = RasterImage::Rgb24;
    else if (samples == 1 && bits == 16)
        format = representation ? RasterImage::Signed16 : RasterImage::Unsigned16;
    else if (samples == 1 && bits == 8)
        format = representation ? RasterImage::Signed8 : RasterImage::Unsigned8;
    // A slope of 0 would turn every sample into the intercept, so 1 takes its place.
    RasterImage image(QSize(columns, rows), format, float(slope == 0.0 ? 1.0 : slope), float(intercept));
    if (!image.isValid())
        return RasterImage();
    const Uint8 *bytes = nullptr;
    // The accessor lends a pointer into the dataset instead of handing over a copy; it must not be
    // used after this function returns.
    if (data->findAndGetUint8Array(DCM_PixelData, bytes).bad() || !bytes)
        return RasterImage();
    // The cast comes first so that the whole product is computed as size_t. A 64 x 64 frame of 16
    // bits copies 8192 bytes.
    std::memcpy(image.bits(), bytes, size_t(columns) * rows * RasterImage::bytesPerPixel(format));
    // A file without a window ends up with centre 0 and width 0 here, so tests on such files pass
    // their own window to the renderer.
    image.setWindowLevel(WindowLevel(float(center), float(width)));
    image.setMonochrome1(photometric == "MONOCHROME1");
    return image;
}

// Runs the tool on the input path and loads the picture it wrote. Any failure gives a null image,
// which callers must check before comparing.
QImage dcmj2pnm(const QString &path, const QStringList &options, const QString &out)
{
    QProcess tool;
    tool.start(QStringLiteral("dcmj2pnm"), options + QStringList{ path, out });
    // A tool that could not start also makes waitForFinished return false. Checking before the
    // load matters because cases reuse one output name: a failed run must not be judged by the
    // picture of the case before it.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QImage();
    return QImage(out);
}

struct Difference
{
    int largest = 0;
    int pixels = 0;
};

// Largest difference of the grey bytes (premultiplied white over nothing is
// its alpha in every channel) against the PGM's grey levels.
Difference greyDifference(const QImage &rendered, const QImage &pgm)
{
    // The loops follow the size of the PGM, so callers make sure first that both pictures have the
    // same size.
    Difference d;
    for (int y = 0; y < pgm.height(); ++y) {
        for (int x = 0; x < pgm.width(); ++x) {
            // QImage::pixel returns premultiplied bytes as they are stored, so the grey level is
            // still in the colour channels.
            const QRgb p = rendered.pixel(x, y);
            // Equal channels are required first; after that, comparing red alone is enough.
            EXPECT_EQ(qRed(p), qGreen(p));
            EXPECT_EQ(qRed(p), qBlue(p));
            d.largest = std::max(d.largest, std::abs(qRed(p) - qGray(pgm.pixel(x, y))));
            ++d.pixels;
        }
    }
    return d;
}

TEST(RenderOracleTest, GreyWindowsMatchDcmj2pnm)
{
    // The tool is given center and width in every case. With ownWindow set, the renderer is not,
    // and must find the same numbers in the image.
    struct Case { const char *file; double center, width; bool ownWindow; bool monochrome1; };
    // A window spans half its width to each side of the centre: 40 and 400 cover -160 to 240,
    // while 1840 and 560 cover 1560 to 2120.
    const Case cases[] = {
        { "CT_small.dcm", 40, 400, false, false },      // carries no window of its own
        { "MR_small.dcm", 600, 1600, true, false },     // its own window
        { "dicomdirtests/77654033/CR1/6154", 128, 256, false, true },   // every value above the window
        { "dicomdirtests/77654033/CR1/6154", 1840, 560, false, true },  // the ramp over its values
    };
    const RenderConfig grey = createGreyLevelConfig(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = pydicomTestFile(QString::fromLatin1(c.file));
        const RasterImage image = loadNative(path);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.isMonochrome1(), c.monochrome1);
        // A default WindowLevel leaves the choice to the window stored with the image.
        const WindowLevel window = c.ownWindow ? WindowLevel() : WindowLevel(float(c.center), float(c.width));
        if (c.ownWindow) {
            // Without this check, a wrongly read window would only show up later as a difference
            // in grey levels.
            EXPECT_EQ(image.windowLevel().center(), c.center);
            EXPECT_EQ(image.windowLevel().width(), c.width);
        }
        // An empty size asks for the image's own size, which the pixel by pixel comparison depends
        // on.
        const QImage rendered = renderImage(image, QSize(), QTransform(), 0, window, grey);
        ASSERT_EQ(rendered.size(), image.size());
        const QImage pgm = dcmj2pnm(path, { QStringLiteral("+Ww"), QString::number(c.center), QString::number(c.width) },
                                    QDir::current().filePath(QStringLiteral("window.pgm")));
        ASSERT_FALSE(pgm.isNull()) << "dcmj2pnm failed";
        ASSERT_EQ(pgm.size(), image.size());
        // The two renderings may differ by up to 2 of 255 grey levels.
        EXPECT_LE(greyDifference(rendered, pgm).largest, 2);

        // The same frame taken as MONOCHROME2 shows the opposite grey scale.
        if (c.monochrome1) {
            // Changing the flag on a copy leaves the image itself MONOCHROME1.
            RasterImage plain = image;
            plain.setMonochrome1(false);
            // Opposite scales add up to white: a pixel of 200 in the PGM should be about 55 here,
            // within the same 2 levels.
            const QImage normal = renderImage(plain, QSize(), QTransform(), 0, window, grey);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    EXPECT_NEAR(qRed(normal.pixel(x, y)) + qGray(pgm.pixel(x, y)), 255, 2);
        }
    }
}

TEST(RenderOracleTest, RgbMatchesDcmj2pnm)
{
    const QString path = pydicomTestFile(QStringLiteral("SC_rgb_small_odd.dcm"));
    const RasterImage image = loadNative(path);
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.format(), RasterImage::Rgb24);
    // Colour samples pass through without a window, so the comparison below is exact, with no
    // tolerance.
    const QImage rendered = renderImage(image, QSize(), QTransform(), 0, WindowLevel(), createGreyLevelConfig(false));
    const QImage ppm = dcmj2pnm(path, {}, QDir::current().filePath(QStringLiteral("colour.ppm")));
    ASSERT_FALSE(ppm.isNull()) << "dcmj2pnm failed";
    ASSERT_EQ(ppm.size(), rendered.size());
    for (int y = 0; y < ppm.height(); ++y) {
        for (int x = 0; x < ppm.width(); ++x) {
            const QRgb p = rendered.pixel(x, y), q = ppm.pixel(x, y);
            // Colour pixels are fully opaque, unlike grey ones, whose alpha carries the level.
            EXPECT_EQ(qAlpha(p), 255);
            EXPECT_EQ(qRed(p), qRed(q));
            EXPECT_EQ(qGreen(p), qGreen(q));
            EXPECT_EQ(qBlue(p), qBlue(q));
        }
    }
}

// The same oracle through the viewer's own road: a record of the file, its
// frame decoded into the pixel-data cache, the header read on the way, the
// grey scale's direction taken from the file itself.
class RenderFrameOracleTest : public ::testing::Test
{
protected:
    // Each test gets a cache of its own. If an assertion fails here, GoogleTest skips the test
    // body but still calls TearDown.
    void SetUp() override
    {
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
    }
    void TearDown() override { PixelDataCache::destroy(); }

    // Nothing holds a frame once the rendering returned: every block can go.
    static void expectNothingHeld()
    {
        // The invariants are checked before eviction, on the state the rendering left behind.
        PixelDataCache *cache = PixelDataCache::instance();
        QString problem;
        EXPECT_TRUE(cache->checkInvariants(&problem)) << problem.toStdString();
        // The amount asked for is the largest 32-bit number, so everything that can go does. A
        // block still held would stay and keep poolUsed above 0.
        cache->evict(0, 0xFFFFFFFFu);
        EXPECT_EQ(cache->poolUsed(0), 0u);
    }
};

TEST_F(RenderFrameOracleTest, FramesOfRecordsMatchDcmj2pnm)
{
    // There is no column for MONOCHROME1, since the renderer has to learn that from the file.
    struct Case { const char *file; double center, width; bool ownWindow; };
    const Case cases[] = {
        { "CT_small.dcm", 40, 400, false },
        { "MR_small.dcm", 600, 1600, true },
        { "dicomdirtests/77654033/CR1/6154", 128, 256, false },   // MONOCHROME1
        { "dicomdirtests/77654033/CR1/6154", 1840, 560, false },
    };
    const RenderConfig grey = createGreyLevelConfig(false);
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.center));
        const QString path = pydicomTestFile(QString::fromLatin1(c.file));
        // Each case gets a new identifier, from 2.25.1501.1 to 2.25.1501.4, so the file listed
        // twice makes two separate records.
        DicomObject object(QStringLiteral("2.25.1501.%1").arg(++serial), 1);
        object.setFilePath(path);
        const WindowLevel window = c.ownWindow ? WindowLevel() : WindowLevel(float(c.center), float(c.width));
        const QImage rendered = renderSeriesFrame(&object, 0, QSize(), QTransform(), 0, window, grey);
        ASSERT_FALSE(rendered.isNull());
        EXPECT_EQ(rendered.format(), QImage::Format_ARGB32_Premultiplied);
        const QImage pgm = dcmj2pnm(path, { QStringLiteral("+Ww"), QString::number(c.center), QString::number(c.width) },
                                    QDir::current().filePath(QStringLiteral("frame.pgm")));
        ASSERT_FALSE(pgm.isNull()) << "dcmj2pnm failed";
        ASSERT_EQ(pgm.size(), rendered.size());
        EXPECT_LE(greyDifference(rendered, pgm).largest, 2);
        // Checked after every case, so a frame left held is reported under the file that caused
        // it.
        expectNothingHeld();
    }
}

TEST_F(RenderFrameOracleTest, BlendedFrameOverATarget)
{
    DicomObject object(QStringLiteral("2.25.1501.20"), 1);
    object.setFilePath(pydicomTestFile(QStringLiteral("MR_small.dcm")));
    const RenderConfig grey = createGreyLevelConfig(false);
    // The target starts as a null image; blending has to give it the frame's own size, 64 x 64,
    // before drawing.
    QImage target;
    ASSERT_TRUE(blendObjectFrame(&object, 0, target, QTransform(), 0, WindowLevel(), grey));
    // The same frame rendered alone: the grey preset over transparent black.
    const QImage alone = renderSeriesFrame(&object, 0, QSize(), QTransform(), 0, WindowLevel(), grey);
    ASSERT_EQ(target.size(), QSize(64, 64));
    EXPECT_EQ(target, alone);
    expectNothingHeld();
}

TEST_F(RenderFrameOracleTest, FramesThatGiveNoImage)
{
    const RenderConfig grey = createGreyLevelConfig(false);
    DicomObject missing(QStringLiteral("2.25.1501.30"), 1);
    missing.setFilePath(QDir::current().filePath(QStringLiteral("absent.dcm")));
    DicomObject beyond(QStringLiteral("2.25.1501.31"), 1);
    // The record has one frame, so only index 0 exists: 1 is just past the end and -1 lies before
    // the start.
    beyond.setFilePath(pydicomTestFile(QStringLiteral("CT_small.dcm")));
    struct Case { DicomObject *object; int frame; };
    for (const Case &c : { Case{ nullptr, 0 }, Case{ &missing, 0 }, Case{ &beyond, 1 }, Case{ &beyond, -1 } }) {
        // The size asked for is a usable one, so the empty result comes from the record or the
        // frame number.
        EXPECT_TRUE(renderSeriesFrame(c.object, c.frame, QSize(32, 32), QTransform(), 0, WindowLevel(), grey).isNull());
        QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
        target.fill(0xff336699u);
        // QImage shares its pixels until one side writes, and a write to target separates the two.
        // The copy therefore keeps the old colour and the comparison can reveal a change.
        const QImage before = target;
        EXPECT_FALSE(blendObjectFrame(c.object, c.frame, target, QTransform(), 0, WindowLevel(), grey));
        EXPECT_EQ(target, before);
        // A failed rendering must release what it took from the cache just as a successful one
        // does.
        expectNothingHeld();
    }
}

} // namespace
