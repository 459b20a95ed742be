#pragma once

#include <QVector>

// Interpolation kernels for sub-pixel sampling and axis-aligned resizing.
// Weights are fixed point with 15 fractional bits (1.0 = 32768).

// Mitchell-Netravali cubic; the polynomial in float, the division by 6 in double.
float mitchellNetravali(float x, float B, float C);
float triangleKernel(float x);

// Phase tables: index (p >> 5) & 1023 of a Q15 position p selects 2 (bilinear)
// or 4 (bicubic, samples at -1, 0, +1, +2) weights. Built on first use and
// thread-safe to build; read-only afterwards.
const QVector<int> &bilinearPhaseWeights();
const QVector<int> &bicubicPhaseWeights();

// One output pixel of a resized axis: the contributing source range and where
// its weights start in ResampleWeights::weights.
struct ResampleSpan
{
    int first = 0;
    int offset = 0;
    int count = 0;
};

struct ResampleWeights
{
    QVector<ResampleSpan> spans;
    QVector<int> weights;
};

class ResampleFilter
{
public:
    enum Kind { Bilinear = 0, Bicubic = 1 };

    // B = C = 0.33 exactly, as the phase tables were always built with it.
    static constexpr float CubicB = 0.33f;
    static constexpr float CubicC = 0.33f;

    // Any other kind is accepted and acts as no filter (radius 0, weight 0).
    explicit ResampleFilter(int kind);

    int kind() const { return m_kind; }
    int radius() const;
    float weight(float distance) const;
    static float kernelValue(int kind, float distance);

    // Contributions of one axis for output = source * scale + offset, for the
    // output indices first..last over a source of sourceSize pixels.
    void buildWeights(ResampleWeights &out, unsigned first, unsigned last, int sourceSize,
                      float scale, float offset) const;

private:
    int m_kind;
};
