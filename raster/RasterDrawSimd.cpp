#include "RasterDrawSimd.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

// Both passes compute, per output value, clamp((16384 + sum of w * v) >> 15)
// with Q15 weights w. With every weight inside the 16-bit range and the sum
// of their magnitudes below 65535, that sum fits 32 bits for any 16-bit v,
// so the 16-bit multiply-add (pmaddwd) gives it exactly. Unsigned values are
// biased into the signed range first: v = s + 32768 turns the sum into
// (sum of w * s) + 32768 * W with W the weight sum, and since 32768 * W is a
// multiple of 2^15, the shift of the whole is the shift of the first part
// plus W. Spans outside those bounds take the scalar arithmetic.

namespace RasterDrawSimd {

namespace {

std::atomic<int> g_limit{ int(InstructionSet::Avx2) };

InstructionSet detected()
{
    static const InstructionSet set = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return InstructionSet::Avx2;
        if (__builtin_cpu_supports("sse4.1"))
            return InstructionSet::Sse41;
        return InstructionSet::None;
    }();
    return set;
}

// Weights the vector kernels can take exactly: each inside the 16-bit range,
// or each inside it once negated (a weight of exactly 1.0, 32768, is common:
// the sum is then made with the negated weights and negated back), and the
// sum of their magnitudes below 65535. negate tells which form applies.
bool fitsMultiplyAdd(const int *w, int count, int *sum, bool *negate)
{
    int magnitude = 0, total = 0, lowest = 0, highest = 0;
    for (int t = 0; t < count; ++t) {
        lowest = std::min(lowest, w[t]);
        highest = std::max(highest, w[t]);
        magnitude += std::abs(w[t]);
        total += w[t];
        if (magnitude >= 65535)
            return false;
    }
    *sum = total;
    *negate = highest > 32767;
    return *negate ? lowest >= -32767 && highest <= 32768 : lowest >= -32768;
}

// The 16-bit form of a weight, negated when the span's form says so.
inline quint32 weightBits(int w, bool negate)
{
    return quint32(quint16(qint16(negate ? -w : w)));
}

// The scalar arithmetic of one value, as the generic kernels do it; at(t)
// gives the t-th tap's stored bits.
template <bool Signed, typename At>
inline quint16 scalarValue(const int *w, int count, At at)
{
    if (Signed) {
        qint32 v = 16384;
        for (int t = 0; t < count; ++t)
            v += qint32(w[t]) * qint32(qint16(at(t)));
        v >>= 15;
        return quint16(qint16(std::min(32767, std::max(-32768, v))));
    }
    qint64 v = 16384;
    for (int t = 0; t < count; ++t)
        v += qint64(w[t]) * qint64(at(t));
    v >>= 15;
    return quint16(std::min<qint64>(65535, std::max<qint64>(0, v)));
}

template <bool Signed>
__attribute__((target("sse4.1"))) inline __m128i finish128(__m128i lo, __m128i hi, __m128i weightSum, bool negate)
{
    const __m128i round = _mm_set1_epi32(16384);
    if (negate) {
        lo = _mm_sub_epi32(round, lo);
        hi = _mm_sub_epi32(round, hi);
    } else {
        lo = _mm_add_epi32(round, lo);
        hi = _mm_add_epi32(round, hi);
    }
    lo = _mm_srai_epi32(lo, 15);
    hi = _mm_srai_epi32(hi, 15);
    if (Signed)
        return _mm_packs_epi32(lo, hi);
    return _mm_packus_epi32(_mm_add_epi32(lo, weightSum), _mm_add_epi32(hi, weightSum));
}

// One destination row of the vertical pass from `count` source rows, eight
// values per step from `start`; returns the end of what it wrote.
template <bool Signed>
__attribute__((target("sse4.1"))) int verticalRowSse41(const quint16 *const *rows, const int *w, int count,
                                                       int weightSum, bool negate, quint16 *out, int start, int n)
{
    const __m128i bias = _mm_set1_epi16(Signed ? 0 : qint16(-32768));
    const __m128i sum = _mm_set1_epi32(weightSum);
    const __m128i zero = _mm_setzero_si128();
    int c = start;
    for (; c + 8 <= n; c += 8) {
        __m128i lo = zero, hi = zero;
        for (int t = 0; t < count; t += 2) {
            const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[t] + c)), bias);
            const bool pair = t + 1 < count;
            const __m128i b = pair ? _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[t + 1] + c)), bias)
                                   : zero;
            const __m128i weights =
                _mm_set1_epi32(int(weightBits(w[t], negate) | (weightBits(pair ? w[t + 1] : 0, negate) << 16)));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), finish128<Signed>(lo, hi, sum, negate));
    }
    return c;
}

template <bool Signed>
__attribute__((target("avx2"))) int verticalRowAvx2(const quint16 *const *rows, const int *w, int count,
                                                    int weightSum, bool negate, quint16 *out, int n)
{
    const __m256i bias = _mm256_set1_epi16(Signed ? 0 : qint16(-32768));
    const __m256i round = _mm256_set1_epi32(16384);
    const __m256i sum = _mm256_set1_epi32(weightSum);
    const __m256i zero = _mm256_setzero_si256();
    int c = 0;
    for (; c + 16 <= n; c += 16) {
        __m256i lo = zero, hi = zero;
        for (int t = 0; t < count; t += 2) {
            const __m256i a =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[t] + c)), bias);
            const bool pair = t + 1 < count;
            const __m256i b = pair ? _mm256_xor_si256(
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[t + 1] + c)), bias)
                                   : zero;
            const __m256i weights =
                _mm256_set1_epi32(int(weightBits(w[t], negate) | (weightBits(pair ? w[t + 1] : 0, negate) << 16)));
            // Unpacking and packing both work within 128-bit lanes, so the
            // values come back in their order.
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights));
        }
        lo = _mm256_srai_epi32(negate ? _mm256_sub_epi32(round, lo) : _mm256_add_epi32(round, lo), 15);
        hi = _mm256_srai_epi32(negate ? _mm256_sub_epi32(round, hi) : _mm256_add_epi32(round, hi), 15);
        const __m256i packed = Signed ? _mm256_packs_epi32(lo, hi)
                                      : _mm256_packus_epi32(_mm256_add_epi32(lo, sum), _mm256_add_epi32(hi, sum));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), packed);
    }
    return verticalRowSse41<Signed>(rows, w, count, weightSum, negate, out, c, n);
}

template <bool Signed>
void verticalPass(InstructionSet set, const quint16 *intermediate, int columns, const ResampleWeights &weights,
                  quint16 *dest, int destWidth, int x0, int y0)
{
    const qint64 stride = columns;
    std::vector<const quint16 *> rows;
    for (int i = 0; i < weights.spans.size(); ++i) {
        const ResampleSpan &span = weights.spans[i];
        const int *w = weights.weights.constData() + span.offset;
        rows.resize(size_t(std::max(span.count, 1)));
        for (int t = 0; t < span.count; ++t)
            rows[size_t(t)] = intermediate + (qint64(span.first) + t) * stride;
        quint16 *out = dest + qint64(y0 + i) * destWidth + x0;
        int done = 0, weightSum = 0;
        bool negate = false;
        if (fitsMultiplyAdd(w, span.count, &weightSum, &negate)) {
            done = set == InstructionSet::Avx2
                       ? verticalRowAvx2<Signed>(rows.data(), w, span.count, weightSum, negate, out, columns)
                       : verticalRowSse41<Signed>(rows.data(), w, span.count, weightSum, negate, out, 0, columns);
        }
        const quint16 *const *r = rows.data();
        for (int c = done; c < columns; ++c)
            out[c] = scalarValue<Signed>(w, span.count, [&](int t) { return r[t][c]; });
    }
}

// A column of the horizontal pass in the vector form: four taps from
// `first` (moved left at the right edge, its weights moved with it).
struct ColumnTaps
{
    int first = 0;
    int weightSum = 0;
    int sign = 1;   // -1: the weights are kept negated
    bool vector = false;
    qint16 w[4] = {};
};

std::vector<ColumnTaps> columnTaps(const ResampleWeights &weights, int srcWidth)
{
    std::vector<ColumnTaps> columns(size_t(weights.spans.size()));
    for (int c = 0; c < weights.spans.size(); ++c) {
        const ResampleSpan &span = weights.spans[c];
        const int *w = weights.weights.constData() + span.offset;
        ColumnTaps &taps = columns[size_t(c)];
        bool negate = false;
        if (srcWidth < 4 || span.count > 4 || !fitsMultiplyAdd(w, span.count, &taps.weightSum, &negate))
            continue;
        taps.first = std::min(span.first, srcWidth - 4);
        taps.sign = negate ? -1 : 1;
        const int shift = span.first - taps.first;
        for (int t = 0; t < span.count; ++t)
            taps.w[shift + t] = qint16(weightBits(w[t], negate));
        taps.vector = true;
    }
    return columns;
}

template <bool Signed>
__attribute__((target("sse4.1"))) inline __m128i twoColumns(const quint16 *row, const ColumnTaps &a,
                                                            const ColumnTaps &b)
{
    const __m128i bias = _mm_set1_epi16(Signed ? 0 : qint16(-32768));
    qint64 pa, pb, wa, wb;
    std::memcpy(&pa, row + a.first, 8);
    std::memcpy(&pb, row + b.first, 8);
    std::memcpy(&wa, a.w, 8);
    std::memcpy(&wb, b.w, 8);
    const __m128i pixels = _mm_xor_si128(_mm_set_epi64x(pb, pa), bias);
    return _mm_madd_epi16(pixels, _mm_set_epi64x(wb, wa));
}

template <bool Signed>
__attribute__((target("sse4.1"))) void horizontalPass(const quint16 *src, int srcWidth, int firstRow, int rows,
                                                      const ResampleWeights &weights, quint16 *intermediate)
{
    const std::vector<ColumnTaps> taps = columnTaps(weights, srcWidth);
    const int columns = weights.spans.size();
    const __m128i round = _mm_set1_epi32(16384);
    for (int r = 0; r < rows; ++r) {
        const quint16 *in = src + qint64(firstRow + r) * srcWidth;
        quint16 *out = intermediate + qint64(r) * columns;
        int c = 0;
        while (c < columns) {
            if (c + 4 <= columns && taps[size_t(c)].vector && taps[size_t(c) + 1].vector
                && taps[size_t(c) + 2].vector && taps[size_t(c) + 3].vector) {
                const ColumnTaps *t = &taps[size_t(c)];
                const __m128i s01 = twoColumns<Signed>(in, t[0], t[1]);
                const __m128i s23 = twoColumns<Signed>(in, t[2], t[3]);
                const __m128i signs = _mm_set_epi32(t[3].sign, t[2].sign, t[1].sign, t[0].sign);
                __m128i v = _mm_sign_epi32(_mm_hadd_epi32(s01, s23), signs);
                v = _mm_srai_epi32(_mm_add_epi32(v, round), 15);
                if (Signed) {
                    v = _mm_packs_epi32(v, v);
                } else {
                    v = _mm_add_epi32(v, _mm_set_epi32(t[3].weightSum, t[2].weightSum, t[1].weightSum,
                                                       t[0].weightSum));
                    v = _mm_packus_epi32(v, v);
                }
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + c), v);
                c += 4;
                continue;
            }
            const ResampleSpan &span = weights.spans[c];
            const quint16 *p = in + span.first;
            out[c] = scalarValue<Signed>(weights.weights.constData() + span.offset, span.count,
                                         [p](int t) { return p[t]; });
            ++c;
        }
    }
}

// The general path's interior, one pixel per step. Unsigned samples are
// biased as in the passes above, at both stages: the row sums and then the
// sum over rows each gain their weight sum back after the shift.
template <bool Signed>
__attribute__((target("sse4.1"))) inline __m128i widen(__m128i words)
{
    if (Signed)
        return _mm_cvtepi16_epi32(words);
    return _mm_cvtepi16_epi32(_mm_xor_si128(words, _mm_set1_epi16(qint16(-32768))));
}

template <bool Signed>
__attribute__((target("sse4.1"))) inline quint16 finishPixel(__m128i sums, int weightSum)
{
    sums = _mm_hadd_epi32(sums, sums);
    sums = _mm_hadd_epi32(sums, sums);
    const int v = ((_mm_cvtsi128_si32(sums) + 16384) >> 15) + (Signed ? 0 : weightSum);
    if (Signed)
        return quint16(qint16(std::min(32767, std::max(-32768, v))));
    return quint16(std::min(65535, std::max(0, v)));
}

template <bool Signed>
__attribute__((target("sse4.1"))) void interiorRun4(const quint16 *src, int srcWidth, quint16 *out, int count,
                                                    qint64 X, qint64 Y, qint64 dx, qint64 dy, const int *table)
{
    const qint64 stride = srcWidth;
    const __m128i round = _mm_set1_epi32(16384);
    const __m128i half = _mm_set1_epi32(Signed ? 0 : 32768);
    for (int i = 0; i < count; ++i, X += dx, Y += dy) {
        const int *wx = table + ((X >> 22) & 1023) * 4;
        const int *wy = table + ((Y >> 22) & 1023) * 4;
        const quint16 *p = src + ((Y >> 32) - 1) * stride + ((X >> 32) - 1);
        const __m128i weightsX = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wx));
        __m128i rows[4];
        for (int j = 0; j < 4; ++j) {
            const __m128i r = widen<Signed>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + j * stride)));
            rows[j] = _mm_mullo_epi32(r, weightsX);
        }
        __m128i h = _mm_hadd_epi32(_mm_hadd_epi32(rows[0], rows[1]), _mm_hadd_epi32(rows[2], rows[3]));
        h = _mm_srai_epi32(_mm_add_epi32(h, round), 15);
        if (!Signed)
            h = _mm_sub_epi32(_mm_add_epi32(h, _mm_set1_epi32(wx[0] + wx[1] + wx[2] + wx[3])), half);
        const __m128i v = _mm_mullo_epi32(h, _mm_loadu_si128(reinterpret_cast<const __m128i *>(wy)));
        out[i] = finishPixel<Signed>(v, wy[0] + wy[1] + wy[2] + wy[3]);
    }
}

template <bool Signed>
__attribute__((target("sse4.1"))) void interiorRun2(const quint16 *src, int srcWidth, quint16 *out, int count,
                                                    qint64 X, qint64 Y, qint64 dx, qint64 dy, const int *table)
{
    const qint64 stride = srcWidth;
    const __m128i round = _mm_set1_epi32(16384);
    const __m128i half = _mm_set1_epi32(Signed ? 0 : 32768);
    for (int i = 0; i < count; ++i, X += dx, Y += dy) {
        const int *wx = table + ((X >> 22) & 1023) * 2;
        const int *wy = table + ((Y >> 22) & 1023) * 2;
        const quint16 *p = src + (Y >> 32) * stride + (X >> 32);
        int top, bottom;
        std::memcpy(&top, p, 4);
        std::memcpy(&bottom, p + stride, 4);
        // Lanes: top left, top right, bottom left, bottom right.
        const __m128i r = widen<Signed>(_mm_unpacklo_epi32(_mm_cvtsi32_si128(top), _mm_cvtsi32_si128(bottom)));
        const __m128i products = _mm_mullo_epi32(r, _mm_set_epi32(wx[1], wx[0], wx[1], wx[0]));
        __m128i h = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(products, products), round), 15);
        if (!Signed)
            h = _mm_sub_epi32(_mm_add_epi32(h, _mm_set1_epi32(wx[0] + wx[1])), half);
        const __m128i v = _mm_mullo_epi32(h, _mm_set_epi32(0, 0, wy[1], wy[0]));
        out[i] = finishPixel<Signed>(v, wy[0] + wy[1]);
    }
}

// The same two pixels at a time, one in each 128-bit lane.
template <bool Signed>
__attribute__((target("avx2"))) inline __m256i widen256(__m128i first, __m128i second)
{
    return _mm256_set_m128i(widen<Signed>(second), widen<Signed>(first));
}

template <bool Signed>
__attribute__((target("avx2"))) void interiorRun4Avx2(const quint16 *src, int srcWidth, quint16 *out, int count,
                                                      qint64 X, qint64 Y, qint64 dx, qint64 dy, const int *table)
{
    const qint64 stride = srcWidth;
    const __m256i round = _mm256_set1_epi32(16384);
    const __m256i half = _mm256_set1_epi32(Signed ? 0 : 32768);
    int i = 0;
    for (; i + 2 <= count; i += 2, X += 2 * dx, Y += 2 * dy) {
        const qint64 X1 = X + dx, Y1 = Y + dy;
        const int *wx0 = table + ((X >> 22) & 1023) * 4, *wx1 = table + ((X1 >> 22) & 1023) * 4;
        const int *wy0 = table + ((Y >> 22) & 1023) * 4, *wy1 = table + ((Y1 >> 22) & 1023) * 4;
        const quint16 *p0 = src + ((Y >> 32) - 1) * stride + ((X >> 32) - 1);
        const quint16 *p1 = src + ((Y1 >> 32) - 1) * stride + ((X1 >> 32) - 1);
        const __m256i weightsX = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(wx1)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(wx0)));
        __m256i rows[4];
        for (int j = 0; j < 4; ++j) {
            const __m256i r = widen256<Signed>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p0 + j * stride)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p1 + j * stride)));
            rows[j] = _mm256_mullo_epi32(r, weightsX);
        }
        __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(rows[0], rows[1]), _mm256_hadd_epi32(rows[2], rows[3]));
        h = _mm256_srai_epi32(_mm256_add_epi32(h, round), 15);
        if (!Signed) {
            const __m256i sums = _mm256_set_m128i(_mm_set1_epi32(wx1[0] + wx1[1] + wx1[2] + wx1[3]),
                                                  _mm_set1_epi32(wx0[0] + wx0[1] + wx0[2] + wx0[3]));
            h = _mm256_sub_epi32(_mm256_add_epi32(h, sums), half);
        }
        const __m256i weightsY = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(wy1)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(wy0)));
        const __m256i v = _mm256_mullo_epi32(h, weightsY);
        out[i] = finishPixel<Signed>(_mm256_castsi256_si128(v), wy0[0] + wy0[1] + wy0[2] + wy0[3]);
        out[i + 1] = finishPixel<Signed>(_mm256_extracti128_si256(v, 1), wy1[0] + wy1[1] + wy1[2] + wy1[3]);
    }
    interiorRun4<Signed>(src, srcWidth, out + i, count - i, X, Y, dx, dy, table);
}

} // namespace

InstructionSet instructionSet()
{
    return InstructionSet(std::min(int(detected()), g_limit.load(std::memory_order_relaxed)));
}

void limitInstructionSet(InstructionSet limit)
{
    g_limit.store(int(limit), std::memory_order_relaxed);
}

bool horizontalPass16(bool isSigned, const quint16 *src, int srcWidth, int firstRow, int rows,
                      const ResampleWeights &weights, quint16 *intermediate)
{
    if (instructionSet() == InstructionSet::None)
        return false;
    if (isSigned)
        horizontalPass<true>(src, srcWidth, firstRow, rows, weights, intermediate);
    else
        horizontalPass<false>(src, srcWidth, firstRow, rows, weights, intermediate);
    return true;
}

bool verticalPass16(bool isSigned, const quint16 *intermediate, int columns, const ResampleWeights &weights,
                    quint16 *dest, int destWidth, int x0, int y0)
{
    const InstructionSet set = instructionSet();
    if (set == InstructionSet::None)
        return false;
    if (isSigned)
        verticalPass<true>(set, intermediate, columns, weights, dest, destWidth, x0, y0);
    else
        verticalPass<false>(set, intermediate, columns, weights, dest, destWidth, x0, y0);
    return true;
}

bool interiorRun16(bool isSigned, int taps, const quint16 *src, int srcWidth, quint16 *destRow, int xFirst,
                   int xLast, qint64 x, qint64 y, qint64 dx, qint64 dy, const int *table)
{
    if (instructionSet() == InstructionSet::None || (taps != 2 && taps != 4))
        return false;
    quint16 *out = destRow + xFirst;
    const int count = xLast - xFirst + 1;
    if (taps == 4 && instructionSet() == InstructionSet::Avx2) {
        if (isSigned)
            interiorRun4Avx2<true>(src, srcWidth, out, count, x, y, dx, dy, table);
        else
            interiorRun4Avx2<false>(src, srcWidth, out, count, x, y, dx, dy, table);
    } else if (taps == 4) {
        if (isSigned)
            interiorRun4<true>(src, srcWidth, out, count, x, y, dx, dy, table);
        else
            interiorRun4<false>(src, srcWidth, out, count, x, y, dx, dy, table);
    } else {
        if (isSigned)
            interiorRun2<true>(src, srcWidth, out, count, x, y, dx, dy, table);
        else
            interiorRun2<false>(src, srcWidth, out, count, x, y, dx, dy, table);
    }
    return true;
}

} // namespace RasterDrawSimd
