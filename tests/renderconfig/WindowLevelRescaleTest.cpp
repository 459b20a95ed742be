/*
 * Checks the two small value types that turn stored pixel values into displayed ones. WindowLevel
 * keeps centre, width and parameter as decimals cut to three places, and it counts as valid only
 * with a finite width above zero. Rescale holds a slope and an intercept as floats and replaces a
 * zero slope by 1, so that its inverse can divide by it.
 */
#include "Rescale.h"
#include "SeriesImageInfo.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>

#include <cmath>
#include <limits>

TEST(WindowLevelTest, ValuesAreCutToThousandths)
{
    // The digits beyond the third are dropped, not rounded: rounding would give 40.568 and 401.
    const WindowLevel window(40.5678f, 400.9999f, 0.12345f);
    EXPECT_DOUBLE_EQ(window.center(), 40.567);
    EXPECT_DOUBLE_EQ(window.width(), 400.999);
    EXPECT_DOUBLE_EQ(window.parameter(), 0.123);
    EXPECT_EQ(window.centerValue().toString(), "40.567");

    // Rounding down would give -40.568 here.
    const WindowLevel negative(-40.5678f, 1.0f, 0.0f);
    EXPECT_DOUBLE_EQ(negative.center(), -40.567) << "cut toward zero, not down";
}

TEST(WindowLevelTest, Validity)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float width;
        bool valid;
    };
    // Validity is judged after the cut: 0.0004 becomes 0.000 and is rejected. 0.001f survives
    // because the nearest float lies slightly above 0.001.
    const Case cases[] = {
        {0.0f, false}, {-5.0f, false}, {0.001f, true}, {0.0004f, false} /* stored as 0 */,
        {nan, false},  {inf, false},   {-inf, false},  {400.0f, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowLevel(40.0f, c.width, 0.0f).isValid(), c.valid) << "width " << c.width;

    EXPECT_FALSE(WindowLevel().isValid()) << "the empty window";
    WindowLevel edited;
    edited.setWidth(FixedDecimal(250, 3));
    EXPECT_TRUE(edited.isValid());
    EXPECT_DOUBLE_EQ(edited.width(), 250.0);
    EXPECT_TRUE(std::isnan(WindowLevel(nan, 1.0f, 0.0f).center()));
}

TEST(RescaleTest, ConversionsAndZeroSlope)
{
    // With the slope taken as 1, 1024 - 1024 = 0, and the inverse leads back to 1024 without
    // dividing by zero.
    const Rescale ct(0.0, -1024.0);
    EXPECT_FLOAT_EQ(ct.slope(), 1.0f);
    EXPECT_FLOAT_EQ(ct.intercept(), -1024.0f);
    EXPECT_DOUBLE_EQ(ct.apply(1024.0), 0.0);
    EXPECT_DOUBLE_EQ(ct.applyInverse(0.0), 1024.0);

    const Rescale r(2.5, 10.0);
    // scale() leaves the intercept out: 4 * 2.5 = 10. apply() adds it for 20, and the inverse is
    // (20 - 10) / 2.5 = 4.
    EXPECT_DOUBLE_EQ(r.scale(4.0), 10.0);
    EXPECT_DOUBLE_EQ(r.apply(4.0), 20.0);
    EXPECT_DOUBLE_EQ(r.applyInverse(20.0), 4.0);

    // A slope that only vanishes when narrowed to float keeps the invariant too.
    EXPECT_FLOAT_EQ(Rescale(1e-60, 0.0).slope(), 1.0f);
    EXPECT_TRUE(std::isnan(Rescale(std::nan(""), 0.0).slope())) << "NaN does not compare equal to 0";
}

TEST(RescaleTest, FromSeriesImageInfo)
{
    SeriesImageInfo info;
    info.rescaleSlope = 0.684f;
    info.rescaleIntercept = 200.0f;
    const Rescale cr(info);
    EXPECT_FLOAT_EQ(cr.slope(), 0.684f);
    EXPECT_FLOAT_EQ(cr.intercept(), 200.0f);

    info.rescaleSlope = 0.0f;
    EXPECT_FLOAT_EQ(Rescale(info).slope(), 1.0f) << "a zero slope in the file is stored as 1";
}

TEST(RescaleTest, IdentityAndStream)
{
    EXPECT_TRUE(Rescale().isIdentity());
    // The comparison has a tolerance: a deviation of 0.0000005 still counts as identity, one of
    // 0.00001 does not.
    EXPECT_TRUE(Rescale(1.0000005, 0.0000005).isIdentity());
    EXPECT_FALSE(Rescale(1.00001, 0.0).isIdentity());
    EXPECT_FALSE(Rescale(1.0, -1024.0).isIdentity());

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // QDataStream writes floats as 8-byte doubles by default. With single precision the two
        // values take 4 bytes each, hence the 8 bytes below, and the reader must use the same
        // setting.
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        out << Rescale(2.5, -1024.0);
    }
    QDataStream in(bytes);
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    float slope = 0.0f;
    float intercept = 0.0f;
    in >> slope >> intercept;
    EXPECT_EQ(bytes.size(), 8);
    EXPECT_FLOAT_EQ(slope, 2.5f);
    EXPECT_FLOAT_EQ(intercept, -1024.0f);
}
