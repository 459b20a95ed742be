// Matrix4d against QMatrix4x4 and FixedDecimal against QString's double
// conversions, on the same data in one run.
#include "FixedDecimal.h"
#include "Matrix4d.h"

#include <benchmark/benchmark.h>

#include <QMatrix4x4>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <random>
#include <vector>

namespace {

// Both the length of each generated list and the item count reported per iteration, so a generator
// that made fewer or more entries would falsify the items per second.
constexpr int kCount = 1024;

std::vector<Matrix4d> randomMatrices()
{
    // The fixed seed gives the same sequence on each call, so the Matrix4d and QMatrix4x4
    // benchmarks work on the same motions.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> coordinate(-1, 1);
    std::vector<Matrix4d> result;
    // Rigid motions keep long products finite (no overflow, no denormals).
    for (int i = 0; i < kCount; ++i) {
        const double point[3] = { coordinate(random), coordinate(random), coordinate(random) };
        // The shift by 2 puts the last component in [1, 3), so the axis can never have zero
        // length, whatever the other two draws are.
        const double axis[3] = { coordinate(random), coordinate(random), coordinate(random) + 2 };
        result.push_back(Matrix4d::rotationAboutAxis(point, axis, 3 * coordinate(random)));
    }
    return result;
}

// Narrows each entry to float, so Qt multiplies the same motions in its own single precision.
std::vector<QMatrix4x4> asQMatrices(const std::vector<Matrix4d> &matrices)
{
    std::vector<QMatrix4x4> result;
    for (const Matrix4d &m : matrices) {
        float values[16];
        for (int i = 0; i < 16; ++i)
            values[i] = float(m.data()[i]);
        result.emplace_back(values); // QMatrix4x4 takes row-major values too
    }
    return result;
}

std::vector<QVector3D> randomPoints()
{
    std::mt19937 random(2);
    std::uniform_real_distribution<float> coordinate(-500, 500);
    std::vector<QVector3D> result;
    for (int i = 0; i < kCount; ++i)
        result.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    return result;
}

QStringList randomTexts()
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-4000, 4000);
    QStringList result;
    // The texts are written by FixedDecimal itself, and both parsing benchmarks read this same
    // list.
    for (int i = 0; i < kCount; ++i)
        result << FixedDecimal(value(random), 3).toString();
    return result;
}

void Matrix4dMultiply(benchmark::State &state)
{
    const std::vector<Matrix4d> matrices = randomMatrices();
    for (auto _ : state) {
        Matrix4d product;
        // Each product is an operand of the next, so the multiplications form one dependent chain
        // and keeping the last result keeps them all.
        for (const Matrix4d &m : matrices)
            product = m * product;
        benchmark::DoNotOptimize(product);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(Matrix4dMultiply);

void QMatrix4x4Multiply(benchmark::State &state)
{
    const std::vector<QMatrix4x4> matrices = asQMatrices(randomMatrices());
    for (auto _ : state) {
        // Qt's default matrix is the identity, so the first step multiplies too and an iteration
        // holds 1024 products.
        QMatrix4x4 product;
        for (const QMatrix4x4 &m : matrices)
            product = m * product;
        benchmark::DoNotOptimize(product);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(QMatrix4x4Multiply);

void Matrix4dMapPoint(benchmark::State &state)
{
    const Matrix4d m = randomMatrices().front();
    const std::vector<QVector3D> points = randomPoints();
    for (auto _ : state) {
        // Unlike the matrix chain, each point is mapped independently, so every result is kept, or
        // the compiler could drop the call.
        for (const QVector3D &p : points)
            benchmark::DoNotOptimize(m.map(p));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(Matrix4dMapPoint);

void QMatrix4x4MapPoint(benchmark::State &state)
{
    // The element is copied out here, before the temporary vector it belongs to is destroyed.
    const QMatrix4x4 m = asQMatrices(randomMatrices()).front();
    const std::vector<QVector3D> points = randomPoints();
    for (auto _ : state) {
        for (const QVector3D &p : points)
            benchmark::DoNotOptimize(m.map(p));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(QMatrix4x4MapPoint);

void FixedDecimalParseFormat(benchmark::State &state)
{
    const QStringList texts = randomTexts();
    // Made once and refilled for each text, so the loop times setting and formatting but not
    // construction.
    FixedDecimal d(0, 3);
    for (auto _ : state) {
        for (const QString &text : texts) {
            d.setValue(text);
            benchmark::DoNotOptimize(d.toString());
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(FixedDecimalParseFormat);

void QStringDoubleParseFormat(benchmark::State &state)
{
    const QStringList texts = randomTexts();
    for (auto _ : state) {
        for (const QString &text : texts) {
            const double value = text.toDouble();
            // The default format keeps six significant digits, so -1234.567 is written as
            // -1234.57.
            benchmark::DoNotOptimize(QString::number(value));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(QStringDoubleParseFormat);

} // namespace

BENCHMARK_MAIN();
