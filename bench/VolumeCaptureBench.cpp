// The volume form's off-screen capture: renderRasterImage of the head CT
// into a 1024 x 1024 target, turned by 10 degrees about y each frame
// ("median_ms"), beside VTK rendering the same files off screen at the same
// size with vtkFixedPointVolumeRayCastMapper (vtk-volume-turns.py) in the
// same run: ours / VTK's. The head CT comes from
// scripts/fetch-geometry-data.sh and make-head-ct-series.py. Run under
// xvfb-run, pinned: taskset -c 2-7.
#include "DcmImageFormObject.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "HeadCtFormBenchMain.h"
#include "PixelDataCache.h"
#include "RasterImage.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"
#include "VolumeViewerForm.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString s_folder;
// Median frame time in milliseconds, left by the benchmark for compareWithVtk. It stays 0 when the
// benchmark gives up before its loop, and then no ratio is printed.
double s_oursMs = 0.0;
const int kSize = 1024;
// Sets the benchmark's iteration count and is also passed to the VTK script.
const int kTurns = 12;

void BM_RenderRasterImageHeadCt(benchmark::State &state)
{
    // The cache is replaced first, so the volume cannot come from an earlier load; the cache types
    // are then registered again for the new cache.
    PixelDataCache::destroy();
    PixelDataCache::create();
    DicomObject::registerCacheTypes();
    VolumeModel::registerCacheType({0});
    StudyCollection collection;
    if (!DicomUtils::createStudyListByFolder(s_folder, &collection, nullptr) || collection.count() < 1) {
        state.SkipWithError("the head CT could not be read");
        return;
    }
    const QSharedPointer<Study> study = collection.studyAt(0);
    const QSharedPointer<Series> series = study->seriesAt(0);
    DicomUtils::loadSeriesHeaders(series.data(), 1);
    QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
    object->setStudy(study);
    object->setSeriesUID(series->seriesInstanceUid());
    auto form = std::make_unique<VolumeViewerForm>(-1);
    form->setFormObjects({object});
    form->resize(1200, 700);
    form->createContent();
    form->show();
    form->initialize();
    QElapsedTimer wait;
    wait.start();
    // The volume loads asynchronously, so this thread has to keep processing events until it is
    // ready. After ten minutes the wait ends anyway, and the volumesReady check below turns that
    // into a skipped run.
    while ((form->isAsyncOperationRunning() || !form->volumesReady()) && wait.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    form->repaint();
    const int target = form->createCaptureParams(QSize(kSize, kSize));
    if (!form->volumesReady() || !target) {
        state.SkipWithError("no volume or no capture target");
        return;
    }
    // One untimed frame at angle 0 keeps first-use costs out of the median. The timed frames
    // follow at 10, 20 and so on up to 120 degrees.
    form->renderRasterImage(target, 1, 0.0, false, 0);
    std::vector<double> times;
    double angle = 0.0;
    for (auto _ : state) {
        angle += 10.0;
        QElapsedTimer clock;
        clock.start();
        const RasterImage frame = form->renderRasterImage(target, 1, angle, false, 0);
        const double seconds = clock.nsecsElapsed() * 1e-9;
        // Manual timing counts the renderRasterImage call alone, without the size check or the
        // bookkeeping around it.
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        if (frame.size() != QSize(kSize, kSize)) {
            state.SkipWithError("the frame has not the target's size");
            break;
        }
    }
    form->destroyCaptureParams(target);
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        // With 12 sorted times this takes index 6, the seventh smallest: the upper of the two
        // middle values, not their average.
        s_oursMs = times[times.size() / 2];
        state.counters["median_ms"] = s_oursMs;
    }
    form.reset();
    // Deferred deletions posted while the form goes away are delivered here, while the study and
    // series are still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_RenderRasterImageHeadCt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kTurns);

void compareWithVtk()
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORBILUX_BENCH_VTK_SCRIPT), s_folder,
                                                       QString::number(kSize), QString::number(kTurns)});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("VTK frames: not run (%s)\n", process.readAllStandardError().trimmed().constData());
        return;
    }
    // Output that is not a number converts to 0, which suppresses the ratio below.
    const double vtkMs = process.readAllStandardOutput().trimmed().toDouble();
    std::printf("VTK median frame at %dx%d: %.2f ms\n", kSize, kSize, vtkMs);
    if (vtkMs > 0.0 && s_oursMs > 0.0)
        std::printf("renderRasterImage %.2f ms / VTK %.2f ms = %.2f\n", s_oursMs, vtkMs, s_oursMs / vtkMs);
}

} // namespace

int main(int argc, char **argv)
{
    // compareWithVtk reads s_folder and s_oursMs, so it can print a ratio only when called after
    // the benchmark has run.
    return runHeadCtFormBench(argc, argv, &s_folder, compareWithVtk);
}
