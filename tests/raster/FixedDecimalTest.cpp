#include "FixedDecimal.h"

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

constexpr qint64 NaN = FixedDecimal::NaNCode;
constexpr qint64 Undef = FixedDecimal::UndefinedCode;
constexpr qint64 PInf = FixedDecimal::PlusInfinityCode;
constexpr qint64 MInf = FixedDecimal::MinusInfinityCode;
constexpr qint64 E18 = 1000000000000000000LL;

FixedDecimal withCode(qint64 code, int precision = 3)
{
    FixedDecimal d(0, precision);
    switch (code) {
    case NaN: d.setValue(QStringLiteral("NaN")); break;
    case Undef: d.setValue(QStringLiteral("undef")); break;
    case PInf: d.setValue(QStringLiteral("+inf")); break;
    case MInf: d.setValue(QStringLiteral("-inf")); break;
    default: ADD_FAILURE() << "not a code";
    }
    return d;
}

FixedDecimal parsed(const QString &text, int precision = 3)
{
    FixedDecimal d(0, precision);
    d.setValue(text);
    return d;
}

TEST(FixedDecimalTest, DoublesAreTruncatedAndSaturated)
{
    struct Case { double x; int precision; qint64 value; const char *text; };
    const Case cases[] = {
        { 0.29, 2, 28, "0.28" },
        { -1.5, 3, -1500, "-1.5" },
        { 0.001, 3, 1, "0.001" },
        { -0.0009, 3, 0, "0" },
        { 1e15, 3, E18, "1000000000000000" },          // exactly 10^18 stays finite
        { -1e15, 3, -E18, "-1000000000000000" },
        { 1.0000001e15, 3, PInf, "+inf" },
        { -1e300, 3, MInf, "-inf" },
        { std::numeric_limits<double>::max(), 18, PInf, "+inf" },
        { std::numeric_limits<double>::quiet_NaN(), 3, NaN, "NaN" },
        { std::numeric_limits<double>::infinity(), 3, PInf, "+inf" },
        { -std::numeric_limits<double>::infinity(), 3, MInf, "-inf" },
        { std::numeric_limits<double>::denorm_min(), 18, 0, "0" },
        { 1.5, 0, NaN, "NaN" },                         // invalid precisions
        { 1.5, 19, NaN, "NaN" },
    };
    for (const Case &c : cases) {
        const FixedDecimal d(c.x, c.precision);
        EXPECT_EQ(d.scaledValue(), c.value) << c.x << " at " << c.precision;
        EXPECT_EQ(d.toString(), QString::fromLatin1(c.text)) << c.x << " at " << c.precision;
    }
}

TEST(FixedDecimalTest, WholeNumbersSaturateBySignOfExactProduct)
{
    struct Case { qint64 n; int precision; qint64 value; };
    const Case cases[] = {
        { 5, 3, 5000 },
        { -7, 1, -70 },
        { 1000000000000000LL, 3, PInf },               // 10^18 itself is out for whole numbers
        { 999999999999999LL, 3, 999999999999999000LL },
        { -1000000000000000LL, 3, MInf },
        { std::numeric_limits<qint64>::max(), 18, PInf }, // the product overflows 64 bits
        { std::numeric_limits<qint64>::min(), 18, MInf },
        { std::numeric_limits<qint64>::min() / 10, 2, MInf },
        { 0, 18, 0 },
        { 1, 18, PInf },
        { 3, -1, NaN },
    };
    for (const Case &c : cases) {
        FixedDecimal d(0, c.precision);
        d.setValue(c.n);
        EXPECT_EQ(d.scaledValue(), c.value) << c.n << " at " << c.precision;
    }
    EXPECT_EQ(FixedDecimal(std::numeric_limits<int>::min(), 18).scaledValue(), MInf);
    EXPECT_EQ(FixedDecimal(2, 3).scaledValue(), 2000);
    EXPECT_EQ(FixedDecimal(2, 3).scale(), 1000);
}

TEST(FixedDecimalTest, TextsParseToValueOrCode)
{
    struct Case { const char *text; qint64 value; };
    const Case cases[] = {
        { "1.23456", 1234 },
        { "1.2345abc", 1234 },
        { "1.234.5", 1234 },          // parsing stops once the fraction is full
        { "1.2x", NaN },
        { "+5", NaN },
        { "", NaN },
        { "1..2", NaN },
        { "-", 0 },
        { ".", 0 },
        { "-.", 0 },
        { "12", 12000 },
        { "-0.05", -50 },
        { "0.005", 5 },
        { "007.5", 7500 },
        { " 1", NaN },
        { "1e3", NaN },
        { "--1", NaN },
        { "NaN", NaN },
        { "undef", Undef },
        { "+inf", PInf },
        { "-inf", MInf },
        { "inf", NaN },
        { "nan", NaN },
        { "123456789012345678", PInf },   // 18 integer digits overflow at precision 3
        { "-123456789012345678", MInf },
        { "999999999999999.999", 999999999999999999LL },
        { "1000000000000000", PInf },
        { "99999999999999999999999999999999", PInf },
        { "-99999999999999999999999999999999.5", MInf },
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsed(QString::fromLatin1(c.text)).scaledValue(), c.value) << '"' << c.text << '"';

    // Non-ASCII digits and letters are no digits; an embedded NUL ends nothing.
    EXPECT_EQ(parsed(QString::fromUtf8("1\xc2\xb2")).scaledValue(), NaN);
    EXPECT_EQ(parsed(QString::fromUtf8("\xd9\xa3")).scaledValue(), NaN);
    EXPECT_EQ(parsed(QString::fromUtf8("\xc3\xa9")).scaledValue(), NaN);
    EXPECT_EQ(parsed(QString(QStringLiteral("1")) + QChar(0) + QStringLiteral("5")).scaledValue(), NaN);

    // Parsing keeps the precision and needs a valid one.
    EXPECT_EQ(parsed(QStringLiteral("0.5"), 1).scaledValue(), 5);
    EXPECT_EQ(parsed(QStringLiteral("0.5"), 18).scaledValue(), 500000000000000000LL);
    EXPECT_EQ(parsed(QStringLiteral("1"), 18).scaledValue(), PInf);
    EXPECT_EQ(parsed(QStringLiteral("1.5"), 0).scaledValue(), NaN);
}

TEST(FixedDecimalTest, FormatsWithoutTrailingZerosOrExponent)
{
    struct Case { qint64 value; int precision; const char *text; };
    const Case cases[] = {
        { 1500, 3, "1.5" }, { -50, 3, "-0.05" }, { 5, 3, "0.005" }, { 1000000, 3, "1000" },
        { 1, 1, "0.1" }, { 0, 3, "0" }, { -1, 18, "-0.000000000000000001" },
        { 999999999999999999LL, 18, "0.999999999999999999" },
        { -999999999999999999LL, 3, "-999999999999999.999" },
    };
    for (const Case &c : cases) {
        FixedDecimal exact(0, c.precision);
        exact.setValue(QString::fromLatin1(c.text));
        EXPECT_EQ(exact.scaledValue(), c.value) << c.text;
        EXPECT_EQ(exact.toString(), QString::fromLatin1(c.text));
    }
}

TEST(FixedDecimalTest, CodesReadAsDoublesAndTexts)
{
    EXPECT_TRUE(std::isnan(withCode(NaN).toDouble()));
    EXPECT_TRUE(std::isnan(withCode(Undef).toDouble()));
    EXPECT_EQ(withCode(PInf).toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(withCode(MInf).toDouble(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(withCode(Undef).toString(), QStringLiteral("undef"));
    EXPECT_EQ(withCode(NaN).toString(), QStringLiteral("NaN"));
    for (qint64 code : { NaN, Undef, PInf, MInf })
        EXPECT_FALSE(withCode(code).isFinite());
    EXPECT_TRUE(FixedDecimal(1.5, 3).isFinite());
    EXPECT_DOUBLE_EQ(FixedDecimal(-1.5, 3).toDouble(), -1.5);
    EXPECT_FLOAT_EQ(FixedDecimal(0.25, 2).toFloat(), 0.25f);
}

TEST(FixedDecimalTest, CodeArithmeticFollowsTables)
{
    const qint64 F = 0; // stands for the finite operand 1.000
    struct Case { qint64 a, b, sum, difference; };
    const Case cases[] = {
        { PInf, MInf, Undef, PInf },
        { PInf, PInf, PInf, Undef },
        { PInf, NaN, PInf, PInf },
        { PInf, F, PInf, PInf },
        { MInf, PInf, Undef, MInf },
        { F, PInf, PInf, MInf },
        { NaN, PInf, PInf, MInf },
        { Undef, PInf, PInf, MInf },
        { MInf, MInf, MInf, Undef },
        { MInf, NaN, MInf, MInf },
        { F, MInf, MInf, PInf },
        { NaN, MInf, MInf, PInf },
        { Undef, MInf, MInf, PInf },
        { NaN, Undef, NaN, NaN },
        { Undef, NaN, NaN, NaN },
        { F, NaN, NaN, NaN },
        { Undef, Undef, Undef, Undef },
        { F, Undef, Undef, Undef },
    };
    for (const Case &c : cases) {
        const FixedDecimal a = c.a == F ? FixedDecimal(1, 3) : withCode(c.a);
        const FixedDecimal b = c.b == F ? FixedDecimal(1, 3) : withCode(c.b);
        EXPECT_EQ((a + b).scaledValue(), c.sum) << a.toString().toStdString() << " + " << b.toString().toStdString();
        EXPECT_EQ((a - b).scaledValue(), c.difference) << a.toString().toStdString() << " - " << b.toString().toStdString();
        EXPECT_EQ((a + b).precision(), 3);
    }
}

TEST(FixedDecimalTest, FiniteArithmeticSaturatesAndNeedsEqualPrecisions)
{
    EXPECT_EQ((FixedDecimal(1.5, 3) + FixedDecimal(2.25, 3)).toString(), QStringLiteral("3.75"));
    EXPECT_EQ((FixedDecimal(1.5, 3) - FixedDecimal(2.25, 3)).toString(), QStringLiteral("-0.75"));
    const FixedDecimal big = parsed(QStringLiteral("999999999999999.999"));
    EXPECT_EQ((big + FixedDecimal(0.001, 3)).scaledValue(), PInf);
    EXPECT_EQ((FixedDecimal(0, 3) - big - FixedDecimal(0.001, 3)).scaledValue(), MInf);
    // The double path's 10^18 added to itself stays within 64 bits.
    EXPECT_EQ((FixedDecimal(1e15, 3) + FixedDecimal(1e15, 3)).scaledValue(), PInf);
    EXPECT_EQ((FixedDecimal(-1e15, 3) - FixedDecimal(1e15, 3)).scaledValue(), MInf);

    const FixedDecimal mixed = FixedDecimal(1.5, 1) + FixedDecimal(1.5, 3);
    EXPECT_EQ(mixed.precision(), 0);
    EXPECT_EQ(mixed.scaledValue(), NaN);
    EXPECT_EQ((FixedDecimal(1.5, 1) - FixedDecimal(1.5, 3)).scaledValue(), NaN);

    // Plain-number arithmetic goes through doubles.
    const FixedDecimal d(1.5, 3);
    EXPECT_DOUBLE_EQ(d * 2.0, 3.0);
    EXPECT_DOUBLE_EQ(2.0 - d, 0.5);
    EXPECT_DOUBLE_EQ(d - 2.0, -0.5);
    EXPECT_DOUBLE_EQ(d / 0.5, 3.0);
    EXPECT_FLOAT_EQ(d + 1.0f, 2.5f);
    EXPECT_FLOAT_EQ(1.0f - d, -0.5f);
    EXPECT_TRUE(std::isnan(withCode(Undef) * 2.0));
}

TEST(FixedDecimalTest, ComparisonsAlignPrecisionsAndRejectCodes)
{
    EXPECT_TRUE(FixedDecimal(1.5, 1) == FixedDecimal(1.5, 3));
    EXPECT_FALSE(FixedDecimal(1.5, 1) != FixedDecimal(1.5, 3));
    EXPECT_TRUE(FixedDecimal(1.5, 1) < FixedDecimal(1.501, 3));
    EXPECT_TRUE(FixedDecimal(-2, 3) <= FixedDecimal(-2.0, 1));
    EXPECT_TRUE(FixedDecimal(3, 3) > FixedDecimal(2.999, 3));
    EXPECT_TRUE(FixedDecimal(3, 3) >= FixedDecimal(3, 3));
    EXPECT_FALSE(FixedDecimal(3, 3) < FixedDecimal(3, 3));

    // Far-apart precisions compare exactly instead of overflowing.
    const FixedDecimal largeCoarse = parsed(QStringLiteral("99999999999999999.9"), 1);
    const FixedDecimal smallFine = parsed(QStringLiteral("0.5"), 18);
    EXPECT_TRUE(largeCoarse > smallFine);
    EXPECT_TRUE(FixedDecimal(-1e17, 1) < smallFine);
    EXPECT_TRUE(parsed(QStringLiteral("0.1"), 1) == parsed(QStringLiteral("0.100000000000000000"), 18));
    EXPECT_TRUE(parsed(QStringLiteral("0.1"), 1) < parsed(QStringLiteral("0.100000000000000001"), 18));

    const FixedDecimal five(5, 3);
    for (qint64 code : { NaN, Undef, PInf, MInf }) {
        const FixedDecimal c = withCode(code);
        for (const auto &pair : { std::make_pair(c, five), std::make_pair(five, c), std::make_pair(c, c) }) {
            const FixedDecimal &a = pair.first;
            const FixedDecimal &b = pair.second;
            EXPECT_FALSE(a == b);
            EXPECT_FALSE(a != b);
            EXPECT_FALSE(a < b);
            EXPECT_FALSE(a <= b);
            EXPECT_FALSE(a > b);
            EXPECT_FALSE(a >= b);
        }
    }
}

// The full-length text of a scaled value: every fractional digit written.
QString fullText(qint64 value, int precision)
{
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value);
    if (digits.size() <= precision)
        digits.prepend(QString(precision + 1 - digits.size(), QLatin1Char('0')));
    digits.insert(digits.size() - precision, QLatin1Char('.'));
    return negative ? QLatin1Char('-') + digits : digits;
}

TEST(FixedDecimalTest, TextRoundTripsEveryCodeAndRandomFiniteValues)
{
    for (qint64 code : { NaN, Undef, PInf, MInf }) {
        for (int precision = 1; precision <= 18; ++precision)
            EXPECT_EQ(parsed(withCode(code, precision).toString(), precision).scaledValue(), code);
    }

    std::mt19937_64 random(20261213);
    std::uniform_int_distribution<qint64> anyValue(-E18 + 1, E18 - 1);
    std::uniform_int_distribution<int> shift(0, 18);
    for (int precision = 1; precision <= 18; ++precision) {
        for (int i = 0; i < 100000; ++i) {
            // Mixed magnitudes, so short and long texts and trailing zeros all occur.
            qint64 value = anyValue(random);
            for (int k = shift(random); k > 0; --k)
                value /= 10;
            const FixedDecimal source = parsed(fullText(value, precision), precision);
            ASSERT_EQ(source.scaledValue(), value) << fullText(value, precision).toStdString();
            const QString text = source.toString();
            ASSERT_EQ(parsed(text, precision).scaledValue(), value) << text.toStdString();
            ASSERT_FALSE(text.endsWith(QLatin1Char('0')) && text.contains(QLatin1Char('.'))) << text.toStdString();
        }
    }
}

// Random texts, doubles and operand pairs: every result is a value or a code,
// and the sanitizer build checks that no path overflows.
TEST(FixedDecimalTest, FuzzedInputsEndInValuesOrCodes)
{
    std::mt19937_64 random(42);
    const char alphabet[] = "0123456789.-+eEinfNaud \xc3\xa9";
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> letter(0, int(sizeof(alphabet)) - 2);
    std::uniform_int_distribution<int> precisionOf(-1, 20);
    std::uniform_int_distribution<quint64> bits;
    const double specials[] = { 0.0, -0.0, 1e18, -1e18, 1e-320, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(), std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 999999999999999.9999 };

    for (int i = 0; i < 1000000; ++i) {
        const int precision = precisionOf(random);
        QByteArray bytes;
        for (int n = length(random); n > 0; --n)
            bytes.append(alphabet[letter(random)]);
        FixedDecimal fromText(0, precision);
        fromText.setValue(QString::fromUtf8(bytes));

        double x;
        const quint64 raw = bits(random);
        if (raw % 7 == 0) {
            x = specials[raw % (sizeof(specials) / sizeof(specials[0]))];
        } else {
            std::memcpy(&x, &raw, sizeof x);
        }
        FixedDecimal fromDouble(x, precision);
        FixedDecimal fromInteger(0, precision);
        fromInteger.setValue(static_cast<qint64>(bits(random)));

        const FixedDecimal sum = fromText + fromDouble;
        const FixedDecimal difference = fromDouble - fromInteger;
        for (const FixedDecimal &d : { fromText, fromDouble, fromInteger, sum, difference }) {
            const qint64 v = d.scaledValue();
            ASSERT_TRUE(!d.isFinite() || (v >= -E18 && v <= E18)) << v;
            if (d.isFinite() && std::abs(v) < E18) {
                ASSERT_EQ(parsed(d.toString(), d.precision()).scaledValue(), v) << d.toString().toStdString();
            }
        }
        (void)(fromText < fromDouble);
        (void)(fromDouble == fromInteger);
        (void)(fromText >= fromInteger);
        (void)(fromDouble * 1.5);
    }
}

} // namespace
