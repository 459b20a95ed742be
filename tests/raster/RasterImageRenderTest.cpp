/*
 * Checks how stored samples of a RasterImage become 32-bit or 8-bit grey pixels under a
 * RenderConfig and a WindowLevel. The helpers make small synthetic images and constant-colour
 * configurations; a test then renders or blends them and compares the result with a value worked
 * out separately, often an entry of a table from createPremultipliedTable indexed by stored value
 * minus the table's first value. An image shows nothing until its region is set, so the order is
 * fill, set the region, then render. Failures inside large pixel loops are mostly counted and
 * reported once. The limit on the vector instruction set outlives a single call, so the tests that
 * lower it put it back through a destructor.
 */
#include "RasterDrawSimd.h"
#include "RasterImage.h"
#include "RasterImageRendering.h"
#include "RasterResampleCache.h"
#include "RenderConfig.h"
#include "RenderConfigPresets.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Built on the first call and kept until the program ends, so tests can pass its address to the
// rendering calls without keeping a copy alive themselves.
const RenderConfig &greyLevel()
{
    static const RenderConfig config = createGreyLevelConfig(false);
    return config;
}

// A 16-bit signed image filled from a function of (x, y), its whole area valid.
template <typename F>
RasterImage signedImage(QSize size, F value, float slope = 1.0f, float intercept = 0.0f)
{
    RasterImage image(size, RasterImage::Signed16, slope, intercept);
    // Rows are addressed as y * width + x, so samples lie one after another with no padding
    // between rows. The cast to qint16 below means a value function has to stay within
    // -32768..32767 for the stored sample to equal its result.
    qint16 *p = reinterpret_cast<qint16 *>(image.bits());
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            p[y * size.width() + x] = qint16(value(x, y));
    // Without this the image would render fully transparent, whatever its samples are.
    image.setRegion(QRectF(QPointF(0, 0), size));
    return image;
}

// Leaves the region unset, so a caller that wants to see the colours has to set one itself. Since
// 37 is odd, the bytes run through 256 different values before repeating, which gives the three
// channels of a pixel different values: the first pixel is 11, 48, 85. A swapped channel order
// therefore shows up.
RasterImage rgbImage(QSize size)
{
    RasterImage image(size, RasterImage::Rgb24);
    uchar *p = image.bits();
    for (int i = 0; i < size.width() * size.height() * 3; ++i)
        p[i] = uchar(i * 37 + 11);
    return image;
}

// An absolute configuration of one constant colour, alpha as a 0..1 opacity.
RenderConfig constantColour(int r, int g, int b, double opacity)
{
    RenderConfig config;
    config.setType(RenderConfig::AbsoluteType);
    QVector<ChartPoint> &points = config.chartPoints(QStringLiteral("Main"));
    // Two points with the same colour and opacity, far beyond any 16-bit stored value on either
    // side, so that every density a test looks up lies between them and gets that one colour.
    for (double density : { -1.0e6, 1.0e6 }) {
        ChartPoint point;
        point.density = FixedDecimal(density, 3);
        point.opacity = FixedDecimal(opacity, 3);
        point.r = FixedDecimal(r, 3);
        point.g = FixedDecimal(g, 3);
        point.b = FixedDecimal(b, 3);
        points.append(point);
    }
    return config;
}

// Reads the pixel as one native 32-bit number, 0xAARRGGBB for the ARGB32 and RGB32 formats of
// QImage. The image must have 32 bits per pixel and the coordinates must lie inside it, as nothing
// is checked here.
quint32 pixel(const QImage &image, int x, int y)
{
    return reinterpret_cast<const quint32 *>(image.constScanLine(y))[x];
}

// Compares the pixels as raw memory, so the alpha byte counts even for RGB32 images. The factor 4
// holds for 32-bit formats only; images of different size or format are unequal before any row is
// read, which keeps memcmp inside both buffers.
bool sameBytes(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    }
    return true;
}

TEST(RasterImageRenderTest, InvalidInputsGiveNullOrFalseAndLeaveTheTarget)
{
    // The size is proper and only the format is missing, so what is refused here is the absent
    // format and not an empty image.
    const RasterImage invalid(QSize(4, 4), RasterImage::NoFormat);
    const WindowLevel window(40.0f, 400.0f);
    EXPECT_TRUE(invalid.toImage(&greyLevel(), &window).isNull());
    QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
    target.fill(0x80402010u);
    // copy() gives the reference a buffer of its own, so a write into the target cannot change
    // both images at once and go unnoticed.
    const QImage before = target.copy();
    EXPECT_FALSE(invalid.blendInto(target, &greyLevel(), &window));
    EXPECT_FALSE(invalid.blendIntoBits(target.bits(), &greyLevel(), &window));
    EXPECT_TRUE(sameBytes(target, before));
    EXPECT_FALSE(invalid.toGray8(&window).isValid());
    // The failed conversion has format 0 as well as being invalid.
    EXPECT_EQ(invalid.toGray8(&window).format(), 0);

    // The configuration is required.
    const RasterImage grey = signedImage(QSize(4, 4), [](int x, int) { return x; });
    EXPECT_TRUE(grey.toImage(nullptr, &window).isNull());
    EXPECT_FALSE(grey.blendInto(target, nullptr, &window));

    // A target of another format or size is refused untouched.
    QImage rgb32(4, 4, QImage::Format_RGB32);
    rgb32.fill(0xff102030u);
    const QImage rgb32Before = rgb32.copy();
    EXPECT_FALSE(grey.blendInto(rgb32, &greyLevel(), &window));
    EXPECT_EQ(rgb32, rgb32Before);
    // Only one column wider than the raster image, with the right format, so the size alone must
    // cause the refusal.
    QImage larger(5, 4, QImage::Format_ARGB32_Premultiplied);
    larger.fill(0x80402010u);
    const QImage largerBefore = larger.copy();
    EXPECT_FALSE(grey.blendInto(larger, &greyLevel(), &window));
    EXPECT_TRUE(sameBytes(larger, largerBefore));
}

TEST(RasterImageRenderTest, RegionNeverSetIsTransparentAndBlendsNothing)
{
    RasterImage grey(QSize(5, 3), RasterImage::Unsigned16);
    // Each sample becomes 0x7f7f, or 32639 unsigned, far above the window's upper end of 200. Any
    // pixel coloured by mistake would be bright and not happen to look like the expected 0.
    std::memset(grey.bits(), 0x7f, 5 * 3 * 2);
    const RasterImage rgb = rgbImage(QSize(5, 3));
    const WindowLevel window(100.0f, 200.0f);
    // The cast gives both list elements the type const RasterImage *; grey is not const while rgb
    // is, and a braced list in a range-for needs one common type.
    for (const RasterImage *image : { static_cast<const RasterImage *>(&grey), &rgb }) {
        const QImage out = image->toImage(&greyLevel(), &window);
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out.size(), QSize(5, 3));
        EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(pixel(out, x, y), 0u);

        QImage target(5, 3, QImage::Format_ARGB32_Premultiplied);
        target.fill(0x80402010u);
        const QImage before = target.copy();
        // An empty region is a success with nothing to draw, unlike the false returned for an
        // invalid image or an unsuitable target.
        EXPECT_TRUE(image->blendInto(target, &greyLevel(), &window));
        EXPECT_TRUE(sameBytes(target, before));

        const RasterImage gray8 = image->toGray8(&window);
        ASSERT_TRUE(gray8.isValid());
        EXPECT_EQ(gray8.format(), RasterImage::Unsigned8);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(gray8.constBits()[i], 0);
    }
}

// Reversed spans, spans outside the image and rows beyond it colour nothing;
// only the pixels of proper spans inside the image are written.
TEST(RasterImageRenderTest, OnlyTheValidRegionIsColoured)
{
    // Every sample is 1000, above the window's range of -100..100, so a pixel's result depends
    // only on whether it belongs to the region.
    const RasterImage full = signedImage(QSize(6, 5), [](int, int) { return 1000; });
    const WindowLevel window(0.0f, 200.0f);   // every value opaque white

    RasterImage twoPixels = full;
    // The first argument is the image row of the first span. Row 2 gets 5..4, which is reversed
    // and empty, and row 3 gets 0..1, so just (0, 3) and (1, 3) are coloured.
    twoPixels.setRegion(2, { RowSpan{ 5, 4 }, RowSpan{ 0, 1 } });
    RasterImage clipped = full;
    // The ten spans stand for rows -2 to 7. The first two lie above the image, row 0 keeps one
    // pixel, row 1 is reversed, row 2 starts right of the last column 5, rows 3 and 4 are full,
    // and the last three lie below the image.
    clipped.setRegion(-2, { RowSpan{ 0, 5 }, RowSpan{ -9, 99 }, RowSpan{ 0, 0 }, RowSpan{ 4, 3 }, RowSpan{ 6, 9 },
                            RowSpan{ 0, 5 }, RowSpan{ 0, 5 }, RowSpan{ 0, 5 }, RowSpan{ 0, 5 }, RowSpan{ 0, 5 } });
    struct Case { const RasterImage *image; QVector<QPoint> coloured; };
    const Case cases[] = {
        { &twoPixels, { QPoint(0, 3), QPoint(1, 3) } },
        { &clipped, { QPoint(0, 0), QPoint(0, 3), QPoint(1, 3), QPoint(2, 3), QPoint(3, 3), QPoint(4, 3),
                      QPoint(5, 3), QPoint(0, 4), QPoint(1, 4), QPoint(2, 4), QPoint(3, 4), QPoint(4, 4),
                      QPoint(5, 4) } },
    };
    for (const Case &c : cases) {
        const QImage out = c.image->toImage(&greyLevel(), &window);
        QImage target(6, 5, QImage::Format_ARGB32_Premultiplied);
        // The background is neither transparent nor white, so an untouched pixel can be told from
        // one that was cleared and from one that was coloured.
        target.fill(0x40201008u);
        ASSERT_TRUE(c.image->blendInto(target, &greyLevel(), &window));
        const RasterImage gray8 = c.image->toGray8(&window);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool in = c.coloured.contains(QPoint(x, y));
                EXPECT_EQ(pixel(out, x, y), in ? 0xffffffffu : 0u) << x << "," << y;
                EXPECT_EQ(pixel(target, x, y), in ? 0xffffffffu : 0x40201008u) << x << "," << y;
                EXPECT_EQ(gray8.constBits()[y * 6 + x], in ? 255 : 0) << x << "," << y;
            }
        }
    }
}

// Large images are coloured in bands of rows on several threads: every pixel
// must still be its stored value's table entry, or transparent outside an
// irregular region (rows above, below and partly outside the image, empty rows).
TEST(RasterImageRenderTest, LargeImagesMatchThePixelByPixelTable)
{
    const QSize size(701, 613);
    QVector<RowSpan> spans;
    // Every 37th span is reversed and so empty. The others start between -40 and 259 and end
    // between 322 and 721, so they are never reversed but often reach past the left edge or past
    // the last column, 700.
    for (int row = 0; row < size.height() + 10; ++row)
        spans.append(row % 37 == 5 ? RowSpan{ 9, 3 } : RowSpan{ (row * 13) % 300 - 40, size.width() + 20 - (row * 7) % 400 });
    struct Case { int format; int from, to; };
    const Case cases[] = {
        { RasterImage::Signed8, -128, 127 },
        { RasterImage::Unsigned8, 0, 255 },
        { RasterImage::Signed16, -32768, 32767 },
        { RasterImage::Unsigned16, 0, 65535 },
    };
    const RenderConfig spectrum = createSpectrumConfig();
    for (const Case &c : cases) {
        RasterImage image(size, c.format, 1.0f, 0.0f);
        quint32 state = 12345;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // A linear congruential generator on unsigned 32-bit numbers, whose wrap-around is
                // well defined, gives the same samples on every run. The low bits of such a
                // generator repeat quickly, so the lowest eight are dropped before the value is
                // reduced to the format's range.
                state = state * 1664525u + 1013904223u;
                image.setValue(x, y, 0, float(c.from + int((state >> 8) % quint32(c.to - c.from + 1))));
            }
        }
        // The first span belongs to row -4, which is why the check below reads span y + 4. Of the
        // 623 spans, four lie above the image and six below its 613 rows.
        image.setRegion(-4, spans);
        // The window covers the middle third of the format's range, so samples fall below it,
        // inside it and above it.
        const WindowLevel window(float(c.from + c.to) / 2.0f, float(c.to - c.from) / 3.0f);
        // Entry 0 belongs to stored value c.from. The rescale has to equal the slope 1 and
        // intercept 0 given to the image, or the table would describe other densities than the
        // rendering does.
        const PremultipliedTable table = createPremultipliedTable(window, spectrum, c.from, c.to, Rescale(1.0, 0.0));
        ASSERT_TRUE(table);
        const QImage out = image.toImage(&spectrum, &window);
        ASSERT_EQ(out.size(), size);
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y) {
            const RowSpan span = spans.at(y + 4);
            for (int x = 0; x < size.width(); ++x) {
                const bool in = x >= span.first && x <= span.last;
                const quint32 expected = in ? table[int(image.value(x, y, 0)) - c.from] : 0u;
                // Adds 1 for each differing pixel. One expectation on the sum keeps a failure to a
                // single message instead of up to 429713, one for each pixel.
                wrong += pixel(out, x, y) != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << "format " << c.format;
    }
}

// Eight samples that all fall in the run of equal entries at either end of a
// 16-bit table take that run's colour without a lookup: samples on each side
// of both run ends, alone and in blocks, must still get their own entries.
TEST(RasterImageRenderTest, SixteenBitColouringAtTheEndsOfTheTable)
{
    struct Restore
    {
        // The limit stays in force after the test, so the destructor lifts it again. A failed
        // ASSERT returns from the test early, and a plain call at the end of the body would then
        // be skipped.
        ~Restore() { RasterDrawSimd::limitInstructionSet(RasterDrawSimd::InstructionSet::Avx2); }
    } restore;
    using Set = RasterDrawSimd::InstructionSet;
    struct Case { const char *name; int format; int from, to; WindowLevel window; RenderConfig config; };
    const Case cases[] = {
        { "signed grey", RasterImage::Signed16, -32768, 32767, WindowLevel(40.0f, 400.0f), greyLevel() },
        { "unsigned grey", RasterImage::Unsigned16, 0, 65535, WindowLevel(1200.0f, 301.0f), greyLevel() },
        { "signed spectrum", RasterImage::Signed16, -32768, 32767, WindowLevel(-30000.0f, 2000.0f),
          createSpectrumConfig() },
        { "unsigned, one colour", RasterImage::Unsigned16, 0, 65535, WindowLevel(), constantColour(50, 100, 200, 0.5) },
    };
    for (const Case &c : cases) {
        const PremultipliedTable table = createPremultipliedTable(c.window, c.config, c.from, c.to, Rescale());
        ASSERT_TRUE(table) << c.name;
        const int count = c.to - c.from + 1;
        int lowEnd = 0;
        // Finds where the run of entries equal to the first one stops; lowEnd is the index just
        // past it. The loop below does the same from the other side, and highBegin is the first
        // index of the closing run. With a table of one colour, lowEnd is count and highBegin is
        // 0.
        while (lowEnd < count && table[lowEnd] == table[0])
            ++lowEnd;
        int highBegin = count;
        while (highBegin > 0 && table[highBegin - 1] == table[count - 1])
            --highBegin;
        std::vector<int> near;
        // Takes two indices before and two from each border on, as far as they exist. A border at
        // 1000 gives 998, 999, 1000 and 1001, so both the last equal entry and the first different
        // one are sampled. Adding c.from turns an index back into a stored value.
        for (int end : { 0, lowEnd, highBegin, count }) {
            for (int d = -2; d <= 1; ++d) {
                if (end + d >= 0 && end + d < count)
                    near.push_back(c.from + end + d);
            }
        }
        // Rows of one value, then of each value with one neighbour at every
        // place of a block; 43 columns leave a tail that is not a block.
        const int width = 43;
        std::vector<std::vector<int>> rows;
        for (int v : near)
            rows.push_back(std::vector<int>(size_t(width), v));
        // Each pair of adjacent collected values gives 16 rows, with the second value at place 0
        // to 15 and again 16 places on. A single sample outside the run thus visits every position
        // of an eight-sample block. Twelve collected values make 12 + 11 * 16 = 188 rows.
        for (size_t a = 0; a + 1 < near.size(); ++a) {
            for (int at = 0; at < 16; ++at) {
                std::vector<int> row(size_t(width), near[a]);
                row[size_t(at)] = row[size_t(at + 16)] = near[a + 1];
                rows.push_back(row);
            }
        }
        RasterImage image(QSize(width, int(rows.size())), c.format, 1.0f, 0.0f);
        for (int y = 0; y < int(rows.size()); ++y)
            for (int x = 0; x < width; ++x)
                image.setValue(x, y, 0, float(rows[size_t(y)][size_t(x)]));
        image.setRegion(QRectF(0, 0, width, rows.size()));
        // The same image is coloured without vector code and with the highest limit used here, and
        // both must agree with the table and not merely with each other.
        for (Set set : { Set::None, Set::Avx2 }) {
            RasterDrawSimd::limitInstructionSet(set);
            QImage out;
            ASSERT_TRUE(image.toOpaqueImage(out, &c.config, &c.window));
            ASSERT_EQ(out.size(), image.size());
            int wrong = 0;
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < width; ++x)
                    wrong += pixel(out, x, y) != (table[rows[size_t(y)][size_t(x)] - c.from] | 0xff000000u);
            EXPECT_EQ(wrong, 0) << c.name << ", vector set " << int(set) << ", runs end at " << lowEnd << " and "
                                << highBegin;
        }
    }
}

// A view lays its bottom layer on black: the opaque colouring must give the
// very pixels Qt's source-over of the translucent one onto black gives, for
// translucent tables, pixels outside the region, an image without a region
// and RGB, in one band and in several; and it reuses the other format's buffer.
TEST(RasterImageRenderTest, OpaqueImageIsTheImageDrawnOverBlack)
{
    const RenderConfig halfRed = constantColour(200, 40, 10, 0.5);
    const RenderConfig spectrum = createSpectrumConfig();
    const WindowLevel window(0.0f, 4000.0f);
    // Gives stored values from -2000 to 1999, which nearly fill the window of -2000..2000, so the
    // image passes through the whole range of the table.
    auto ramp = [](int x, int y) { return (x * 7 + y * 13) % 4000 - 2000; };
    RasterImage partial = signedImage(QSize(9, 6), ramp);
    // Row 1 has four pixels, row 2 is clipped to the full width, row 3 is reversed and row 4 has
    // one pixel. Rows 0 and 5 have no span, so they must come out as opaque black.
    partial.setRegion(1, { RowSpan{ 2, 5 }, RowSpan{ -3, 20 }, RowSpan{ 7, 2 }, RowSpan{ 0, 0 } });
    RasterImage large = signedImage(QSize(701, 613), ramp);
    large.setRegion(QRectF(40.0, 30.0, 600.0, 500.0));
    const RasterImage noRegion(QSize(5, 4), RasterImage::Signed16, 1.0f, 0.0f);
    const RasterImage rgb = rgbImage(QSize(7, 3));
    struct Case { const char *what; const RasterImage *image; const RenderConfig *config; };
    const Case cases[] = {
        { "partial, translucent", &partial, &halfRed },
        { "partial, spectrum", &partial, &spectrum },
        { "large, spectrum", &large, &spectrum },
        { "no region", &noRegion, &spectrum },
        { "rgb", &rgb, &greyLevel() },
    };
    for (const Case &c : cases) {
        const QImage translucent = c.image->toImage(c.config, &window);
        ASSERT_FALSE(translucent.isNull()) << c.what;
        QImage overBlack(translucent.size(), QImage::Format_RGB32);
        overBlack.fill(0xff000000u);
        // The painter is a temporary and is destroyed at the end of this statement, so drawing has
        // finished before the image is compared. Its default composition mode is source-over.
        QPainter(&overBlack).drawImage(0, 0, translucent);
        QImage opaque;
        ASSERT_TRUE(c.image->toOpaqueImage(opaque, c.config, &window)) << c.what;
        EXPECT_TRUE(sameBytes(opaque, overBlack)) << c.what;
    }

    QImage target(partial.size(), QImage::Format_ARGB32_Premultiplied);
    // Taken through constBits(), which does not detach, so that the address can be compared after
    // each call. Rendering into the same QImage may change its format but must keep this buffer,
    // as both formats use 32 bits per pixel.
    const uchar *buffer = target.constBits();
    ASSERT_TRUE(partial.toOpaqueImage(target, &spectrum, &window));
    EXPECT_EQ(target.format(), QImage::Format_RGB32);
    EXPECT_EQ(target.constBits(), buffer);
    // Goes back to the translucent format in the same buffer. The comparison with a newly made
    // image shows that no opaque alpha from the previous call is left outside the region.
    ASSERT_TRUE(partial.toImage(target, &spectrum, &window));
    EXPECT_EQ(target.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(target.constBits(), buffer);
    EXPECT_TRUE(sameBytes(target, partial.toImage(&spectrum, &window)));
}

TEST(RasterImageRenderTest, InvalidWindowArgumentFallsBackToTheImagesOwn)
{
    RasterImage image = signedImage(QSize(64, 4), [](int x, int y) { return x * 16 + y - 200; });
    image.setWindowLevel(WindowLevel(100.0f, 300.0f));
    // A null window asks for the one stored in the image, 100/300; this is the reference for every
    // rejected argument below.
    const QImage own = image.toImage(&greyLevel(), nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    // Zero, negative, NaN and infinite widths make the whole argument count as absent. Its centre
    // of -500 must not be combined with the image's own width.
    for (float width : { 0.0f, -50.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf }) {
        const WindowLevel ignored(-500.0f, width);
        EXPECT_TRUE(sameBytes(image.toImage(&greyLevel(), &ignored), own)) << width;
        EXPECT_EQ(image.toGray8(&ignored).constBits()[100], image.toGray8(nullptr).constBits()[100]) << width;
    }
    // The counter-check with a usable width: this window ends at -350, below the lowest stored
    // value of -200, so the picture must differ from the image's own. Without it, code that
    // ignored every argument would pass.
    const WindowLevel other(-500.0f, 300.0f);
    EXPECT_FALSE(sameBytes(image.toImage(&greyLevel(), &other), own));
}

// The extremes of every format index the ends of the table.
TEST(RasterImageRenderTest, TableIndexOfStoredValues)
{
    const RenderConfig spectrum = createSpectrumConfig();
    struct Case { int format; int from, to; int low, high; };
    const Case cases[] = {
        { RasterImage::Signed8, -128, 127, -128, 127 },
        { RasterImage::Unsigned8, 0, 255, 0, 255 },
        { RasterImage::Signed16, -32768, 32767, -32768, 32767 },
        { RasterImage::Unsigned16, 0, 65535, 0, 65535 },
    };
    for (const Case &c : cases) {
        RasterImage image(QSize(3, 1), c.format, 1.0f, 0.0f);
        image.setValue(0, 0, 0, float(c.low));
        image.setValue(1, 0, 0, float(c.high));
        // The integer division rounds towards zero, so the middle sample is 0 for the signed
        // formats and 127 or 32767 for the unsigned ones. For Signed8 it is found at index 0 + 128
        // = 128.
        image.setValue(2, 0, 0, float((c.low + c.high) / 2));
        image.setRegion(QRectF(0, 0, 3, 1));
        const WindowLevel window(float(c.low + c.high) / 2.0f, float(c.high - c.low));
        const PremultipliedTable table = createPremultipliedTable(window, spectrum, c.from, c.to, Rescale(1.0, 0.0));
        ASSERT_TRUE(table);
        const QImage out = image.toImage(&spectrum, &window);
        EXPECT_EQ(pixel(out, 0, 0), table[0]) << c.format;
        EXPECT_EQ(pixel(out, 1, 0), table[c.to - c.from]) << c.format;
        EXPECT_EQ(pixel(out, 2, 0), table[(c.low + c.high) / 2 - c.from]) << c.format;
        // Makes the checks above meaningful: if both ends had the same colour, a reversed or
        // clamped index could pass unnoticed.
        EXPECT_NE(table[0], table[c.to - c.from]);
    }
}

TEST(RasterImageRenderTest, PremultipliedTable)
{
    // An opacity of 0.502 is 128.01 on the 0..255 scale, which gives the alpha of 128 expected
    // below.
    const RenderConfig colour = constantColour(50, 100, 200, 0.502);
    // A range whose end lies before its start gives an empty pointer, while the range 7..7 below
    // is valid and has one entry.
    EXPECT_FALSE(createPremultipliedTable(WindowLevel(), colour, 5, 4, Rescale()));
    const PremultipliedTable one = createPremultipliedTable(WindowLevel(), colour, 7, 7, Rescale());
    ASSERT_TRUE(one);
    // Bytes blue, green, red, alpha: (200, 100, 50, 128) -> (100, 50, 25, 128).
    const uchar *bytes = reinterpret_cast<const uchar *>(one.get());
    EXPECT_EQ(bytes[0], 100);
    EXPECT_EQ(bytes[1], 50);
    EXPECT_EQ(bytes[2], 25);
    EXPECT_EQ(bytes[3], 128);

    const PremultipliedTable opaque = createPremultipliedTable(WindowLevel(), constantColour(50, 100, 200, 1.0), 0, 0, Rescale());
    // With full opacity the colour is unchanged: 50, 100 and 200 are 0x32, 0x64 and 0xc8.
    EXPECT_EQ(opaque[0], 0xff3264c8u);
    const PremultipliedTable clear = createPremultipliedTable(WindowLevel(), constantColour(50, 100, 200, 0.0), 0, 0, Rescale());
    // Premultiplying with alpha 0 clears the colour too, so a transparent entry is exactly 0 and
    // not merely invisible.
    EXPECT_EQ(clear[0], 0u);

    // A configuration without points is transparent black.
    RenderConfig empty;
    // The range -10..10 includes both ends, hence 21 entries. Having no points is not a failure:
    // the table exists and is all zero.
    const PremultipliedTable none = createPremultipliedTable(WindowLevel(40.0f, 400.0f), empty, -10, 10, Rescale());
    ASSERT_TRUE(none);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(none[i], 0u);
}

// Premultiplied source-over: opaque colours replace, transparent black keeps,
// and partial alpha follows the rounded blend factors.
// Whole tables, whose long opaque and transparent runs are premultiplied in
// blocks: every entry is the raw colour times its alpha, rounded down.
TEST(RasterImageRenderTest, PremultipliedTableOfEveryStoredValue)
{
    struct Case { const char *name; RenderConfig config; WindowLevel window; int from, to; };
    // The windows shift the border between ramp and constant runs. A width of 70000 reaches past
    // both ends of the stored range, the width of 7 leaves a ramp from -6.5 to 0.5 inside 161
    // entries, and the constant colour gives a table without any ramp.
    const Case cases[] = {
        { "grey", greyLevel(), WindowLevel(40.0f, 400.0f), -32768, 32767 },
        { "grey wide", greyLevel(), WindowLevel(0.0f, 70000.0f), -32768, 32767 },
        { "grey narrow", greyLevel(), WindowLevel(-3.0f, 7.0f), -100, 60 },
        { "spectrum", createSpectrumConfig(), WindowLevel(100.0f, 3000.0f), 0, 65535 },
        { "translucent", constantColour(50, 100, 200, 0.502), WindowLevel(), -1000, 999 },
    };
    for (const Case &c : cases) {
        const Rescale rescale(1.0, 0.0);
        const PremultipliedTable table = createPremultipliedTable(c.window, c.config, c.from, c.to, rescale);
        // The raw table is handed over to the caller and released with std::free, so the pointer
        // carries that deleter instead of the default delete[].
        const std::unique_ptr<uchar[], void (*)(void *)> raw(c.config.createArgb32Table(c.from, c.to, rescale, c.window),
                                                              std::free);
        ASSERT_TRUE(table && raw) << c.name;
        int wrong = 0;
        for (int i = 0; i <= c.to - c.from; ++i) {
            const uchar *e = raw.get() + 4 * i;
            const quint32 a = e[3];
            // The raw bytes lie as blue, green, red, alpha and are not premultiplied. Each colour
            // is multiplied first and divided by 255 afterwards in integers, which rounds down: 50
            // * 128 / 255 gives 25. Rounding to nearest would differ in many entries.
            const quint32 expected = (a << 24) | ((e[2] * a / 255) << 16) | ((e[1] * a / 255) << 8) | (e[0] * a / 255);
            wrong += table[i] != expected;
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(RasterImageRenderTest, BlendIsSourceOver)
{
    // One sample for each case of blending under the window -200..200: far below it, far above it,
    // and exactly at its centre.
    const RasterImage image = signedImage(QSize(3, 1), [](int x, int) { return x == 0 ? -1000 : x == 1 ? 1000 : 0; });
    const WindowLevel window(0.0f, 400.0f);
    const PremultipliedTable table = createPremultipliedTable(window, greyLevel(), -32768, 32767, Rescale());
    // Stored value 0 has index 0 - (-32768) = 32768. The two assertions below make sure its alpha
    // is partial, as otherwise the third pixel would only repeat one of the simple cases.
    const quint32 mid = table[32768];
    ASSERT_GT(mid >> 24, 0u);
    ASSERT_LT(mid >> 24, 255u);

    QImage target(3, 1, QImage::Format_ARGB32_Premultiplied);
    // A proper premultiplied colour with alpha 200 and red, green, blue of 100, 50, 25; no colour
    // exceeds the alpha.
    const quint32 background = 0xc8643219u;
    target.fill(background);
    ASSERT_TRUE(image.blendInto(target, &greyLevel(), &window));
    EXPECT_EQ(pixel(target, 0, 0), background);      // alpha 0, colour 0
    EXPECT_EQ(pixel(target, 1, 0), 0xffffffffu);     // opaque white

    const quint32 a = mid >> 24;
    // The share of the background that remains, as a fixed-point number with 16 fractional bits.
    // For a source alpha of 128 it is 127 / 255 * 65536, rounded to 32639.
    const int factor = qRound(float(255 - a) / 255.0f * 65536.0f);
    quint32 expected = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const quint32 d = (background >> shift) & 0xff;
        // Adding 32768, half of 65536, rounds to nearest. With the factor 32639, a background byte
        // of 200 gives 6560568 >> 16 = 100, to which the source byte is added as it is, since it
        // is already premultiplied. All four bytes, alpha included, follow the same rule.
        expected |= ((((d * quint32(factor) + 32768u) >> 16) + ((mid >> shift) & 0xff)) & 0xff) << shift;
    }
    EXPECT_EQ(pixel(target, 2, 0), expected);

    // The raw-bits form writes the same bytes.
    QImage again(3, 1, QImage::Format_ARGB32_Premultiplied);
    again.fill(background);
    // This form gets only a pointer, so format and size cannot be checked: the caller must supply
    // one 32-bit pixel for each pixel of the raster image, row after row.
    ASSERT_TRUE(image.blendIntoBits(again.bits(), &greyLevel(), &window));
    EXPECT_TRUE(sameBytes(again, target));
}

TEST(RasterImageRenderTest, RgbIsOpaqueInBlueGreenRedOrder)
{
    RasterImage image = rgbImage(QSize(3, 2));
    // For RGB the region only switches the picture on: one covered pixel is enough for all six to
    // be coloured, whereas a grey image is limited to its spans.
    image.setRegion(QRectF(0, 0, 1, 1));   // any region that is not empty
    const QImage out = image.toImage(&greyLevel(), nullptr);
    QImage target(3, 2, QImage::Format_ARGB32_Premultiplied);
    target.fill(0x10203040u);
    ASSERT_TRUE(image.blendInto(target, &greyLevel(), nullptr));
    const RasterImage gray8 = image.toGray8(nullptr);
    const uchar *rgb = image.constBits();
    for (int i = 0; i < 6; ++i) {
        const uchar r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const quint32 expected = 0xff000000u | (quint32(r) << 16) | (quint32(g) << 8) | b;
        EXPECT_EQ(pixel(out, i % 3, i / 3), expected);
        EXPECT_EQ(pixel(target, i % 3, i / 3), expected);
        // The weights 11, 16 and 5 add up to 32, so white stays 255. The first pixel, 11, 48, 85,
        // gives (121 + 768 + 425) / 32 = 41.
        EXPECT_EQ(gray8.constBits()[i], (11 * r + 16 * g + 5 * b) / 32);
    }
}

TEST(RasterImageRenderTest, Gray8RampAndStep)
{
    // Stored values 0..199 with slope 2 and intercept -100: the window 100/200
    // spans real values 0..200, stored 50..150.
    RasterImage image(QSize(200, 1), RasterImage::Unsigned16, 2.0f, -100.0f);
    for (int x = 0; x < 200; ++x)
        image.setValue(x, 0, 0, float(x));
    image.setRegion(QRectF(0, 0, 200, 1));
    const WindowLevel window(100.0f, 200.0f);
    const RasterImage ramp = image.toGray8(&window);
    EXPECT_EQ(ramp.format(), RasterImage::Unsigned8);
    // The grey copy holds display values, so it must not carry over the slope 2 and intercept -100
    // of its source, or they would be applied a second time.
    EXPECT_EQ(ramp.rescaleSlope(), 1.0f);
    EXPECT_EQ(ramp.rescaleIntercept(), 0.0f);
    // Takes samples on, just before and just after both ends and in the middle. Stored 51 gives
    // 255 / 100 = 2 and stored 100 gives 50 * 255 / 100 = 127, both rounded down.
    for (int x : { 0, 49, 50, 51, 100, 149, 150, 151, 199 }) {
        const int expected = x < 50 ? 0 : x > 150 ? 255 : (x - 50) * 255 / 100;
        EXPECT_EQ(ramp.constBits()[x], expected) << x;
    }

    // Both ends on one stored value: 0 below it, 255 from it on.
    const WindowLevel narrow(100.0f, 0.5f);
    const RasterImage step = image.toGray8(&narrow);
    EXPECT_EQ(step.constBits()[99], 0);
    EXPECT_EQ(step.constBits()[100], 255);
    EXPECT_EQ(step.constBits()[199], 255);

    // A window far outside the int range of stored values neither overflows nor divides by zero.
    const WindowLevel huge(0.0f, 3.0e9f);
    const RasterImage wide = image.toGray8(&huge);
    EXPECT_EQ(wide.constBits()[0], 127);
}

TEST(RasterImageRenderTest, RenderImageAndBlendImage)
{
    RasterImage image = signedImage(QSize(7, 5), [](int x, int y) { return x * 40 - y * 30; });
    const WindowLevel window(50.0f, 300.0f);
    EXPECT_TRUE(renderImage(RasterImage(), QSize(4, 4), QTransform(), 0, window, greyLevel()).isNull());
    // A view too large to hold gives a null image, not a write through a null buffer.
    EXPECT_TRUE(renderImage(image, QSize(40000, 40000), QTransform(), 0, window, greyLevel()).isNull());

    image.setRegion(1, QVector<RowSpan>());   // renderImage sets its own region
    // The invalid QSize() asks for the image's own size. The region was emptied just before, so
    // equality with the fully valid image shows that renderImage did not use the caller's region.
    const QImage identity = renderImage(image, QSize(), QTransform(), 0, window, greyLevel());
    image.setRegion(QRectF(0, 0, 7, 5));
    ASSERT_EQ(identity.size(), QSize(7, 5));
    EXPECT_TRUE(sameBytes(identity, image.toImage(&greyLevel(), &window)));

    const QImage zoomed = renderImage(image, QSize(14, 10), QTransform::fromScale(2, 2), 1, window, greyLevel());
    EXPECT_EQ(zoomed.size(), QSize(14, 10));
    EXPECT_EQ(zoomed.format(), QImage::Format_ARGB32_Premultiplied);

    // A null target becomes a transparent image of the raster image's size;
    // the part the shifted image does not cover stays transparent.
    QImage target;
    // Shifting by three columns moves source pixel (0, 4) to (3, 4), which is compared below, and
    // leaves columns 0 to 2 uncovered. The source keeps its seven columns, so the last three fall
    // outside the target.
    ASSERT_TRUE(blendImage(image, target, QTransform::fromTranslate(3, 0), 0, window, greyLevel()));
    ASSERT_EQ(target.size(), QSize(7, 5));
    EXPECT_EQ(target.format(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixel(target, x, y), 0u);
    }
    const QImage expected = image.toImage(&greyLevel(), &window);
    EXPECT_EQ(pixel(target, 3, 4), pixel(expected, 0, 4));

    // An RGB32 target is converted, then blended.
    QImage rgb32(7, 5, QImage::Format_RGB32);
    rgb32.fill(0xff204060u);
    // Unlike blendInto, which refuses an RGB32 target, blendImage converts it, so the caller's
    // image has another format afterwards.
    ASSERT_TRUE(blendImage(image, rgb32, QTransform(), 0, window, greyLevel()));
    EXPECT_EQ(rgb32.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(blendImage(RasterImage(), rgb32, QTransform(), 0, window, greyLevel()));
}

// A MONOCHROME1 image shows its lowest values white through a grey table; the
// window keeps its meaning and colour tables are left alone.
TEST(RasterImageRenderTest, Monochrome1InvertsGreyTablesOnly)
{
    RasterImage image = signedImage(QSize(64, 1), [](int x, int) { return x * 10 - 300; });
    RasterImage inverted = image;
    // Only the copy is marked; both images hold the same samples, so every difference below comes
    // from this property.
    inverted.setMonochrome1(true);
    EXPECT_EQ(inverted.photometricInterpretation(), QStringLiteral("MONOCHROME1"));
    const WindowLevel window(0.0f, 400.0f);

    const QImage normal = image.toImage(&greyLevel(), &window);
    const QImage flipped = inverted.toImage(&greyLevel(), &window);
    const RenderConfig inverseConfig = createGreyLevelConfig(true);
    const QImage inverseOfNormal = image.toImage(&inverseConfig, &window);
    for (int x = 0; x < 64; ++x) {
        const int n = qRed(pixel(normal, x, 0)), f = qRed(pixel(flipped, x, 0));
        // The two tables are rounded separately, so their greys may miss the sum of 255 by one.
        // The same allowance applies to the comparison with the inverse preset.
        EXPECT_NEAR(n + f, 255, 1) << x;
        EXPECT_NEAR(f, qRed(pixel(inverseOfNormal, x, 0)), 1) << x;
    }
    // The first sample, -300, lies below the window of -200..200 and the last, 330, above it, so
    // both ends are exact and need no allowance.
    EXPECT_EQ(qRed(pixel(flipped, 0, 0)), 255);    // lowest value white
    EXPECT_EQ(qRed(pixel(flipped, 63, 0)), 0);

    // The inverse preset on a MONOCHROME1 image gives the plain ramp back.
    const QImage doubleInverse = inverted.toImage(&inverseConfig, &window);
    for (int x = 0; x < 64; ++x)
        EXPECT_NEAR(qRed(pixel(doubleInverse, x, 0)), qRed(pixel(normal, x, 0)), 1) << x;

    // An opaque grey table stays opaque with inverted greys.
    const RenderConfig opaqueGrey = constantColour(60, 60, 60, 1.0);
    // Grey 60 turns into 255 - 60 = 195, which is 0xc3, while the alpha stays 255.
    EXPECT_EQ(pixel(inverted.toImage(&opaqueGrey, &window), 5, 0), 0xffc3c3c3u);

    const RenderConfig spectrum = createSpectrumConfig();
    EXPECT_TRUE(sameBytes(inverted.toImage(&spectrum, &window), image.toImage(&spectrum, &window)));

    // The 8-bit grey copy follows the same rule.
    const RasterImage gray = image.toGray8(&window), grayInverted = inverted.toGray8(&window);
    // Here the sum is exact, because the inverted grey is 255 minus the finished grey value and is
    // not rounded a second time.
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(gray.constBits()[x] + grayInverted.constBits()[x], 255) << x;
}

// The ramp at every stored value of each format, for windows narrower and
// wider than 255 stored steps and windows reaching past either end.
// Every stored value under windows at the edges of the 16-bit vector form
// (spans 1, 255, 256, 32768 and beyond it, ends on the format's extremes),
// inverted or not, by the table and by each vector path.
TEST(RasterImageRenderTest, Gray8RampIsTheExactQuotientEverywhere)
{
    struct Restore
    {
        // Lifts the limit again on every way out of the test, so later tests do not run with a
        // lowered one.
        ~Restore() { RasterDrawSimd::limitInstructionSet(RasterDrawSimd::InstructionSet::Avx2); }
    } restore;
    using Set = RasterDrawSimd::InstructionSet;
    struct Format { int format; int from, to; };
    const Format formats[] = {
        { RasterImage::Signed8, -128, 127 },
        { RasterImage::Unsigned8, 0, 255 },
        { RasterImage::Signed16, -32768, 32767 },
        { RasterImage::Unsigned16, 0, 65535 },
    };
    struct Window { double lo, hi; };
    const Window windows[] = { { 10, 11 }, { 10, 12 }, { -3, 4 }, { 0, 254 }, { 0, 255 }, { 1, 257 },
                               { -100, 900 }, { -40000, 70000 }, { 30000, 99999 }, { 17, 17.5 }, { -1e9, 1e9 },
                               { -32768, 0 }, { 0, 32768 }, { 100, 32869 }, { -32768, -32767 }, { 32512, 32767 },
                               { 65279, 65535 }, { 65534, 65535 }, { -32768, 32767 }, { 7, 39000 } };
    for (const Format &f : formats) {
        const int count = f.to - f.from + 1;
        // Makes a square of 16 x 16 or 256 x 256 pixels that holds each stored value exactly once,
        // in rising order, so pixel i has the value from + i.
        const int side = count > 256 ? 256 : 16;
        RasterImage image(QSize(side, count / side), f.format, 1.0f, 0.0f);
        for (int i = 0; i < count; ++i)
            image.setValue(i % side, i / side, 0, float(f.from + i));
        image.setRegion(QRectF(0, 0, side, count / side));
        for (const Window &w : windows) {
            const WindowLevel window(float((w.lo + w.hi) / 2), float(w.hi - w.lo));
            // The ends are taken from the finished window and not from the list, since they pass
            // through float and are then cut towards zero. The entry 17..17.5 thus becomes 17..17,
            // a window with both ends on one value.
            const qint64 lo = qint64(std::trunc(window.center() - window.width() / 2));
            const qint64 hi = qint64(std::trunc(window.center() + window.width() / 2));
            for (bool inverted : { false, true }) {
                image.setMonochrome1(inverted);
                for (Set set : { Set::None, Set::Sse41, Set::Avx2 }) {
                    RasterDrawSimd::limitInstructionSet(set);
                    const RasterImage grey = image.toGray8(&window);
                    int wrong = 0;
                    for (int i = 0; i < count; ++i) {
                        const qint64 v = f.from + i;
                        // When both ends are equal the quotient is skipped, which avoids dividing
                        // by zero, and the shared value itself gives 255. For 10..12 the greys are
                        // 0, 127 and 255. The 64-bit type is needed because with ends a billion
                        // away the product with 255 is far beyond 32 bits.
                        const int g = v < lo ? 0 : (v <= hi && hi > lo) ? int((v - lo) * 255 / (hi - lo)) : 255;
                        // Inversion is applied after the division. Inverting before it would round
                        // the other way for values in between: 127 must become 128.
                        wrong += grey.constBits()[i] != (inverted ? 255 - g : g);
                    }
                    EXPECT_EQ(wrong, 0) << f.format << " window " << w.lo << ".." << w.hi << " inverted "
                                        << inverted << " vector set " << int(set);
                }
            }
        }
    }
}

// Tables are reused between calls: every input of a table, changed alone on
// the same objects, must still show in the next rendering.
TEST(RasterImageRenderTest, ReusedTablesFollowEveryChangeOfTheirInputs)
{
    // Builds the expected table anew from the current inputs on each call and holds both rendering
    // ways against it. A table wrongly kept from an earlier step then shows as wrong pixels. A
    // failed ASSERT in here leaves only the lambda, so the later steps still run.
    const auto expectTable = [](const RasterImage &image, const RenderConfig &config, const WindowLevel &window,
                                const char *what) {
        const PremultipliedTable table = createPremultipliedTable(
            window, config, -32768, 32767, Rescale(image.rescaleSlope(), image.rescaleIntercept()),
            image.isMonochrome1());
        ASSERT_TRUE(table);
        const QImage out = image.toImage(&config, &window);
        QImage blended(image.size(), QImage::Format_ARGB32_Premultiplied);
        // Blending onto transparent black adds nothing to the source, so the blended pixels must
        // equal the table entries just like the rendered ones.
        blended.fill(0);
        ASSERT_TRUE(image.blendInto(blended, &config, &window));
        const qint16 *values = reinterpret_cast<const qint16 *>(image.constBits());
        int wrong = 0;
        for (int i = 0; i < image.width() * image.height(); ++i) {
            const quint32 expected = table[values[i] + 32768];
            wrong += pixel(out, i % image.width(), i / image.width()) != expected;
            wrong += pixel(blended, i % image.width(), i / image.width()) != expected;
        }
        EXPECT_EQ(wrong, 0) << what;
    };
    // Stored values run from -1000 to 1013 and so lie on both sides of the window -160..240 and
    // inside it, which makes a change of either end visible.
    RasterImage image = signedImage(QSize(40, 10), [](int x, int y) { return x * 50 + y * 7 - 1000; });
    RenderConfig config = createGreyLevelConfig(false);
    WindowLevel window(40.0f, 400.0f);
    expectTable(image, config, window, "first");
    // The same window object is altered in place here and below, so recognising a table by the
    // address of its inputs would not be enough.
    window.setCenter(FixedDecimal(41.0, 3));
    expectTable(image, config, window, "center");
    window.setWidth(FixedDecimal(300.0, 3));
    expectTable(image, config, window, "width");
    RasterImage rescaled = signedImage(QSize(40, 10), [](int x, int y) { return x * 50 + y * 7 - 1000; }, 1.0f, -24.0f);
    expectTable(rescaled, config, window, "intercept");
    // A slope of -1 reverses the order of densities over the stored values, while samples and
    // intercept stay as they were.
    rescaled = signedImage(QSize(40, 10), [](int x, int y) { return x * 50 + y * 7 - 1000; }, -1.0f, -24.0f);
    expectTable(rescaled, config, window, "slope");
    image.setMonochrome1(true);
    expectTable(image, config, window, "monochrome1");
    // Takes back the previous step, so that the following changes concern the configuration alone.
    image.setMonochrome1(false);
    // A reference into the configuration itself: the edits below change config without replacing
    // it or any of its containers.
    QVector<ChartPoint> &points = config.chartPoints(config.currentTransferFunction().charts.firstKey());
    ASSERT_FALSE(points.isEmpty());
    points.last().r = FixedDecimal(10, 3);
    expectTable(image, config, window, "point colour");
    points.last().density = FixedDecimal(60.0, 3);
    expectTable(image, config, window, "point density");
    // Switches to the other type, whichever the preset has, so the step is a real change in both
    // cases.
    config.setType(config.type() == RenderConfig::AbsoluteType ? RenderConfig::WindowType : RenderConfig::AbsoluteType);
    expectTable(image, config, window, "type");
    config.currentTransferFunction().charts.first().enabled = false;
    expectTable(image, config, window, "chart disabled");
    // Back to the first inputs: the earlier table again.
    expectTable(image, createGreyLevelConfig(false), WindowLevel(40.0f, 400.0f), "first again");
}

// A kept drawing is handed out again only for the same pixels, size,
// transform, interpolation and image properties; any change draws afresh.
TEST(RasterImageRenderTest, KeptDrawingFollowsEveryChangeOfItsInputs)
{
    RasterImage image = signedImage(QSize(9, 7), [](int x, int y) { return x * 300 - y * 170; });
    RasterResampleCache cache;
    struct State { QSize size; QTransform t; int interpolation; };
    State state{ QSize(20, 16), QTransform::fromScale(2, 2), 1 };
    // Draws the image anew without the cache and compares it with what the cache returns. It
    // captures by reference, so each step below only has to change image or state before calling
    // it.
    const auto expectFresh = [&](const char *what) {
        RasterImage fresh(state.size, image);
        fresh.draw(image, state.t, state.interpolation);
        // The result is a reference handed out by the cache, so it is used here only until the
        // next call.
        const RasterImage &kept = cache.resample(image, state.size, state.t, state.interpolation);
        ASSERT_TRUE(kept.isValid()) << what;
        // Intercept and monochrome1 are compared directly as well, since the kept image needs them
        // to be coloured like its source.
        EXPECT_EQ(kept.rescaleIntercept(), image.rescaleIntercept()) << what;
        EXPECT_EQ(kept.isMonochrome1(), image.isMonochrome1()) << what;
        const WindowLevel window(0.0f, 6000.0f);
        EXPECT_TRUE(sameBytes(kept.toImage(&greyLevel(), &window), fresh.toImage(&greyLevel(), &window))) << what;
    };
    expectFresh("first");
    expectFresh("again");
    // Changes the sample at (1, 1) from 130 to 20000, which goes from inside the window of
    // -3000..3000 to above it. Object, size and properties stay the same, so just the pixel
    // contents tell the cache to draw again.
    reinterpret_cast<qint16 *>(image.bits())[10] = 20000;
    expectFresh("pixel written in place");
    // Restores the original samples and changes only the intercept.
    image = signedImage(QSize(9, 7), [](int x, int y) { return x * 300 - y * 170; }, 1.0f, 500.0f);
    expectFresh("rescale");
    image.setMonochrome1(true);
    expectFresh("monochrome1");
    state.t = QTransform::fromScale(2, 2).rotate(30);
    expectFresh("rotated");
    state.interpolation = 0;
    expectFresh("bilinear");
    state.size = QSize(13, 30);
    expectFresh("size");
    // The third element makes the transform a projective one instead of an affine one.
    state.t = QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1);   // perspective: refused, nothing shown
    const WindowLevel wide(0.0f, 6000.0f);
    // Never drawn into, so it has no region and renders fully transparent. The refused drawing
    // must look the same and must not show the picture kept from the previous step.
    RasterImage fresh(state.size, image);
    const RasterImage &refused = cache.resample(image, state.size, state.t, state.interpolation);
    EXPECT_TRUE(refused.rowSpans().isEmpty());
    EXPECT_TRUE(sameBytes(refused.toImage(&greyLevel(), &wide), fresh.toImage(&greyLevel(), &wide)));
    EXPECT_FALSE(cache.resample(RasterImage(), state.size, QTransform(), 1).isValid());
}

} // namespace
