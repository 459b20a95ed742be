/*
 * Tests RasterImage::draw for pixel formats 1 to 5 with filter modes 0 (bilinear) and 1 (bicubic).
 * A draw writes pixels and also records the covered region as a first row plus one column span per
 * row, and the helpers here read both back. Pure positive scalings normally go through a separable
 * path and other transforms through a general one, so the comparison with the reference has to be
 * told which sampler to use. Further tests compare two draws byte for byte: scalar against vector
 * kernels, one thread against several, a copy against the image itself. The instruction-set limit
 * and the thread count outlive a single draw, so the tests that change them put them back through
 * a local object's destructor.
 */
#include "CpuBudget.h"
#include "RasterDrawReference.h"
#include "RasterDrawSimd.h"
#include "RasterImage.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTransform>

#include <cmath>
#include <limits>
#include <random>

using namespace DrawReference;

namespace {

QByteArray bytesOf(const RasterImage &image)
{
    // This QByteArray constructor copies, so the result is a snapshot that later draws into the
    // image cannot change. The length is width x height x bytes per pixel, which takes the rows as
    // packed without padding.
    return QByteArray(reinterpret_cast<const char *>(image.constBits()),
                      image.width() * image.height() * RasterImage::bytesPerPixel(image.format()));
}

bool covered(const RasterImage &image, int x, int y)
{
    // The last condition also handles an image with no spans at all: size() is then 0, and every y
    // from firstRow() on is refused before the list is indexed.
    if (y < image.firstRow() || y > image.lastRow() || y - image.firstRow() >= image.rowSpans().size())
        return false;
    const RowSpan &s = image.rowSpans()[y - image.firstRow()];
    // Both ends are inclusive. A row recorded as 3..1, which draw leaves when a scaled image falls
    // between two columns, therefore covers no pixel.
    return x >= s.first && x <= s.last;
}

int64_t destValue(const RasterImage &image, int x, int y, int c)
{
    // The samples compared here are whole numbers within 16 bits, which a float holds exactly, so
    // the conversion loses nothing and the differences to the 64-bit reference are exact.
    return int64_t(image.value(x, y, c));
}

// Every destination pixel against the per-pixel reference: outside the
// recorded region the background, inside it the reference within +-1. For
// the general path the reference samples at the inverse-mapped position in
// double; where it differs by more than 1 the position is moved by 1e-6
// pixels in each direction (the fixed-point position may sit on the other
// side of a Q15 step), and one of those must agree.
void expectMatchesReference(const RasterImage &src, const RasterImage &dst, const QTransform &t, int mode,
                            bool separable, const char *what)
{
    const int64_t background = backgroundOf(dst);
    // The separable reference needs the column at which the region starts. A scaling gives each
    // row the same span, so the first row's will do. The 0 for an empty region is never used,
    // since no pixel is then covered.
    const int x0 = dst.rowSpans().isEmpty() ? 0 : dst.rowSpans().first().first;
    // Both loops stop once five failures are counted, so a broken kernel does not flood the log
    // with one message per pixel.
    int failures = 0;
    for (int y = 0; y < dst.height() && failures < 5; ++y) {
        for (int x = 0; x < dst.width() && failures < 5; ++x) {
            const int channels = dst.channelCount();
            if (!covered(dst, x, y)) {
                for (int c = 0; c < channels; ++c)
                    if (destValue(dst, x, y, c) != background) {
                        ADD_FAILURE() << what << ": written outside the region at " << x << "," << y;
                        ++failures;
                    }
                continue;
            }
            int64_t ref[3] = {};
            // The lambda captures ref by reference and so judges whatever the last sampler call
            // wrote there. All channels must agree within 1.
            auto agrees = [&] {
                for (int c = 0; c < channels; ++c)
                    if (std::abs(ref[c] - destValue(dst, x, y, c)) > 1)
                        return false;
                return true;
            };
            if (separable) {
                // No shifted positions are tried here: the separable reference has to agree at the
                // first attempt.
                separableSample(src, t, x0, x, y, mode, ref);
                if (agrees())
                    continue;
            } else {
                const QPointF p = inverseMap(t, x, y);
                bool ok = false;
                // The unshifted position comes first, followed by the other eight combinations of
                // the two offsets.
                for (double dx : { 0.0, -1e-6, 1e-6 })
                    for (double dy : { 0.0, -1e-6, 1e-6 }) {
                        // The break leaves just the dy loop, but the next dx round meets this test
                        // again at once. Without it a later offset that disagrees would overwrite
                        // ok.
                        if (ok)
                            break;
                        tableSample(src, p.x() + dx, p.y() + dy, mode, ref);
                        ok = agrees();
                    }
                if (ok)
                    continue;
            }
            // The message shows channel 0 only, even when another channel differs. On the general
            // path the reference printed is that of the last offset tried, +1e-6 in both
            // directions.
            ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << destValue(dst, x, y, 0)
                          << ", reference " << ref[0];
            ++failures;
        }
    }
}

// The general path's region: every pixel whose source position lies inside
// the source is covered, and no covered pixel lies more than one destination
// pixel (in source units) outside it.
void expectRegionFitsSource(const RasterImage &src, const RasterImage &dst, const QTransform &t)
{
    // e and f are the source distances travelled for one destination pixel to the right and one
    // down. At a plain zoom of 2 they are (0.5, 0) and (0, 0.5), so the slack on either axis is
    // 0.5 plus 1e-6.
    const QPointF e = inverseMap(t, 1, 0) - inverseMap(t, 0, 0);
    const QPointF f = inverseMap(t, 0, 1) - inverseMap(t, 0, 0);
    const double slackX = std::abs(e.x()) + std::abs(f.x()) + 1e-6, slackY = std::abs(e.y()) + std::abs(f.y()) + 1e-6;
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x) {
            const QPointF p = inverseMap(t, x, y);
            // The source rectangle is drawn in by 1e-7, so a pixel that maps exactly onto an edge,
            // where rounding decides the side, may be covered or not.
            const bool inside = p.x() > 1e-7 && p.x() < src.width() - 1e-7 && p.y() > 1e-7
                                && p.y() < src.height() - 1e-7;
            if (inside && !covered(dst, x, y)) {
                ADD_FAILURE() << "uncovered pixel " << x << "," << y << " maps into the source; transform "
                              << t.m11() << " " << t.m12() << " " << t.m21() << " " << t.m22() << " " << t.m31()
                              << " " << t.m32() << " source " << src.width() << "x" << src.height();
                // One uncovered pixel ends the check, as its message already holds the whole
                // transform and source size needed to repeat the case. Pixels covered too far
                // outside are reported one by one.
                return;
            }
            if (covered(dst, x, y)
                && (p.x() < -slackX || p.x() > src.width() + slackX || p.y() < -slackY
                    || p.y() > src.height() + slackY))
                ADD_FAILURE() << "covered pixel " << x << "," << y << " maps far outside the source";
        }
}

// A refused draw returns false and must touch neither pixels nor region. This differs from a valid
// draw that misses the destination, which also returns false but resets the pixels to the
// background.
TEST(RasterDrawTest, RefusedTransformsLeaveTheDestinationAlone)
{
    const RasterImage source(QSize(4, 4), 3);
    RasterImage dest(QSize(8, 8), 3);
    dest.setValue(3, 3, 0, 77.0f);
    // Gives the destination a region of its own, first row 1 and two rows, so that a refused draw
    // that reset the region would show up below.
    dest.setRegion(QRectF(1, 1, 2, 2));
    const QByteArray before = bytesOf(dest);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const QTransform refused[] = {
        QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1),   // perspective
        QTransform(nan, 0, 0, 1, 0, 0),
        QTransform(1, 0, 0, 1, inf, 0),
        QTransform(2, 0, 0, 2, 0, -inf),
        QTransform(1, nan, 0, 1, 0, 0),
    };
    // The same destination serves all the transforms, so it must still match the snapshot after
    // each refusal.
    for (const QTransform &t : refused) {
        EXPECT_FALSE(dest.draw(source, t, 0));
        EXPECT_EQ(bytesOf(dest), before);
        EXPECT_EQ(dest.firstRow(), 1);
        EXPECT_EQ(dest.rowSpans().size(), 2);
    }
    // Different formats, invalid images.
    EXPECT_FALSE(dest.draw(RasterImage(QSize(4, 4), 4), QTransform(), 0));
    EXPECT_FALSE(dest.draw(RasterImage(), QTransform(), 0));
    RasterImage invalid;
    EXPECT_FALSE(invalid.draw(source, QTransform(), 0));
    EXPECT_EQ(bytesOf(dest), before);
}

// The return value false here means that nothing was covered, not that nothing was done: the old
// contents have to be gone afterwards.
TEST(RasterDrawTest, OutsideTheDestinationLeavesTheBackground)
{
    struct Case { int format; int background; };
    // The background is the lowest value of the format: -128 and -32768 for the signed ones, 0 for
    // the others.
    for (const Case &c : { Case{ 1, -128 }, Case{ 2, 0 }, Case{ 3, -32768 }, Case{ 4, 0 }, Case{ 5, 0 } }) {
        std::mt19937 rng(c.format);
        const RasterImage source = randomImage(rng, QSize(5, 5), c.format);
        // The first transform is a pure translation, which counts as a positive scaling. The
        // second is rotated and takes the general path. Both place the 5 x 5 source wholly outside
        // the 6 x 6 destination.
        for (const QTransform &t : { QTransform::fromTranslate(100, 3), QTransform().rotate(30) * QTransform::fromTranslate(-50, -50) }) {
            RasterImage dest(QSize(6, 6), c.format);
            // Paints row 2 beforehand, since a draw that returned early without clearing would
            // otherwise pass unnoticed.
            for (int x = 0; x < 6; ++x)
                dest.setValue(x, 2, 0, 9.0f);
            EXPECT_FALSE(dest.draw(source, t, 1));
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 6; ++x)
                    for (int ch = 0; ch < dest.channelCount(); ++ch)
                        ASSERT_EQ(dest.value(x, y, ch), float(c.background)) << c.format;
        }
    }
}

TEST(RasterDrawTest, ScaledRegionRounding)
{
    const RasterImage source(QSize(10, 7), 2);
    struct Case { QTransform t; int x0, y0, x1, y1; bool result; };
    // Each axis is rounded by its own scale. In the clamped case x runs from 30.5 to 50.5 and is
    // cut at column 39, while y runs from -3.5 to 10.5 and gives rows 0 to ceil(10.5) - 1 = 10. In
    // the last case x runs from 2.2 to 2.7 and is minified: ceil(2.2) = 3 and floor(2.7) - 1 = 1,
    // an empty span, while y is magnified to rows 0 to 20.
    const Case cases[] = {
        // Magnification rounds outward: floor(10.3), floor(5.7); ceil(30.3) - 1, ceil(19.7) - 1.
        { QTransform(2, 0, 0, 2, 10.3, 5.7), 10, 5, 30, 19, true },
        // Clamped to the destination (40 x 30).
        { QTransform(2, 0, 0, 2, 30.5, -3.5), 30, 0, 39, 10, true },
        // Minification rounds inward: ceil(3.2), ceil(1.6); floor(8.2) - 1, floor(5.1) - 1.
        { QTransform(0.5, 0, 0, 0.5, 3.2, 1.6), 4, 2, 7, 4, true },
        // Nothing covered in x: the rows are still recorded.
        { QTransform(0.05, 0, 0, 3, 2.2, 0), 3, 0, 1, 20, false },
    };
    for (const Case &c : cases) {
        // The rounding rules tested here belong to the scaled path, so a case that took the
        // general path would prove nothing about them.
        ASSERT_TRUE(RasterImage::isPositiveScaling(c.t));
        RasterImage dest(QSize(40, 30), 2);
        EXPECT_EQ(dest.draw(source, c.t, 0), c.result);
        EXPECT_EQ(dest.firstRow(), c.y0);
        EXPECT_EQ(dest.lastRow(), c.y1);
        ASSERT_EQ(dest.rowSpans().size(), c.y1 - c.y0 + 1);
        for (const RowSpan &s : dest.rowSpans()) {
            EXPECT_EQ(s.first, c.x0);
            EXPECT_EQ(s.last, c.x1);
        }
    }
}

// Only a transform with both scales above 0 and no rotation or shear qualifies. The offset plays
// no part, as the -7 in the second case shows.
TEST(RasterDrawTest, PathChoice)
{
    EXPECT_TRUE(RasterImage::isPositiveScaling(QTransform()));
    EXPECT_TRUE(RasterImage::isPositiveScaling(QTransform(3, 0, 0, 0.5, -7, 2)));
    EXPECT_FALSE(RasterImage::isPositiveScaling(QTransform().rotate(90)));
    EXPECT_FALSE(RasterImage::isPositiveScaling(QTransform(-1, 0, 0, 1, 10, 0)));   // flip
    EXPECT_FALSE(RasterImage::isPositiveScaling(QTransform(1, 0, 0.5, 1, 0, 0)));   // shear
    EXPECT_FALSE(RasterImage::isPositiveScaling(QTransform(0, 0, 0, 1, 0, 0)));     // scale 0
}

// At the identity each destination pixel maps onto a whole source position, where bilinear puts
// its full weight on one sample. The sizes are equal, so the region fills the destination and the
// raw bytes can be compared without looking at spans.
TEST(RasterDrawTest, IdentityBilinearCopiesTheSource)
{
    std::mt19937 rng(7);
    for (int format = 1; format <= 5; ++format) {
        const RasterImage source = randomImage(rng, QSize(13, 9), format);
        RasterImage dest(QSize(13, 9), format);
        ASSERT_TRUE(dest.draw(source, QTransform(), 0));
        EXPECT_EQ(bytesOf(dest), bytesOf(source)) << format;
    }
}

TEST(RasterDrawTest, RotationByNinetyDegrees)
{
    std::mt19937 rng(90);
    const RasterImage source = randomImage(rng, QSize(12, 7), 3);
    // Rotated about the origin and moved back into view: x' = 20 - y, y' = 3 + x.
    const QTransform t = QTransform().rotate(90) * QTransform::fromTranslate(20, 3);
    for (int mode : { 0, 1 }) {
        RasterImage dest(QSize(30, 20), 3);
        ASSERT_TRUE(dest.draw(source, t, mode));
        // The 12 x 7 source gives 13 rows and 8 columns because both edges count as covered: row
        // 15 maps back to x = 12 and column 13 to y = 7, the far borders of the source.
        EXPECT_EQ(dest.firstRow(), 3);
        EXPECT_EQ(dest.lastRow(), 15);
        for (const RowSpan &s : dest.rowSpans()) {
            EXPECT_EQ(s.first, 13);
            EXPECT_EQ(s.last, 20);
        }
        expectMatchesReference(source, dest, t, mode, false, "rotation 90");
        if (mode == 0) {
            // Whole-pixel positions: bilinear reproduces the source pixels.
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 12; ++x)
                    ASSERT_EQ(dest.value(20 - y, 3 + x, 0), source.value(x, y, 0));
        }
    }
}

// A transform without an inverse still counts as a successful clearing: pixels go to the
// background and the spans are emptied. That is unlike a scaling that falls between columns, which
// keeps its rows with empty spans. In the last case neither scale is 0, but their product, 1e-600,
// underflows to 0 in double.
TEST(RasterDrawTest, SingularTransformsCoverNothing)
{
    const RasterImage source(QSize(6, 6), 3);
    const QTransform singular[] = {
        QTransform(0, 0, 0, 2, 1, 1),   // scale 0 in x
        QTransform(1, 1, 1, 1, 3, 3),   // onto the diagonal line
        QTransform(0, 0, 0, 0, 2, 2),   // onto a point
        QTransform(1e-300, 0, 0, 1e-300, 0, 0),
    };
    for (const QTransform &t : singular) {
        RasterImage dest(QSize(10, 10), 3);
        // Starts from a full region, so that empty spans after the draw show that the old ones
        // were dropped.
        dest.setRegion(QRectF(0, 0, 10, 10));
        EXPECT_FALSE(dest.draw(source, t, 1));
        EXPECT_TRUE(dest.rowSpans().isEmpty());
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ(dest.value(x, y, 0), -32768.0f);
    }
}

// With a mode that is neither 0 nor 1, draw still returns true and records the region, but no
// kernel writes pixels, so the destination keeps its background.
TEST(RasterDrawTest, UnknownModeRecordsTheRegionOnly)
{
    const RasterImage source(QSize(6, 6), 2);
    RasterImage bits(QSize(6, 6), 2);
    // One rotated transform and one scaling, so that both paths meet the unknown mode.
    for (const QTransform &t : { QTransform().rotate(45) * QTransform::fromTranslate(10, 2), QTransform(2, 0, 0, 2, 1, 1) }) {
        RasterImage dest(QSize(20, 20), 2);
        RasterImage white(QSize(6, 6), 2);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                white.setValue(x, y, 0, 255.0f);
        EXPECT_TRUE(dest.draw(white, t, 7));
        EXPECT_FALSE(dest.rowSpans().isEmpty());
        // 400 is 20 x 20 pixels of one byte each. The source is 255 throughout, so a single
        // written pixel would break the comparison.
        EXPECT_EQ(bytesOf(dest), QByteArray(400, '\0'));
    }
}

TEST(RasterDrawTest, BicubicStepStaysInRange)
{
    RasterImage step(QSize(16, 16), 4);
    // Columns 8 to 15 hold the largest value and the rest stay at 0. The edge thus joins both ends
    // of the format's range, and the bicubic overshoot on either side of it leaves that range.
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x)
            step.setValue(x, y, 0, 65535.0f);
    const QTransform transforms[] = { QTransform(3.3, 0, 0, 3.3, 0.4, 0.2),
                                      QTransform().rotate(17) * QTransform(2.5, 0, 0, 2.5, 20, 3),
                                      QTransform(0.6, 0, 0, 0.6, 0.3, 0.3) };
    // The transforms magnify, rotate and minify the step. The second one takes the general path,
    // hence the reference chosen from isPositiveScaling().
    for (const QTransform &t : transforms) {
        RasterImage dest(QSize(64, 64), 4);
        ASSERT_TRUE(dest.draw(step, t, 1));
        expectMatchesReference(step, dest, t, 1, RasterImage::isPositiveScaling(t), "0/65535 step");
        int highest = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                highest = std::max(highest, int(dest.value(x, y, 0)));
        EXPECT_EQ(highest, 65535);   // the overshoot is cut to the format, never wrapped
    }
}

QTransform randomGeneralTransform(std::mt19937 &rng, QSize source, QSize dest)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The exponent runs from -2 to 2, so each scale lies between 1/4 and 4, with reductions as
    // likely as enlargements.
    const double sx = std::exp2(unit(rng) * 4 - 2), sy = std::exp2(unit(rng) * 4 - 2);
    const double shear = unit(rng) < 0.5 ? 0.0 : unit(rng) * 2 - 1;
    const double angle = unit(rng) * 360;
    const double flip = unit(rng) < 0.3 ? -1.0 : 1.0;
    // Qt applies the leftmost factor first: the source is centred on the origin, scaled and
    // perhaps flipped, sheared, rotated, and then moved to within 15 pixels of the destination's
    // centre on each axis. Centring first keeps large rotations from swinging the image out of
    // view.
    return QTransform::fromTranslate(-source.width() / 2.0, -source.height() / 2.0)
           * QTransform::fromScale(flip * sx, sy) * QTransform(1, 0, shear, 1, 0, 0) * QTransform().rotate(angle)
           * QTransform::fromTranslate(dest.width() / 2.0 + unit(rng) * 30 - 15,
                                       dest.height() / 2.0 + unit(rng) * 30 - 15);
}

TEST(RasterDrawTest, GeneralPathMatchesReference)
{
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> sourceSide(1, 40);
    for (int format = 1; format <= 5; ++format) {
        for (int mode : { 0, 1 }) {
            for (int i = 0; i < 30; ++i) {
                const QSize size(sourceSide(rng), sourceSide(rng));
                const RasterImage source = randomImage(rng, size, format);
                RasterImage dest(QSize(64, 48), format);
                const QTransform t = randomGeneralTransform(rng, size, dest.size());
                // A pure positive scaling would be drawn by the separable path, whose results
                // follow a different reference.
                if (RasterImage::isPositiveScaling(t))
                    continue;
                // The result is not checked because a tiny source can fall between the pixels, for
                // example 1 x 1 shrunk to a quarter. The destination must then be all background,
                // which the next checks cover.
                dest.draw(source, t, mode);
                const std::string what = "format " + std::to_string(format) + " mode " + std::to_string(mode)
                                         + " case " + std::to_string(i);
                expectMatchesReference(source, dest, t, mode, false, what.c_str());
                expectRegionFitsSource(source, dest, t);
            }
        }
    }
}

// The vector kernels of the 16-bit formats give the scalar bytes exactly,
// magnified, minified and rotated, at exact zooms, at every width around
// their step sizes and with the extreme values that saturate the bicubic
// overshoot.
TEST(RasterDrawTest, VectorKernelsMatchTheScalarPathByteForByte)
{
    struct Restore
    {
        // The destructor runs however the test ends, so the tests after it are not left on a lower
        // limit.
        ~Restore() { RasterDrawSimd::limitInstructionSet(RasterDrawSimd::InstructionSet::Avx2); }
    } restore;
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    using Set = RasterDrawSimd::InstructionSet;
    int compared = 0;
    for (int format : { int(RasterImage::Signed16), int(RasterImage::Unsigned16) }) {
        for (int mode : { 0, 1 }) {
            for (int i = 0; i < 40; ++i) {
                // The sizes come from i with different strides and moduli, so widths and heights
                // vary independently. For i = 1 the source is 2 x 8 and the destination 8 x 5; for
                // i = 0 the source is a single pixel.
                const QSize size(1 + i % 23, 1 + (i * 7) % 19);
                const RasterImage source = randomImage(rng, size, format);
                const QSize destSize(3 + (i * 5) % 70, 2 + (i * 3) % 41);
                // Exact zooms put weights of exactly 1.0 on whole rows and columns.
                const double exact[] = { 1.0, 2.0, 4.0, 0.5 };
                // i / 4 is an integer division: 0 for the first four cases and 1 for the next
                // four. translate() acts before the scale, so it shifts by a whole source pixel: i
                // = 5 has scales 2 and 4 and moves by 2 destination columns. The later cases scale
                // by 1/8 to 8.
                QTransform t = i < 8 ? QTransform::fromScale(exact[i % 4], exact[(i + 1) % 4]).translate(i / 4, 0)
                                     : QTransform(std::exp2(unit(rng) * 6 - 3), 0, 0, std::exp2(unit(rng) * 6 - 3),
                                                  unit(rng) * 20 - 5, unit(rng) * 20 - 5);
                // Every third case rotated: the general path and its interior runs.
                if (i % 3 == 2)
                    t = QTransform::fromTranslate(-size.width() / 2.0, -size.height() / 2.0) * t
                        * QTransform().rotate(unit(rng) * 360.0)
                        * QTransform::fromTranslate(destSize.width() / 2.0, destSize.height() / 2.0);
                // Indexed by the enum value, which needs None, Sse41 and Avx2 to be 0, 1 and 2.
                // Entry 0 is the scalar result that the other two are held to.
                QByteArray results[3];
                for (Set set : { Set::None, Set::Sse41, Set::Avx2 }) {
                    // The limit has to be set before the draw it is meant for. Each set gets a new
                    // destination, so no pixels carry over from the previous one.
                    RasterDrawSimd::limitInstructionSet(set);
                    RasterImage dest(destSize, format);
                    dest.draw(source, t, mode);
                    results[int(set)] = bytesOf(dest);
                }
                const std::string what = "format " + std::to_string(format) + " mode " + std::to_string(mode)
                                         + " case " + std::to_string(i);
                EXPECT_EQ(results[1], results[0]) << what;
                EXPECT_EQ(results[2], results[0]) << what;
                ++compared;
            }
        }
    }
    // 2 formats x 2 modes x 40 cases; the count shows that no case was skipped.
    EXPECT_EQ(compared, 160);
}

// Long interior runs of the general path, where the vector kernels take
// eight pixels per step: mid-range values (every step vectorised) and the
// full range, whose bicubic overshoot sends single steps back to the
// per-pixel arithmetic.
TEST(RasterDrawTest, VectorKernelsMatchTheScalarPathOnLongRotatedRuns)
{
    struct Restore
    {
        ~Restore() { RasterDrawSimd::limitInstructionSet(RasterDrawSimd::InstructionSet::Avx2); }
    } restore;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    using Set = RasterDrawSimd::InstructionSet;
    for (int format : { int(RasterImage::Signed16), int(RasterImage::Unsigned16) }) {
        for (int mode : { 0, 1 }) {
            for (int i = 0; i < 12; ++i) {
                const QSize size(40 + i * 7, 30 + i * 5);
                // The last argument alternates between the two value ranges, so both the steps
                // that stay vectorised and those that fall back are met at many sizes.
                const RasterImage source = randomImage(rng, size, format, i % 2 == 0);
                // Widths 150 to 161 include every remainder modulo 8, the number of pixels per
                // vector step.
                const QSize destSize(150 + i, 120);
                const QTransform t = QTransform::fromTranslate(-size.width() / 2.0, -size.height() / 2.0)
                                     * QTransform::fromScale(0.8 + unit(rng) * 2.5, 0.8 + unit(rng) * 2.5)
                                     * QTransform().rotate(unit(rng) * 360.0)
                                     * QTransform::fromTranslate(destSize.width() / 2.0, destSize.height() / 2.0);
                QByteArray results[3];
                for (Set set : { Set::None, Set::Sse41, Set::Avx2 }) {
                    RasterDrawSimd::limitInstructionSet(set);
                    RasterImage dest(destSize, format);
                    dest.draw(source, t, mode);
                    results[int(set)] = bytesOf(dest);
                }
                const std::string what = "format " + std::to_string(format) + " mode " + std::to_string(mode)
                                         + " case " + std::to_string(i);
                EXPECT_EQ(results[1], results[0]) << what;
                EXPECT_EQ(results[2], results[0]) << what;
            }
        }
    }
}

TEST(RasterDrawTest, ScaledPathMatchesReference)
{
    std::mt19937 rng(1977);
    std::uniform_int_distribution<int> sourceSide(1, 40);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int format = 1; format <= 5; ++format) {
        for (int mode : { 0, 1 }) {
            for (int i = 0; i < 30; ++i) {
                const QSize size(sourceSide(rng), sourceSide(rng));
                const RasterImage source = randomImage(rng, size, format);
                RasterImage dest(QSize(64, 48), format);
                // Scales run from about 0.18 to 5.7 and offsets from -10 to 40 across and -10 to
                // 30 down, so many images are cut by an edge of the 64 x 48 destination.
                const QTransform t(std::exp2(unit(rng) * 5 - 2.5), 0, 0, std::exp2(unit(rng) * 5 - 2.5),
                                   unit(rng) * 50 - 10, unit(rng) * 40 - 10);
                // A strong reduction may cover nothing and return false; the comparison then
                // expects background everywhere.
                dest.draw(source, t, mode);
                const std::string what = "format " + std::to_string(format) + " mode " + std::to_string(mode)
                                         + " case " + std::to_string(i);
                expectMatchesReference(source, dest, t, mode, true, what.c_str());
            }
        }
    }
}

// A draw of a million values and more is shared out over threads in bands
// of rows: every band must read and write its own rows, so the draw equals
// the one made on a single thread (checked against the reference above), in
// each format and both kernels.
TEST(RasterDrawTest, LargeScaledDrawsSharedOverThreadsEqualOneThreadsDraw)
{
    struct RestoreThreads
    {
        // The ASSERTs below can leave the test while the count is still 4 or 1, and the destructor
        // resets it in that case too.
        ~RestoreThreads() { CpuBudget::setThreadsForTesting(0); }
    } restore;
    std::mt19937 rng(2024);
    for (int format = 1; format <= 5; ++format) {
        for (int mode : { 0, 1 }) {
            const RasterImage source = randomImage(rng, QSize(301, 257), format);
            // The source reaches 301 x 3.61 - 7.25 = 1079.36 across and 257 x 3.73 + 1.5 = 960.11
            // down. That covers columns 0 to 1079 and rows 1 to 959, or 1,035,720 pixels, just
            // past the million from which a draw is shared out.
            const QTransform t(3.61, 0, 0, 3.73, -7.25, 1.5);
            RasterImage shared(QSize(1100, 960), format), single(QSize(1100, 960), format);
            CpuBudget::setThreadsForTesting(4);
            ASSERT_TRUE(shared.draw(source, t, mode));
            CpuBudget::setThreadsForTesting(1);
            ASSERT_TRUE(single.draw(source, t, mode));
            // Whole buffers are compared, so the background in row 0 and in columns 1080 to 1099
            // must match as well.
            EXPECT_TRUE(bytesOf(shared) == bytesOf(single)) << "format " << format << " mode " << mode;
        }
    }
}

} // namespace

namespace {

// Magnified across and minified down a tall frame: the separable path's
// intermediate would hold columns x all source rows, so the general path draws it.
TEST(RasterDrawTest, ExtremeAnisotropicScaleDrawsWithoutAHugeBuffer)
{
    // The separable intermediate would be 2000 columns x 65535 source rows, about 131 million
    // values.
    std::mt19937 rng(5);
    const RasterImage source = randomImage(rng, QSize(4, 65535), 4, true);
    RasterImage dest(QSize(2000, 66), 4);
    const QTransform t(500.0, 0, 0, 0.001, 0.25, 0.5);
    ASSERT_TRUE(dest.draw(source, t, 1));
    // Row 0 maps back to (0 - 0.5) / 0.001 = -500, above the source, and row 1 to 500, inside it.
    EXPECT_EQ(dest.firstRow(), 1);
    // Checks a grid of 10 rows by 21 columns rather than all pixels, and uses the general path's
    // sampler although the transform is a positive scaling.
    for (int y = dest.firstRow(); y <= dest.lastRow(); y += 7)
        for (int x = 3; x < 1990; x += 97) {
            int64_t ref[3];
            const QPointF p = inverseMap(t, x, y);
            tableSample(source, p.x(), p.y(), 1, ref);
            EXPECT_NEAR(double(ref[0]), dest.value(x, y, 0), 1.0) << x << "," << y;
        }
}

} // namespace

namespace {

// Source and destination are the same object, so draw must not read pixels it has already
// replaced. With this rotation destination (15, 5) takes source (5, 1), a row that a top-down pass
// in place would have overwritten by then.
TEST(RasterDrawTest, DrawingAnImageIntoItself)
{
    std::mt19937 rng(11);
    RasterImage image = randomImage(rng, QSize(16, 16), 2);
    // The copy is taken before the image is drawn into, and gives the expected result from an
    // untouched source.
    const RasterImage original = image;
    const QTransform t = QTransform().rotate(90) * QTransform::fromTranslate(16, 0);
    RasterImage expected(QSize(16, 16), 2);
    ASSERT_TRUE(expected.draw(original, t, 0));
    ASSERT_TRUE(image.draw(image, t, 0));
    EXPECT_EQ(bytesOf(image), bytesOf(expected));
}

} // namespace

namespace {

// Against the filters themselves, without tables or fixed point. For 8-bit
// samples the 10-bit phases, the Q15 weights and the roundings stay within 1
// of the rounded reference. For 16-bit samples they are bounded by the
// phase step (1/1024 pixel on each axis, times the full range) on the general
// path and by the truncation of up to 8 Q15 weights per pass on the separable one.
TEST(RasterDrawTest, ApproximatesTheContinuousFilter)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int format = 1; format <= 5; ++format) {
        for (int mode : { 0, 1 }) {
            for (int i = 0; i < 12; ++i) {
                const QSize size(8 + int(unit(rng) * 24), 8 + int(unit(rng) * 24));
                const RasterImage source = randomImage(rng, size, format);
                RasterImage dest(QSize(48, 48), format);
                const bool separable = i % 2 == 0;
                const QTransform t = separable
                    ? QTransform(0.5 + unit(rng) * 3, 0, 0, 0.5 + unit(rng) * 3, unit(rng) * 10, unit(rng) * 10)
                    : randomGeneralTransform(rng, size, dest.size());
                // Without a covered pixel there is nothing to compare.
                if (!dest.draw(source, t, mode))
                    continue;
                const double range = dest.maxValue() - dest.minValue();
                const bool wide = dest.bitsPerSample() == 16;
                // For a 16-bit range of 65535 this allows about 33 on the separable path and about
                // 129 on the general one.
                const double tolerance = !wide ? 1.0 : separable ? 1.0 + 16.0 * range / 32768.0 : 1.0 + 2.0 * range / 1024.0;
                for (int y = dest.firstRow(); y <= dest.lastRow(); ++y) {
                    // Spans are stored from the first covered row on, so the index is relative to
                    // firstRow(). Only covered pixels are visited; the shape of the region is not
                    // tested here.
                    const RowSpan &s = dest.rowSpans()[y - dest.firstRow()];
                    for (int x = s.first; x <= s.last; ++x) {
                        double ref[3];
                        if (separable) {
                            continuousSeparable(source, t, x, y, mode, ref);
                        } else {
                            const QPointF p = inverseMap(t, x, y);
                            continuousSample(source, p.x(), p.y(), mode, ref);
                        }
                        // The 8-bit reference is rounded first, as its tolerance is a single step.
                        // The 16-bit one stays unrounded, since its wider tolerance already
                        // contains the rounding.
                        for (int c = 0; c < dest.channelCount(); ++c)
                            ASSERT_NEAR(dest.value(x, y, c), wide ? ref[c] : std::round(ref[c]), tolerance)
                                << "format " << format << " mode " << mode << " case " << i << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

} // namespace
