// Repaints of the distance tools on a 1024 x 768 view, idle and while the tool
// works on it (hover tests for every object): 100 rulers with their end crosses and
// length labels, and 100 ten-point paths, against QPainter drawing the same
// lines and texts plainly, without outlines, crosses or hit tests.
#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "Points2DModel.h"
#include "PolygonalRulerPaintTool.h"
#include "RulerPaintTool.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace {

const QSize kSize(1024, 768);
const int kObjects = 100;

class BenchView : public QWidget, public BaseToolView, public BaseOverlayView
{
public:
    BenchView() { resize(kSize); }
    double pixelSpacing() const override { return 0.661468; }
    OverlayLocation currentLocation() const override
    {
        return OverlayLocation::forFrame(DicomFrameRef(QStringLiteral("1.2.826.0.1.3680043.10.999.47"), 0), 0);
    }
    ViewportInfo viewportInfo() const override
    {
        return ViewportInfo(const_cast<BenchView *>(this), size(), 96, 96, QTransform());
    }
};

// Object i's points: a ruler's two, or a zigzag path of ten.
QVector<QPointF> objectPoints(int i, int count)
{
    const double x = 20 + (i % 10) * 100;
    const double y = 20 + (i / 10) * 74;
    QVector<QPointF> points;
    for (int k = 0; k < count; ++k)
        points.append(QPointF(x + k * 80.0 / (count - 1), y + (k % 2) * 50 + (count == 2 ? 10 : 0)));
    return points;
}

void paintTool(benchmark::State &state, RulerPaintTool *painter, int pointsPerObject)
{
    BenchView view;
    view.addPaintTool(painter);
    // While its tool works on the view every object is tested for the hover.
    painter->setCurrent(state.range(0) != 0);
    for (int i = 0; i < kObjects; ++i) {
        auto *object = new Points2DModel(OverlayRenderParams());
        for (const QPointF &point : objectPoints(i, pointsPerObject))
            object->appendPoint(point);
        object->setState(3);
        painter->addObject(object);
    }
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        painter->paint(view.viewportInfo(), &p);
    }
}

void paintPlain(benchmark::State &state, int pointsPerObject)
{
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Qt::white, 2.0));
        for (int i = 0; i < kObjects; ++i) {
            const QVector<QPointF> points = objectPoints(i, pointsPerObject);
            p.drawPolyline(points);
            p.drawText(points.last(), QStringLiteral("52.92 mm"));
        }
    }
}

void BM_RulerTool100Rulers(benchmark::State &state)
{
    paintTool(state, new RulerPaintTool(nullptr), 2);
}
BENCHMARK(BM_RulerTool100Rulers)->ArgName("current")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_QPainterPlain100Lines(benchmark::State &state)
{
    paintPlain(state, 2);
}
BENCHMARK(BM_QPainterPlain100Lines)->Unit(benchmark::kMillisecond);

void BM_PolygonalRulerTool100Paths(benchmark::State &state)
{
    paintTool(state, new PolygonalRulerPaintTool(nullptr), 10);
}
BENCHMARK(BM_PolygonalRulerTool100Paths)->ArgName("current")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_QPainterPlain100Polylines(benchmark::State &state)
{
    paintPlain(state, 10);
}
BENCHMARK(BM_QPainterPlain100Polylines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
