/*
 * Vector versions of the resampling kernels for one-channel 16-bit samples, meant to give the same
 * values as the generic templates, which call them first and do the work themselves on a false
 * return. The three entry points at the end pick a path from the detected CPU features and a
 * process-wide limit. The separable passes test the weights of each span and send those that do
 * not fit a 16-bit multiply-add to scalar code. Interior runs go from the widest kernel to
 * narrower ones, each continuing at the pixel where the one before stopped. They do no clamping,
 * so the caller must already have proved that every tap lies inside the source.
 */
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

// Upper bound on the set in use, shared by all threads. It starts at the highest value, so
// detection alone decides until limitInstructionSet() is called. It is kept as an int because
// instructionSet() takes a minimum, which relies on the enumerators rising from None to Avx2.
std::atomic<int> g_limit{ int(InstructionSet::Avx2) };

InstructionSet detected()
{
    // The function-local static runs the probe once, even when several drawing threads arrive
    // together; later calls just read the result.
    static const InstructionSet set = [] {
        __builtin_cpu_init();
        // The widest set is asked for first: a CPU with AVX2 also reports SSE4.1, so the reverse
        // order would never reach Avx2.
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
    // The extremes start at 0, not at the first weight, so an empty span passes with sum 0 and no
    // negation. Callers then produce zeros for it without reading a sample.
    int magnitude = 0, total = 0, lowest = 0, highest = 0;
    for (int t = 0; t < count; ++t) {
        lowest = std::min(lowest, w[t]);
        highest = std::max(highest, w[t]);
        magnitude += std::abs(w[t]);
        total += w[t];
        // The bound keeps the 32-bit sums exact: at most 65534 * 32768 + 16384 = 2147434496, just
        // under 2^31. It also rules out the one pair pmaddwd cannot represent, two products of
        // -32768 * -32768. On this exit sum and negate are left unwritten, so callers must not use
        // them after a false return.
        if (magnitude >= 65535)
            return false;
    }
    *sum = total;
    *negate = highest > 32767;
    // A lone weight of 32768 gives negate = true and is stored as -32768, which fits. Weights of
    // -100 and 32868 fail in either form, as -32868 is below the 16-bit range, and the span goes
    // to the scalar code.
    return *negate ? lowest >= -32767 && highest <= 32768 : lowest >= -32768;
}

// The 16-bit form of a weight, negated when the span's form says so.
inline quint32 weightBits(int w, bool negate)
{
    // The step through quint16 drops the sign extension. Callers OR a second weight into the upper
    // half, and -1 widened directly would arrive as 0xFFFFFFFF and overwrite it; this way it is
    // 0x0000FFFF.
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
        // The arithmetic shift rounds down, which with the 16384 added before rounds to nearest
        // for negative sums too: -20000 becomes -3616 and then -1, where a division by 32768 would
        // give 0.
        v >>= 15;
        return quint16(qint16(std::min(32767, std::max(-32768, v))));
    }
    // Unsigned samples need 64 bits here, because no bias is applied: weights adding up to 40000
    // on samples of 65535 give 2621400000, beyond a signed 32-bit value.
    qint64 v = 16384;
    for (int t = 0; t < count; ++t)
        v += qint64(w[t]) * qint64(at(t));
    v >>= 15;
    return quint16(std::min<qint64>(65535, std::max<qint64>(0, v)));
}

// Turns two vectors of four sums into eight stored values: round, shift, restore the bias, clamp.
// For a single weight of 32768 and a sample of 40000, the biased sample is 7232 and the sum with
// the negated weight is -236978176. Subtracting that from 16384 and shifting gives 7232, and
// adding the weight sum 32768 gives 40000 again. weightSum is therefore the sum of the weights
// before negation.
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
    // The saturating packs are the clamp to the format's range, so the weight sum has to be added
    // before packing, while the values still have 32 bits.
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
    // XOR with 0x8000 subtracts 32768 modulo 2^16: 40000 (0x9C40) becomes 7232 (0x1C40). For
    // signed samples the bias is zero and the XOR changes nothing, so both formats share the loop.
    const __m128i bias = _mm_set1_epi16(Signed ? 0 : qint16(-32768));
    const __m128i sum = _mm_set1_epi32(weightSum);
    const __m128i zero = _mm_setzero_si128();
    int c = start;
    // A step is taken only when eight whole values remain, so no row is read or written past n.
    // The caller finishes from the returned index.
    for (; c + 8 <= n; c += 8) {
        __m128i lo = zero, hi = zero;
        // Taps are taken two rows at a time because the multiply-add sums neighbouring 16-bit
        // lanes: interleaving row t with row t + 1 places the two samples of one column side by
        // side.
        for (int t = 0; t < count; t += 2) {
            const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[t] + c)), bias);
            // With an odd count the last row is paired with zeros and a zero weight. rows[t + 1]
            // must not be read then, since the list holds only count rows.
            const bool pair = t + 1 < count;
            const __m128i b = pair ? _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[t + 1] + c)), bias)
                                   : zero;
            // The weight of row t sits in the low half and that of row t + 1 in the high half,
            // matching the order in which the unpacks interleave a and b.
            const __m128i weights =
                _mm_set1_epi32(int(weightBits(w[t], negate) | (weightBits(pair ? w[t + 1] : 0, negate) << 16)));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), finish128<Signed>(lo, hi, sum, negate));
    }
    return c;
}

// The same arithmetic with sixteen values per step; the remainder goes to the SSE4.1 row and what
// that leaves to the scalar loop in verticalPass(). With n = 45 this loop writes 0 to 31, the next
// one 32 to 39, and five values stay for the scalar code.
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
        // The inline counterpart of finish128(): a negated sum is subtracted from the rounding
        // term, which undoes the negation and rounds in one operation.
        lo = _mm256_srai_epi32(negate ? _mm256_sub_epi32(round, lo) : _mm256_add_epi32(round, lo), 15);
        hi = _mm256_srai_epi32(negate ? _mm256_sub_epi32(round, hi) : _mm256_add_epi32(round, hi), 15);
        const __m256i packed = Signed ? _mm256_packs_epi32(lo, hi)
                                      : _mm256_packus_epi32(_mm256_add_epi32(lo, sum), _mm256_add_epi32(hi, sum));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), packed);
    }
    // Passing c as the start lets the narrower row continue in place; its return value counts from
    // the beginning of the row, so it can be returned unchanged.
    return verticalRowSse41<Signed>(rows, w, count, weightSum, negate, out, c, n);
}

// Handles one destination row per span. Each row chooses between vector and scalar on its own
// weights, so a single span that does not fit does not slow down the others.
template <bool Signed>
void verticalPass(InstructionSet set, const quint16 *intermediate, int columns, const ResampleWeights &weights,
                  quint16 *dest, int destWidth, int x0, int y0)
{
    const qint64 stride = columns;
    // Kept outside the loop so its memory is reused from row to row. After a shorter span old
    // pointers may remain in the capacity, but only the first span.count entries are read.
    std::vector<const quint16 *> rows;
    for (int i = 0; i < weights.spans.size(); ++i) {
        const ResampleSpan &span = weights.spans[i];
        const int *w = weights.weights.constData() + span.offset;
        rows.resize(size_t(std::max(span.count, 1)));
        // span.first counts from the first intermediate row, not from the source; drawScaled() has
        // made the spans relative before this pass runs.
        for (int t = 0; t < span.count; ++t)
            rows[size_t(t)] = intermediate + (qint64(span.first) + t) * stride;
        quint16 *out = dest + qint64(y0 + i) * destWidth + x0;
        int done = 0, weightSum = 0;
        bool negate = false;
        // When the weights do not fit, done stays 0 and the scalar loop below computes the entire
        // row; otherwise that loop fills in the last values, fewer than eight.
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
    // Index of the first of four consecutive samples loaded for this column. It is at most
    // srcWidth - 4, so the 8-byte load stays inside the row.
    int first = 0;
    int weightSum = 0;
    int sign = 1;   // -1: the weights are kept negated
    // False sends the column to scalarValue() with its original span; the other fields must not be
    // used for it.
    bool vector = false;
    // Slots without a tap stay zero, so the extra samples that the fixed load of four picks up add
    // nothing to the sum.
    qint16 w[4] = {};
};

// The table depends only on the weights and the source width, so it is built once per call and
// reused for every row.
std::vector<ColumnTaps> columnTaps(const ResampleWeights &weights, int srcWidth)
{
    std::vector<ColumnTaps> columns(size_t(weights.spans.size()));
    for (int c = 0; c < weights.spans.size(); ++c) {
        const ResampleSpan &span = weights.spans[c];
        const int *w = weights.weights.constData() + span.offset;
        ColumnTaps &taps = columns[size_t(c)];
        bool negate = false;
        // A row narrower than four samples cannot supply the 8-byte load, and more than four taps
        // do not fit in it. Strong minification widens the spans, so such columns take the scalar
        // way.
        if (srcWidth < 4 || span.count > 4 || !fitsMultiplyAdd(w, span.count, &taps.weightSum, &negate))
            continue;
        // With a source width of 100, a span of two taps at 98 gets first = 96 and shift = 2, so
        // its weights become {0, 0, w0, w1}. The span has to end inside the source row; that is
        // what keeps shift + t below 4.
        taps.first = std::min(span.first, srcWidth - 4);
        taps.sign = negate ? -1 : 1;
        const int shift = span.first - taps.first;
        for (int t = 0; t < span.count; ++t)
            taps.w[shift + t] = qint16(weightBits(w[t], negate));
        taps.vector = true;
    }
    return columns;
}

// Loads four samples for each of two columns and returns four partial sums: two for a, then two
// for b. The caller's horizontal add joins each two into one column.
template <bool Signed>
__attribute__((target("sse4.1"))) inline __m128i twoColumns(const quint16 *row, const ColumnTaps &a,
                                                            const ColumnTaps &b)
{
    const __m128i bias = _mm_set1_epi16(Signed ? 0 : qint16(-32768));
    qint64 pa, pb, wa, wb;
    // memcpy reads the eight bytes without any alignment demand; first can be any sample index.
    std::memcpy(&pa, row + a.first, 8);
    std::memcpy(&pb, row + b.first, 8);
    std::memcpy(&wa, a.w, 8);
    std::memcpy(&wb, b.w, 8);
    const __m128i pixels = _mm_xor_si128(_mm_set_epi64x(pb, pa), bias);
    return _mm_madd_epi16(pixels, _mm_set_epi64x(wb, wa));
}

// Filters row by row, four output columns at a time when all four have a vector form, otherwise
// one scalar column before trying again. If column 0 needs scalar code, the next group tried is 1
// to 4, so the groups are not tied to multiples of four.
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
            // The range test has to come first: it guards the reads of the three following table
            // entries at the right end.
            if (c + 4 <= columns && taps[size_t(c)].vector && taps[size_t(c) + 1].vector
                && taps[size_t(c) + 2].vector && taps[size_t(c) + 3].vector) {
                const ColumnTaps *t = &taps[size_t(c)];
                const __m128i s01 = twoColumns<Signed>(in, t[0], t[1]);
                const __m128i s23 = twoColumns<Signed>(in, t[2], t[3]);
                const __m128i signs = _mm_set_epi32(t[3].sign, t[2].sign, t[1].sign, t[0].sign);
                // The horizontal add yields one sum per column in order. Negation is decided per
                // column here, unlike in the vertical pass, so each lane is multiplied by its own
                // sign; this has to happen before the rounding term is added.
                __m128i v = _mm_sign_epi32(_mm_hadd_epi32(s01, s23), signs);
                v = _mm_srai_epi32(_mm_add_epi32(v, round), 15);
                if (Signed) {
                    v = _mm_packs_epi32(v, v);
                } else {
                    v = _mm_add_epi32(v, _mm_set_epi32(t[3].weightSum, t[2].weightSum, t[1].weightSum,
                                                       t[0].weightSum));
                    v = _mm_packus_epi32(v, v);
                }
                // The pack doubled the four results, and only the low eight bytes are stored, so
                // nothing beyond column c + 3 is touched.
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
    // Flipping the top bit turns an unsigned sample into v - 32768, after which the same sign
    // extension serves both formats.
    return _mm_cvtepi16_epi32(_mm_xor_si128(words, _mm_set1_epi16(qint16(-32768))));
}

// Adds up the four products of the vertical stage, rounds, and clamps. Two horizontal adds leave
// the total in lane 0. For unsigned samples weightSum brings back the bias after the shift; for
// signed ones it is ignored.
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

// Bicubic sampling with 32-bit products, so it accepts weights that do not fit 16 bits. It is also
// the fallback for the faster bicubic runs. X and Y are the Q32 position of the first pixel, and
// out points at that pixel, not at the start of the row.
template <bool Signed>
__attribute__((target("sse4.1"))) void interiorRun4(const quint16 *src, int srcWidth, quint16 *out, int count,
                                                    qint64 X, qint64 Y, qint64 dx, qint64 dy, const int *table)
{
    const qint64 stride = srcWidth;
    const __m128i round = _mm_set1_epi32(16384);
    const __m128i half = _mm_set1_epi32(Signed ? 0 : 32768);
    for (int i = 0; i < count; ++i, X += dx, Y += dy) {
        // The top ten fraction bits choose one of 1024 phases with four weights each. At position
        // 5.25 the integer part is 5 and the phase 256, and the taps are samples 4 to 7.
        const int *wx = table + ((X >> 22) & 1023) * 4;
        const int *wy = table + ((Y >> 22) & 1023) * 4;
        const quint16 *p = src + ((Y >> 32) - 1) * stride + ((X >> 32) - 1);
        const __m128i weightsX = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wx));
        __m128i rows[4];
        for (int j = 0; j < 4; ++j) {
            const __m128i r = widen<Signed>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + j * stride)));
            rows[j] = _mm_mullo_epi32(r, weightsX);
        }
        // Two levels of horizontal adds reduce the four product vectors to one, whose lane j is
        // the sum of row j.
        __m128i h = _mm_hadd_epi32(_mm_hadd_epi32(rows[0], rows[1]), _mm_hadd_epi32(rows[2], rows[3]));
        h = _mm_srai_epi32(_mm_add_epi32(h, round), 15);
        // Adding the weight sum gives the true unsigned row result; taking 32768 off again biases
        // it for the vertical stage. With weights that sum to exactly 32768 the two cancel, but
        // the table is not assumed to do so.
        if (!Signed)
            h = _mm_sub_epi32(_mm_add_epi32(h, _mm_set1_epi32(wx[0] + wx[1] + wx[2] + wx[3])), half);
        const __m128i v = _mm_mullo_epi32(h, _mm_loadu_si128(reinterpret_cast<const __m128i *>(wy)));
        out[i] = finishPixel<Signed>(v, wy[0] + wy[1] + wy[2] + wy[3]);
    }
}

// The bilinear counterpart, for any two-tap table. It completes the tails of the fast bilinear
// runs and does the whole run when their conditions are not met.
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
        // Exactly two samples are read from each row, so the load does not reach beyond the taps
        // that the interior check has covered.
        std::memcpy(&top, p, 4);
        std::memcpy(&bottom, p + stride, 4);
        // Lanes: top left, top right, bottom left, bottom right.
        const __m128i r = widen<Signed>(_mm_unpacklo_epi32(_mm_cvtsi32_si128(top), _mm_cvtsi32_si128(bottom)));
        const __m128i products = _mm_mullo_epi32(r, _mm_set_epi32(wx[1], wx[0], wx[1], wx[0]));
        __m128i h = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(products, products), round), 15);
        if (!Signed)
            h = _mm_sub_epi32(_mm_add_epi32(h, _mm_set1_epi32(wx[0] + wx[1])), half);
        // After the horizontal add the row results stand twice in h: top, bottom, top, bottom. The
        // two zero weights keep the repeated pair out of the total.
        const __m128i v = _mm_mullo_epi32(h, _mm_set_epi32(0, 0, wy[1], wy[0]));
        out[i] = finishPixel<Signed>(v, wy[0] + wy[1]);
    }
}

// The bilinear table holds (1024 - f) * 32 and f * 32 for the phase f, so
// each stage's (16384 + sum) >> 15 is (512 + sum / 32) >> 10 with weights
// that fit 16 bits: one multiply-add per row of a pixel. A row result is a
// convex combination of 16-bit values and stays 16-bit for the second stage.
// Unsigned samples are biased as above; the weights sum to 1024 at both
// stages, so the result is the biased one with its bias restored.
bool bilinearTableIsLinear(const int *table)
{
    // The contents are checked once, and afterwards only the address is compared. A table at
    // another address, even with equal values, therefore goes to interiorRun2(). A failed check
    // leaves a null pointer, which no real table equals.
    static const int *const linear = [] {
        const int *t = bilinearPhaseWeights().constData();
        for (int f = 0; f < 1024; ++f)
            if (t[2 * f] != 32768 - 32 * f || t[2 * f + 1] != 32 * f)
                return static_cast<const int *>(nullptr);
        return t;
    }();
    return table == linear;
}

inline qint32 loadPair(const quint16 *p)
{
    qint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The high (integer) and low (fraction) 32-bit halves of the Q32 positions
// in two vectors of 64-bit lanes.
__attribute__((target("sse4.1"))) inline __m128i high(__m128i a, __m128i b)
{
    // The casts to float vectors only reinterpret bits, to reach a shuffle that picks lanes from
    // two sources. Lanes 1 and 3 of a, then of b, are the integer parts of four consecutive
    // positions.
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

__attribute__((target("sse4.1"))) inline __m128i low(__m128i a, __m128i b)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

__attribute__((target("avx2"))) inline __m256i high(__m256i a, __m256i b)
{
    // The shuffle works within each 128-bit lane, which is why the AVX2 runs set up their
    // positions in the order 0, 1, 4, 5 and 2, 3, 6, 7.
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

__attribute__((target("avx2"))) inline __m256i low(__m256i a, __m256i b)
{
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Computes four pixels and returns them as 32-bit values, still biased for unsigned samples; the
// caller packs them and flips the top bit back. xi and yi are integer positions, xf and yf their
// 32-bit fractions.
template <bool Signed>
__attribute__((target("sse4.1"))) inline __m128i bilinearPixels128(const quint16 *src, qint64 stride, __m128i xi,
                                                                   __m128i xf, __m128i yi, __m128i yf)
{
    const __m128i bias = _mm_set1_epi16(Signed ? 0 : qint16(-32768));
    const __m128i round = _mm_set1_epi32(512);
    const __m128i one = _mm_set1_epi32(1024);
    // The sample offset is formed in 32 bits, so it is only right for sources that passed the
    // offset test in interiorRun16().
    const __m128i offsets = _mm_add_epi32(_mm_mullo_epi32(yi, _mm_set1_epi32(int(stride))), xi);
    alignas(16) quint32 at[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(at), offsets);
    __m128i top = _mm_cvtsi32_si128(loadPair(src + at[0]));
    __m128i bottom = _mm_cvtsi32_si128(loadPair(src + at[0] + stride));
    top = _mm_insert_epi32(top, loadPair(src + at[1]), 1);
    bottom = _mm_insert_epi32(bottom, loadPair(src + at[1] + stride), 1);
    top = _mm_insert_epi32(top, loadPair(src + at[2]), 2);
    bottom = _mm_insert_epi32(bottom, loadPair(src + at[2] + stride), 2);
    top = _mm_insert_epi32(top, loadPair(src + at[3]), 3);
    bottom = _mm_insert_epi32(bottom, loadPair(src + at[3] + stride), 3);
    // Weight pairs (1024 - f, f) as one 32-bit value: f * 65536 + 1024 - f.
    const __m128i f = _mm_srli_epi32(xf, 22), g = _mm_srli_epi32(yf, 22);
    // For f = 256 this gives 768 in the low half for the left sample and 256 in the high half for
    // the right one. At f = 0 the pair is (1024, 0), which still fits 16 bits, unlike 32768 in the
    // original table.
    const __m128i wx = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(f, 16), f), one);
    const __m128i wy = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(g, 16), g), one);
    const __m128i ht = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_xor_si128(top, bias), wx), round), 10);
    const __m128i hb = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_xor_si128(bottom, bias), wx), round), 10);
    // The bottom results are shifted into the upper half of each 32-bit lane, and the mask 0xAA
    // takes the odd 16-bit lanes from them. Each lane then holds (top, bottom), ready for one
    // multiply-add with the vertical weights.
    const __m128i rows = _mm_blend_epi16(ht, _mm_slli_epi32(hb, 16), 0xAA);
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rows, wy), round), 10);
}

// Writes whole groups of four and returns how many pixels are done. The positions are passed by
// value, so the caller has to advance its own before finishing the rest.
template <bool Signed>
__attribute__((target("sse4.1"))) int bilinearRunSse41(const quint16 *src, int srcWidth, quint16 *out, int count,
                                                       qint64 X, qint64 Y, qint64 dx, qint64 dy)
{
    const __m128i bias = _mm_set1_epi16(Signed ? 0 : qint16(-32768));
    // 64-bit lanes: pixels 0, 1 in the first vector, 2, 3 in the second.
    __m128i xa = _mm_set_epi64x(X + dx, X), xb = _mm_set_epi64x(X + 3 * dx, X + 2 * dx);
    __m128i ya = _mm_set_epi64x(Y + dy, Y), yb = _mm_set_epi64x(Y + 3 * dy, Y + 2 * dy);
    // Each lane moves on by four pixels. The 64-bit integer additions are exact, so the positions
    // equal X + i * dx with no drift along the run.
    const __m128i stepX = _mm_set1_epi64x(4 * dx), stepY = _mm_set1_epi64x(4 * dy);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i v = bilinearPixels128<Signed>(src, srcWidth, high(xa, xb), low(xa, xb), high(ya, yb),
                                                    low(ya, yb));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_xor_si128(_mm_packs_epi32(v, v), bias));
        xa = _mm_add_epi64(xa, stepX);
        xb = _mm_add_epi64(xb, stepX);
        ya = _mm_add_epi64(ya, stepY);
        yb = _mm_add_epi64(yb, stepY);
    }
    return i;
}

// Eight pixels per step with the arithmetic of bilinearPixels128(). Pixels 0 to 3 occupy the lower
// 128-bit lane and 4 to 7 the upper one throughout.
template <bool Signed>
__attribute__((target("avx2"))) int bilinearRunAvx2(const quint16 *src, int srcWidth, quint16 *out, int count,
                                                    qint64 X, qint64 Y, qint64 dx, qint64 dy)
{
    const qint64 stride = srcWidth;
    const __m256i bias = _mm256_set1_epi16(Signed ? 0 : qint16(-32768));
    const __m256i round = _mm256_set1_epi32(512);
    const __m256i one = _mm256_set1_epi32(1024);
    const __m256i strideLanes = _mm256_set1_epi32(int(stride));
    // 64-bit lanes: pixels 0, 1, 4, 5 in the first vector and 2, 3, 6, 7 in
    // the second, so that taking the halves of both gives the order 0 .. 7.
    __m256i xa = _mm256_set_epi64x(X + 5 * dx, X + 4 * dx, X + dx, X);
    __m256i xb = _mm256_set_epi64x(X + 7 * dx, X + 6 * dx, X + 3 * dx, X + 2 * dx);
    __m256i ya = _mm256_set_epi64x(Y + 5 * dy, Y + 4 * dy, Y + dy, Y);
    __m256i yb = _mm256_set_epi64x(Y + 7 * dy, Y + 6 * dy, Y + 3 * dy, Y + 2 * dy);
    const __m256i stepX = _mm256_set1_epi64x(8 * dx), stepY = _mm256_set1_epi64x(8 * dy);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(high(ya, yb), strideLanes), high(xa, xb));
        // Single loads put together: gathers were slower here.
        alignas(32) quint32 at[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(at), offsets);
        __m128i t0 = _mm_cvtsi32_si128(loadPair(src + at[0]));
        __m128i t1 = _mm_cvtsi32_si128(loadPair(src + at[4]));
        __m128i b0 = _mm_cvtsi32_si128(loadPair(src + at[0] + stride));
        __m128i b1 = _mm_cvtsi32_si128(loadPair(src + at[4] + stride));
        t0 = _mm_insert_epi32(t0, loadPair(src + at[1]), 1);
        t1 = _mm_insert_epi32(t1, loadPair(src + at[5]), 1);
        b0 = _mm_insert_epi32(b0, loadPair(src + at[1] + stride), 1);
        b1 = _mm_insert_epi32(b1, loadPair(src + at[5] + stride), 1);
        t0 = _mm_insert_epi32(t0, loadPair(src + at[2]), 2);
        t1 = _mm_insert_epi32(t1, loadPair(src + at[6]), 2);
        b0 = _mm_insert_epi32(b0, loadPair(src + at[2] + stride), 2);
        b1 = _mm_insert_epi32(b1, loadPair(src + at[6] + stride), 2);
        t0 = _mm_insert_epi32(t0, loadPair(src + at[3]), 3);
        t1 = _mm_insert_epi32(t1, loadPair(src + at[7]), 3);
        b0 = _mm_insert_epi32(b0, loadPair(src + at[3] + stride), 3);
        b1 = _mm_insert_epi32(b1, loadPair(src + at[7] + stride), 3);
        const __m256i top = _mm256_set_m128i(t1, t0);
        const __m256i bottom = _mm256_set_m128i(b1, b0);
        const __m256i f = _mm256_srli_epi32(low(xa, xb), 22), g = _mm256_srli_epi32(low(ya, yb), 22);
        const __m256i wx = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(f, 16), f), one);
        const __m256i wy = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(g, 16), g), one);
        const __m256i ht =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_xor_si256(top, bias), wx), round), 10);
        const __m256i hb =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_xor_si256(bottom, bias), wx), round), 10);
        const __m256i rows = _mm256_blend_epi16(ht, _mm256_slli_epi32(hb, 16), 0xAA);
        const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rows, wy), round), 10);
        // The two halves are packed as 128-bit vectors, which leaves the pixels in the order 0 to
        // 7; a 256-bit pack would work per lane and need another permutation.
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_xor_si128(packed, _mm256_castsi256_si128(bias)));
        xa = _mm256_add_epi64(xa, stepX);
        xb = _mm256_add_epi64(xb, stepX);
        ya = _mm256_add_epi64(ya, stepY);
        yb = _mm256_add_epi64(yb, stepY);
    }
    return i;
}

// The same two pixels at a time, one in each 128-bit lane.
template <bool Signed>
__attribute__((target("avx2"))) inline __m256i widen256(__m128i first, __m128i second)
{
    return _mm256_set_m128i(widen<Signed>(second), widen<Signed>(first));
}

// interiorRun4() for two pixels at once, the first in the lower lane and the second in the upper.
// The horizontal adds stay within a lane, so the two pixels do not mix.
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
        // The two pixels usually have different phases, so each lane gets its own horizontal
        // weight sum.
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
    // X and Y have advanced with the loop, so they already belong to pixel i. At most one pixel is
    // left here, and with none the call does nothing.
    interiorRun4<Signed>(src, srcWidth, out + i, count - i, X, Y, dx, dy, table);
}

// The bicubic table in 16 bits, four weights of a phase side by side, or
// null when a weight does not fit (the vector bicubic run is then not used).
const qint16 *bicubicWeights16(const int *table)
{
    struct Table
    {
        // Address of the table that was converted; a caller passing another table gets null
        // instead of weights that do not belong to it.
        const int *source = nullptr;
        alignas(32) qint16 w[1024 * 4];
    };
    static const Table *const converted = [] {
        static Table t;
        const int *w = bicubicPhaseWeights().constData();
        for (int f = 0; f < 1024; ++f) {
            int magnitude = 0;
            for (int k = 0; k < 4; ++k) {
                const int v = w[4 * f + k];
                // One weight outside the range rejects the whole table, since there is no negated
                // form here as in the separable passes.
                if (v < -32768 || v > 32767)
                    return static_cast<const Table *>(nullptr);
                magnitude += std::abs(v);
                t.w[4 * f + k] = qint16(v);
            }
            // The same bound as in fitsMultiplyAdd(), applied per phase, so the sums of both
            // stages stay within 32 bits.
            if (magnitude >= 65535)
                return static_cast<const Table *>(nullptr);
        }
        t.source = w;
        return static_cast<const Table *>(&t);
    }();
    return converted && converted->source == table ? converted->w : nullptr;
}

inline qint64 load64(const void *p)
{
    qint64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// The four rows of taps of one pixel, [row 0, row 1 | row 2, row 3], times
// its horizontal weights: pairs of products per row.
template <bool Signed>
__attribute__((target("avx2"))) inline __m256i bicubicRowProducts(const quint16 *p, qint64 stride, __m256i weights)
{
    // Four samples are loaded from each of four rows. The products come out as two partial sums
    // per row, which bicubicFour() joins with a horizontal add.
    const __m256i bias = _mm256_set1_epi16(Signed ? 0 : qint16(-32768));
    const __m128i r01 = _mm_insert_epi64(_mm_cvtsi64_si128(load64(p)), load64(p + stride), 1);
    const __m128i r23 = _mm_insert_epi64(_mm_cvtsi64_si128(load64(p + 2 * stride)), load64(p + 3 * stride), 1);
    return _mm256_madd_epi16(_mm256_xor_si256(_mm256_set_m128i(r23, r01), bias), weights);
}

// Four pixels of a bicubic interior run: the horizontal sums by 16-bit
// multiply-adds, then the vertical sum likewise once every row result fits
// 16 bits (in the biased form for unsigned samples). Returns false, having
// written nothing, when one does not (an overshoot at extreme values).
template <bool Signed>
__attribute__((target("avx2"))) inline bool bicubicFour(const quint16 *src, qint64 stride, const qint16 *w16,
                                                        const quint32 *at, const quint32 *fx, const quint32 *fy,
                                                        quint16 *out)
{
    const __m256i round = _mm256_set1_epi32(16384);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i products[4], sums[4];
    for (int k = 0; k < 4; ++k) {
        // All four weights of the pixel's phase are repeated for each of its four rows.
        const __m256i wx = _mm256_set1_epi64x(load64(w16 + 4 * fx[k]));
        products[k] = bicubicRowProducts<Signed>(src + at[k], stride, wx);
        // Multiplying by ones adds the weights in pairs, in the same lane order as the products,
        // so the same horizontal add later yields the weight sum per row.
        if (!Signed)
            sums[k] = _mm256_madd_epi16(wx, ones);
    }
    // [p0 r0, p0 r1, p1 r0, p1 r1 | p0 r2, p0 r3, p1 r2, p1 r3], then p2, p3.
    __m256i ha = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(products[0], products[1]), round), 15);
    __m256i hb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(products[2], products[3]), round), 15);
    if (!Signed) {
        // The unsigned row result less 32768: the biased sum's result plus
        // the weight sum, less 32768.
        const __m256i less = _mm256_set1_epi32(-32768);
        ha = _mm256_add_epi32(ha, _mm256_add_epi32(_mm256_hadd_epi32(sums[0], sums[1]), less));
        hb = _mm256_add_epi32(hb, _mm256_add_epi32(_mm256_hadd_epi32(sums[2], sums[3]), less));
    }
    // A value lies in -32768 to 32767 exactly when adding 32768 leaves its upper sixteen bits
    // clear: 33000 becomes 65768 and sets bit 16, and -32769 becomes -1 with all bits set. Both
    // vectors are checked with one test. Without it the pack below would saturate a row result
    // silently and change the pixel.
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i outside = _mm256_or_si256(_mm256_add_epi32(ha, half), _mm256_add_epi32(hb, half));
    if (!_mm256_testz_si256(outside, _mm256_set1_epi32(int(0xFFFF0000u))))
        return false;
    // Lane 0 holds the pairs (row 0, row 1) of p0 .. p3, lane 1 the pairs
    // (row 2, row 3); the vertical weights are put in the same order.
    const __m256i rows = _mm256_packs_epi32(ha, hb);
    const __m256i wyPixels = _mm256_set_epi64x(load64(w16 + 4 * fy[3]), load64(w16 + 4 * fy[2]),
                                               load64(w16 + 4 * fy[1]), load64(w16 + 4 * fy[0]));
    // Each pixel's weights form two 32-bit pairs. The even indices collect the pairs for rows 0
    // and 1 into the lower lane, the odd ones the pairs for rows 2 and 3 into the upper lane.
    const __m256i wy = _mm256_permutevar8x32_epi32(wyPixels, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    const __m256i v = _mm256_madd_epi16(rows, wy);
    // Adding the two lanes joins rows 0 and 1 with rows 2 and 3, giving one complete sum per
    // pixel.
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(16384)), 15);
    __m128i packed;
    if (Signed) {
        packed = _mm_packs_epi32(sum, sum);
    } else {
        const __m256i ws = _mm256_madd_epi16(wy, ones);
        sum = _mm_add_epi32(sum, _mm_add_epi32(_mm256_castsi256_si128(ws), _mm256_extracti128_si256(ws, 1)));
        packed = _mm_packus_epi32(sum, sum);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
    return true;
}

// Writes whole groups of eight and returns the number done. w16 must be the 16-bit form of table,
// because the fallback inside the loop uses table itself and both have to describe the same
// weights.
template <bool Signed>
__attribute__((target("avx2"))) int bicubicRunAvx2(const quint16 *src, int srcWidth, quint16 *out, int count,
                                                   qint64 X, qint64 Y, qint64 dx, qint64 dy, const qint16 *w16,
                                                   const int *table)
{
    const qint64 stride = srcWidth;
    const __m256i strideLanes = _mm256_set1_epi32(int(stride));
    const __m256i before = _mm256_set1_epi32(int(stride) + 1);
    // Lanes as in the bilinear run.
    __m256i xa = _mm256_set_epi64x(X + 5 * dx, X + 4 * dx, X + dx, X);
    __m256i xb = _mm256_set_epi64x(X + 7 * dx, X + 6 * dx, X + 3 * dx, X + 2 * dx);
    __m256i ya = _mm256_set_epi64x(Y + 5 * dy, Y + 4 * dy, Y + dy, Y);
    __m256i yb = _mm256_set_epi64x(Y + 7 * dy, Y + 6 * dy, Y + 3 * dy, Y + 2 * dy);
    const __m256i stepX = _mm256_set1_epi64x(8 * dx), stepY = _mm256_set1_epi64x(8 * dy);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Unsigned, so that they index without a sign extension each.
        alignas(32) quint32 at[8], fx[8], fy[8];
        // The first tap is one row up and one column left of the sample.
        const __m256i offsets = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(high(ya, yb), strideLanes), high(xa, xb)), before);
        _mm256_store_si256(reinterpret_cast<__m256i *>(at), offsets);
        _mm256_store_si256(reinterpret_cast<__m256i *>(fx), _mm256_srli_epi32(low(xa, xb), 22));
        _mm256_store_si256(reinterpret_cast<__m256i *>(fy), _mm256_srli_epi32(low(ya, yb), 22));
        for (int g = 0; g < 8; g += 4) {
            // Only the group of four that overshoots is computed again with 32-bit products. X and
            // Y are not advanced in this loop, so the group's position is worked out from its
            // index.
            if (!bicubicFour<Signed>(src, stride, w16, at + g, fx + g, fy + g, out + i + g))
                interiorRun4<Signed>(src, srcWidth, out + i + g, 4, X + qint64(i + g) * dx, Y + qint64(i + g) * dy,
                                     dx, dy, table);
        }
        xa = _mm256_add_epi64(xa, stepX);
        xb = _mm256_add_epi64(xb, stepX);
        ya = _mm256_add_epi64(ya, stepY);
        yb = _mm256_add_epi64(yb, stepY);
    }
    return i;
}

} // namespace

InstructionSet instructionSet()
{
    // The minimum means a limit can lower the set but cannot select instructions the CPU lacks.
    return InstructionSet(std::min(int(detected()), g_limit.load(std::memory_order_relaxed)));
}

void limitInstructionSet(InstructionSet limit)
{
    // Relaxed order is enough, as no other data is published through this value. Passing Avx2
    // removes the limit again.
    g_limit.store(int(limit), std::memory_order_relaxed);
}

bool horizontalPass16(bool isSigned, const quint16 *src, int srcWidth, int firstRow, int rows,
                      const ResampleWeights &weights, quint16 *intermediate)
{
    // False is returned before anything is written, so the generic pass can start from scratch.
    // There is no separate AVX2 version of this pass; both sets use the SSE4.1 one.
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
    // Read once, so that the whole pass runs with one set even if the limit changes meanwhile.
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
    // The vector steps address the source with 32-bit offsets.
    const qint64 lastRow = std::max(y, y + qint64(count - 1) * dy) >> 32;
    // The lowest tap row is at most lastRow + 2, so (lastRow + 3) * srcWidth bounds each offset.
    // With a width of 40000, lastRow = 53000 gives 2120120000 and fits, while 53700 gives
    // 2148120000 and does not. lastRow looks at both ends of the run because dy can be negative.
    const bool offsetsFit = (lastRow + 3) * srcWidth < (qint64(1) << 31);
    if (taps == 4 && instructionSet() == InstructionSet::Avx2) {
        // A null w16 leaves done at 0, and the 32-bit run below, which addresses the source with
        // 64-bit offsets, then takes every pixel.
        const qint16 *w16 = offsetsFit ? bicubicWeights16(table) : nullptr;
        int done = 0;
        if (w16)
            done = isSigned ? bicubicRunAvx2<true>(src, srcWidth, out, count, x, y, dx, dy, w16, table)
                            : bicubicRunAvx2<false>(src, srcWidth, out, count, x, y, dx, dy, w16, table);
        // The position must move by exactly the pixels already written, in step with out + done;
        // otherwise the tail would repeat samples from the start of the run.
        x += qint64(done) * dx;
        y += qint64(done) * dy;
        if (isSigned)
            interiorRun4Avx2<true>(src, srcWidth, out + done, count - done, x, y, dx, dy, table);
        else
            interiorRun4Avx2<false>(src, srcWidth, out + done, count - done, x, y, dx, dy, table);
    } else if (taps == 4) {
        if (isSigned)
            interiorRun4<true>(src, srcWidth, out, count, x, y, dx, dy, table);
        else
            interiorRun4<false>(src, srcWidth, out, count, x, y, dx, dy, table);
    } else {
        int done = 0;
        // The offset test comes first, so the table is examined only when the fast run could be
        // used at all.
        if (offsetsFit && bilinearTableIsLinear(table)) {
            if (instructionSet() == InstructionSet::Avx2)
                done = isSigned ? bilinearRunAvx2<true>(src, srcWidth, out, count, x, y, dx, dy)
                                : bilinearRunAvx2<false>(src, srcWidth, out, count, x, y, dx, dy);
            else
                done = isSigned ? bilinearRunSse41<true>(src, srcWidth, out, count, x, y, dx, dy)
                                : bilinearRunSse41<false>(src, srcWidth, out, count, x, y, dx, dy);
        }
        x += qint64(done) * dx;
        y += qint64(done) * dy;
        // Finishes what the fast run left: up to seven pixels after AVX2, up to three after
        // SSE4.1, or the complete run when neither was used.
        if (isSigned)
            interiorRun2<true>(src, srcWidth, out + done, count - done, x, y, dx, dy, table);
        else
            interiorRun2<false>(src, srcWidth, out + done, count - done, x, y, dx, dy, table);
    }
    return true;
}

} // namespace RasterDrawSimd
