// Repaints of the annotation tools on a 1024 x 768 view: a text annotation as
// long as a line edit takes (32 767 characters), drawn outlined with its
// metrics kept for picking, against one plain QPainter::drawText of the same
// text; and 100 Cobb angles with their construction lines and labels against
// QPainter drawing the same lines unoutlined without labels.
#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "CobbAnglePaintTool.h"
#include "Points2DModel.h"
#include "TextAnnotation.h"
#include "TextPaintTool.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <memory>

namespace {

// The view and the target images share this size, so the tool runs and the plain QPainter runs
// fill and clip to the same number of pixels.
const QSize kSize(1024, 768);
const int kAngles = 100;

// Gives the paint tools the view interfaces they work against without a viewer behind them. The
// widget is never shown: each benchmark calls the tool's paint() itself with viewportInfo() and a
// painter on a QImage, so no paint event or window system time enters the figures.
class BenchView : public QWidget, public BaseToolView, public BaseOverlayView
{
public:
    BenchView() { resize(kSize); }
    OverlayLocation currentLocation() const override
    {
        return OverlayLocation::forFrame(DicomFrameRef(QStringLiteral("1.2.826.0.1.3680043.10.999.48"), 0), 0);
    }
    ViewportInfo viewportInfo() const override
    {
        // The identity transform makes annotation coordinates equal to image pixels, which lets
        // the baselines draw at the same numbers. The const_cast is needed because this method is
        // const while the widget is passed as a non-const pointer.
        return ViewportInfo(const_cast<BenchView *>(this), size(), 96, 96, QTransform());
    }
};

QString longText()
{
    return QString(32767, QLatin1Char('W'));
}

// Four points for angle i: the first two end one line, the last two the other. The angles fill a
// grid of 10 columns and 10 rows, so i = 37 starts at x = 20 + 7 * 100 = 720, y = 20 + 3 * 74 =
// 242. The last, i = 99, reaches x = 1005 and y = 746, still inside 1024 x 768; larger steps or
// more angles would push lines out of the image and make them cheaper to draw.
QVector<QPointF> anglePoints(int i)
{
    const double x = 20 + (i % 10) * 100;
    const double y = 20 + (i / 10) * 74;
    return { { x, y }, { x + 80, y + 10 }, { x + 5, y + 60 }, { x + 85, y + 40 } };
}

void BM_TextToolLongText(benchmark::State &state)
{
    BenchView view;
    auto *painter = new TextPaintTool(nullptr);
    view.addPaintTool(painter);
    auto *object = new Points2DModel(OverlayRenderParams());
    // The same anchor as the drawText call of the baseline; move both together.
    object->appendPoint({ 10, 300 });
    object->setState(3);
    painter->addObject(object);
    textAnnotationOf(object)->text = longText();
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The clear is timed here and in the baseline alike, so it adds the same cost to both.
        image.fill(Qt::black);
        QPainter p(&image);
        painter->paint(view.viewportInfo(), &p);
    }
}
BENCHMARK(BM_TextToolLongText)->Unit(benchmark::kMillisecond);

void BM_QPainterDrawTextLongText(benchmark::State &state)
{
    const QString text = longText();
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPointSize(10);
        p.setFont(font);
        p.drawText(QPoint(10, 300), text);
    }
}
BENCHMARK(BM_QPainterDrawTextLongText)->Unit(benchmark::kMillisecond);

void BM_CobbAngleTool100Angles(benchmark::State &state)
{
    BenchView view;
    auto *painter = new CobbAnglePaintTool(nullptr);
    view.addPaintTool(painter);
    for (int i = 0; i < kAngles; ++i) {
        auto *object = new Points2DModel(OverlayRenderParams());
        for (const QPointF &point : anglePoints(i))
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
BENCHMARK(BM_CobbAngleTool100Angles)->Unit(benchmark::kMillisecond);

void BM_QPainterPlainLines100Angles(benchmark::State &state)
{
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Qt::white, 2.0));
        for (int i = 0; i < kAngles; ++i) {
            const QVector<QPointF> points = anglePoints(i);
            p.drawLine(points[0], points[1]);
            p.drawLine(points[2], points[3]);
        }
    }
}
BENCHMARK(BM_QPainterPlainLines100Angles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to run before QApplication is constructed, which picks the platform plugin. A variable
    // that is unset or empty becomes offscreen; any other value is written back as it was.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
