#include "FixedDecimal.h"

#include <QByteArray>

#include <cmath>

namespace {

// Equal to Limit, but compared with > and <, so a product of exactly 10^18 stays finite here while
// the integer paths saturate at it.
constexpr double kDoubleLimit = 1e18;

// The codes lie far beyond 10^18 in magnitude, so a finite result cannot be mistaken for one of
// them.
bool isCode(qint64 value)
{
    return value == FixedDecimal::NaNCode || value == FixedDecimal::MinusInfinityCode
        || value == FixedDecimal::UndefinedCode || value == FixedDecimal::PlusInfinityCode;
}

bool isValidPrecision(int precision)
{
    return precision >= FixedDecimal::MinPrecision && precision <= FixedDecimal::MaxPrecision;
}

// The infinity code of a value already known to be at or beyond the limit, or
// the value itself.
qint64 saturated(qint64 value)
{
    if (value >= FixedDecimal::Limit)
        return FixedDecimal::PlusInfinityCode;
    if (value <= -FixedDecimal::Limit)
        return FixedDecimal::MinusInfinityCode;
    return value;
}

// number * factor saturated by the sign of the exact product, which may not
// fit in 64 bits (a signed overflow would be undefined behaviour).
qint64 saturatedProduct(qint64 number, qint64 factor)
{
    // When the product does not fit, the operand signs pick the infinity: -10^17 * 1000 becomes
    // -inf. A zero operand cannot overflow, so its sign never matters here.
    long long product = 0;
    if (__builtin_mul_overflow(static_cast<long long>(number), static_cast<long long>(factor), &product))
        return ((number < 0) != (factor < 0)) ? FixedDecimal::MinusInfinityCode : FixedDecimal::PlusInfinityCode;
    return saturated(product);
}

} // namespace

FixedDecimal::FixedDecimal(int number, int precision)
    : m_precision(precision)
{
    setValue(static_cast<qint64>(number));
}

FixedDecimal::FixedDecimal(double number, int precision)
    : m_precision(precision)
{
    setValue(number);
}

// Sets m_scale to 10^m_precision, 1000 for three digits; the largest, 10^18, still fits in 64
// bits. For a precision outside 1..18 it stores NaN and returns false, and the caller must stop
// there, since m_scale then does not match the precision.
bool FixedDecimal::initScale()
{
    if (!isValidPrecision(m_precision)) {
        m_value = NaNCode;
        return false;
    }
    qint64 scale = 10;
    for (int i = 1; i < m_precision; ++i)
        scale *= 10;
    m_scale = scale;
    return true;
}

void FixedDecimal::setScaledChecked(qint64 number, qint64 factor)
{
    m_value = saturatedProduct(number, factor);
}

// NaN, infinities and large products are sorted out before the final cast, because converting a
// double that does not fit into qint64 is undefined behaviour. At precision 3, 1.2345 is stored as
// 1234 and -1.2345 as -1234.
void FixedDecimal::setValue(double number)
{
    if (!initScale())
        return;
    if (std::isnan(number)) {
        m_value = NaNCode;
        return;
    }
    if (std::isinf(number)) {
        m_value = number > 0 ? PlusInfinityCode : MinusInfinityCode;
        return;
    }
    // Truncated, not rounded: preset values keep the digits they were given.
    const double product = std::trunc(number * static_cast<double>(m_scale));
    if (product > kDoubleLimit)
        m_value = PlusInfinityCode;
    else if (product < -kDoubleLimit)
        m_value = MinusInfinityCode;
    else
        m_value = static_cast<qint64>(product);
}

void FixedDecimal::setValue(qint64 number)
{
    if (!initScale())
        return;
    // More fractional digits leave room for fewer integers: at precision 3 the magnitude must stay
    // below 10^15, and at precision 18 even 1 becomes +inf.
    setScaledChecked(number, m_scale);
}

// Works digit by digit without passing through double, so "0.1" at precision 3 is exactly 100. The
// words for the codes are matched first and need no valid precision. m_scale is left alone: where
// the precision is valid, the default, a constructor or an operator has already set the scale to
// match.
void FixedDecimal::setValue(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (bytes.isEmpty() || bytes == "NaN") {
        m_value = NaNCode;
        return;
    }
    if (bytes == "undef") {
        m_value = UndefinedCode;
        return;
    }
    if (bytes == "+inf") {
        m_value = PlusInfinityCode;
        return;
    }
    if (bytes == "-inf") {
        m_value = MinusInfinityCode;
        return;
    }
    // No precision to read the fraction with: the text has no meaning here.
    if (!isValidPrecision(m_precision)) {
        m_value = NaNCode;
        return;
    }

    int index = 0;
    qint64 sign = 1;
    // Only a minus is taken as a sign; a leading plus reaches the digit check below and gives NaN.
    if (bytes.at(0) == '-') {
        sign = -1;
        index = 1;
    }
    // Below 10^18 before each digit, so magnitude * 10 + 9 fits unsigned.
    quint64 magnitude = 0;
    bool inFraction = false;
    int fractionDigits = 0;
    for (; index < bytes.size(); ++index) {
        const char c = bytes.at(index);
        if (c == '.') {
            if (inFraction) {
                m_value = NaNCode;
                return;
            }
            inFraction = true;
            continue;
        }
        if (c < '0' || c > '9') {
            m_value = NaNCode;
            return;
        }
        // The point itself is not stored, only the number of digits after it: "12.5" becomes
        // magnitude 125 with fractionDigits 1.
        magnitude = magnitude * 10 + static_cast<quint64>(c - '0');
        // Tested after each digit, so a long number ends as an infinity before the magnitude can
        // wrap. Leading zeros do not count against the limit.
        if (magnitude >= static_cast<quint64>(Limit)) {
            m_value = sign > 0 ? PlusInfinityCode : MinusInfinityCode;
            return;
        }
        if (inFraction && ++fractionDigits == m_precision)
            break; // further digits are dropped: truncation toward zero
    }

    qint64 value = sign * static_cast<qint64>(magnitude);
    // Supplies the fraction digits the text left out: 125 with one of three digits read becomes
    // 12500. Stopping at a code keeps an infinity from being multiplied further.
    for (int i = fractionDigits; i < m_precision; ++i) {
        value = saturatedProduct(value, 10);
        if (isCode(value))
            break;
    }
    m_value = value;
}

// NaN and undefined both become a quiet NaN, so the difference between them is lost here.
double FixedDecimal::toDouble() const
{
    switch (m_value) {
    case NaNCode:
    case UndefinedCode:
        return std::numeric_limits<double>::quiet_NaN();
    case PlusInfinityCode:
        return std::numeric_limits<double>::infinity();
    case MinusInfinityCode:
        return -std::numeric_limits<double>::infinity();
    default:
        return static_cast<double>(m_value) / static_cast<double>(m_scale);
    }
}

// Prints from the integer's own digits, so nothing is rounded: at precision 3, -1250 gives "-1.25"
// and 2000 gives "2". The codes come out as the same words that setValue reads.
QString FixedDecimal::toString() const
{
    switch (m_value) {
    case NaNCode:
        return QStringLiteral("NaN");
    case UndefinedCode:
        return QStringLiteral("undef");
    case PlusInfinityCode:
        return QStringLiteral("+inf");
    case MinusInfinityCode:
        return QStringLiteral("-inf");
    case 0:
        return QStringLiteral("0");
    default:
        break;
    }

    const bool negative = m_value < 0;
    // Negated as unsigned, which is defined for the whole range of qint64.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(m_value) : static_cast<quint64>(m_value);
    QByteArray digits = QByteArray::number(magnitude);
    const int precision = m_precision;
    // Pads to one digit more than the precision, so that there is an integer digit: 5 at precision
    // 3 becomes "0005" and prints as "0.005".
    if (digits.size() <= precision)
        digits.prepend(QByteArray(precision + 1 - digits.size(), '0'));

    const int integerDigits = digits.size() - precision;
    int fractionEnd = digits.size();
    // The bound keeps zeros of the integer part, as in 2000; only fraction zeros are dropped.
    while (fractionEnd > integerDigits && digits.at(fractionEnd - 1) == '0')
        --fractionEnd;

    QByteArray text;
    text.reserve(digits.size() + 2);
    if (negative)
        text.append('-');
    text.append(digits.constData(), integerDigits);
    if (fractionEnd > integerDigits) {
        text.append('.');
        text.append(digits.constData() + integerDigits, fractionEnd - integerDigits);
    }
    return QString::fromLatin1(text);
}

bool FixedDecimal::isFinite() const
{
    return !isCode(m_value);
}

FixedDecimal::Order FixedDecimal::compare(const FixedDecimal &other) const
{
    if (!isFinite() || !other.isFinite() || !isValidPrecision(m_precision)
        || !isValidPrecision(other.m_precision))
        return Order::Unordered;

    // Aligned in 128 bits: 10^17 times a value below 2^63 cannot overflow.
    __int128 a = m_value;
    __int128 b = other.m_value;
    for (int i = m_precision; i < other.m_precision; ++i)
        a *= 10;
    for (int i = other.m_precision; i < m_precision; ++i)
        b *= 10;
    if (a < b)
        return Order::Less;
    if (a > b)
        return Order::Greater;
    return Order::Equal;
}

bool FixedDecimal::operator==(const FixedDecimal &other) const
{
    return compare(other) == Order::Equal;
}

// Not the negation of ==: an unordered pair answers false to both, as it does to the four ordering
// operators.
bool FixedDecimal::operator!=(const FixedDecimal &other) const
{
    const Order order = compare(other);
    return order == Order::Less || order == Order::Greater;
}

bool FixedDecimal::operator<(const FixedDecimal &other) const
{
    return compare(other) == Order::Less;
}

bool FixedDecimal::operator<=(const FixedDecimal &other) const
{
    const Order order = compare(other);
    return order == Order::Less || order == Order::Equal;
}

bool FixedDecimal::operator>(const FixedDecimal &other) const
{
    return compare(other) == Order::Greater;
}

bool FixedDecimal::operator>=(const FixedDecimal &other) const
{
    const Order order = compare(other);
    return order == Order::Greater || order == Order::Equal;
}

// Operands of different precision give NaN with precision 0, which is invalid, so later sums with
// that result are NaN too. The order of the branches ranks the codes: opposite infinities give
// undefined, otherwise an infinity outranks NaN, and NaN outranks undefined.
FixedDecimal operator+(const FixedDecimal &a, const FixedDecimal &b)
{
    FixedDecimal result;
    if (a.m_precision != b.m_precision) {
        result.m_precision = 0;
        result.m_value = FixedDecimal::NaNCode;
        return result;
    }
    result.m_precision = a.m_precision;
    if (!result.initScale())
        return result;

    const qint64 x = a.m_value;
    const qint64 y = b.m_value;
    if (a.isFinite() && b.isFinite())
        result.m_value = saturated(x + y); // both below 10^18: no overflow
    else if (x == FixedDecimal::PlusInfinityCode)
        result.m_value = y == FixedDecimal::MinusInfinityCode ? FixedDecimal::UndefinedCode : FixedDecimal::PlusInfinityCode;
    else if (y == FixedDecimal::PlusInfinityCode)
        result.m_value = x == FixedDecimal::MinusInfinityCode ? FixedDecimal::UndefinedCode : FixedDecimal::PlusInfinityCode;
    else if (x == FixedDecimal::MinusInfinityCode || y == FixedDecimal::MinusInfinityCode)
        result.m_value = FixedDecimal::MinusInfinityCode;
    else if (x == FixedDecimal::NaNCode || y == FixedDecimal::NaNCode)
        result.m_value = FixedDecimal::NaNCode;
    else
        result.m_value = FixedDecimal::UndefinedCode;
    return result;
}

FixedDecimal operator-(const FixedDecimal &a, const FixedDecimal &b)
{
    FixedDecimal result;
    if (a.m_precision != b.m_precision) {
        result.m_precision = 0;
        result.m_value = FixedDecimal::NaNCode;
        return result;
    }
    result.m_precision = a.m_precision;
    if (!result.initScale())
        return result;

    const qint64 x = a.m_value;
    const qint64 y = b.m_value;
    // The codes rank as in addition, but here equal infinities give undefined and an infinity on
    // the right changes sign: 5 - (+inf) is -inf. Finite operands differ by at most 2 * 10^18,
    // which fits before it is saturated.
    if (a.isFinite() && b.isFinite())
        result.m_value = saturated(x - y);
    else if (x == FixedDecimal::PlusInfinityCode)
        result.m_value = y == FixedDecimal::PlusInfinityCode ? FixedDecimal::UndefinedCode : FixedDecimal::PlusInfinityCode;
    else if (y == FixedDecimal::PlusInfinityCode)
        result.m_value = FixedDecimal::MinusInfinityCode;
    else if (x == FixedDecimal::MinusInfinityCode)
        result.m_value = y == FixedDecimal::MinusInfinityCode ? FixedDecimal::UndefinedCode : FixedDecimal::MinusInfinityCode;
    else if (y == FixedDecimal::MinusInfinityCode)
        result.m_value = FixedDecimal::PlusInfinityCode;
    else if (x == FixedDecimal::NaNCode || y == FixedDecimal::NaNCode)
        result.m_value = FixedDecimal::NaNCode;
    else
        result.m_value = FixedDecimal::UndefinedCode;
    return result;
}

// In these mixed forms the codes act as IEEE values: NaN and undefined spread alike, and +inf
// minus an infinite double of the same sign is NaN, not undefined. Float operands are widened, so
// the work itself is done in double.
double operator*(const FixedDecimal &a, double b) { return a.toDouble() * b; }
double operator*(double a, const FixedDecimal &b) { return a * b.toDouble(); }
float operator*(const FixedDecimal &a, float b) { return static_cast<float>(a.toDouble() * b); }
float operator*(float a, const FixedDecimal &b) { return static_cast<float>(a * b.toDouble()); }
double operator+(const FixedDecimal &a, double b) { return a.toDouble() + b; }
double operator+(double a, const FixedDecimal &b) { return a + b.toDouble(); }
float operator+(const FixedDecimal &a, float b) { return static_cast<float>(a.toDouble() + b); }
float operator+(float a, const FixedDecimal &b) { return static_cast<float>(a + b.toDouble()); }
double operator-(const FixedDecimal &a, double b) { return a.toDouble() - b; }
double operator-(double a, const FixedDecimal &b) { return a - b.toDouble(); }
float operator-(const FixedDecimal &a, float b) { return static_cast<float>(a.toDouble() - b); }
float operator-(float a, const FixedDecimal &b) { return static_cast<float>(a - b.toDouble()); }
double operator/(const FixedDecimal &a, double b) { return a.toDouble() / b; }
float operator/(const FixedDecimal &a, float b) { return static_cast<float>(a.toDouble() / b); }
