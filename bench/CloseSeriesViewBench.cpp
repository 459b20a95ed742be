// Closing an image series view while its loader reads an enhanced MR of
// 26 000 frames in a vendor's per-frame layout (the file the read bounds'
// tests generate): the close's own time on the GUI thread, the GUI thread's
// longest turn from the close until the loader it let go of has ended, and
// how long that loader took to end. The view is closed `delay` ms after it
// was shown: the longer delays may find the series loaded (an error).
#include "BoundedReadFiles.h"
#include "DicomCodecs.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "FormThread.h"
#include "ImageSeriesView.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "SyntheticDicom.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

QString s_folder;

// Serves events for `ms`; the longest single turn, in ms.
double serveEvents(qint64 ms, const std::function<bool()> &done = {})
{
    QElapsedTimer total;
    total.start();
    qint64 longest = 0;
    while (total.elapsed() < ms && !(done && done())) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        longest = std::max(longest, turn.nsecsElapsed());
        QThread::msleep(1);
    }
    return double(longest) / 1e6;
}

void BM_CloseWhileLoading(benchmark::State &state)
{
    const int delay = int(state.range(0));
    double closeMs = 0;
    double turnMs = 0;
    double endMs = 0;
    for (auto _ : state) {
        PixelDataCache::instance()->evict(0, 0xFFFFFFFFu);
        StudyCollection collection;
        if (!DicomUtils::createStudyListByFolder(s_folder, &collection, nullptr) || collection.count() != 1) {
            state.SkipWithError("the file did not scan");
            return;
        }
        const QSharedPointer<Study> study = collection.studyAt(0);
        auto *view = new ImageSeriesView;
        view->setSeries(study, study->seriesAt(0)->seriesInstanceUid(), 0);
        view->resize(800, 800);
        view->show();
        serveEvents(delay);
        const bool loading = view->isLoading();

        QElapsedTimer timer;
        timer.start();
        delete view;
        const qint64 closed = timer.nsecsElapsed();
        const double longest =
            serveEvents(600000, [] { return FormThread::releasedCount() == 0; });
        const qint64 ended = timer.nsecsElapsed();
        state.SetIterationTime(double(closed) / 1e9);
        closeMs = std::max(closeMs, double(closed) / 1e6);
        turnMs = std::max(turnMs, std::max(longest, double(closed) / 1e6));
        endMs = std::max(endMs, double(ended) / 1e6);
        if (!loading)
            state.SkipWithError("the series had loaded before the close");
    }
    state.counters["close_max_ms"] = closeMs;
    state.counters["gui_turn_max_ms"] = turnMs;
    state.counters["loader_ended_max_ms"] = endMs;
}

BENCHMARK(BM_CloseWhileLoading)
    ->Arg(6000)
    ->Arg(3000)
    ->Arg(1000)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile;
    qputenv("XDG_CONFIG_HOME", QDir(profile.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir data;
    s_folder = data.path();
    const int frames = qEnvironmentVariableIsSet("ORBILUX_CLOSE_FRAMES")
        ? qEnvironmentVariableIntValue("ORBILUX_CLOSE_FRAMES") : 26000;
    if (!SyntheticDicom::writeFile(QDir(s_folder).filePath(QStringLiteral("enhanced.dcm")),
                                   BoundedReadFiles::enhancedPrivateFrames(frames))) {
        fprintf(stderr, "could not write the file\n");
        return 1;
    }
    DicomUtils::registerCodecs();
    PixelDataCache::create();
    DicomObject::registerCacheTypes();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    FormThread::waitForReleased();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
