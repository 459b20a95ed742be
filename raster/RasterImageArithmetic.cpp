// Image arithmetic on stored values: the shift that best aligns two images,
// subtraction, dual-scan bone removal and ADC maps. One kernel per pixel
// format; the second image is read in this image's element type. Where two
// images may carry different rescales (a subtraction mask, the two diffusion
// weightings) the second is read through its own.
#include "RasterImage.h"

#include "RasterPixelTraits.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Rows and columns, both inclusive, of an area clipped to the image.
struct Span
{
    int left, right, top, bottom;
    bool isEmpty() const { return left > right || top > bottom; }
};

Span clipped(const QRect &area, const QSize &size)
{
    const QRect inside = area.intersected(QRect(QPoint(0, 0), size));
    if (inside.isEmpty())
        return { 0, -1, 0, -1 };
    return { inside.left(), inside.right(), inside.top(), inside.bottom() };
}

// Sum of absolute differences of this(x, y) and other(x - dx, y - dy) over
// the part of the area where both lie inside it.
template <typename Traits>
qint64 sumOfDifferences(const uchar *a, const uchar *b, int width, const Span &area, int dx, int dy)
{
    using T = typename Traits::Type;
    constexpr int ch = Traits::channels;
    const qint64 x0 = qint64(area.left) + std::max(dx, 0), x1 = qint64(area.right) + std::min(dx, 0);
    const qint64 y0 = qint64(area.top) + std::max(dy, 0), y1 = qint64(area.bottom) + std::min(dy, 0);
    if (x0 > x1 || y0 > y1)
        return 0;
    const T *pa = reinterpret_cast<const T *>(a);
    const T *pb = reinterpret_cast<const T *>(b);
    const qint64 n = (x1 - x0 + 1) * ch;
    qint64 sum = 0;
    for (qint64 y = y0; y <= y1; ++y) {
        const T *ra = pa + (y * width + x0) * ch;
        const T *rb = pb + ((y - dy) * width + (x0 - dx)) * ch;
        qint64 row = 0;
        for (qint64 i = 0; i < n; ++i)
            row += std::abs(int(ra[i]) - int(rb[i]));
        sum += row;
    }
    return sum;
}

template <typename Traits>
QPoint descend(const uchar *a, const uchar *b, int width, const Span &area)
{
    // Sums already computed: the descent asks again for the point it came from.
    QHash<quint64, qint64> known;
    auto sad = [&](const QPoint &d) {
        const quint64 key = (quint64(quint32(d.x())) << 32) | quint32(d.y());
        const auto it = known.constFind(key);
        if (it != known.constEnd())
            return *it;
        const qint64 s = sumOfDifferences<Traits>(a, b, width, area, d.x(), d.y());
        known.insert(key, s);
        return s;
    };
    static const QPoint steps[4] = { QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1) };
    QPoint d(0, 0);
    qint64 best = sad(d);
    // Ends because best falls strictly at every step and is never negative.
    for (;;) {
        QPoint winner;
        qint64 winning = best;
        for (const QPoint &step : steps) {
            const qint64 s = sad(d + step);
            if (s < winning) {
                winning = s;
                winner = d + step;
            }
        }
        if (winning >= best)
            return d;
        d = winner;
        best = winning;
    }
}

template <typename R>
R clampTo(qint64 v, qint64 lo, qint64 hi)
{
    return R(v < lo ? lo : v > hi ? hi : v);
}

// How a mask's stored value is read in the live image's stored scale: the
// identity when both share a rescale, else through the real value.
struct MaskScale
{
    bool same = true;
    double slope = 1.0, intercept = 0.0;

    qint64 operator()(qint64 v) const
    {
        if (same)
            return v;
        return qint64(std::llround(std::max(-1e15, std::min(1e15, double(v) * slope + intercept))));
    }
};

template <typename Traits>
void subtractArea(const uchar *a, const uchar *b, uchar *out, int width, const Span &area, int dx, int dy,
                  const MaskScale &maskScale)
{
    using T = typename Traits::Type;
    constexpr int ch = Traits::channels;
    const T *pa = reinterpret_cast<const T *>(a);
    const T *pb = reinterpret_cast<const T *>(b);
    for (qint64 y = area.top; y <= area.bottom; ++y) {
        for (qint64 x = area.left; x <= area.right; ++x) {
            const T *va = pa + (y * width + x) * ch;
            const T *vb = pb + ((y - dy) * width + (x - dx)) * ch;
            if (ch == 3) {
                uchar *o = out + (y * width + x) * 3;
                for (int c = 0; c < 3; ++c)
                    o[c] = clampTo<uchar>(qint64(va[c]) - qint64(vb[c]) + 128, 0, 255);
            } else {
                qint16 *o = reinterpret_cast<qint16 *>(out) + y * width + x;
                *o = clampTo<qint16>(qint64(*va) - maskScale(qint64(*vb)), -32768, 32767);
            }
        }
    }
}

template <typename Traits>
void removeBonesKernel(uchar *a, const uchar *b, qint64 count, int threshold)
{
    using T = typename Traits::Type;
    T *pa = reinterpret_cast<T *>(a);
    const T *pb = reinterpret_cast<const T *>(b);
    const qint64 t = threshold;
    for (qint64 i = 0; i < count; ++i) {
        if (qint64(pb[i]) > t && qint64(pa[i]) > t)
            pa[i] = T(std::max<qint64>(2 * t - qint64(pa[i]), Traits::minValue));
    }
}

// -ln(high / low) * f / (bHigh - bLow) as a signed 16-bit value; values that
// are not positive have no diffusion signal and give 0, as does a result that
// is not a number. Clamped before it becomes an integer.
inline qint16 adcValue(float low, float high, float f, float bSpan)
{
    if (!(low > 0.0f) || !(high > 0.0f))
        return 0;
    const float r = -std::log(high / low) * f / bSpan;
    if (std::isnan(r))
        return 0;
    return qint16(std::max(-32768.0f, std::min(32767.0f, r)));
}

// The signal is the rescaled value: the two weightings of a diffusion
// series are often stored with different slopes. A slope of 0 means none
// was given, and the stored value is the signal.
struct Signal
{
    float slope = 1.0f, intercept = 0.0f;

    explicit Signal(const RasterImage &image)
    {
        if (image.rescaleSlope() != 0.0f) {
            slope = image.rescaleSlope();
            intercept = image.rescaleIntercept();
        }
    }
    float operator()(float stored) const { return stored * slope + intercept; }
};

template <typename Traits>
void adcKernel(const uchar *low, const uchar *high, qint16 *out, qint64 count, float f, float bSpan,
               const Signal &lowSignal, const Signal &highSignal)
{
    using T = typename Traits::Type;
    const T *pl = reinterpret_cast<const T *>(low);
    const T *ph = reinterpret_cast<const T *>(high);
    for (qint64 i = 0; i < count; ++i)
        out[i] = adcValue(lowSignal(float(pl[i])), highSignal(float(ph[i])), f, bSpan);
}

} // namespace

// Both valid, of one size and channel count and, for grey images, of one
// sample size: a grey image of another sample size would be read past its end.
bool RasterImage::isComparableWith(const RasterImage &other) const
{
    return isValid() && other.isValid() && m_size == other.m_size
        && channelCount() == other.channelCount() && channelCount() != 0
        && bytesPerPixel(m_format) == bytesPerPixel(other.m_format);
}

QPoint RasterImage::findBestShift(const RasterImage &other, const QRect &area) const
{
    if (!isComparableWith(other))
        return QPoint(0, 0);
    const Span span = clipped(area, m_size);
    QPoint shift(0, 0);
    dispatchFormat(m_format, [&](auto traits) {
        shift = descend<decltype(traits)>(constBits(), other.constBits(), width(), span);
    });
    return shift;
}

bool RasterImage::subtract(const RasterImage &mask, const QPoint &shift, const QRect &area)
{
    if (!isComparableWith(mask))
        return false;
    const int resultFormat = m_format == Rgb24 ? Rgb24 : Signed16;
    Span span = clipped(area.isNull() ? QRect(QPoint(0, 0), m_size) : area, m_size);
    // Only where the shifted mask lies inside the area too.
    const int dx = shift.x(), dy = shift.y();
    if (dx > 0)
        span.left = int(std::min<qint64>(qint64(span.left) + dx, std::numeric_limits<int>::max()));
    else
        span.right = int(std::max<qint64>(qint64(span.right) + dx, -1));
    if (dy > 0)
        span.top = int(std::min<qint64>(qint64(span.top) + dy, std::numeric_limits<int>::max()));
    else
        span.bottom = int(std::max<qint64>(qint64(span.bottom) + dy, -1));

    // The difference is kept in this image's rescale, so a mask stored with
    // another rescale (a series whose images are scaled one by one) is
    // brought into it first.
    MaskScale maskScale;
    if (resultFormat == Signed16 && m_rescaleSlope != 0.0f && mask.m_rescaleSlope != 0.0f
        && (mask.m_rescaleSlope != m_rescaleSlope || mask.m_rescaleIntercept != m_rescaleIntercept)) {
        maskScale.same = false;
        maskScale.slope = double(mask.m_rescaleSlope) / m_rescaleSlope;
        maskScale.intercept = (double(mask.m_rescaleIntercept) - m_rescaleIntercept) / m_rescaleSlope;
    }

    RasterImage result(m_size, resultFormat, m_rescaleSlope, m_rescaleIntercept);
    if (!result.isValid())
        return false;
    if (!span.isEmpty()) {
        dispatchFormat(m_format, [&](auto traits) {
            subtractArea<decltype(traits)>(constBits(), mask.constBits(), result.bits(), width(), span, dx, dy,
                                           maskScale);
        });
    }
    m_pixels = result.m_pixels;
    m_format = resultFormat;
    return true;
}

bool RasterImage::removeBones(const RasterImage &other, int threshold, int)
{
    if (!isComparableWith(other) || channelCount() != 1)
        return false;
    const qint64 count = qint64(width()) * height();
    return dispatchFormat(m_format, [&](auto traits) {
        removeBonesKernel<decltype(traits)>(bits(), other.constBits(), count, threshold);
    });
}

bool RasterImage::adcMap(const RasterImage &other, float bThis, float bOther, float factor)
{
    if (!isComparableWith(other) || channelCount() != 1)
        return false;
    const float f = m_rescaleSlope != 0.0f ? factor / m_rescaleSlope : factor;
    const bool swapped = bThis > bOther;
    const uchar *low = swapped ? other.constBits() : constBits();
    const uchar *high = swapped ? constBits() : other.constBits();
    const Signal lowSignal(swapped ? other : *this);
    const Signal highSignal(swapped ? *this : other);
    const float bSpan = swapped ? bThis - bOther : bOther - bThis;

    RasterImage result(m_size, Signed16, m_rescaleSlope, m_rescaleIntercept);
    if (!result.isValid())
        return false;
    const qint64 count = qint64(width()) * height();
    qint16 *out = reinterpret_cast<qint16 *>(result.bits());
    dispatchFormat(m_format, [&](auto traits) {
        adcKernel<decltype(traits)>(low, high, out, count, f, bSpan, lowSignal, highSignal);
    });
    m_pixels = result.m_pixels;
    m_format = Signed16;
    return true;
}
