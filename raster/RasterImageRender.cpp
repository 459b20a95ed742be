// Colouring a raster image: stored values through one premultiplied lookup
// table per call, RGB straight to opaque colour.
#include "RasterImage.h"

#include "ParallelRanges.h"
#include "RasterImageRendering.h"
#include "RasterWindowSimd.h"
#include "RenderConfig.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

struct TableRange
{
    int from;
    int to;
};

bool tableRange(int format, TableRange &range)
{
    switch (format) {
    case RasterImage::Signed8: range = { -128, 127 }; return true;
    case RasterImage::Unsigned8: range = { 0, 255 }; return true;
    case RasterImage::Signed16: range = { -32768, 32767 }; return true;
    case RasterImage::Unsigned16: range = { 0, 65535 }; return true;
    default: return false;
    }
}

// Calls f(y, first, last) for every row of the valid region, clipped to the
// image so that a region that does not fit can never index outside it.
template <typename F>
void forEachSpan(const QVector<RowSpan> &spans, int firstRow, int lastRow, const QSize &size, F f)
{
    const qint64 y0 = std::max(firstRow, 0);
    const qint64 y1 = std::min({ qint64(lastRow), qint64(size.height()) - 1, qint64(firstRow) + spans.size() - 1 });
    for (qint64 y = y0; y <= y1; ++y) {
        const RowSpan &span = spans.at(y - firstRow);
        const int x0 = std::max(span.first, 0), x1 = std::min(span.last, size.width() - 1);
        if (x0 <= x1)
            f(int(y), x0, x1);
    }
}

template <typename Sample>
const Sample *rowOf(const uchar *pixels, int y, int width)
{
    return reinterpret_cast<const Sample *>(pixels) + qint64(y) * width;
}

// Calls clear(y, x0, x1) for every stretch of the image outside the valid
// region and span(y, x0, x1) for every row of the region, top to bottom, so
// that an output written through both needs no fill beforehand.
template <typename Clear, typename Span>
void forEachRowPart(const RasterImage &image, Clear clear, Span span)
{
    const int w = image.width(), h = image.height();
    int y = 0;
    forEachSpan(image.rowSpans(), image.firstRow(), image.lastRow(), image.size(), [&](int row, int x0, int x1) {
        for (; y < row; ++y)
            clear(y, 0, w - 1);
        if (x0 > 0)
            clear(row, 0, x0 - 1);
        span(row, x0, x1);
        if (x1 < w - 1)
            clear(row, x1 + 1, w - 1);
        y = row + 1;
    });
    for (; y < h; ++y)
        clear(y, 0, w - 1);
}

// The valid columns of row y, clipped to the image as forEachSpan clips them;
// false where the row has none.
bool rowSpanOf(const RasterImage &image, int y, int &x0, int &x1)
{
    const QVector<RowSpan> &spans = image.rowSpans();
    const qint64 index = qint64(y) - image.firstRow();
    if (index < 0 || index >= spans.size() || y > image.lastRow())
        return false;
    const RowSpan &span = spans.at(int(index));
    x0 = std::max(span.first, 0);
    x1 = std::min(span.last, image.width() - 1);
    return x0 <= x1;
}

// The table index of a stored value is the value minus the smallest value of
// the format: an offset of 128 or 32768 for the signed formats. Pixels
// outside the valid region become transparent. Rows first..end - 1 only, so
// that bands of a large image can be coloured on several threads. With base
// 0xff000000 every pixel comes out as it would over opaque black: a
// premultiplied colour over black keeps its red, green and blue.
template <typename Sample, int Offset>
void colourRows(const RasterImage &image, const EndRunTable &colours, quint32 base, uchar *bits, int bytesPerLine,
                int first, int end)
{
    const quint32 *table = colours.entries.get();
    const uchar *pixels = image.constBits();
    const int width = image.width();
    for (int y = first; y < end; ++y) {
        quint32 *dst = reinterpret_cast<quint32 *>(bits + qint64(y) * bytesPerLine);
        int x0 = 0, x1 = -1;
        if (!rowSpanOf(image, y, x0, x1)) {
            std::fill(dst, dst + width, base);
            continue;
        }
        std::fill(dst, dst + x0, base);
        const Sample *src = rowOf<Sample>(pixels, y, width);
        if (sizeof(Sample) == 2) {
            RasterWindowSimd::colourRow16(table, int(colours.lowLast), int(colours.highFirst),
                                          std::is_signed<Sample>::value, base,
                                          reinterpret_cast<const quint16 *>(src) + x0, dst + x0, x1 - x0 + 1);
        } else {
            for (int x = x0; x <= x1; ++x)
                dst[x] = table[int(src[x]) + Offset] | base;
        }
        std::fill(dst + x1 + 1, dst + width, base);
    }
}

void colourRowsOf(const RasterImage &image, const EndRunTable &table, quint32 base, uchar *bits, int bytesPerLine)
{
    auto band = [&](int first, int end) {
        switch (image.format()) {
        case RasterImage::Signed8:
            colourRows<qint8, 128>(image, table, base, bits, bytesPerLine, first, end);
            break;
        case RasterImage::Unsigned8:
            colourRows<quint8, 0>(image, table, base, bits, bytesPerLine, first, end);
            break;
        case RasterImage::Signed16:
            colourRows<qint16, 32768>(image, table, base, bits, bytesPerLine, first, end);
            break;
        case RasterImage::Unsigned16:
            colourRows<quint16, 0>(image, table, base, bits, bytesPerLine, first, end);
            break;
        default: break;
        }
    };
    if (qint64(image.width()) * image.height() < ParallelRanges::MinimumSharedItems)
        band(0, image.height());
    else
        ParallelRanges::run(image.height(), band);
}

// factor[k] scales a byte by k / 255 as (d * factor[k] + 32768) >> 16.
struct BlendFactors
{
    int factor[256];
    BlendFactors()
    {
        for (int i = 0; i < 256; ++i)
            factor[i] = qRound(float(i) / 255.0f * 65536.0f);
    }
};

const BlendFactors &blendFactors()
{
    static const BlendFactors factors;
    return factors;
}

// Premultiplied source-over of colour c onto target pixel t.
inline quint32 blendPixel(quint32 t, quint32 c, const int *factor)
{
    const quint32 a = c >> 24;
    if (a == 255)
        return c;
    if (c == 0)
        return t;
    const int f = factor[255 - a];
    quint32 result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const quint32 d = (t >> shift) & 0xff;
        const quint32 byte = ((d * quint32(f) + 32768u) >> 16) + ((c >> shift) & 0xff);
        result |= (byte & 0xff) << shift;
    }
    return result;
}

template <typename Sample, int Offset>
void blendRows(const RasterImage &image, const quint32 *table, uchar *bits, int bytesPerLine)
{
    const int *factor = blendFactors().factor;
    const uchar *pixels = image.constBits();
    const int width = image.width();
    forEachSpan(image.rowSpans(), image.firstRow(), image.lastRow(), image.size(), [&](int y, int x0, int x1) {
        const Sample *src = rowOf<Sample>(pixels, y, width);
        quint32 *dst = reinterpret_cast<quint32 *>(bits + qint64(y) * bytesPerLine);
        for (int x = x0; x <= x1; ++x)
            dst[x] = blendPixel(dst[x], table[int(src[x]) + Offset], factor);
    });
}

void blendRowsOf(const RasterImage &image, const quint32 *table, uchar *bits, int bytesPerLine)
{
    switch (image.format()) {
    case RasterImage::Signed8: blendRows<qint8, 128>(image, table, bits, bytesPerLine); break;
    case RasterImage::Unsigned8: blendRows<quint8, 0>(image, table, bits, bytesPerLine); break;
    case RasterImage::Signed16: blendRows<qint16, 32768>(image, table, bits, bytesPerLine); break;
    case RasterImage::Unsigned16: blendRows<quint16, 0>(image, table, bits, bytesPerLine); break;
    default: break;
    }
}

// Red, green, blue bytes to opaque pixels, the whole image.
void copyRgb(const RasterImage &image, uchar *bits, int bytesPerLine)
{
    const uchar *src = image.constBits();
    for (int y = 0; y < image.height(); ++y) {
        quint32 *dst = reinterpret_cast<quint32 *>(bits + qint64(y) * bytesPerLine);
        for (int x = 0; x < image.width(); ++x, src += 3)
            dst[x] = 0xff000000u | (quint32(src[0]) << 16) | (quint32(src[1]) << 8) | src[2];
    }
}

SharedPremultipliedTable tableFor(const RasterImage &image, const RenderConfig &config,
                                  const WindowLevel &windowLevel)
{
    TableRange range;
    if (!tableRange(image.format(), range))
        return nullptr;
    return sharedPremultipliedTable(windowLevel, config, range.from, range.to,
                                    Rescale(image.rescaleSlope(), image.rescaleIntercept()),
                                    image.isMonochrome1());
}

// A window end in stored values as an int; ends beyond the int range are
// pinned to it, and an end that is not a number to 0.
int storedEnd(double value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(t);
}

// The grey byte of every stored value of the range under the window lo..hi.
// Index 0 is the smallest value of the format: 0 below lo, 255 above hi and
// everywhere from lo on when hi <= lo (a step), and between them the ramp
// (v - lo) * 255 / (hi - lo), stepped by its quotient and remainder instead
// of dividing once per entry; inverted, 255 minus each.
std::vector<uchar> greyTable(const TableRange &range, qint64 lo, qint64 hi, bool invert)
{
    const int count = range.to - range.from + 1;
    std::vector<uchar> table(size_t(count), uchar(255));
    const qint64 from = range.from, to = range.to;
    const qint64 belowEnd = std::min(std::max(lo, from), to + 1);   // first index not below lo
    std::fill(table.begin(), table.begin() + (belowEnd - from), uchar(0));
    if (hi > lo) {
        const qint64 last = std::min(hi, to);
        const qint64 span = hi - lo;
        qint64 quotient = (belowEnd - lo) * 255 / span;
        qint64 remainder = (belowEnd - lo) * 255 % span;
        const qint64 stepQuotient = 255 / span, stepRemainder = 255 % span;
        for (qint64 v = belowEnd; v <= last; ++v) {
            table[size_t(v - from)] = uchar(quotient);
            quotient += stepQuotient;
            remainder += stepRemainder;
            if (remainder >= span) {
                remainder -= span;
                ++quotient;
            }
        }
    }
    if (invert) {
        for (uchar &g : table)
            g = uchar(255 - g);
    }
    return table;
}

} // namespace

WindowLevel RasterImage::chooseWindowLevel(const WindowLevel *windowLevel) const
{
    return windowLevel && windowLevel->isValid() ? *windowLevel : m_windowLevel;
}

QImage RasterImage::toImage(const RenderConfig *config, const WindowLevel *windowLevel) const
{
    QImage result;
    if (!toImage(result, config, windowLevel))
        return QImage();
    return result;
}

bool RasterImage::toImage(QImage &target, const RenderConfig *config, const WindowLevel *windowLevel) const
{
    return colourInto(target, false, config, windowLevel);
}

bool RasterImage::toOpaqueImage(QImage &target, const RenderConfig *config, const WindowLevel *windowLevel) const
{
    return colourInto(target, true, config, windowLevel);
}

bool RasterImage::colourInto(QImage &target, bool opaque, const RenderConfig *config,
                             const WindowLevel *windowLevel) const
{
    if (!isValid() || !config)
        return false;
    TableRange range;
    if (m_format != Rgb24 && !tableRange(m_format, range))
        return false;
    SharedPremultipliedTable table;
    if (m_format != Rgb24 && !m_rowSpans.isEmpty()) {
        table = tableFor(*this, *config, chooseWindowLevel(windowLevel));
        if (!table)
            return false;
    }
    // Not filled here: every pixel is written below. The two formats share
    // their layout, so a buffer of the other one is taken over as it is.
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    const QImage::Format other = opaque ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (target.size() == m_size && target.format() == other)
        target.reinterpretAsFormat(format);
    if (target.size() != m_size || target.format() != format)
        target = QImage(m_size, format);
    uchar *bits = target.bits();
    if (!bits)
        return false;
    const quint32 base = opaque ? 0xff000000u : 0u;
    if (m_rowSpans.isEmpty())
        target.fill(base);
    else if (m_format == Rgb24)
        copyRgb(*this, bits, target.bytesPerLine());
    else
        colourRowsOf(*this, *table, base, bits, target.bytesPerLine());
    return true;
}

bool RasterImage::blendInto(QImage &target, const RenderConfig *config, const WindowLevel *windowLevel) const
{
    if (target.size() != m_size || target.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Checked before bits(), which would detach (copy) a shared target for nothing.
    TableRange range;
    if (!isValid() || !config || (m_format != Rgb24 && !tableRange(m_format, range)))
        return false;
    if (m_rowSpans.isEmpty())
        return true;
    uchar *bits = target.bits();
    if (!bits)
        return false;
    return blendIntoLines(bits, target.bytesPerLine(), *config, windowLevel);
}

bool RasterImage::blendIntoBits(uchar *bits, const RenderConfig *config, const WindowLevel *windowLevel) const
{
    if (!isValid() || !bits || !config)
        return false;
    if (m_format != Rgb24) {
        TableRange range;
        if (!tableRange(m_format, range))
            return false;
    }
    return blendIntoLines(bits, m_size.width() * 4, *config, windowLevel);
}

bool RasterImage::blendIntoLines(uchar *bits, int bytesPerLine, const RenderConfig &config,
                                 const WindowLevel *windowLevel) const
{
    if (m_rowSpans.isEmpty())
        return true;
    if (m_format == Rgb24) {
        copyRgb(*this, bits, bytesPerLine);
        return true;
    }
    const SharedPremultipliedTable table = tableFor(*this, config, chooseWindowLevel(windowLevel));
    if (!table)
        return false;
    blendRowsOf(*this, table->entries.get(), bits, bytesPerLine);
    return true;
}

RasterImage RasterImage::toGray8(const WindowLevel *windowLevel) const
{
    if (!isValid())
        return RasterImage();
    RasterImage result;
    result.m_size = m_size;
    result.m_format = Unsigned8;
    // Every byte is written below, unless there is no region to write.
    if (!result.allocate(m_rowSpans.isEmpty()) || m_rowSpans.isEmpty())
        return result;

    if (m_format == Rgb24) {
        const uchar *src = constBits();
        uchar *dst = result.bits();
        const qint64 count = qint64(width()) * height();
        for (qint64 i = 0; i < count; ++i, src += 3)
            dst[i] = uchar((11 * src[0] + 16 * src[1] + 5 * src[2]) / 32);
        return result;
    }
    TableRange range;
    if (!tableRange(m_format, range))
        return RasterImage(QImage());

    const WindowLevel chosen = chooseWindowLevel(windowLevel);
    const Rescale rescale(m_rescaleSlope, m_rescaleIntercept);
    const double center = chosen.center(), halfWidth = chosen.width() / 2.0;
    const qint64 lo = storedEnd(rescale.applyInverse(center - halfWidth));
    const qint64 hi = storedEnd(rescale.applyInverse(center + halfWidth));

    // 16-bit samples under most windows take the same bytes from vector
    // arithmetic, without a table.
    const bool sixteenBits = m_format == Signed16 || m_format == Unsigned16;
    const RasterWindowSimd::GreyRamp ramp =
        sixteenBits ? RasterWindowSimd::greyRamp16(m_format == Signed16, lo, hi, m_monochrome1)
                    : RasterWindowSimd::GreyRamp();

    const std::vector<uchar> table = ramp.valid ? std::vector<uchar>() : greyTable(range, lo, hi, m_monochrome1);
    const uchar *grey = table.data();
    uchar *out = result.bits();
    const int w = width();
    auto greyRow = [&](auto sample, int y, int x0, int x1) {
        using Sample = decltype(sample);
        constexpr int offset = std::is_signed<Sample>::value ? -int(std::numeric_limits<Sample>::min()) : 0;
        if (sizeof(Sample) == 2 && ramp.valid) {
            RasterWindowSimd::applyGreyRamp16(ramp, reinterpret_cast<const quint16 *>(constBits()) + qint64(y) * w + x0,
                                              out + qint64(y) * w + x0, x1 - x0 + 1);
            return;
        }
        const Sample *src = rowOf<Sample>(constBits(), y, w);
        uchar *dst = out + qint64(y) * w;
        for (int x = x0; x <= x1; ++x)
            dst[x] = grey[int(src[x]) + offset];
    };
    forEachRowPart(
        *this,
        [&](int y, int x0, int x1) { std::memset(out + qint64(y) * w + x0, 0, size_t(x1 - x0 + 1)); },
        [&](int y, int x0, int x1) {
            switch (m_format) {
            case Signed8: greyRow(qint8(), y, x0, x1); break;
            case Unsigned8: greyRow(quint8(), y, x0, x1); break;
            case Signed16: greyRow(qint16(), y, x0, x1); break;
            case Unsigned16: greyRow(quint16(), y, x0, x1); break;
            default: break;
            }
        });
    return result;
}
