/*
 * Turns rows of 16-bit samples into 8-bit greys by arithmetic, or into 32-bit colours through a
 * 65536-entry table. For greys, greyRamp16 checks the window once and precomputes its constants,
 * and applyGreyRamp16 then uses that ramp on rows; colourRow16 needs no preparation. Both row
 * functions run the widest vector kernel the processor has, and each kernel returns how many
 * samples it finished, so that the next narrower step continues there and a scalar loop ends the
 * row. All steps must give identical values, or a row would show a seam where one hands over to
 * the next.
 */
#include "RasterWindowSimd.h"

#include "RasterDrawSimd.h"

#include <immintrin.h>

// Samples and window ends are biased into the unsigned 16-bit range (signed
// samples plus 32768), t = clamp(v, low, high) - low is then a 16-bit lane,
// and q = floor(t * 255 / span) comes from a multiply-high by a reciprocal
// and one correction:
// - span >= 256: q0 = floor(t * M / 65536) with M = floor(255 * 65536 / span)
//   (below 65536). M > 255 * 65536 / span - 1 gives t * M / 65536 >
//   t * 255 / span - t / 65536 > q - 1, and M <= 255 * 65536 / span gives
//   q0 <= q: q0 is q or q - 1.
// - span < 256: t * 255 <= 65025 is exact in 16 bits, and the same holds for
//   q0 = floor(t * 255 * M / 65536) with M = floor(65536 / span) (65535 for a
//   span of 1).
// The remainder r = t * 255 - q0 * span lies in [0, 2 * span), which fits 16
// bits while span <= 32768, so it is exact modulo 2^16, and q = q0 + (r >= span).
// Other windows (ends outside the format, wider spans, a step) keep the table.

namespace RasterWindowSimd {

namespace {

using RasterDrawSimd::InstructionSet;

// The reference result for the vector kernels, in unbiased 64-bit values. The division needs high
// > low, which greyRamp16 ensures for the ramps it fills in. For low 0, high 400 and v 200 it
// gives 51000 / 400 = 127.
inline uchar scalarGrey(const GreyRamp &ramp, qint64 v)
{
    int g;
    if (v < ramp.low)
        g = 0;
    else if (v > ramp.high)
        g = 255;
    else
        g = int((v - ramp.low) * 255 / (ramp.high - ramp.low));
    return uchar(ramp.invert ? 255 - g : g);
}

// Eight greys as 16-bit lanes, each 0 to 255. Narrow must match ramp.narrow, since it decides
// whether t or t * 255 is multiplied by the reciprocal. For span 400 the multiplier is 41779: t =
// 400 gives q0 = 254, the remainder 102000 - 101600 = 400 reaches the span, and the result becomes
// 255.
template <bool Narrow>
__attribute__((target("sse4.1"))) inline __m128i greys128(__m128i v, __m128i flip, __m128i low, __m128i high,
                                                          __m128i span, __m128i multiplier)
{
    const __m128i k255 = _mm_set1_epi16(255);
    // SSE4.1 and AVX2 have unsigned 16-bit minimum and maximum, so the xor moves signed samples
    // into unsigned order first: -32768 becomes 0 and 32767 becomes 65535.
    const __m128i t = _mm_sub_epi16(_mm_min_epu16(_mm_max_epu16(_mm_xor_si128(v, flip), low), high), low);
    const __m128i scaled = _mm_mullo_epi16(t, k255);
    const __m128i q0 = _mm_mulhi_epu16(Narrow ? scaled : t, multiplier);
    // Both products may wrap, but their difference is below 65536 and so comes out right.
    const __m128i r = _mm_sub_epi16(scaled, _mm_mullo_epi16(q0, span));
    // max(r, span) == r is an unsigned r >= span. The comparison yields -1 where it holds, so
    // subtracting it adds the correction of one.
    return _mm_sub_epi16(q0, _mm_cmpeq_epi16(_mm_max_epu16(r, span), r));
}

// Handles whole groups of 16 samples and returns the number done, a multiple of 16; the caller
// finishes the rest. Requires a processor with SSE4.1.
template <bool Narrow>
__attribute__((target("sse4.1"))) int rampSse41(const GreyRamp &ramp, const quint16 *src, uchar *dst, int count)
{
    const __m128i flip = _mm_set1_epi16(ramp.isSigned ? qint16(-32768) : 0);
    const __m128i low = _mm_set1_epi16(qint16(ramp.biasedLow)), high = _mm_set1_epi16(qint16(ramp.biasedHigh));
    const __m128i span = _mm_set1_epi16(qint16(ramp.span)), multiplier = _mm_set1_epi16(qint16(ramp.multiplier));
    // Flipping all bits of a byte is 255 - g, so one xor covers both cases: with a zero mask the
    // greys pass unchanged.
    const __m128i invert = _mm_set1_epi8(ramp.invert ? char(-1) : 0);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = greys128<Narrow>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)), flip, low,
                                           high, span, multiplier);
        const __m128i b = greys128<Narrow>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 8)), flip,
                                           low, high, span, multiplier);
        // The lanes already lie in 0 to 255, so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_xor_si128(_mm_packus_epi16(a, b), invert));
    }
    return i;
}

// The arithmetic of greys128 on sixteen lanes; the two must stay in step, because one row can pass
// through both.
template <bool Narrow>
__attribute__((target("avx2"))) inline __m256i greys256(__m256i v, __m256i flip, __m256i low, __m256i high,
                                                        __m256i span, __m256i multiplier)
{
    const __m256i k255 = _mm256_set1_epi16(255);
    const __m256i t =
        _mm256_sub_epi16(_mm256_min_epu16(_mm256_max_epu16(_mm256_xor_si256(v, flip), low), high), low);
    const __m256i scaled = _mm256_mullo_epi16(t, k255);
    const __m256i q0 = _mm256_mulhi_epu16(Narrow ? scaled : t, multiplier);
    const __m256i r = _mm256_sub_epi16(scaled, _mm256_mullo_epi16(q0, span));
    return _mm256_sub_epi16(q0, _mm256_cmpeq_epi16(_mm256_max_epu16(r, span), r));
}

// Handles whole groups of 32 and returns the number done. Up to 31 samples remain, of which
// rampSse41 can still take 16.
template <bool Narrow>
__attribute__((target("avx2"))) int rampAvx2(const GreyRamp &ramp, const quint16 *src, uchar *dst, int count)
{
    const __m256i flip = _mm256_set1_epi16(ramp.isSigned ? qint16(-32768) : 0);
    const __m256i low = _mm256_set1_epi16(qint16(ramp.biasedLow));
    const __m256i high = _mm256_set1_epi16(qint16(ramp.biasedHigh));
    const __m256i span = _mm256_set1_epi16(qint16(ramp.span));
    const __m256i multiplier = _mm256_set1_epi16(qint16(ramp.multiplier));
    const __m256i invert = _mm256_set1_epi8(ramp.invert ? char(-1) : 0);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = greys256<Narrow>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i)), flip,
                                           low, high, span, multiplier);
        const __m256i b = greys256<Narrow>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 16)),
                                           flip, low, high, span, multiplier);
        // Packing works within 128-bit lanes; the permutation restores the order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_xor_si256(packed, invert));
    }
    return i;
}

// Writes eight colours. low or high says that all eight indexes lie in that end run, so one
// constant replaces eight table reads; a mixed group is gathered. If both are set, the whole group
// lies in two overlapping runs of one colour, so the order of the tests does not matter.
__attribute__((target("avx2"))) inline void colourEight(const int *lookup, __m128i indexes, bool low, bool high,
                                                         __m256i lowColour, __m256i highColour, __m256i base,
                                                         quint32 *dst)
{
    __m256i colours;
    if (low)
        colours = lowColour;
    else if (high)
        colours = highColour;
    else
        colours = _mm256_or_si256(_mm256_i32gather_epi32(lookup, _mm256_cvtepu16_epi32(indexes), 4), base);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), colours);
}

// Relies on entries 0 to lowLast equalling table[0] and entries highFirst to 65535 equalling
// table[65535]; otherwise these pixels would differ from those of the scalar loop in colourRow16.
__attribute__((target("avx2"))) int colourAvx2(const quint32 *table, int lowLast, int highFirst, bool isSigned,
                                                quint32 base, const quint16 *src, quint32 *dst, int count)
{
    const __m256i flip = _mm256_set1_epi16(isSigned ? qint16(-32768) : 0);
    const __m256i lastLow = _mm256_set1_epi16(qint16(lowLast)), firstHigh = _mm256_set1_epi16(qint16(highFirst));
    const __m256i opaque = _mm256_set1_epi32(int(base));
    const __m256i lowColour = _mm256_set1_epi32(int(table[0] | base));
    const __m256i highColour = _mm256_set1_epi32(int(table[65535] | base));
    const int *lookup = reinterpret_cast<const int *>(table);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        // Table indexes: signed samples plus 32768 is their top bit flipped.
        const __m256i v =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i)), flip);
        // Two mask bits per sample: the low 16 bits are the first eight.
        const unsigned low = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(v, lastLow), v)));
        // max(v, firstHigh) == v is an unsigned v >= firstHigh, as the minimum above tests v <=
        // lastLow.
        const unsigned high = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(v, firstHigh), v)));
        colourEight(lookup, _mm256_castsi256_si128(v), (low & 0xffffu) == 0xffffu, (high & 0xffffu) == 0xffffu,
                    lowColour, highColour, opaque, dst + i);
        colourEight(lookup, _mm256_extracti128_si256(v, 1), (low >> 16) == 0xffffu, (high >> 16) == 0xffffu,
                    lowColour, highColour, opaque, dst + i + 8);
    }
    return i;
}

} // namespace

// The table must have 65536 entries, indexed by the sample, or by the sample plus 32768 when
// signed: -32768 reads entry 0 and 0 reads entry 32768. base is combined into each colour by a
// bitwise or.
void colourRow16(const quint32 *table, int lowLast, int highFirst, bool isSigned, quint32 base,
                 const quint16 *src, quint32 *dst, int count)
{
    int done = 0;
    if (RasterDrawSimd::instructionSet() == InstructionSet::Avx2)
        done = colourAvx2(table, lowLast, highFirst, isSigned, base, src, dst, count);
    const int bias = isSigned ? 32768 : 0;
    for (int i = done; i < count; ++i)
        dst[i] = table[(isSigned ? int(qint16(src[i])) : int(src[i])) + bias] | base;
}

// Returns a ramp without setting valid when the kernels cannot reproduce the window exactly, and
// the caller must then colour another way. A signed window from -1000 to 1000 passes, with biased
// ends 31768 and 33768, span 2000 and multiplier 8355.
GreyRamp greyRamp16(bool isSigned, qint64 low, qint64 high, bool invert)
{
    GreyRamp ramp;
    const qint64 bias = isSigned ? 32768 : 0;
    const qint64 span = high - low;
    if (RasterDrawSimd::instructionSet() == InstructionSet::None || span < 1 || span > 32768
        || low + bias < 0 || high + bias > 65535)
        return ramp;
    ramp.isSigned = isSigned;
    ramp.invert = invert;
    ramp.narrow = span < 256;
    ramp.low = low;
    ramp.high = high;
    ramp.biasedLow = quint16(low + bias);
    ramp.biasedHigh = quint16(high + bias);
    ramp.span = quint16(span);
    // A span of 1 would give 65536, which does not fit 16 bits. With 65535, t = 1 gives q0 = 254,
    // and the remainder of 1 corrects it to 255.
    ramp.multiplier = quint16(ramp.narrow ? (span == 1 ? 65535 : 65536 / span) : 255 * 65536 / span);
    ramp.valid = true;
    return ramp;
}

// Does not look at ramp.valid, so the caller must have checked it.
void applyGreyRamp16(const GreyRamp &ramp, const quint16 *src, uchar *dst, int count)
{
    const InstructionSet set = RasterDrawSimd::instructionSet();
    int done = 0;
    if (set == InstructionSet::Avx2)
        done = ramp.narrow ? rampAvx2<true>(ramp, src, dst, count) : rampAvx2<false>(ramp, src, dst, count);
    // Also runs after the AVX2 kernel, on what that left over; at most 15 samples then reach the
    // scalar loop.
    if (set != InstructionSet::None)
        done += ramp.narrow ? rampSse41<true>(ramp, src + done, dst + done, count - done)
                            : rampSse41<false>(ramp, src + done, dst + done, count - done);
    for (int i = done; i < count; ++i)
        dst[i] = scalarGrey(ramp, ramp.isSigned ? qint64(qint16(src[i])) : qint64(src[i]));
}

} // namespace RasterWindowSimd
