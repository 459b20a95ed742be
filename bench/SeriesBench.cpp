// What a view pays on every slice change: the nearest frame to a point and
// to a slice location, over the spatially sorted sequence of 500 and 5000
// records. The sort itself runs once, outside the timed loop.
#include "DicomObject.h"
#include "Series.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QVector3D>

#include <memory>

namespace {

std::unique_ptr<Series> sortedSeries(int records)
{
    std::unique_ptr<Series> series(new Series(QStringLiteral("1.2.3"), QWeakPointer<Study>()));
    // 7919 shares no factor with 500 or 5000, so each z from 0 to records - 1 occurs exactly once:
    // with 500 records, i = 1 gives 419 and i = 2 gives 338. A multiple of 7919 as the count would
    // put every record at 0.
    for (int i = 0; i < records; ++i) {
        DicomObject *object = new DicomObject(QStringLiteral("1.2.3.%1").arg(i), 1);
        ImagePixelInfo &pixels = object->imagePixelInfo();
        pixels.columns = 512;
        pixels.rows = 512;
        pixels.numberOfFrames = 1;
        // Added out of order, as folder scans find files.
        const double z = double((i * 7919) % records);
        pixels.position = Vector3d(-128.0, -128.0, z);
        pixels.rowDirection = Vector3d(1.0, 0.0, 0.0);
        pixels.columnDirection = Vector3d(0.0, 1.0, 0.0);
        pixels.hasGeometry = true;
        pixels.slicePosition = z;
        pixels.pixelSpacing = 0.5f;
        pixels.hasPixelSpacing = true;
        // Numbers follow the order of adding, not the position: with 500 records, number 2 lies at
        // z = 419.
        object->setImageNumber(QString::number(i + 1));
        object->setLoaded(true);
        series->addObject(object);
    }
    if (!series->prepareFrameSequence(1))
        return nullptr;
    return series;
}

// Here the preparation itself is timed, while building and freeing the records stay outside the
// clock.
void BM_PrepareFrameSequence(benchmark::State &state)
{
    const int records = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Series> series = sortedSeries(records);
        // sortedSeries has already prepared the sequence once, so that result is dropped before
        // the timed call.
        series->resetDerivedSequences();
        state.ResumeTiming();
        benchmark::DoNotOptimize(series->prepareFrameSequence(1));
        state.PauseTiming();
        // Freed by hand while the clock is paused; left to the end of the scope, it would be
        // timed.
        series.reset();
        state.ResumeTiming();
    }
}

void BM_NearestFrameIndex(benchmark::State &state)
{
    const int records = int(state.range(0));
    std::unique_ptr<Series> series = sortedSeries(records);
    float z = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(series->nearestFrameIndex(1, QVector3D(3.0f, 4.0f, z), 0));
        // Steps of 1.25 over slices 1 apart make the points fall on, between and halfway between
        // slices. With 500 records z reaches 500, one past the last slice, then returns to 0.
        z = z + 1.25f > records ? 0.0f : z + 1.25f;
    }
}

void BM_NearestFrameIndexByLocation(benchmark::State &state)
{
    const int records = int(state.range(0));
    std::unique_ptr<Series> series = sortedSeries(records);
    double z = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(series->nearestFrameIndexByLocation(1, z, 0));
        // The same walk as for the points above, so the two searches can be compared.
        z = z + 1.25 > records ? 0.0 : z + 1.25;
    }
}

} // namespace

BENCHMARK(BM_PrepareFrameSequence)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestFrameIndex)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearestFrameIndexByLocation)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; whatever is left, such as a mistyped flag,
    // ends the run with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
