#include "RasterImage.h"

#include "ParallelRanges.h"
#include "RasterBufferReserve.h"
#include "RasterClamp.h"
#include "RasterDrawKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr qint64 MaxIntermediateValues = qint64(1) << 26;


bool allFinite(const QTransform &t)
{
    const double m[9] = { t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33() };
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

bool RasterImage::isPositiveScaling(const QTransform &t)
{
    return t.type() <= QTransform::TxScale && t.m11() > 0.0 && t.m22() > 0.0;
}

// The smallest value of the format everywhere: -128 and -32768 for the signed
// formats, zero (black) for the others.
void RasterImage::fillBackground()
{
    if (m_format == Signed8) {
        std::memset(m_pixels.data(), 0x80, size_t(m_pixels.size()));
    } else if (m_format == Signed16) {
        qint16 *p = reinterpret_cast<qint16 *>(m_pixels.data());
        std::fill(p, p + m_pixels.size() / 2, qint16(-32768));
    } else {
        std::memset(m_pixels.data(), 0, size_t(m_pixels.size()));
    }
}

bool RasterImage::draw(const RasterImage &sourceImage, const QTransform &t, int mode)
{
    // A copy shares the bytes; when an image is drawn into itself, filling the
    // background detaches this image and the copy keeps the source intact.
    const RasterImage source = sourceImage;
    if (!isValid() || !source.isValid() || m_format != source.m_format || bytesPerPixel(m_format) == 0)
        return false;
    // A transform with a non-finite element is refused like a perspective one.
    if (!allFinite(t) || !t.isAffine())
        return false;
    fillBackground();
    return isPositiveScaling(t) ? drawScaled(source, t, mode) : drawGeneral(source, t, mode);
}

bool RasterImage::drawScaled(const RasterImage &source, const QTransform &t, int mode)
{
    const float sx = float(t.m11()), sy = float(t.m22());
    const QPointF tl = t.map(QPointF(0, 0));
    const QPointF br = t.map(QPointF(source.width(), source.height()));
    const int dw = width(), dh = height();

    // Magnification rounds the covered area outward, minification inward;
    // every value is clamped in double before it becomes an int.
    auto firstIndex = [](double edge, float scale, int size) {
        return std::max(clampToInt(scale >= 1.0f ? std::floor(edge) : std::ceil(edge), -1, size + 1), 0);
    };
    auto lastIndex = [](double edge, float scale, int size) {
        return std::min(clampToInt(scale >= 1.0f ? std::ceil(edge) : std::floor(edge), -1, size + 1), size) - 1;
    };
    const int x0 = firstIndex(tl.x(), sx, dw), x1 = lastIndex(br.x(), sx, dw);
    const int y0 = firstIndex(tl.y(), sy, dh), y1 = lastIndex(br.y(), sy, dh);

    m_firstRow = y0;
    m_lastRow = y1;
    m_rowSpans.clear();
    if (y1 >= y0) {
        RowSpan span;
        span.first = x0;
        span.last = x1;
        m_rowSpans.fill(span, y1 - y0 + 1);
    }
    if (x0 > x1 || y0 > y1)
        return false;

    const ResampleFilter filter(mode);
    if (filter.radius() == 0)
        return true;   // no kernel: the region is recorded, nothing drawn

    ResampleWeights horizontal, vertical;
    filter.buildWeights(horizontal, 0, unsigned(x1 - x0), source.width(), sx, float(t.m31() - x0));
    filter.buildWeights(vertical, unsigned(y0), unsigned(y1), source.height(), sy, float(t.m32()));

    // Only the source rows that some destination row reads pass the first
    // filter; the vertical spans are then made relative to the first of them.
    int r0 = source.height(), end = 0;
    for (const ResampleSpan &s : vertical.spans) {
        if (s.count > 0) {
            r0 = std::min(r0, s.first);
            end = std::max(end, s.first + s.count);
        }
    }
    if (end <= r0)
        return true;
    const int n = end - r0;
    for (ResampleSpan &s : vertical.spans)
        s.first = s.count > 0 ? s.first - r0 : 0;

    const int columns = x1 - x0 + 1;
    // Only a scale far stronger in one axis than in the other (magnified
    // across, minified down a tall frame) needs an intermediate this large;
    // such a draw goes through the general path instead of allocating it.
    const qint64 intermediateValues = qint64(columns) * n * channelCount();
    if (intermediateValues > MaxIntermediateValues)
        return drawGeneral(source, t, mode);
    dispatchFormat(m_format, [&](auto traits) {
        using Traits = decltype(traits);
        using T = typename Traits::Type;
        // A view's first draw would otherwise fault fresh pages in; the
        // horizontal pass writes every value, so old contents do not matter.
        QByteArray scratch = RasterBufferReserve::borrow(intermediateValues * qint64(sizeof(T)));
        QVector<T> fresh;
        T *intermediate = nullptr;
        if (scratch.isNull()) {
            fresh = QVector<T>(static_cast<int>(intermediateValues));
            intermediate = fresh.data();
        } else {
            intermediate = reinterpret_cast<T *>(scratch.data());
        }
        const T *src = reinterpret_cast<const T *>(source.constBits());
        T *dest = reinterpret_cast<T *>(bits());
        const qint64 rowValues = qint64(columns) * Traits::channels;
        auto horizontalRows = [&](int first, int end) {
            RasterDrawKernels::horizontalPass<Traits>(src, source.width(), r0 + first, end - first, horizontal,
                                                      intermediate + first * rowValues);
        };
        auto verticalRows = [&](int first, int end) {
            ResampleWeights band;
            band.spans = vertical.spans.mid(first, end - first);
            band.weights = vertical.weights;
            RasterDrawKernels::verticalPass<Traits>(intermediate, columns, band, dest, dw, x0, y0 + first);
        };
        const int destRows = vertical.spans.size();
        if (intermediateValues + destRows * rowValues < ParallelRanges::MinimumSharedItems) {
            horizontalRows(0, n);
            verticalRows(0, destRows);
        } else {
            // The second pass starts once the first has returned, so every
            // intermediate row it reads is finished.
            ParallelRanges::run(n, horizontalRows);
            ParallelRanges::run(destRows, verticalRows);
        }
        RasterBufferReserve::giveBack(std::move(scratch));
    });
    return true;
}

bool RasterImage::drawGeneral(const RasterImage &source, const QTransform &t, int mode)
{
    const ResampleFilter filter(mode);
    const int radius = filter.radius();
    const int sw = source.width(), sh = source.height();
    m_rowSpans.clear();

    ScanConverter scan;
    if (!scan.init(t, sw, sh, width(), height(), radius)) {
        // Singular or degenerate: the source covers nothing.
        m_firstRow = 0;
        m_lastRow = -1;
        return false;
    }
    m_firstRow = scan.firstRow();
    m_lastRow = scan.lastRow();
    if (m_lastRow < m_firstRow)
        return false;
    m_rowSpans.resize(m_lastRow - m_firstRow + 1);

    dispatchFormat(m_format, [&](auto traits) {
        using Traits = decltype(traits);
        using T = typename Traits::Type;
        const T *src = reinterpret_cast<const T *>(source.constBits());
        T *dest = reinterpret_cast<T *>(m_pixels.data());
        const qint64 destStride = qint64(width()) * Traits::channels;

        auto border = [&](T *row, int y, int a, int b) {
            if (a > b)
                return;
            if (mode == ResampleFilter::Bicubic)
                RasterDrawKernels::borderRun<Traits, 4>(src, sw, sh, row, a, b, scan, y,
                                                        bicubicPhaseWeights().constData());
            else
                RasterDrawKernels::borderRun<Traits, 2>(src, sw, sh, row, a, b, scan, y,
                                                        bilinearPhaseWeights().constData());
        };

        for (int y = m_firstRow; y <= m_lastRow; ++y) {
            const ScanRow r = scan.row(y);
            RowSpan &span = m_rowSpans[y - m_firstRow];
            span.first = r.first;
            span.last = r.last;
            if (r.first > r.last || radius == 0)
                continue;
            T *row = dest + qint64(y) * destStride;
            if (!r.inside) {
                border(row, y, r.first, r.last);
                continue;
            }
            // The shrunk polygon promises taps inside the source, but its
            // corners are rounded to pixels: the exact fixed-point positions
            // decide, and whatever could reach outside goes to the border kernel.
            const int length = r.innerLast - r.innerFirst + 1;
            RunPosition pos;
            int k0 = 0, k1 = -1;
            if (pos.init(scan.sourcePosition(r.innerFirst, y), scan.sourceStep(), length))
                interiorRange(pos, length, sw, sh, radius, &k0, &k1);
            if (k0 > k1) {
                border(row, y, r.first, r.last);
                continue;
            }
            const int a = r.innerFirst + k0, b = r.innerFirst + k1;
            pos.x += qint64(k0) * pos.dx;
            pos.y += qint64(k0) * pos.dy;
            border(row, y, r.first, a - 1);
            if (mode == ResampleFilter::Bicubic)
                RasterDrawKernels::interiorRun<Traits, 4>(src, sw, row, a, b, pos,
                                                          bicubicPhaseWeights().constData());
            else
                RasterDrawKernels::interiorRun<Traits, 2>(src, sw, row, a, b, pos,
                                                          bilinearPhaseWeights().constData());
            border(row, y, b + 1, r.last);
        }
    });
    return true;
}
