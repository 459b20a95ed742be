/*
 * Evaluates the bilinear and bicubic kernels and turns them into fixed-point weights in two forms.
 * The phase tables hold ready weights for 1024 sub-pixel positions; they are built once and shared
 * by all callers. buildWeights instead works out, for each output pixel of one axis, which source
 * pixels contribute and how much. A filter object holds only its kind, so buildWeights changes
 * nothing but the caller's ResampleWeights.
 */
#include "ResampleFilter.h"

#include <algorithm>
#include <cmath>

// One cubic inside distance 1, another up to 2 and zero beyond, both 6 times too large until the
// return. With B = C = 0.33 the centre weighs (6 - 0.66) / 6 = 0.89 and distance 1 weighs 0.055.
float mitchellNetravali(float x, float B, float C)
{
    const float a = std::fabs(x);
    float p;
    if (a < 1.0f)
        p = (12.0f - 9.0f * B - 6.0f * C) * a * a * a + (-18.0f + 12.0f * B + 6.0f * C) * a * a
            + (6.0f - 2.0f * B);
    else if (a < 2.0f)
        p = (-B - 6.0f * C) * a * a * a + (6.0f * B + 30.0f * C) * a * a + (-12.0f * B - 48.0f * C) * a
            + (8.0f * B + 24.0f * C);
    else
        return 0.0f;
    return float(double(p) / 6.0);
}

float triangleKernel(float x)
{
    const float a = std::fabs(x);
    return a < 1.0f ? 1.0f - a : 0.0f;
}

// Function-local statics: the first caller builds the table, concurrent first
// callers wait for it (thumbnails draw on worker threads).
const QVector<int> &bilinearPhaseWeights()
{
    static const QVector<int> table = [] {
        QVector<int> t(2048);
        for (int i = 0; i < 1024; ++i) {
            const double f = i / 1024.0;
            // Both products are whole multiples of 32, so truncation loses nothing and a pair sums
            // to exactly 32768: i = 256 gives 24576 and 8192.
            t[2 * i] = int((1.0 - f) * 32768.0);
            t[2 * i + 1] = int(f * 32768.0);
        }
        return t;
    }();
    return table;
}

const QVector<int> &bicubicPhaseWeights()
{
    static const QVector<int> table = [] {
        QVector<int> t(4096);
        const float B = ResampleFilter::CubicB, C = ResampleFilter::CubicC;
        for (int i = 0; i < 1024; ++i) {
            const float f = i / 1024.0f;
            // Truncated toward zero, so the four weights need not sum to 32768: phase 0 gives
            // 1802, 29163, 1802 and 0, one short.
            t[4 * i] = int(32768.0 * mitchellNetravali(1.0f + f, B, C));
            t[4 * i + 1] = int(32768.0 * mitchellNetravali(f, B, C));
            t[4 * i + 2] = int(32768.0 * mitchellNetravali(1.0f - f, B, C));
            t[4 * i + 3] = int(32768.0 * mitchellNetravali(2.0f - f, B, C));
        }
        return t;
    }();
    return table;
}

ResampleFilter::ResampleFilter(int kind)
    : m_kind(kind)
{
    // Pays for the table at construction instead of at the first sample; buildWeights does not
    // read it.
    if (kind == Bilinear)
        bilinearPhaseWeights();
    else if (kind == Bicubic)
        bicubicPhaseWeights();
}

int ResampleFilter::radius() const
{
    return m_kind == Bilinear ? 1 : m_kind == Bicubic ? 2 : 0;
}

float ResampleFilter::weight(float distance) const
{
    return kernelValue(m_kind, distance);
}

float ResampleFilter::kernelValue(int kind, float distance)
{
    if (kind == Bilinear)
        return triangleKernel(distance);
    if (kind == Bicubic)
        return mitchellNetravali(distance, CubicB, CubicC);
    return 0.0f;
}

namespace {

// A source index computed in float, clamped before it becomes an int so that
// extreme scales or offsets cannot overflow the conversion.
int clampedFloor(float v, int lo, int hi)
{
    if (!(v >= float(lo)))   // also NaN
        return lo;
    if (v >= float(hi))
        return hi;
    return int(std::floor(v));
}

} // namespace

void ResampleFilter::buildWeights(ResampleWeights &out, unsigned first, unsigned last, int sourceSize,
                                  float scale, float offset) const
{
    out.spans.clear();
    out.weights.clear();
    if (first > last)
        return;
    const int count = int(last - first + 1);
    out.spans.resize(count);

    const int r = radius();
    const float s = scale;
    const float invS = 1.0f / s;
    const float shift = -offset / s;
    const bool magnify = s >= 1.0f;
    // Indices outside -2 .. sourceSize + 1 only matter as "outside": clamping
    // them there keeps every later step in range.
    const int lo = -2, hi = sourceSize + 1;

    // The first pass only finds the spans and their total, so that weights is sized once and the
    // second pass can fill it without gaps.
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const float x = float(first + unsigned(i));
        int firstSource, lastSource;
        if (magnify) {
            // Enlarging takes the 2 * r samples around the source position: bilinear at scale 2,
            // offset 0, output 3 gives u = 1.5 and samples 1..2, weighing 16384 each.
            const float u = x * invS + shift;
            const int fu = clampedFloor(u, lo, hi);
            firstSource = fu - r + 1;
            lastSource = fu + r;
        } else {
            // Shrinking stretches the kernel over r / s source pixels: bilinear at scale 0.5,
            // offset 0, output 3 covers samples 5..8 with kernel values 0.5, 1, 0.5, 0 and weights
            // 8192, 16384, 8192, 0.
            firstSource = clampedFloor((x - r) / s - offset / s + 1.0f, lo, hi);
            lastSource = clampedFloor((x + r) / s - offset / s, lo, hi);
        }
        firstSource = std::max(firstSource, 0);
        lastSource = std::min(lastSource, sourceSize - 1);
        // A span wholly beyond the source's end gets count 0 and no weights.
        const int n = std::max(lastSource - firstSource + 1, 0);
        out.spans[i].first = firstSource;
        out.spans[i].count = n;
        total += n;
    }

    out.weights.resize(total);
    QVector<float> w;
    int offsetInWeights = 0;
    for (int i = 0; i < count; ++i) {
        ResampleSpan &span = out.spans[i];
        span.offset = offsetInWeights;
        const float x = float(first + unsigned(i));
        const float u = x * invS + shift;
        w.resize(span.count);
        float sum = 0.0f;
        for (int k = 0; k < span.count; ++k) {
            const int j = span.first + k;
            const float d = magnify ? float(j) - u : float(j) * s + offset - x;
            w[k] = kernelValue(m_kind, d);
            sum += w[k];
        }
        for (int k = 0; k < span.count; ++k) {
            // Dividing by the sum makes up for samples cut off at the borders. A zero sum gives
            // zero weights, not NaN.
            const float normalised = sum == 0.0f ? 0.0f : w[k] / sum;
            // Normalised weights stay near 0..1; the bound only rules out an
            // overflowing conversion.
            const float q = std::max(-65536.0f, std::min(65536.0f, normalised * 32768.0f));
            out.weights[offsetInWeights + k] = int(q);
        }
        offsetInWeights += span.count;
    }
}
