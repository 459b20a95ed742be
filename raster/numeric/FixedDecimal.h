#pragma once

#include <QString>
#include <QtGlobal>

#include <limits>

// A signed decimal with a fixed count of fractional digits, kept as a 64-bit
// integer scaled by 10^precision. Four reserved values stand for NaN,
// undefined and the two infinities; every bad input ends in one of them.
// Window/level values and transfer-function points are kept in this type, so
// that values read from and written to preset files round-trip exactly.
class FixedDecimal
{
public:
    static constexpr qint64 NaNCode = std::numeric_limits<qint64>::min();
    static constexpr qint64 MinusInfinityCode = NaNCode + 1;
    static constexpr qint64 UndefinedCode = NaNCode + 2;
    static constexpr qint64 PlusInfinityCode = std::numeric_limits<qint64>::max();

    // Finite values stay below this magnitude (the double path admits it).
    static constexpr qint64 Limit = 1000000000000000000LL;
    static constexpr int MinPrecision = 1;
    static constexpr int MaxPrecision = 18;

    // Zero with three fractional digits, the precision used throughout.
    FixedDecimal() = default;
    FixedDecimal(int number, int precision);
    FixedDecimal(double number, int precision);

    void setValue(double number);
    void setValue(qint64 number);
    void setValue(int number) { setValue(static_cast<qint64>(number)); }
    void setValue(const QString &text);

    double toDouble() const;
    float toFloat() const { return static_cast<float>(toDouble()); }
    QString toString() const;
    bool isFinite() const;

    int precision() const { return m_precision; }
    // The number times 10^precision, or one of the four codes.
    qint64 scaledValue() const { return m_value; }
    qint64 scale() const { return m_scale; }

    bool operator==(const FixedDecimal &other) const;
    bool operator!=(const FixedDecimal &other) const;
    bool operator<(const FixedDecimal &other) const;
    bool operator<=(const FixedDecimal &other) const;
    bool operator>(const FixedDecimal &other) const;
    bool operator>=(const FixedDecimal &other) const;

    friend FixedDecimal operator+(const FixedDecimal &a, const FixedDecimal &b);
    friend FixedDecimal operator-(const FixedDecimal &a, const FixedDecimal &b);

private:
    enum class Order { Less, Equal, Greater, Unordered };
    Order compare(const FixedDecimal &other) const;
    bool initScale();
    void setScaledChecked(qint64 number, qint64 factor);

    qint32 m_precision = 3;
    qint64 m_value = 0;
    qint64 m_scale = 1000;
};

// Mixed arithmetic goes through toDouble(); the float forms narrow the result.
double operator*(const FixedDecimal &a, double b);
double operator*(double a, const FixedDecimal &b);
float operator*(const FixedDecimal &a, float b);
float operator*(float a, const FixedDecimal &b);
double operator+(const FixedDecimal &a, double b);
double operator+(double a, const FixedDecimal &b);
float operator+(const FixedDecimal &a, float b);
float operator+(float a, const FixedDecimal &b);
double operator-(const FixedDecimal &a, double b);
double operator-(double a, const FixedDecimal &b);
float operator-(const FixedDecimal &a, float b);
float operator-(float a, const FixedDecimal &b);
double operator/(const FixedDecimal &a, double b);
float operator/(const FixedDecimal &a, float b);
