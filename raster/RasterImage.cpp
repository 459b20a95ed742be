/*
 * Builds the pixel storage of an image and reads it back: it obtains the buffer, finds the range
 * of stored values and the window that spans it, gets and sets single values, and interpolates
 * between them. The constructors that need pixels, and copiedFrom(), get them through allocate();
 * adoptLayout() keeps its buffer or asks the reserve before falling back to it. A failed
 * allocation shows only as an empty m_pixels, which is what isValid() tests, so callers check that
 * before touching pixels. The format number decides the layout, and dispatchFormat() turns it into
 * a traits type for the typed access.
 */
#include "RasterImage.h"

#include "RasterBufferReserve.h"
#include "RasterPixelTraits.h"
#include "ResampleFilter.h"
#include "RasterClamp.h"

#include <QImage>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// QByteArray's own ceiling (int sizes plus its header), with room to spare.
constexpr qint64 MaxPixelBytes = qint64(std::numeric_limits<int>::max()) - 4096;

// The lowest and highest of count 16-bit samples, eight at a time in SSE2
// (part of every x86-64 processor): a frame's window of values is read on
// the way to its first paint. Unsigned samples are biased by 32768 so that
// the signed comparison orders them.
void rangeOf16(const quint16 *p, qint64 count, bool isSigned, int *lowest, int *highest)
{
    // SSE2 has 16-bit minimum and maximum for signed lanes only, hence the flip for unsigned
    // samples: 0 becomes -32768 and 65535 becomes 32767, which keeps their order.
    const quint16 bias = isSigned ? 0 : 0x8000;
    // The extremes start reversed so that the first sample replaces both. With a count of 0 they
    // would come out reversed, so rangeOfValues() turns that away first.
    qint16 low = std::numeric_limits<qint16>::max();
    qint16 high = std::numeric_limits<qint16>::min();
    qint64 i = 0;
    if (count >= 8) {
        const __m128i flip = _mm_set1_epi16(qint16(bias));
        __m128i lows = _mm_set1_epi16(low);
        __m128i highs = _mm_set1_epi16(high);
        for (; i + 8 <= count; i += 8) {
            // An unaligned load, because the samples may lie anywhere in a caller's block. The
            // aligned stores below rely on the alignas(16) of the lane arrays.
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), flip);
            lows = _mm_min_epi16(lows, v);
            highs = _mm_max_epi16(highs, v);
        }
        alignas(16) qint16 lowLanes[8], highLanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lowLanes), lows);
        _mm_store_si128(reinterpret_cast<__m128i *>(highLanes), highs);
        for (int k = 0; k < 8; ++k) {
            low = std::min(low, lowLanes[k]);
            high = std::max(high, highLanes[k]);
        }
    }
    // Takes what the blocks of eight left over, or everything when count is below 8: of 20
    // samples, 16 go through the vectors and 4 through here.
    for (; i < count; ++i) {
        const qint16 v = qint16(quint16(p[i] ^ bias));
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // The same XOR undoes the bias: an unsigned 5 was compared as 0x8005, that is -32763, and
    // becomes 5 again.
    const quint16 lowBits = quint16(low) ^ bias, highBits = quint16(high) ^ bias;
    *lowest = isSigned ? int(qint16(lowBits)) : int(lowBits);
    *highest = isSigned ? int(qint16(highBits)) : int(highBits);
}

// The same for 8-bit samples, sixteen at a time; signed ones are biased by
// 128 so that the unsigned comparison orders them.
void rangeOf8(const quint8 *p, qint64 count, bool isSigned, int *lowest, int *highest)
{
    // The bias is the other way round from rangeOf16(), since SSE2 compares bytes for minimum and
    // maximum only as unsigned. A signed -128 becomes 0 and 127 becomes 255.
    const quint8 bias = isSigned ? 0x80 : 0;
    quint8 low = 0xFF;
    quint8 high = 0;
    qint64 i = 0;
    if (count >= 16) {
        const __m128i flip = _mm_set1_epi8(char(bias));
        __m128i lows = _mm_set1_epi8(char(low));
        __m128i highs = _mm_set1_epi8(char(high));
        for (; i + 16 <= count; i += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), flip);
            lows = _mm_min_epu8(lows, v);
            highs = _mm_max_epu8(highs, v);
        }
        alignas(16) quint8 lowLanes[16], highLanes[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(lowLanes), lows);
        _mm_store_si128(reinterpret_cast<__m128i *>(highLanes), highs);
        for (int k = 0; k < 16; ++k) {
            low = std::min(low, lowLanes[k]);
            high = std::max(high, highLanes[k]);
        }
    }
    // The remainder after the blocks of sixteen, with the same bias so that its values compare
    // with the lanes' results.
    for (; i < count; ++i) {
        const quint8 v = quint8(p[i] ^ bias);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const quint8 lowBits = quint8(low ^ bias), highBits = quint8(high ^ bias);
    *lowest = isSigned ? int(qint8(lowBits)) : int(lowBits);
    *highest = isSigned ? int(qint8(highBits)) : int(highBits);
}


} // namespace

RasterImage::RasterImage()
    : m_size(-1, -1)
{
}

RasterImage::RasterImage(const QSize &size, int format, float rescaleSlope, float rescaleIntercept)
    : m_size(size)
    , m_format(format)
    , m_rescaleSlope(rescaleSlope)
    , m_rescaleIntercept(rescaleIntercept)
{
    // The result cannot be returned from a constructor. On failure the size and format stay as
    // given and isValid() is false.
    allocate();
}

RasterImage::RasterImage(const QImage &image)
    : m_size(image.size())
    , m_format(Rgb24)
{
    // Both accepted formats store one QRgb per pixel, which the cast of the scan lines below
    // depends on. Leaving here keeps the size and Rgb24 but no pixels.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    if (!allocate())
        return;
    // Taken once, after the allocation. The output runs on without a gap from row to row, while
    // each source row is fetched by its own scan line. Alpha is dropped, so premultiplied colours
    // are stored as they would look over black.
    uchar *out = bits();
    for (int y = 0; y < m_size.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < m_size.width(); ++x) {
            *out++ = uchar(qRed(line[x]));
            *out++ = uchar(qGreen(line[x]));
            *out++ = uchar(qBlue(line[x]));
        }
    }
}

RasterImage::RasterImage(const QSize &size, const RasterImage &like)
    : m_size(size)
    , m_format(like.m_format)
    , m_rescaleSlope(like.m_rescaleSlope)
    , m_rescaleIntercept(like.m_rescaleIntercept)
    , m_windowLevel(like.m_windowLevel)
    , m_monochrome1(like.m_monochrome1)
{
    // The covered region is not taken over from the other image: it keeps its defaults until a
    // draw or setRegion() sets it.
    allocate();
}

RasterImage RasterImage::copiedFrom(const QSize &size, int format, float rescaleSlope, float rescaleIntercept,
                                    const void *pixels, qint64 available)
{
    if (!pixels)
        return RasterImage();
    // Checked before the memory is had: a short block asks for nothing.
    if (size.isValid() && qint64(size.width()) * qint64(size.height()) * bytesPerPixel(format) > available)
        return RasterImage();
    // Filled field by field, because the constructor that takes a size would allocate zero-filled
    // memory. The size and format must be set before allocate(), which reads them.
    RasterImage image;
    image.m_size = size;
    image.m_format = format;
    image.m_rescaleSlope = rescaleSlope;
    image.m_rescaleIntercept = rescaleIntercept;
    // Left unfilled: the copy writes every byte, and zeroing fresh memory
    // first would touch each of its pages twice.
    if (!image.allocate(false))
        return image;
    // The byte count is now width x height x bytes per pixel, the amount compared with available
    // above; 512 x 512 in Signed16 copies 524288 bytes.
    std::memcpy(image.m_pixels.data(), pixels, size_t(image.byteCount()));
    return image;
}

// Byte counts are computed in 64 bits: a size whose bytes do not fit one
// QByteArray, or memory that cannot be had, leaves the image invalid instead
// of wrapping or throwing.
bool RasterImage::allocate(bool zeroFill)
{
    // Emptied first, so that every early return below leaves an image that isValid() reports as
    // false.
    m_pixels.clear();
    const int bpp = bytesPerPixel(m_format);
    if (!m_size.isValid() || bpp == 0)
        return false;
    // Each side is widened before multiplying: 40000 x 40000 in Rgb24 is 4.8 billion bytes, which
    // would wrap in int.
    const qint64 bytes = qint64(m_size.width()) * qint64(m_size.height()) * bpp;
    // QSize counts 0 x 0 as valid, so an empty size is refused here and not by the test above.
    if (bytes <= 0 || bytes > MaxPixelBytes)
        return false;
    try {
        if (zeroFill)
            m_pixels = QByteArray(int(bytes), '\0');
        else
            m_pixels = QByteArray(int(bytes), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        m_pixels = QByteArray();
        return false;
    }
    return true;
}

bool RasterImage::adoptLayout(const QSize &size, const RasterImage &like)
{
    // Worked out before the fields are overwritten, as it compares the old layout with the new. A
    // buffer shared with another image is not kept, because the first write would copy it anyway.
    const bool keep = isValid() && m_format == like.m_format && m_size == size && m_pixels.isDetached();
    m_size = size;
    m_format = like.m_format;
    m_rescaleSlope = like.m_rescaleSlope;
    m_rescaleIntercept = like.m_rescaleIntercept;
    m_windowLevel = like.m_windowLevel;
    m_monochrome1 = like.m_monochrome1;
    // The old region describes pixels about to be replaced. With no row spans left, the next draw
    // has to record its own.
    m_firstRow = 0;
    m_lastRow = 0;
    m_rowSpans.clear();
    if (keep)
        return true;
    RasterBufferReserve::giveBack(std::move(m_pixels));
    // A view's drawing buffer: ready-touched memory spares the paint the page faults.
    const int bpp = bytesPerPixel(m_format);
    if (m_size.isValid() && bpp > 0) {
        QByteArray ready = RasterBufferReserve::take(qint64(m_size.width()) * qint64(m_size.height()) * bpp);
        // A null array means the reserve had nothing to offer, and allocate() then provides the
        // memory. Either way the bytes are not cleared, so the caller must write them all.
        if (!ready.isNull()) {
            m_pixels = std::move(ready);
            return true;
        }
    }
    return allocate(false);
}

// Gives 0 for NoFormat and unknown numbers, where samplesPerPixel() gives 1; isComparableWith()
// and contentRect() use the 0 to refuse such images.
int RasterImage::channelCount() const
{
    switch (m_format) {
    case Signed8: case Unsigned8: case Signed16: case Unsigned16: return 1;
    case Rgb24: return 3;
    default: return 0;
    }
}

// A result of 0 means that the format has no layout, and allocate() refuses it.
int RasterImage::bytesPerPixel(int format)
{
    switch (format) {
    case Signed8: case Unsigned8: return 1;
    case Signed16: case Unsigned16: return 2;
    case Rgb24: return 3;
    default: return 0;
    }
}

// Counted per channel, so Rgb24 gives 8 and not 24.
int RasterImage::bitsPerSample() const
{
    switch (m_format) {
    case Signed8: case Unsigned8: case Rgb24: return 8;
    case Signed16: case Unsigned16: return 16;
    default: return 1;
    }
}

QString RasterImage::photometricInterpretation() const
{
    // Relies on the four grey formats being numbered consecutively, 1 to 4, in the enum.
    if (m_format >= Signed8 && m_format <= Unsigned16)
        return m_monochrome1 ? QStringLiteral("MONOCHROME1") : QStringLiteral("MONOCHROME2");
    if (m_format == Rgb24)
        return QStringLiteral("RGB");
    return QString();
}

bool RasterImage::setWindowFromValues()
{
    if (!isValid())
        return false;
    // Counts pixels, which equals samples for the grey formats; rangeOfValues() refuses Rgb24,
    // where the two differ.
    const qint64 count = qint64(m_size.width()) * m_size.height();
    return windowOfValues(m_pixels.constData(), count, m_format, m_rescaleSlope, m_rescaleIntercept,
                          &m_windowLevel);
}

bool RasterImage::windowOfValues(const void *pixels, qint64 count, int format, float rescaleSlope,
                                 float rescaleIntercept, WindowLevel *windowLevel)
{
    double low = 0.0;
    double high = 0.0;
    // The window is written only after a range was found, so the caller's old one survives a
    // failure.
    if (!rangeOfValues(pixels, count, format, &low, &high))
        return false;
    *windowLevel = windowOfRange(low, high, rescaleSlope, rescaleIntercept);
    return true;
}

bool RasterImage::rangeOfValues(const void *pixels, qint64 count, int format, double *lowest, double *highest)
{
    if (!pixels || count <= 0 || format == Rgb24 || format == NoFormat)
        return false;
    int low = 0;
    int high = 0;
    if (format == Signed16 || format == Unsigned16)
        rangeOf16(static_cast<const quint16 *>(pixels), count, format == Signed16, &low, &high);
    else if (format == Signed8 || format == Unsigned8)
        rangeOf8(static_cast<const quint8 *>(pixels), count, format == Signed8, &low, &high);
    else
        return false;
    *lowest = double(low);
    *highest = double(high);
    return true;
}

WindowLevel RasterImage::windowOfRange(double lowest, double highest, float rescaleSlope, float rescaleIntercept)
{
    // A slope of 0 means that no rescale was given, and the intercept is then dropped with it.
    const double slope = rescaleSlope == 0.0f ? 1.0 : double(rescaleSlope);
    const double intercept = rescaleSlope == 0.0f ? 0.0 : double(rescaleIntercept);
    // One stored step wide beyond the span, so that a flat frame still has a
    // usable window; centred in real-world values as stored windows are.
    const double center = (lowest + highest) / 2.0 * slope + intercept;
    // Stored values 0 to 99 with slope 2 and intercept -10 give centre 49.5 x 2 - 10 = 89 and
    // width 100 x 2 = 200. The absolute value keeps the width positive when a negative slope
    // reverses the scale.
    const double width = (highest - lowest + 1.0) * std::fabs(slope);
    return WindowLevel(float(center), float(width), 0.0f);
}

float RasterImage::minValue() const
{
    float v = 0.0f;
    // The traits argument is used only for its type: the lambda is compiled for each format and
    // reads that format's constant.
    dispatchFormat(m_format, [&](auto traits) { v = float(decltype(traits)::minValue); });
    return v;
}

float RasterImage::maxValue() const
{
    float v = 0.0f;
    dispatchFormat(m_format, [&](auto traits) { v = float(decltype(traits)::maxValue); });
    return v;
}

float RasterImage::value(int x, int y, int channel) const
{
    Q_ASSERT(x >= 0 && y >= 0 && x < width() && y < height());
    float v = 0.0f;
    dispatchFormat(m_format, [&](auto traits) {
        using T = typename decltype(traits)::Type;
        // Grey formats ignore the channel, so a caller may pass the same one for both kinds of
        // image.
        const int c = decltype(traits)::channels == 3 ? channel : 0;
        const T *p = reinterpret_cast<const T *>(m_pixels.constData());
        // The index is computed in 64 bits and counts samples, not bytes. In Rgb24 with width 100,
        // channel 2 of pixel (3, 1) is sample 103 x 3 + 2 = 311.
        v = float(p[(qint64(y) * width() + x) * decltype(traits)::channels + c]);
    });
    return v;
}

void RasterImage::setValue(int x, int y, int channel, float v)
{
    Q_ASSERT(x >= 0 && y >= 0 && x < width() && y < height());
    // Truncated toward zero and narrowed by wrapping, as a C cast would on
    // this platform; routed through 64 bits so that large or non-finite
    // values cannot make the conversion undefined.
    const qint64 whole = std::isfinite(v) ? qint64(std::max(-9.0e18f, std::min(9.0e18f, v))) : 0;
    // Storing 300.7 in Unsigned8 gives 300 and then 44, and -1.5 in Unsigned16 gives -1 and then
    // 65535. NaN and infinities store 0.
    dispatchFormat(m_format, [&](auto traits) {
        using T = typename decltype(traits)::Type;
        const int c = decltype(traits)::channels == 3 ? channel : 0;
        // The non-const data() detaches a shared buffer first, so other images that share the
        // bytes keep their old values.
        T *p = reinterpret_cast<T *>(m_pixels.data());
        p[(qint64(y) * width() + x) * decltype(traits)::channels + c] = T(whole);
    });
}

void RasterImage::setRegion(const QRectF &r)
{
    const int w = std::max(width(), 0), h = std::max(height(), 0);
    const int x0 = clampToInt(std::floor(r.left()), 0, w + 1);
    const int x1 = clampToInt(std::min(std::ceil(r.x() + r.width()), double(w)), -1, w) - 1;
    const int y0 = clampToInt(std::floor(r.top()), 0, h + 1);
    const int y1 = clampToInt(std::min(std::ceil(r.y() + r.height()), double(h)), -1, h) - 1;
    m_firstRow = y0;
    m_lastRow = y1;
    m_rowSpans.clear();
    // When no row is covered the spans stay empty and the last row lies before the first.
    if (y1 >= y0) {
        RowSpan span;
        span.first = x0;
        span.last = x1;
        m_rowSpans.fill(span, y1 - y0 + 1);
    }
}

void RasterImage::setRegion(int firstRow, const QVector<RowSpan> &spans)
{
    m_firstRow = firstRow;
    // An empty list gives a last row one before the first. The sum is made in 64 bits because a
    // high first row plus many spans could exceed int.
    m_lastRow = int(std::min<qint64>(qint64(firstRow) + spans.size() - 1, std::numeric_limits<int>::max()));
    m_rowSpans = spans;
}

QRect RasterImage::contentRect() const
{
    if (channelCount() == 0)
        return QRect();
    const int w = width(), h = height();
    // The answer when no pixel stands out: it starts beyond the image and has negative sizes, so
    // it is not a valid rectangle, yet differs from the null one returned for an image without a
    // format.
    const QRect nothing(w, h, -w, -h);
    if (h < 1 || !isValid())
        return nothing;

    const int bpp = bytesPerPixel(m_format);
    const uchar *px = constBits();
    // The bounds start at the opposite edges so that the first differing pixel replaces them; they
    // mean nothing until any is set.
    int minX = w - 1, maxX = 0, minY = h - 1, maxY = 0;
    bool any = false;
    for (int y = 0; y < h; ++y) {
        const uchar *row = px + qint64(y) * w * bpp;
        bool rowDiffers = false;
        for (int x = 0; x < w; ++x) {
            // The top left pixel serves as the background colour. Whole pixels are compared as
            // bytes, so in RGB a difference in one channel is enough.
            if (std::memcmp(row + qint64(x) * bpp, px, size_t(bpp)) != 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                rowDiffers = true;
            }
        }
        if (rowDiffers) {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            any = true;
        }
    }
    if (!any)
        return nothing;
    return QRect(minX + 1, minY + 1, maxX - minX - 1, maxY - minY - 1);
}

namespace {

// Q15 form of a coordinate: the float value times 32768, truncated toward
// zero. Out-of-range values are clamped first (they only ever select a
// border pixel); the caller rules out non-finite ones.
qint64 toQ15(double c)
{
    // 2.5 becomes 81920. Multiplying by a power of two loses no precision; the rounding happens in
    // the cast to float.
    const float scaled = float(c) * 32768.0f;
    const float limit = 1.0e15f;
    return qint64(std::max(-limit, std::min(limit, scaled)));
}

// Repeats the border pixel for positions outside the image. The size must be at least 1, which
// pixelValue() ensures by checking isValid().
int clampIndex(qint64 i, int size)
{
    return int(i < 0 ? 0 : i >= size ? size - 1 : i);
}

template <typename Traits>
void samplePoint(float *out, const uchar *bytes, int w, int h, const QPointF &p, int mode)
{
    using T = typename Traits::Type;
    using Acc = typename Traits::Acc;
    constexpr int ch = Traits::channels;
    const T *px = reinterpret_cast<const T *>(bytes);

    const qint64 X = toQ15(p.x()), Y = toQ15(p.y());
    // The arithmetic shift rounds down, also below zero, and the phase counts 1/1024 steps from
    // there. 2.5 gives pixel 2 and phase 512; -0.25 is -8192 in Q15 and gives pixel -1 and phase
    // 768, three quarters of the way to pixel 0.
    const qint64 ix = X >> 15, iy = Y >> 15;
    const int phaseX = int((X >> 5) & 1023), phaseY = int((Y >> 5) & 1023);
    const int taps = mode == ResampleFilter::Bicubic ? 4 : 2;
    // Bicubic reads from one pixel before the point's pixel to two after it, bilinear that pixel
    // and the next.
    const int before = mode == ResampleFilter::Bicubic ? 1 : 0;
    const int *table = mode == ResampleFilter::Bicubic ? bicubicPhaseWeights().constData()
                                                       : bilinearPhaseWeights().constData();
    // The tables hold one run of taps weights per phase, so the phase times taps is where its run
    // starts.
    const int *wx = table + phaseX * taps;
    const int *wy = table + phaseY * taps;

    int cols[4], rows[4];
    for (int k = 0; k < taps; ++k) {
        // Clamped once per tap here, so the sums below need no bounds checks for points near or
        // beyond the edge.
        cols[k] = clampIndex(ix - before + k, w);
        rows[k] = clampIndex(iy - before + k, h);
    }
    for (int c = 0; c < ch; ++c) {
        Acc vertical = 0;
        for (int j = 0; j < taps; ++j) {
            // Starts at channel c of the row; stepping by ch then stays within that channel of the
            // interleaved pixels.
            const T *row = px + qint64(rows[j]) * w * ch + c;
            Acc horizontal = 0;
            for (int k = 0; k < taps; ++k)
                horizontal += Acc(wx[k]) * Acc(row[qint64(cols[k]) * ch]);
            // The row sum is rounded back to sample scale before the vertical weight is applied,
            // which keeps the total in Q15 and the products small. Two weights of 16384 on samples
            // 10 and 13 sum to 376832; adding 16384 and shifting gives 12.
            vertical += Acc(wy[j]) * ((horizontal + 16384) >> 15);
        }
        const float v = float(vertical) * (1.0f / 32768.0f);
        // Cubic weights can be negative, so a sharp edge may overshoot what the pixel type can
        // hold; the result is brought back into its range.
        out[c] = std::max(float(Traits::minValue), std::min(float(Traits::maxValue), v));
    }
}

} // namespace

void RasterImage::pixelValue(float *out, const QPointF &p, int mode) const
{
    if (mode != ResampleFilter::Bilinear && mode != ResampleFilter::Bicubic)
        return;
    // toQ15() needs finite coordinates. On this return, as for an unknown mode, the caller's
    // output keeps its old contents.
    if (!isValid() || !std::isfinite(p.x()) || !std::isfinite(p.y()))
        return;
    ResampleFilter filter(mode);
    // The output receives one float per channel, so it needs room for three when the image is
    // Rgb24.
    dispatchFormat(m_format, [&](auto traits) {
        samplePoint<decltype(traits)>(out, constBits(), width(), height(), p, mode);
    });
}
