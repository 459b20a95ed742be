// How the GUI fares while the study list scans a folder: the lateness of a
// 50-ms timer on the GUI thread during a scan of 2 000 derived CT files by a
// study list form (busy overlay and progress shown), against the same timer on
// an idle event loop; and the scan time itself. The files are written once by
// tests/modules/studylist/make_derived_ct_tree.py and are in the page cache
// when the timing starts.
#include "StudyCollection.h"
#include "StudyListForm.h"
#include "StudyListServiceThread.h"
#include "StudyListViewerModuleInfo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int TimerMs = 50;
QString s_tree;

// Lateness of each tick of a 50-ms timer, in ms, while the loop runs until done() is true.
template <typename Done>
std::vector<double> timerLateness(Done done, int minimumTicks)
{
    std::vector<double> lateness;
    QElapsedTimer clock;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(TimerMs);
    qint64 last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(double(now - last) / 1e6 - TimerMs);
        last = now;
        if (int(lateness.size()) >= minimumTicks && done())
            loop.quit();
    });
    clock.start();
    timer.start();
    loop.exec();
    return lateness;
}

void report(benchmark::State &state, std::vector<double> lateness)
{
    if (lateness.empty())
        return;
    std::sort(lateness.begin(), lateness.end());
    double sum = 0;
    for (double value : lateness)
        sum += value;
    state.counters["ticks"] = double(lateness.size());
    state.counters["late_mean_ms"] = sum / double(lateness.size());
    state.counters["late_p95_ms"] = lateness[std::min(lateness.size() - 1, lateness.size() * 95 / 100)];
    state.counters["late_max_ms"] = lateness.back();
}

void BM_TimerIdle(benchmark::State &state)
{
    std::vector<double> all;
    for (auto _ : state) {
        const std::vector<double> lateness = timerLateness([] { return true; }, 40);
        all.insert(all.end(), lateness.begin(), lateness.end());
    }
    report(state, all);
}
BENCHMARK(BM_TimerIdle)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TimerDuringFolderScan(benchmark::State &state)
{
    std::vector<double> all;
    double files = 0;
    double scanMs = 0;
    for (auto _ : state) {
        auto form = std::make_unique<StudyListForm>(0);
        form->createContent();
        form->resize(1200, 800);
        form->show();
        form->setSourceType(StudyListForm::FolderSource);
        form->setSourcePath(s_tree);
        QElapsedTimer scan;
        scan.start();
        form->initialize();
        qint64 scanNs = 0;
        if (StudyListServiceThread *thread = form->serviceThread())
            QObject::connect(thread, &QThread::finished, [&scanNs, &scan] { scanNs = scan.nsecsElapsed(); });
        StudyListForm *shown = form.get();
        const std::vector<double> lateness =
            timerLateness([shown] { return !shown->isAsyncOperationRunning(); }, 1);
        scanMs += double(scanNs) / 1e6;
        all.insert(all.end(), lateness.begin(), lateness.end());
        files = shown->studyCollection()->objectCount();
    }
    report(state, all);
    state.counters["files"] = files;
    state.counters["scan_ms"] = scanMs / double(state.iterations());
}
BENCHMARK(BM_TimerDuringFolderScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    StudyListViewerModuleInfo module;
    module.initialize();

    QTemporaryDir temp;
    s_tree = temp.filePath(QStringLiteral("derived-ct-small"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORBILUX_DERIVED_TREE_SCRIPT), s_tree});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        fprintf(stderr, "could not write the derived CT files\n");
        return 1;
    }
    // Into the page cache.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\"/*/* > /dev/null"), s_tree});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
