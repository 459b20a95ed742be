// The time ImageSeriesView::setSeries holds the calling thread (the GUI
// thread in the viewer) for a series of a DICOMDIR whose record has read
// nothing of its file yet: one enhanced file of `frames` frames in a
// vendor's per-frame layout, whose header alone takes seconds to parse.
// "cpu_ms" is the calling thread's own CPU time in the call. The bench writes
// the file, gives it the patient and study attributes with DCMTK's dcmodify
// and writes its DICOMDIR with dcmmkdir (+I).
// Offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "BoundedReadFiles.h"
#include "DicomDirReader.h"
#include "DicomObject.h"
#include "ImageSeriesView.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

namespace {

QTemporaryDir *s_work = nullptr;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The folder of the file and its DICOMDIR; empty where it cannot be made.
QString enhancedMedium(int frames)
{
    const QString folder = s_work->filePath(QStringLiteral("mr%1").arg(frames));
    if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("DICOMDIR"))))
        return folder;
    if (!QDir().mkpath(folder)
        || !SyntheticDicom::writeFile(QDir(folder).filePath(QStringLiteral("IM000001")),
                                      BoundedReadFiles::enhancedPrivateFrames(frames)))
        return QString();
    // The patient and study attributes a DICOMDIR's records need, then the
    // DICOMDIR.
    const QStringList steps[] = {
        {QStringLiteral("dcmodify"), QStringLiteral("-nb"), QStringLiteral("-i"), QStringLiteral("(0010,0010)=BENCH^ENHANCED"),
         QStringLiteral("-i"), QStringLiteral("(0010,0020)=B1"), QStringLiteral("-i"), QStringLiteral("(0008,0020)=20260101"),
         QStringLiteral("-i"), QStringLiteral("(0008,0030)=120000"), QStringLiteral("-i"), QStringLiteral("(0008,0050)=1"),
         QStringLiteral("-i"), QStringLiteral("(0020,0010)=1"), QStringLiteral("-i"), QStringLiteral("(0020,0011)=1"),
         QStringLiteral("-i"), QStringLiteral("(0020,0013)=1"), QStringLiteral("IM000001")},
        {QStringLiteral("dcmmkdir"), QStringLiteral("+I"), QStringLiteral("IM000001")},
    };
    for (const QStringList &step : steps) {
        QProcess tool;
        tool.setWorkingDirectory(folder);
        tool.start(step.first(), step.mid(1));
        if (!tool.waitForFinished(600000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return QString();
    }
    return folder;
}

void BM_SetSeriesOfAnUnreadEnhancedFile(benchmark::State &state)
{
    const QString folder = enhancedMedium(int(state.range(0)));
    if (folder.isEmpty()) {
        state.SkipWithError("no DICOMDIR (dcmodify, dcmmkdir)");
        return;
    }
    double cpuMs = 0.0;
    double wallMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // Records that have read nothing, as a DICOMDIR opened anew gives them.
        StudyCollection collection;
        if (!DicomUtils::createStudyListByDicomDir(folder, &collection, nullptr) || collection.count() != 1) {
            state.SkipWithError("the DICOMDIR does not read");
            return;
        }
        const QSharedPointer<Study> study = collection.studyAt(0);
        const QString seriesUid = study->seriesAt(0)->seriesInstanceUid();
        auto view = std::make_unique<ImageSeriesView>();
        state.ResumeTiming();

        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = threadCpuMs();
        view->setSeries(study, seriesUid, 0);
        cpuMs += threadCpuMs() - cpuBefore;
        wallMs += double(wall.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpuMs / double(state.iterations());
    state.counters["wall_ms"] = wallMs / double(state.iterations());
}
BENCHMARK(BM_SetSeriesOfAnUnreadEnhancedFile)
    ->Arg(2000)
    ->Arg(26000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir workDir;
    if (!workDir.isValid())
        return 1;
    s_work = &workDir;
    PixelDataCache::create();
    DicomObject::registerCacheTypes();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PixelDataCache::destroy();
    return 0;
}
