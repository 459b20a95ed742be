/*
 * Checks the resampling kernels, the fixed-point phase tables and the source spans built for each
 * output pixel; integer weights are Q15, with 32768 standing for one. Exact values for simple
 * scales come first, then properties that must hold over a wide range of scales and offsets.
 * buildWeights fills a ResampleWeights with one span per output pixel, and spansOf unpacks that
 * into separate weight lists while checking that the spans lie back to back in the shared weight
 * array.
 */
#include "ResampleFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ResampleFilterTest, KernelValues)
{
    // With B = C = 0.33 the centre is (6 - 2B) / 6 = 0.89 and distance 1 gives B / 6 = 0.055. The
    // kernel ends at distance 2, where it must be exactly zero.
    EXPECT_NEAR(mitchellNetravali(0.0f, 0.33f, 0.33f), 0.89f, 1e-6f);
    EXPECT_NEAR(mitchellNetravali(1.0f, 0.33f, 0.33f), 0.055f, 1e-6f);
    EXPECT_EQ(mitchellNetravali(2.0f, 0.33f, 0.33f), 0.0f);
    EXPECT_EQ(mitchellNetravali(3.5f, 0.33f, 0.33f), 0.0f);
    EXPECT_EQ(mitchellNetravali(-0.5f, 0.33f, 0.33f), mitchellNetravali(0.5f, 0.33f, 0.33f));
    EXPECT_EQ(mitchellNetravali(-1.5f, 0.33f, 0.33f), mitchellNetravali(1.5f, 0.33f, 0.33f));
    EXPECT_LT(mitchellNetravali(1.5f, 0.33f, 0.33f), 0.0f);   // the negative lobe

    EXPECT_EQ(triangleKernel(0.0f), 1.0f);
    EXPECT_EQ(triangleKernel(-0.25f), 0.75f);
    EXPECT_EQ(triangleKernel(1.0f), 0.0f);
    EXPECT_EQ(triangleKernel(7.0f), 0.0f);
}

TEST(ResampleFilterTest, FilterKinds)
{
    // Kind 5 matches no kernel. Such a filter must still be usable: radius 0 and weight 0 at every
    // distance tried below.
    const ResampleFilter bilinear(ResampleFilter::Bilinear), bicubic(ResampleFilter::Bicubic), none(5);
    EXPECT_EQ(bilinear.radius(), 1);
    EXPECT_EQ(bicubic.radius(), 2);
    EXPECT_EQ(none.radius(), 0);
    for (float d : { -2.5f, -1.0f, -0.3f, 0.0f, 0.7f, 1.5f }) {
        EXPECT_EQ(bilinear.weight(d), triangleKernel(d));
        EXPECT_EQ(bicubic.weight(d), mitchellNetravali(d, 0.33f, 0.33f));
        EXPECT_EQ(none.weight(d), 0.0f);
        EXPECT_EQ(ResampleFilter::kernelValue(1, d), bicubic.weight(d));
        EXPECT_EQ(ResampleFilter::kernelValue(-1, d), 0.0f);
    }
}

TEST(ResampleFilterTest, PhaseTables)
{
    const QVector<int> &bicubic = bicubicPhaseWeights();
    const QVector<int> &bilinear = bilinearPhaseWeights();
    // 1024 phases per source pixel, with four weights each for bicubic and two for bilinear.
    ASSERT_EQ(bicubic.size(), 4096);
    ASSERT_EQ(bilinear.size(), 2048);

    // Phase 0 sits on a source pixel: 32768 * 0.055 = 1802.24 and 32768 * 0.89 = 29163.52, both
    // cut to integers, so the row sums to 32767 and not 32768.
    EXPECT_EQ(bicubic.mid(0, 4), (QVector<int>{ 1802, 29163, 1802, 0 }));
    EXPECT_EQ(bilinear.mid(0, 2), (QVector<int>{ 32768, 0 }));
    EXPECT_EQ(bilinear.mid(2 * 512, 2), (QVector<int>{ 16384, 16384 }));
    // Bicubic phase 512 is symmetric, with the negative lobes outside.
    EXPECT_EQ(bicubic[4 * 512], bicubic[4 * 512 + 3]);
    EXPECT_EQ(bicubic[4 * 512 + 1], bicubic[4 * 512 + 2]);
    EXPECT_LT(bicubic[4 * 512], 0);

    for (int i = 0; i < 1024; ++i) {
        const int sum2 = bilinear[2 * i] + bilinear[2 * i + 1];
        EXPECT_EQ(sum2, 32768) << "bilinear phase " << i;
        const int sum4 = bicubic[4 * i] + bicubic[4 * i + 1] + bicubic[4 * i + 2] + bicubic[4 * i + 3];
        // Not renormalised: each weight is truncated toward zero on its own.
        EXPECT_NEAR(sum4, 32768, 4) << "bicubic phase " << i;
        const float t = i / 1024.0f;
        // The second tap lies t away from the sample position, so its weight is the kernel at t
        // itself. The product is formed in double and then truncated; rounding it would break the
        // exact match.
        EXPECT_EQ(bicubic[4 * i + 1], int(32768.0 * mitchellNetravali(t, 0.33f, 0.33f)));
    }
}

// One span per output pixel in the layout the kernels walk.
struct Span
{
    int first, count;
    QVector<int> weights;
};

// Offsets must run on without gaps or overlaps, and the last span must end where the weight array
// ends. Only EXPECT checks are used because a GoogleTest ASSERT cannot appear in a function that
// returns a value.
QVector<Span> spansOf(const ResampleWeights &w)
{
    QVector<Span> out;
    int expectedOffset = 0;
    for (const ResampleSpan &s : w.spans) {
        EXPECT_EQ(s.offset, expectedOffset);
        expectedOffset += s.count;
        out.append({ s.first, s.count, w.weights.mid(s.offset, s.count) });
    }
    EXPECT_EQ(expectedOffset, w.weights.size());
    return out;
}

TEST(ResampleFilterTest, BuildWeightsIdentityAndEmpty)
{
    const ResampleFilter bilinear(ResampleFilter::Bilinear);
    ResampleWeights w;
    // Leftover weights show that an empty range (first 5, last 4) clears the result and does not
    // just leave it alone.
    w.weights = { 1, 2, 3 };
    bilinear.buildWeights(w, 5, 4, 10, 1.0f, 0.0f);
    EXPECT_TRUE(w.spans.isEmpty());
    EXPECT_TRUE(w.weights.isEmpty());

    bilinear.buildWeights(w, 0, 9, 10, 1.0f, 0.0f);
    const QVector<Span> spans = spansOf(w);
    ASSERT_EQ(spans.size(), 10);
    // At scale 1 each output pixel falls on a source pixel: the tap at distance 0 takes the full
    // weight, and the one at distance 1 stays in the span with weight 0.
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(spans[x].first, x);
        EXPECT_EQ(spans[x].count, 2);
        EXPECT_EQ(spans[x].weights, (QVector<int>{ 32768, 0 }));
    }
    EXPECT_EQ(spans[9].first, 9);
    EXPECT_EQ(spans[9].count, 1);   // the clamp cuts the last source pixel's span
    EXPECT_EQ(spans[9].weights, (QVector<int>{ 32768 }));
}

TEST(ResampleFilterTest, BuildWeightsHalving)
{
    const ResampleFilter bilinear(ResampleFilter::Bilinear);
    ResampleWeights w;
    bilinear.buildWeights(w, 0, 4, 10, 0.5f, 0.0f);
    const QVector<Span> spans = spansOf(w);
    ASSERT_EQ(spans.size(), 5);
    // Halving widens the triangle to 2 source pixels on each side. The taps at distances 1, 0, 1,
    // 2 weigh 0.5, 1, 0.5, 0 with sum 2, hence 8192, 16384, 8192, 0.
    for (int x = 1; x < 4; ++x) {
        EXPECT_EQ(spans[x].first, 2 * x - 1);
        EXPECT_EQ(spans[x].weights, (QVector<int>{ 8192, 16384, 8192, 0 }));
    }
    // Output 0 loses source -1 to the clamp; the rest is renormalised.
    EXPECT_EQ(spans[0].first, 0);
    // The remaining taps weigh 1, 0.5, 0 with sum 1.5: 32768 / 1.5 = 21845.33 and half of that is
    // 10922.67, both truncated.
    EXPECT_EQ(spans[0].weights, (QVector<int>{ 21845, 10922, 0 }));
}

// Spans and weights for scales and offsets of both kinds: taps inside the
// source, ordered, and weights that sum to one in Q15 up to truncation.
TEST(ResampleFilterTest, BuildWeightsInvariants)
{
    struct Case { int kind; float scale, offset; int size; unsigned first, last; };
    const Case cases[] = {
        { 0, 2.0f, 10.3f, 17, 10, 44 }, { 1, 2.0f, 10.3f, 17, 10, 44 }, { 1, 0.37f, -3.2f, 60, 0, 20 },
        { 0, 0.1f, 0.0f, 64, 0, 6 },    { 1, 7.5f, 0.25f, 5, 0, 37 },   { 1, 1.0f, 0.5f, 3, 0, 3 },
        { 1, 0.999f, 0.0f, 40, 0, 39 },
    };
    for (const Case &c : cases) {
        const ResampleFilter filter(c.kind);
        ResampleWeights w;
        filter.buildWeights(w, c.first, c.last, c.size, c.scale, c.offset);
        const QVector<Span> spans = spansOf(w);
        ASSERT_EQ(spans.size(), int(c.last - c.first + 1));
        int previous = -1;
        for (const Span &s : spans) {
            // A span without taps has no weights to sum, and its start says nothing about order.
            if (s.count == 0)
                continue;
            EXPECT_GE(s.first, 0);
            EXPECT_LE(s.first + s.count, c.size);
            EXPECT_GE(s.first, previous);
            previous = s.first;
            int sum = 0;
            for (int v : s.weights)
                sum += v;
            // Truncation toward zero: at most one unit per tap either way
            // (negative lobes round up).
            EXPECT_NEAR(sum, 32768, s.count);
        }
    }
}

TEST(ResampleFilterTest, BuildWeightsExtremeScalesStayBounded)
{
    const ResampleFilter bicubic(ResampleFilter::Bicubic);
    // At scale 1e-30 the kernel's reach in source pixels is far beyond the range of int, as are
    // positions with offset 1e30. Converting such a float to int is undefined in C++, so the
    // limits have to be clamped first.
    for (float scale : { 1e-30f, 1e-6f, 1e6f, 1e30f }) {
        for (float offset : { -1e30f, 0.0f, 1e30f }) {
            ResampleWeights w;
            bicubic.buildWeights(w, 0, 15, 32, scale, offset);
            // Outputs that reach no source pixel still get a span, with count 0, so spans can be
            // indexed by output pixel.
            ASSERT_EQ(w.spans.size(), 16);
            for (const ResampleSpan &s : w.spans) {
                ASSERT_GE(s.count, 0);
                if (s.count > 0) {
                    EXPECT_GE(s.first, 0);
                    EXPECT_LE(s.first + s.count, 32);
                }
            }
        }
    }
}

} // namespace
