// One paint of the transfer-function chart surface at 1200 x 300 with the
// histogram of 16-bit data (65 536 points) and three 10-point ramp charts,
// next to a plain QPainter::drawPolyline of the same 65 536 points: the view
// repaints on every mouse move, so this is its cost per move. Also one hit
// test over the same charts.

#include "ChartWidget.h"
#include "RampChart.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

constexpr int Width = 1200;
constexpr int Height = 300;
constexpr int HistogramPoints = 65536;

QVector<QPointF> histogramPoints()
{
    QVector<QPointF> points(HistogramPoints);
    for (int i = 0; i < HistogramPoints; ++i) {
        const double d = (i - 20000.0) / 3000.0;
        points[i] = QPointF(i - 32768.0, std::exp(-d * d) + 0.05 * std::abs(std::sin(i * 0.37)));
    }
    return points;
}

void fillSurface(ChartWidget &widget)
{
    widget.resize(Width, Height);
    widget.setHorizontalOffset(-32768.0);
    widget.setHorizontalSpan(65535.0);
    auto *histogram = new RampChart;
    histogram->setName(QStringLiteral("Volume"));
    histogram->setPoints(histogramPoints());
    histogram->setPenColor(Qt::blue);
    histogram->setBrushColor(Qt::blue);
    histogram->setFillAlpha(100);
    histogram->setOwnVerticalScale(true);
    widget.setVerticalMaximum(1.05);
    widget.setCommonChart(0, histogram);
    for (int c = 0; c < 3; ++c) {
        auto *chart = new RampChart;
        chart->setPenColor(Qt::white);
        chart->setPenWidth(2);
        chart->setFillAlpha(128);
        QVector<QPointF> points;
        for (int i = 0; i < 10; ++i)
            points.append(QPointF(-30000.0 + c * 5000.0 + i * 6000.0, (i % 3) * 0.4));
        chart->setPoints(points);
        for (int i = 0; i < 10; ++i)
            chart->pointStyle(i).color = QColor::fromHsv((i * 36) % 360, 255, 255);
        widget.setRampChart(QStringLiteral("Chart %1").arg(c + 1), chart);
    }
}

void BM_ChartWidgetPaint(benchmark::State &state)
{
    ChartWidget widget;
    fillSurface(widget);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter painter(&image);
        widget.draw(painter, image.size());
    }
}
BENCHMARK(BM_ChartWidgetPaint)->Unit(benchmark::kMillisecond);

// What a plain Qt program would draw for the histogram: its polyline alone.
void BM_QPainterPolyline(benchmark::State &state)
{
    const QVector<QPointF> data = histogramPoints();
    QVector<QPointF> screen(data.size());
    for (int i = 0; i < data.size(); ++i)
        screen[i] = QPointF((data[i].x() + 32768.0) * Width / 65535.0, (Height - 40) * (1.0 - data[i].y() / 1.2));
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::blue, 0));
        painter.drawPolyline(screen.constData(), screen.size());
    }
}
BENCHMARK(BM_QPainterPolyline)->Unit(benchmark::kMillisecond);

void BM_ChartWidgetHitTest(benchmark::State &state)
{
    ChartWidget widget;
    fillSurface(widget);
    int x = 0;
    for (auto _ : state) {
        widget.updateHighlight(QPointF(x, 150));
        x = (x + 7) % Width;
    }
}
BENCHMARK(BM_ChartWidgetHitTest)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
