#pragma once

// The resampling kernels of RasterImage::draw, one instance per pixel format
// (PixelTraits): interior and border runs of the general path for the
// bilinear (2 taps) and bicubic (4 taps) tables, and the two passes of the
// separable path. Internal to the raster library.

#include "RasterDrawSimd.h"
#include "RasterPixelTraits.h"
#include "RasterScanConversion.h"
#include "ResampleFilter.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace RasterDrawKernels {

// A run whose every tap lies inside the source (interiorRange checked it):
// no clamping. Positions are Q32, non-negative here.
template <typename Traits, int Taps>
void interiorRun(const typename Traits::Type *src, int srcWidth, typename Traits::Type *destRow, int xFirst,
                 int xLast, const RunPosition &pos, const int *table)
{
    using T = typename Traits::Type;
    using Acc = typename Traits::Acc;
    constexpr int ch = Traits::channels;
    constexpr int before = Taps == 4 ? 1 : 0;
    if constexpr (sizeof(T) == 2 && ch == 1) {
        if (RasterDrawSimd::interiorRun16(std::is_signed<T>::value, Taps, reinterpret_cast<const quint16 *>(src),
                                          srcWidth, reinterpret_cast<quint16 *>(destRow), xFirst, xLast, pos.x, pos.y,
                                          pos.dx, pos.dy, table))
            return;
    }
    const qint64 stride = qint64(srcWidth) * ch;
    qint64 X = pos.x, Y = pos.y;
    T *out = destRow + qint64(xFirst) * ch;
    for (int x = xFirst; x <= xLast; ++x, X += pos.dx, Y += pos.dy, out += ch) {
        const qint64 ix = (X >> 32) - before, iy = (Y >> 32) - before;
        const int *wx = table + ((X >> 22) & 1023) * Taps;
        const int *wy = table + ((Y >> 22) & 1023) * Taps;
        const T *p = src + iy * stride + ix * ch;
        for (int c = 0; c < ch; ++c) {
            Acc v = 16384;
            for (int j = 0; j < Taps; ++j) {
                const T *r = p + j * stride + c;
                Acc h = 16384;
                for (int k = 0; k < Taps; ++k)
                    h += Acc(wx[k]) * Acc(r[k * ch]);
                v += Acc(wy[j]) * (h >> 15);
            }
            out[c] = Traits::clamp(v >> 15);
        }
    }
}

// One sample with every tap clamped to the source; X15, Y15 are Q15.
template <typename Traits, int Taps>
inline void clampedSample(const typename Traits::Type *src, int w, int h, qint64 X15, qint64 Y15,
                          const int *table, typename Traits::Type *out)
{
    using T = typename Traits::Type;
    using Acc = typename Traits::Acc;
    constexpr int ch = Traits::channels;
    constexpr int before = Taps == 4 ? 1 : 0;
    const qint64 ix = X15 >> 15, iy = Y15 >> 15;
    const int *wx = table + ((X15 >> 5) & 1023) * Taps;
    const int *wy = table + ((Y15 >> 5) & 1023) * Taps;
    qint64 cols[Taps];
    const T *rows[Taps];
    for (int k = 0; k < Taps; ++k) {
        const qint64 cx = std::min<qint64>(std::max<qint64>(ix - before + k, 0), w - 1);
        const qint64 cy = std::min<qint64>(std::max<qint64>(iy - before + k, 0), h - 1);
        cols[k] = cx * ch;
        rows[k] = src + cy * w * ch;
    }
    for (int c = 0; c < ch; ++c) {
        Acc v = 16384;
        for (int j = 0; j < Taps; ++j) {
            Acc r = 16384;
            for (int k = 0; k < Taps; ++k)
                r += Acc(wx[k]) * Acc(rows[j][cols[k] + c]);
            v += Acc(wy[j]) * (r >> 15);
        }
        out[c] = Traits::clamp(v >> 15);
    }
}

// A run near or across the source's edges: every tap clamped.
template <typename Traits, int Taps>
void borderRun(const typename Traits::Type *src, int srcWidth, int srcHeight, typename Traits::Type *destRow,
               int xFirst, int xLast, const ScanConverter &scan, int y, const int *table)
{
    constexpr int ch = Traits::channels;
    typename Traits::Type *out = destRow + qint64(xFirst) * ch;
    RunPosition pos;
    if (pos.init(scan.sourcePosition(xFirst, y), scan.sourceStep(), xLast - xFirst + 1)) {
        qint64 X = pos.x, Y = pos.y;
        for (int x = xFirst; x <= xLast; ++x, X += pos.dx, Y += pos.dy, out += ch)
            clampedSample<Traits, Taps>(src, srcWidth, srcHeight, q15FromQ32(X), q15FromQ32(Y), table, out);
        return;
    }
    // Only for extreme minification: positions far outside the source, each
    // computed on its own and brought near the edge, where every tap clamps
    // to the same pixel anyway.
    auto q15 = [](double v, int size) {
        v = std::max(-16.0, std::min(double(size) + 16.0, v));
        return qint64(v * 32768.0);
    };
    for (int x = xFirst; x <= xLast; ++x, out += ch) {
        const QPointF p = scan.sourcePosition(x, y);
        clampedSample<Traits, Taps>(src, srcWidth, srcHeight, q15(p.x(), srcWidth), q15(p.y(), srcHeight),
                                    table, out);
    }
}

// Separable path, first pass: source rows firstRow .. firstRow + rows - 1
// filtered horizontally into the intermediate buffer (columns × rows).
template <typename Traits>
void horizontalPass(const typename Traits::Type *src, int srcWidth, int firstRow, int rows,
                    const ResampleWeights &weights, typename Traits::Type *intermediate)
{
    using T = typename Traits::Type;
    using Acc = typename Traits::Acc;
    constexpr int ch = Traits::channels;
    if constexpr (sizeof(T) == 2 && ch == 1) {
        if (RasterDrawSimd::horizontalPass16(std::is_signed<T>::value, reinterpret_cast<const quint16 *>(src),
                                             srcWidth, firstRow, rows, weights,
                                             reinterpret_cast<quint16 *>(intermediate)))
            return;
    }
    const int columns = weights.spans.size();
    const ResampleSpan *spans = weights.spans.constData();
    const int *w = weights.weights.constData();
    for (int r = 0; r < rows; ++r) {
        const T *in = src + qint64(firstRow + r) * srcWidth * ch;
        T *out = intermediate + qint64(r) * columns * ch;
        for (int c = 0; c < columns; ++c) {
            const ResampleSpan &span = spans[c];
            const T *p = in + qint64(span.first) * ch;
            const int *wc = w + span.offset;
            for (int k = 0; k < ch; ++k) {
                Acc v = 16384;
                for (int t = 0; t < span.count; ++t)
                    v += Acc(wc[t]) * Acc(p[t * ch + k]);
                out[c * ch + k] = Traits::clamp(v >> 15);
            }
        }
    }
}

// Separable path, second pass: each destination row from the intermediate
// rows its span names (indices relative to the intermediate buffer).
template <typename Traits>
void verticalPass(const typename Traits::Type *intermediate, int columns, const ResampleWeights &weights,
                  typename Traits::Type *dest, int destWidth, int x0, int y0)
{
    using T = typename Traits::Type;
    using Acc = typename Traits::Acc;
    constexpr int ch = Traits::channels;
    if constexpr (sizeof(T) == 2 && ch == 1) {
        if (RasterDrawSimd::verticalPass16(std::is_signed<T>::value, reinterpret_cast<const quint16 *>(intermediate),
                                           columns, weights, reinterpret_cast<quint16 *>(dest), destWidth, x0, y0))
            return;
    }
    const int values = columns * ch;
    const qint64 stride = values;
    QVector<Acc> acc(values);
    for (int i = 0; i < weights.spans.size(); ++i) {
        const ResampleSpan &span = weights.spans[i];
        const int *w = weights.weights.constData() + span.offset;
        const T *in = intermediate + qint64(span.first) * stride;
        T *out = dest + (qint64(y0 + i) * destWidth + x0) * ch;
        if (span.count == 4) {
            const Acc w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
            const T *r0 = in, *r1 = in + stride, *r2 = in + 2 * stride, *r3 = in + 3 * stride;
            for (int c = 0; c < values; ++c)
                out[c] = Traits::clamp((Acc(16384) + w0 * r0[c] + w1 * r1[c] + w2 * r2[c] + w3 * r3[c]) >> 15);
            continue;
        }
        Acc *a = acc.data();
        std::fill(a, a + values, Acc(16384));
        for (int t = 0; t < span.count; ++t) {
            const Acc wt = w[t];
            const T *r = in + t * stride;
            for (int c = 0; c < values; ++c)
                a[c] += wt * r[c];
        }
        for (int c = 0; c < values; ++c)
            out[c] = Traits::clamp(a[c] >> 15);
    }
}

} // namespace RasterDrawKernels
