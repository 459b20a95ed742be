// A full repaint of the 12-lead ECG (10 s) at 25 mm/s on a 1920-px-wide view:
// the chart view's folded traces against QPainter drawing every sample as one
// polyline per chart.
#include "DicomCodecs.h"
#include "DicomObject.h"
#include "DicomWaveform.h"
#include "EcgModel.h"
#include "EcgSource.h"
#include "MultiEcgModel.h"
#include "MultiElectrocardiogramView.h"
#include "PixelDataCache.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

namespace {

const int kWidth = 1920;
const int kHeight = 1300;

// Both benchmarks draw from this one set-up, so they share charts, levels and scales. The view is
// given a plain pointer to the model, and the model one to the samples behind the handle.
struct EcgFixture
{
    std::unique_ptr<DicomObject> object;
    PixelDataHandle handle;
    std::unique_ptr<DicomMultiEcgModel> model;
    std::unique_ptr<MultiElectrocardiogramView> view;

    // Teardown runs from user to used: view, model, the handle on the samples, then the object
    // they came from. Another order could leave a plain pointer to something already gone.
    ~EcgFixture()
    {
        view.reset();
        model.reset();
        handle.release();
        object.reset();
    }

    EcgFixture()
    {
        // The cache, its types and the codecs are set up before the object is asked for its
        // samples below.
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        DicomUtils::registerCodecs();
        object = std::make_unique<DicomObject>(QStringLiteral("1.2.826.0.1.3680043.10.999.77"), 5);
        object->setFilePath(QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/waveform_ecg.dcm"));
        handle = object->lockWaveformData();
        const auto *waveform = static_cast<const DicomWaveform *>(handle.constData());
        model = std::make_unique<DicomMultiEcgModel>();
        model->setTimePositionMode(0);
        model->setWaveform(waveform);
        // With a null waveform the loop adds no chart, and the fixture is still completed.
        for (int c = 0; waveform && c < waveform->channelCount(); ++c)
            model->addChart(DicomEcgSource(waveform->channel(c)->label()));
        view = std::make_unique<MultiElectrocardiogramView>();
        // The same 96 dpi goes into the ViewportInfo and the plain painter's scale; change all
        // three together or the two drawings differ in size.
        view->setDpiOverride(96, 96);
        view->resize(kWidth, kHeight);
        view->setModel(model.get());
        model->setTapeSpeed(25);
    }
};

// Made after the application object and gone before it.
std::unique_ptr<EcgFixture> g_fixture;

// The first caller pays for loading the recording, so call this ahead of the timed loop, as both
// benchmarks do.
EcgFixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<EcgFixture>();
    return *g_fixture;
}

void BM_ChartViewFolded(benchmark::State &state)
{
    EcgFixture &f = fixture();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const ViewportInfo info(f.view.get(), QSize(kWidth, kHeight), 96, 96, QTransform());
    for (auto _ : state) {
        // Clearing the image is timed here and in the polyline benchmark alike, so it adds the
        // same work to both.
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        f.view->drawRange(info, &painter, kWidth, kHeight, 0, kWidth);
    }
    state.counters["charts"] = f.model->chartCount();
}
BENCHMARK(BM_ChartViewFolded)->Unit(benchmark::kMillisecond);

// What a plain QPainter program does: every sample a vertex.
void BM_QPainterPolylineEverySample(benchmark::State &state)
{
    EcgFixture &f = fixture();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // 25 mm/s at 96 dpi gives 25 * 96 / 25.4 = 94.5 px per second, so 10 s span about 945 px. The
    // 25 repeats the fixture's tape speed.
    const double pxPerSecond = 25 * 96 / 25.4;
    const double pxPerMm = 96 / 25.4;
    const auto *waveform = static_cast<const DicomWaveform *>(f.handle.constData());
    QVector<QPointF> points;
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Qt::green, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // The points are made on every repaint, as the view makes its own.
        for (EcgModel *chart : f.model->charts()) {
            const DicomWaveformSamples *samples = static_cast<DicomEcgModel *>(chart)->sampleBlock();
            points.clear();
            // Image y grows downwards, so a positive value is subtracted from the chart's level:
            // value times scale of 10 mm lands 37.8 px above it. A null sample block leaves the
            // points empty.
            for (int i = 0; samples && i < samples->size(); ++i)
                points.append(QPointF(i / waveform->samplingFrequency() * pxPerSecond,
                                      chart->level() - samples->value(i) * chart->scale() * pxPerMm));
            painter.drawPolyline(points.constData(), points.size());
        }
    }
}
BENCHMARK(BM_QPainterPolylineEverySample)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The fixture holds a handle on cached data and a widget, so it goes before the cache, the
    // codecs and the application object.
    g_fixture.reset();
    PixelDataCache::destroy();
    DicomUtils::cleanupCodecs();
    return 0;
}
