#include "RasterImage.h"

#include <gtest/gtest.h>

#include <QVector>

#include <cmath>
#include <functional>

namespace {

// A grey image whose value at (x, y) is f(x, y).
RasterImage greyImage(QSize size, int format, const std::function<int(int, int)> &f)
{
    RasterImage image(size, format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setValue(x, y, 0, float(f(x, y)));
    return image;
}

RasterImage uniform(QSize size, int format, int value)
{
    return greyImage(size, format, [value](int, int) { return value; });
}

// A smooth bump, different everywhere, so every shift but the true one costs.
int bump(int x, int y)
{
    const double dx = x - 20.0, dy = y - 14.0;
    return int(1000.0 * std::exp(-(dx * dx + dy * dy) / 60.0)) + x + 2 * y;
}

TEST(RasterImageShiftTest, FindsTheShiftThatAlignsTheImages)
{
    const QSize size(40, 30);
    for (int format : { 3, 4 }) {
        SCOPED_TRACE(format);
        const RasterImage image = greyImage(size, format, bump);
        const QRect area(5, 5, 30, 20);
        EXPECT_EQ(image.findBestShift(image, area), QPoint(0, 0));
        // other(x, y) = this(x - 3, y): moved right by 3.
        const RasterImage movedRight = greyImage(size, format, [](int x, int y) { return bump(x - 3, y); });
        EXPECT_EQ(image.findBestShift(movedRight, area), QPoint(-3, 0));
        const RasterImage movedUp = greyImage(size, format, [](int x, int y) { return bump(x - 1, y + 2); });
        EXPECT_EQ(image.findBestShift(movedUp, area), QPoint(-1, 2));
    }
    // RGB sums its three channel differences.
    RasterImage rgb(size, 5), rgbMoved(size, 5);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb.setValue(x, y, c, float(bump(x, y) / 5 % 256));
                rgbMoved.setValue(x, y, c, float(bump(x - 3, y) / 5 % 256));
            }
        }
    }
    EXPECT_EQ(rgb.findBestShift(rgbMoved, QRect(5, 5, 30, 20)), QPoint(-3, 0));
}

// Pairs that cannot be compared answer (0, 0) and false, and are left as they were.
TEST(RasterImagePairTest, PairsThatCannotBeCompared)
{
    const QSize size(8, 6);
    const RasterImage grey16 = uniform(size, 4, 7);
    struct Case { const char *name; RasterImage other; };
    const Case cases[] = {
        { "another size", uniform(QSize(8, 5), 4, 7) },
        { "another channel count", RasterImage(size, 5) },
        { "another sample size", uniform(size, 2, 7) },
        { "invalid", RasterImage() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grey16.findBestShift(c.other, QRect(0, 0, 8, 6)), QPoint(0, 0));
        RasterImage target = grey16;
        EXPECT_FALSE(target.subtract(c.other, QPoint(0, 0), QRect()));
        EXPECT_FALSE(target.removeBones(c.other, 3, 0));
        EXPECT_FALSE(target.adcMap(c.other, 0.0f, 1000.0f, 1.0f));
        EXPECT_EQ(target.format(), 4);
        EXPECT_EQ(target.value(3, 3, 0), 7.0f);
    }
    // A grey image of the same sample size is read in this image's type.
    RasterImage signedImage = uniform(size, 3, 5);
    EXPECT_TRUE(signedImage.subtract(uniform(size, 4, 2), QPoint(0, 0), QRect()));
    EXPECT_EQ(signedImage.value(0, 0, 0), 3.0f);
    // RGB is never run through bone removal or an ADC map.
    RasterImage rgb(size, 5);
    EXPECT_FALSE(rgb.removeBones(RasterImage(size, 5), 3, 0));
    EXPECT_FALSE(rgb.adcMap(RasterImage(size, 5), 0.0f, 1000.0f, 1.0f));
}

TEST(RasterImageSubtractTest, ClampsAndKeepsTheDescription)
{
    const QSize size(4, 3);
    RasterImage live(size, 4, 2.0f, -10.0f);
    live.setValue(0, 0, 0, 65535.0f);
    live.setValue(1, 0, 0, 0.0f);
    live.setValue(2, 0, 0, 1000.0f);
    live.setWindowLevel(WindowLevel(40.0f, 400.0f));
    live.setRegion(QRectF(0, 0, 2, 2));
    RasterImage mask(size, 4, 2.0f, -10.0f);
    mask.setValue(1, 0, 0, 65535.0f);
    mask.setValue(2, 0, 0, 400.0f);
    ASSERT_TRUE(live.subtract(mask, QPoint(0, 0), QRect()));
    EXPECT_EQ(live.format(), 3);
    EXPECT_EQ(live.value(0, 0, 0), 32767.0f);
    EXPECT_EQ(live.value(1, 0, 0), -32768.0f);
    EXPECT_EQ(live.value(2, 0, 0), 600.0f);
    EXPECT_EQ(live.rescaleSlope(), 2.0f);
    EXPECT_EQ(live.rescaleIntercept(), -10.0f);
    EXPECT_EQ(live.windowLevel().width(), 400.0);
    EXPECT_EQ(live.size(), size);
    EXPECT_EQ(live.rowSpans().size(), 2);
}

// Images of one series scaled one by one: the mask's real value is taken
// away, and the difference is stored in the live image's rescale.
TEST(RasterImageSubtractTest, AMaskOfAnotherRescaleIsReadThroughIt)
{
    struct Case
    {
        const char *name;
        float liveSlope, liveIntercept, liveStored;
        float maskSlope, maskIntercept, maskStored;
        float expected;
    };
    const Case cases[] = {
        { "same rescale", 2.0f, -1024.0f, 700.0f, 2.0f, -1024.0f, 600.0f, 100.0f },
        { "mask slope 2", 1.0f, 0.0f, 500.0f, 2.0f, 0.0f, 100.0f, 300.0f },
        { "mask intercept", 1.0f, 0.0f, 500.0f, 1.0f, -1024.0f, 1224.0f, 300.0f },
        { "live slope 2", 2.0f, 0.0f, 250.0f, 1.0f, 0.0f, 200.0f, 150.0f },
        { "live intercept", 1.0f, -1000.0f, 1500.0f, 0.5f, 0.0f, 400.0f, 300.0f },
        { "clamped", 1.0f, 0.0f, 0.0f, 4.0f, 0.0f, 60000.0f, -32768.0f },
    };
    const QSize size(3, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage live(size, 4, c.liveSlope, c.liveIntercept);
        RasterImage mask(size, 4, c.maskSlope, c.maskIntercept);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                live.setValue(x, y, 0, c.liveStored);
                mask.setValue(x, y, 0, c.maskStored);
            }
        }
        ASSERT_TRUE(live.subtract(mask, QPoint(1, 0), QRect()));
        EXPECT_EQ(live.value(0, 1, 0), 0.0f);   // the margin of the shift
        EXPECT_EQ(live.value(2, 1, 0), c.expected);
        EXPECT_EQ(live.rescaleSlope(), c.liveSlope);
        EXPECT_EQ(live.rescaleIntercept(), c.liveIntercept);
    }
}

TEST(RasterImageSubtractTest, RgbOffsetInsideTheAreaOnly)
{
    const QSize size(6, 5);
    RasterImage a(size, 5), b(size, 5);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                a.setValue(x, y, c, float(10 * x + c));
                b.setValue(x, y, c, float(10 * x + c));
            }
    const QRect area(1, 1, 3, 2);
    ASSERT_TRUE(a.subtract(b, QPoint(0, 0), area));
    EXPECT_EQ(a.format(), 5);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(a.value(x, y, c), area.contains(x, y) ? 128.0f : 0.0f) << x << " " << y;

    // Channels clamp at 0 and 255.
    RasterImage dark(QSize(1, 1), 5), bright(QSize(1, 1), 5);
    dark.setValue(0, 0, 0, 0.0f);
    bright.setValue(0, 0, 0, 255.0f);
    dark.setValue(0, 0, 1, 255.0f);
    RasterImage result = dark;
    ASSERT_TRUE(result.subtract(bright, QPoint(0, 0), QRect()));
    EXPECT_EQ(result.value(0, 0, 0), 0.0f);
    EXPECT_EQ(result.value(0, 0, 1), 255.0f);
}

TEST(RasterImageSubtractTest, ShiftLeavesItsMarginsAtZero)
{
    const QSize size(8, 6);
    const RasterImage mask = greyImage(size, 3, [](int x, int y) { return x + 10 * y; });
    RasterImage live = greyImage(size, 3, [](int x, int y) { return 1000 + x + 10 * y; });
    const QRect area(1, 1, 6, 4);   // columns 1..6, rows 1..4
    ASSERT_TRUE(live.subtract(mask, QPoint(2, -1), area));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            SCOPED_TRACE(QString("%1,%2").arg(x).arg(y).toStdString());
            // Columns 1 and 2 and row 4 of the area are the margins.
            const bool inside = x >= 3 && x <= 6 && y >= 1 && y <= 3;
            // this(x, y) - mask(x - 2, y + 1) = 1000 + 2 - 10.
            EXPECT_EQ(live.value(x, y, 0), inside ? 992.0f : 0.0f);
        }
    }
    // A shift larger than the area, and an area outside the image: all zero.
    RasterImage far = uniform(size, 3, 9);
    ASSERT_TRUE(far.subtract(mask, QPoint(100, -100), QRect()));
    RasterImage outside = uniform(size, 3, 9);
    ASSERT_TRUE(outside.subtract(mask, QPoint(0, 0), QRect(-50, -50, 20, 20)));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            EXPECT_EQ(far.value(x, y, 0), 0.0f);
            EXPECT_EQ(outside.value(x, y, 0), 0.0f);
        }
}

TEST(RasterImageBonesTest, ReflectsBelowTheThreshold)
{
    struct Case { int format, self, other, expected; };
    const Case cases[] = {
        { 4, 150, 120, 50 },   // both above: reflected
        { 4, 150, 90, 150 },   // other below: unchanged
        { 4, 90, 150, 90 },    // this below: unchanged
        { 2, 250, 200, 0 },    // -50 clamped to the format's smallest value
        { 1, 120, 110, 80 },
        { 3, 30000, 200, -29800 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        RasterImage self = uniform(QSize(3, 2), c.format, c.self);
        ASSERT_TRUE(self.removeBones(uniform(QSize(3, 2), c.format, c.other), 100, 0));
        EXPECT_EQ(self.value(2, 1, 0), float(c.expected));
        EXPECT_EQ(self.format(), c.format);
    }
}

TEST(RasterImageAdcTest, MapFromTwoDiffusionWeightings)
{
    const QSize size(2, 2);
    const auto pair = [&](int a, int b, int c, int d) {
        return greyImage(size, 4, [=](int x, int y) { return (y == 0 ? (x == 0 ? a : b) : (x == 0 ? c : d)); });
    };
    const RasterImage b0 = pair(1000, 0, 50, 1000);
    const RasterImage b1000 = pair(368, 10, 0, 2000);

    RasterImage small = b0;
    ASSERT_TRUE(small.adcMap(b1000, 0.0f, 1000.0f, 1.0f));
    EXPECT_EQ(small.format(), 3);
    EXPECT_EQ(small.value(0, 0, 0), 0.0f);   // about 0.001, truncated

    RasterImage map = b0;
    ASSERT_TRUE(map.adcMap(b1000, 0.0f, 1000.0f, 1e6f));
    EXPECT_EQ(map.value(0, 0, 0), 999.0f);
    EXPECT_EQ(map.value(1, 0, 0), 0.0f);      // no signal at b = 0
    EXPECT_EQ(map.value(0, 1, 0), 0.0f);      // no signal at b = 1000
    EXPECT_EQ(map.value(1, 1, 0), -693.0f);   // brighter at the higher b-value

    // The images and b-values swapped together give the same map.
    RasterImage swapped = b1000;
    ASSERT_TRUE(swapped.adcMap(b0, 1000.0f, 0.0f, 1e6f));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(swapped.value(x, y, 0), map.value(x, y, 0));

    // A slope of 2 halves the factor.
    RasterImage sloped(size, 4, 2.0f, 0.0f);
    sloped.setValue(0, 0, 0, 1000.0f);
    RasterImage weighted(size, 4, 2.0f, 0.0f);
    weighted.setValue(0, 0, 0, 368.0f);
    ASSERT_TRUE(sloped.adcMap(weighted, 0.0f, 1000.0f, 1e6f));
    EXPECT_EQ(sloped.value(0, 0, 0), 499.0f);
    EXPECT_EQ(sloped.rescaleSlope(), 2.0f);

    // Results beyond 16 bits clamp, either way.
    RasterImage falling = uniform(size, 4, 60000), rising = uniform(size, 4, 1);
    ASSERT_TRUE(falling.adcMap(uniform(size, 4, 1), 0.0f, 1000.0f, 1e8f));
    ASSERT_TRUE(rising.adcMap(uniform(size, 4, 60000), 0.0f, 1000.0f, 1e8f));
    EXPECT_EQ(falling.value(1, 1, 0), 32767.0f);
    EXPECT_EQ(rising.value(1, 1, 0), -32768.0f);

    // Negative stored values carry no signal; equal b-values give no number
    // where the two values agree.
    RasterImage negative = uniform(size, 3, -100);
    ASSERT_TRUE(negative.adcMap(uniform(size, 3, -50), 0.0f, 1000.0f, 1e6f));
    EXPECT_EQ(negative.value(0, 0, 0), 0.0f);
    RasterImage same = uniform(size, 4, 100);
    ASSERT_TRUE(same.adcMap(uniform(size, 4, 100), 500.0f, 500.0f, 1.0f));
    EXPECT_EQ(same.value(0, 0, 0), 0.0f);
}

// Diffusion weightings scaled one by one: the map follows the signals
// (1000 at b = 0, 368 at b = 1000), not their stored values.
TEST(RasterImageAdcTest, EachWeightingIsReadThroughItsOwnRescale)
{
    struct Case
    {
        const char *name;
        float lowSlope, lowIntercept, lowStored;
        float highSlope, highIntercept, highStored;
        float expected;
    };
    const Case cases[] = {
        { "slope of the b = 1000 image", 1.0f, 0.0f, 1000.0f, 2.0f, 0.0f, 184.0f, 999.0f },
        { "slope of the b = 0 image", 4.0f, 0.0f, 250.0f, 1.0f, 0.0f, 368.0f, 999.0f / 4.0f },
        { "shared intercept", 1.0f, -100.0f, 1100.0f, 1.0f, -100.0f, 468.0f, 999.0f },
        { "signal below zero", 1.0f, -100.0f, 1100.0f, 1.0f, -100.0f, 50.0f, 0.0f },
    };
    const QSize size(2, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RasterImage low(size, 4, c.lowSlope, c.lowIntercept);
        RasterImage high(size, 4, c.highSlope, c.highIntercept);
        for (int x = 0; x < 2; ++x) {
            low.setValue(x, 0, 0, c.lowStored);
            high.setValue(x, 0, 0, c.highStored);
        }
        RasterImage map = low;
        ASSERT_TRUE(map.adcMap(high, 0.0f, 1000.0f, 1e6f));
        EXPECT_EQ(map.value(1, 0, 0), std::trunc(c.expected));
        RasterImage swapped = high;
        ASSERT_TRUE(swapped.adcMap(low, 1000.0f, 0.0f, 1e6f));
        // Read as factor x ADC in the shown image's own rescale.
        const float shownSlope = c.highSlope;
        EXPECT_NEAR(swapped.value(1, 0, 0) * shownSlope, map.value(1, 0, 0) * c.lowSlope, shownSlope + c.lowSlope);
    }
}

} // namespace
