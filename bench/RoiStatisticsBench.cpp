// Statistics of regions covering a 2048 x 2048 signed 16-bit image: the
// region tools' row-span walk against the plain loop a user would write over
// a precomputed mask of the same pixels.
#include "BaseOverlayView.h"
#include "BaseROIView.h"
#include "BaseToolView.h"
#include "Points2DModel.h"
#include "ROIEllipsePaintTool.h"
#include "ROIPolygonPaintTool.h"
#include "ROIRectanglePaintTool.h"
#include "RasterImage.h"
#include "RoiShape.h"
#include "RoiStatistics.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

const int kSide = 2048;

// One-layer view over a generated image. mapToLayer returns its point unchanged, so the points of
// a region are pixel coordinates of that image.
class BenchView : public BaseToolView, public BaseOverlayView, public BaseROIView
{
public:
    BenchView() : m_image(QSize(kSide, kSide), RasterImage::Signed16, 1.0f, -1024.0f)
    {
        // The fixed seed gives both benchmarks the same pixels. Stored values 0 to 4095 become
        // -1024 to 3071 through slope 1 and intercept -1024.
        std::mt19937 random(49);
        std::uniform_int_distribution<int> values(0, 4095);
        auto *pixels = reinterpret_cast<qint16 *>(m_image.bits());
        for (qint64 i = 0; i < qint64(kSide) * kSide; ++i)
            pixels[i] = qint16(values(random));
    }
    OverlayLocation currentLocation() const override { return OverlayLocation(); }
    RasterImage layerImage(int layer) const override { return layer == 0 ? m_image : RasterImage(); }
    QString layerUnit(int) const override { return QStringLiteral("HU"); }
    int layerCount() const override { return 1; }
    QPointF mapToLayer(int, const QPointF &point) const override { return point; }
    const RasterImage &image() const { return m_image; }

private:
    RasterImage m_image;
};

struct Region
{
    std::unique_ptr<BaseROITool> tool;
    QVector<QPointF> points;
};

Region region(int kind)
{
    switch (kind) {
    case 0:
        return { std::make_unique<ROIRectanglePaintTool>(nullptr, true), { { 0, 0 }, { kSide - 1, kSide - 1 } } };
    case 1:
        // Taken as opposite corners of a box, these points give centre 1024 and half-axes 1524. An
        // image corner lies about 1448 from that centre, so the ellipse still covers it.
        return { std::make_unique<ROIEllipsePaintTool>(nullptr, true), { { -500, -500 }, { 2548, 2548 } } };
    default:
        // The slanted edges pass outside the image corners: the one from (-1100, 1024) to (500,
        // -1100) is at about y = -436 where x = 0.
        return { std::make_unique<ROIPolygonPaintTool>(nullptr, true),
                 { { -1100, 1024 }, { 500, -1100 }, { 1550, -1100 }, { 3150, 1024 }, { 1550, 3150 },
                   { 500, 3150 } } };
    }
}

// Indexed by the same number as region(), so the order must follow its cases.
const char *kNames[] = { "rectangle", "ellipse", "polygon" };

void BM_RegionTool(benchmark::State &state)
{
    // Declared before the region, so the tool is destroyed while the view it was given still
    // exists.
    BenchView view;
    Region r = region(int(state.range(0)));
    r.tool->setView(&view);
    r.tool->setShapeFromPoints(r.points);
    for (auto _ : state) {
        // The result is owned here and freed in every pass, so its release is part of the measured
        // time.
        std::unique_ptr<RoiStatistics> statistics(r.tool->computeStatistics(0));
        benchmark::DoNotOptimize(statistics->values[RoiStatistics::Mean]);
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * qint64(kSide) * kSide);
}

// The same pixels chosen by a mask made once, outside the timing.
void BM_PlainMaskLoop(benchmark::State &state)
{
    BenchView view;
    Region r = region(int(state.range(0)));
    r.tool->setView(&view);
    r.tool->setShapeFromPoints(r.points);
    std::vector<uint8_t> mask(size_t(kSide) * kSide, 0);
    const QPair<int, int> rows = r.tool->shape()->rowRange();
    // Rows and columns are clipped to the image because the ellipse and polygon reach beyond it. A
    // span's last column belongs to it, hence the + 1: a span clipped to 0..2047 fills 2048 bytes.
    for (int row = std::max(rows.first, 0); row <= std::min(rows.second, kSide - 1); ++row)
        for (const RoiSpan &span : r.tool->shape()->rowSpansWithin(row, 0, kSide - 1))
            std::fill(mask.begin() + qint64(row) * kSide + std::max(span.first, 0),
                      mask.begin() + qint64(row) * kSide + std::min(span.second, kSide - 1) + 1, 1);
    const auto *pixels = reinterpret_cast<const qint16 *>(view.image().constBits());
    const double slope = view.image().rescaleSlope();
    const double intercept = view.image().rescaleIntercept();
    for (auto _ : state) {
        // The sums are double because the squares can reach about 4e13 over 4 194 304 pixels, far
        // past the whole numbers a float holds exactly.
        double sum = 0, squares = 0;
        float low = INFINITY, high = -INFINITY;
        qint64 n = 0;
        for (size_t i = 0; i < mask.size(); ++i) {
            if (!mask[i])
                continue;
            const float v = float(slope * pixels[i] + intercept);
            low = std::min(low, v);
            high = std::max(high, v);
            sum += v;
            squares += double(v) * v;
            ++n;
        }
        const double mean = sum / double(n);
        benchmark::DoNotOptimize(mean);
        // Rounding can leave the variance of nearly equal values just below zero, which the max
        // keeps out of the square root. Adding low and high keeps the compiler from dropping their
        // computation.
        benchmark::DoNotOptimize(std::sqrt(std::max(0.0, squares / double(n) - mean * mean)) + low + high);
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * qint64(kSide) * kSide);
}

} // namespace

// DenseRange includes both ends, so the kinds 0, 1 and 2 each run.
BENCHMARK(BM_RegionTool)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMaskLoop)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
