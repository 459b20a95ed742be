#pragma once

// Straightforward per-pixel evaluations of the drawing arithmetic, written
// apart from the kernels: no runs, no intermediate buffer, no accumulated
// positions. Used by the draw tests and the fuzz.

#include "RasterImage.h"
#include "ResampleFilter.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace DrawReference {

inline int64_t floorShift15(int64_t v)
{
    return v >= 0 ? v / 32768 : -((-v + 32767) / 32768);
}

inline int64_t clampValue(const RasterImage &image, int64_t v)
{
    return std::max<int64_t>(int64_t(image.minValue()), std::min<int64_t>(int64_t(image.maxValue()), v));
}

inline int64_t sourceAt(const RasterImage &image, int x, int y, int c)
{
    return int64_t(image.value(x, y, c));
}

// The table sampling of one source position given in double: the Q15
// position, its phase and its taps clamped to the image, rounded row by row
// and then across the rows, clamped to the format.
inline void tableSample(const RasterImage &src, double px, double py, int mode, int64_t out[3])
{
    const int taps = mode == 1 ? 4 : 2, before = mode == 1 ? 1 : 0;
    const QVector<int> &table = mode == 1 ? bicubicPhaseWeights() : bilinearPhaseWeights();
    auto q15 = [](double c) { return int64_t(std::trunc(std::max(-1e12, std::min(1e12, c)) * 32768.0)); };
    const int64_t X = q15(px), Y = q15(py);
    const int64_t ix = floorShift15(X), iy = floorShift15(Y);
    const int phaseX = int(((X % 32768 + 32768) % 32768) / 32), phaseY = int(((Y % 32768 + 32768) % 32768) / 32);
    auto clampTo = [](int64_t v, int n) { return int(std::max<int64_t>(0, std::min<int64_t>(n - 1, v))); };
    for (int c = 0; c < src.channelCount(); ++c) {
        int64_t v = 0;
        for (int j = 0; j < taps; ++j) {
            const int row = clampTo(iy - before + j, src.height());
            int64_t r = 0;
            for (int k = 0; k < taps; ++k)
                r += table[phaseX * taps + k] * sourceAt(src, clampTo(ix - before + k, src.width()), row, c);
            v += table[phaseY * taps + j] * floorShift15(r + 16384);
        }
        out[c] = clampValue(src, floorShift15(v + 16384));
    }
}

// One output index of the separable path's contribution table, written out
// from its definition (float arithmetic as defined, one index at a time).
struct Taps
{
    int first = 0;
    QVector<int> weights;
};

inline Taps separableTaps(int kind, float x, int sourceSize, float s, float o)
{
    const int r = kind == 1 ? 2 : kind == 0 ? 1 : 0;
    const float u = x * (1.0f / s) + (-o / s);
    int first, last;
    if (s >= 1.0f) {
        first = int(std::floor(u)) - r + 1;
        last = int(std::floor(u)) + r;
    } else {
        first = int(std::floor((x - r) / s - o / s + 1.0f));
        last = int(std::floor((x + r) / s - o / s));
    }
    first = std::max(first, 0);
    last = std::min(last, sourceSize - 1);
    Taps t;
    t.first = first;
    QVector<float> w;
    float sum = 0.0f;
    for (int j = first; j <= last; ++j) {
        const float d = s >= 1.0f ? float(j) - u : float(j) * s + o - x;
        const float k = kind == 1 ? mitchellNetravali(d, 0.33f, 0.33f) : triangleKernel(d);
        w.append(k);
        sum += k;
    }
    for (float k : w)
        t.weights.append(int((sum == 0.0f ? 0.0f : k / sum) * 32768.0f));
    return t;
}

// Destination pixel (x, y) of the separable path: each source row that the
// vertical taps name is filtered horizontally, rounded and clamped, then the
// rows are combined.
inline void separableSample(const RasterImage &src, const QTransform &t, int x0, int x, int y, int mode,
                            int64_t out[3])
{
    const float sx = float(t.m11()), sy = float(t.m22());
    const Taps h = separableTaps(mode, float(x - x0), src.width(), sx, float(t.m31() - x0));
    const Taps v = separableTaps(mode, float(y), src.height(), sy, float(t.m32()));
    for (int c = 0; c < src.channelCount(); ++c) {
        int64_t sum = 0;
        for (int j = 0; j < v.weights.size(); ++j) {
            int64_t r = 0;
            for (int k = 0; k < h.weights.size(); ++k)
                r += h.weights[k] * sourceAt(src, h.first + k, v.first + j, c);
            sum += v.weights[j] * clampValue(src, floorShift15(r + 16384));
        }
        out[c] = clampValue(src, floorShift15(sum + 16384));
    }
}

inline QPointF inverseMap(const QTransform &t, double x, double y)
{
    const long double det = (long double)t.m11() * t.m22() - (long double)t.m12() * t.m21();
    const long double dx = x - t.m31(), dy = y - t.m32();
    return QPointF(double((t.m22() * dx - t.m21() * dy) / det), double((t.m11() * dy - t.m12() * dx) / det));
}

inline int64_t backgroundOf(const RasterImage &image)
{
    return int64_t(image.minValue());
}

inline RasterImage randomImage(std::mt19937 &rng, QSize size, int format, bool midRange = false)
{
    RasterImage image(size, format);
    const double lo = image.minValue(), hi = image.maxValue();
    const double a = midRange ? lo + (hi - lo) / 4 : lo, b = midRange ? hi - (hi - lo) / 4 : hi;
    std::uniform_real_distribution<double> value(a, b + 0.999);
    // Noise and flat runs with hard edges between them: a pixel repeats its
    // left neighbour half of the time.
    std::bernoulli_distribution repeat(0.5);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool same = x > 0 && repeat(rng);
            for (int c = 0; c < image.channelCount(); ++c)
                image.setValue(x, y, c, same ? image.value(x - 1, y, c) : float(std::floor(value(rng))));
        }
    return image;
}

} // namespace DrawReference

namespace DrawReference {

// The filters without any fixed point: kernel weights at the exact source
// position in double, no rounding until the end. General path: the 2 or 4
// taps around the position, clamped to the image. Separable path: the taps of
// the axis support, normalised, with the format clamp between the passes.
inline double continuousKernel(int mode, double d)
{
    return mode == 1 ? double(mitchellNetravali(float(d), 0.33f, 0.33f)) : double(triangleKernel(float(d)));
}

inline void continuousSample(const RasterImage &src, double px, double py, int mode, double out[3])
{
    const int taps = mode == 1 ? 4 : 2, before = mode == 1 ? 1 : 0;
    const double fx = std::floor(px), fy = std::floor(py);
    auto clampTo = [](double v, int n) { return int(std::max(0.0, std::min(double(n - 1), v))); };
    for (int c = 0; c < src.channelCount(); ++c) {
        double v = 0;
        for (int j = 0; j < taps; ++j) {
            const double row = fy - before + j;
            double r = 0;
            for (int k = 0; k < taps; ++k) {
                const double col = fx - before + k;
                r += continuousKernel(mode, px - col) * src.value(clampTo(col, src.width()), clampTo(row, src.height()), c);
            }
            v += continuousKernel(mode, py - row) * r;
        }
        out[c] = std::max(double(src.minValue()), std::min(double(src.maxValue()), v));
    }
}

inline void continuousSeparable(const RasterImage &src, const QTransform &t, int x, int y, int mode, double out[3])
{
    auto axis = [&](double dest, double s, double o, int n, QVector<int> &index, QVector<double> &weight) {
        const int r = mode == 1 ? 2 : 1;
        const double u = (dest - o) / s;
        const double support = s >= 1 ? r : r / s;
        double sum = 0;
        for (int j = int(std::floor(u - support)); j <= int(std::ceil(u + support)); ++j) {
            if (j < 0 || j >= n)
                continue;
            const double w = continuousKernel(mode, s >= 1 ? j - u : (j - u) * s);
            index.append(j);
            weight.append(w);
            sum += w;
        }
        for (double &w : weight)
            w = sum == 0 ? 0 : w / sum;
    };
    QVector<int> cols, rows;
    QVector<double> wx, wy;
    axis(x, t.m11(), t.m31(), src.width(), cols, wx);
    axis(y, t.m22(), t.m32(), src.height(), rows, wy);
    for (int c = 0; c < src.channelCount(); ++c) {
        double v = 0;
        for (int j = 0; j < rows.size(); ++j) {
            double r = 0;
            for (int k = 0; k < cols.size(); ++k)
                r += wx[k] * src.value(cols[k], rows[j], c);
            v += wy[j] * std::max(double(src.minValue()), std::min(double(src.maxValue()), r));
        }
        out[c] = std::max(double(src.minValue()), std::min(double(src.maxValue()), v));
    }
}

} // namespace DrawReference
