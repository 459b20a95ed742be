// Phases in "Volume reconstruction" on a synthetic 4-D CT (20 positions x 10
// phases, make-four-d-ct.py): the cost of one phase switch through the
// slider with the frame it paints ("median_ms" over the rounds), and the
// phases actually painted per second while the player runs at 25 frames per
// second with "Loop" on the system clock ("shown_per_s", against 25). Run
// under xvfb-run, pinned: taskset -c 2-7.
#include "DcmImageFormObject.h"
#include "DicomCodecs.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "HotkeySettings.h"
#include "IntegerValueSelector.h"
#include "PixelDataCache.h"
#include "RenderConfigManager.h"
#include "RenderConfigStore.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TimerWidget.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "VolumeViewerForm.h"

#include <benchmark/benchmark.h>

#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The program times phase changes in the volume form on a generated multi-phase series. main() has
// a script write the series into a temporary folder and keeps the path here, so it must be set
// before any benchmark runs. Each benchmark then calls open() for its own form on a fresh cache,
// drives the phase slider or the player, and reports times it measured itself. Both drop the form
// and flush deferred deletions before returning, because the next open() destroys the cache.
QString s_folder;

// Counts the main view's paints.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Returning false lets the event go on to the view, so counting doesn't suppress the paint.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Members are destroyed in reverse order, so the form goes before the collection its study came
// from.
struct OpenForm
{
    StudyCollection collection;
    std::unique_ptr<VolumeViewerForm> form;
};

bool open(OpenForm *result)
{
    // A new cache keeps volumes loaded by an earlier benchmark from shortening this load. The
    // types are registered again after each create().
    PixelDataCache::destroy();
    PixelDataCache::create();
    DicomObject::registerCacheTypes();
    VolumeModel::registerCacheType({0});
    if (!DicomUtils::createStudyListByFolder(s_folder, &result->collection, nullptr)
        || result->collection.count() < 1)
        return false;
    const QSharedPointer<Study> study = result->collection.studyAt(0);
    const QSharedPointer<Series> series = study->seriesAt(0);
    DicomUtils::loadSeriesHeaders(series.data(), 1);
    QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
    object->setStudy(study);
    object->setSeriesUID(series->seriesInstanceUid());
    result->form = std::make_unique<VolumeViewerForm>(-1);
    result->form->setFormObjects({object});
    result->form->resize(1200, 700);
    result->form->createContent();
    result->form->show();
    result->form->initialize();
    QElapsedTimer clock;
    clock.start();
    // Loading needs the event loop, which nothing else runs here. The wait ends after 120 s at the
    // latest, and the return below tests readiness again, so a timeout counts as failure.
    while ((result->form->isAsyncOperationRunning() || !result->form->volumesReady()) && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    result->form->repaint();
    return result->form->volumesReady() && result->form->phaseSlider();
}

void BM_PhaseSwitch(benchmark::State &state)
{
    OpenForm opened;
    if (!open(&opened)) {
        state.SkipWithError("the synthetic 4-D CT could not be opened");
        return;
    }
    VolumeViewerForm *form = opened.form.get();
    std::vector<double> times;
    int phase = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Phases run 1, 2, ... 9, 0, so each step is a real change of value; 50 iterations pass
        // through all ten phases five times.
        phase = (phase + 1) % 10;
        form->phaseSlider()->setValue(phase);
        // repaint() paints before it returns, whereas update() would leave the frame to a later
        // event, outside the timed span.
        form->mainRenderView()->repaint();
        const double seconds = clock.nsecsElapsed() * 1e-9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
    }
    std::sort(times.begin(), times.end());
    // With 50 samples this takes index 25 of the sorted times, the upper of the two middle values.
    if (!times.empty())
        state.counters["median_ms"] = times[times.size() / 2];
    opened.form.reset();
    // No event loop runs between benchmarks, so objects released with deleteLater() would
    // otherwise linger.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_PhaseSwitch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

void BM_PlayerAt25(benchmark::State &state)
{
    OpenForm opened;
    if (!open(&opened)) {
        state.SkipWithError("the synthetic 4-D CT could not be opened");
        return;
    }
    VolumeViewerForm *form = opened.form.get();
    TimerWidget *player = form->phasePlayer();
    player->speedSelector()->action(25)->trigger();
    // The action is triggered only when looping is off, since triggering it while on could switch
    // it off.
    if (!player->isLooped())
        player->loopAction()->trigger();
    for (auto _ : state) {
        int changes = 0;
        // The lambda holds a reference to this iteration's counter, so it is disconnected before
        // the counter goes out of scope.
        const QMetaObject::Connection counting =
            QObject::connect(form->phaseSlider(), &QAbstractSlider::valueChanged, [&changes] { ++changes; });
        PaintCounter counter;
        form->mainRenderView()->installEventFilter(&counter);
        QElapsedTimer clock;
        clock.start();
        player->playAction()->trigger();
        while (clock.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        player->playAction()->trigger();
        // The real elapsed time is the divisor, as the last event pass can overrun the 3 s.
        const double seconds = clock.nsecsElapsed() * 1e-9;
        form->mainRenderView()->removeEventFilter(&counter);
        QObject::disconnect(counting);
        state.SetIterationTime(seconds);
        // A change without a paint was not seen, and a paint without a change shows no new phase,
        // so the smaller count is used: 70 changes and 60 paints in 3 s give 20 per second.
        state.counters["shown_per_s"] = std::min(changes, counter.paints) / seconds;
        state.counters["paints_per_s"] = counter.paints / seconds;
    }
    opened.form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_PlayerAt25)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir dir;
    QProcess writer;
    writer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORBILUX_BENCH_FOUR_D_SCRIPT), dir.path()});
    // The exit code is read only once the process has finished.
    if (!dir.isValid() || !writer.waitForFinished(120000) || writer.exitCode() != 0) {
        std::fprintf(stderr, "the synthetic 4-D CT could not be written: %s\n",
                     writer.readAllStandardError().constData());
        return 1;
    }
    s_folder = dir.path();
    DicomUtils::registerCodecs();
    HotkeySettings::instance()->loadHotkeys();
    // Saving is switched off before the instance exists, so the preset replacement below runs with
    // it off.
    RenderConfigManager::setSaveEnabled(false);
    RenderConfigManager::createInstance();
    RenderConfigStore store;
    // If the shipped presets fail to load, the manager keeps the ones it has.
    if (store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS))) {
        for (int id : RenderConfigManager::instance()->renderConfigIds())
            RenderConfigManager::instance()->removeRenderConfig(id);
        for (const RenderConfig &config : store.configs())
            RenderConfigManager::instance()->addRenderConfig(config);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RenderConfigManager::destroyInstance();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
