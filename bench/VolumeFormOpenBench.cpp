// Opening the head CT in "Volume reconstruction": from the module's
// createForm to the first 3-D frame painted in the form's main view (the
// volume loaded from the files, not from the cache), with "gui_block_max_ms"
// the longest time the GUI thread stayed away from its event loop meanwhile.
// Beside it, VTK reading the same files with vtkDICOMImageReader and
// rendering the first frame with vtkFixedPointVolumeRayCastMapper at the same
// size (vtk-volume-first-frame.py), in the same run: ours / VTK's. The head CT
// comes from scripts/fetch-geometry-data.sh and make-head-ct-series.py. Run
// under xvfb-run, pinned: taskset -c 2-7.
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "Form.h"
#include "HeadCtFormBenchMain.h"
#include "PixelDataCache.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "StudyFormObject.h"
#include "DcmImageFormObject.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "VolumeViewerForm.h"
#include "VolumeViewerModuleInfo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QString s_folder;
double s_oursSeconds = 0.0;
const QSize kFormSize(1200, 700);

// Marks the end of the first paint of the view once the form's volume is ready.
class FirstFrameFilter : public QObject
{
public:
    explicit FirstFrameFilter(VolumeViewerForm *form) : m_form(form) {}
    bool done = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (done || event->type() != QEvent::Paint || !m_form->volumesReady()
            || m_form->pendingLayerConfigCount() > 0)
            return false;
        watched->event(event);
        done = true;
        return true;
    }

private:
    VolumeViewerForm *m_form;
};

void BM_OpenHeadCtInVolumeForm(benchmark::State &state)
{
    VolumeViewerModuleInfo module;
    double best = 1e30;
    for (auto _ : state) {
        // A fresh cache each round: the volume is built from the files.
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

        qint64 longestTurn = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestTurn = std::max(longestTurn, sinceTick.restart());
        });

        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start();
        std::unique_ptr<Form> form(module.createForm(QStringLiteral("VOLUME_VIEWER_FORM")));
        auto *volumeForm = static_cast<VolumeViewerForm *>(form.get());
        form->setFormObjects({object});
        form->resize(kFormSize);
        form->createContent();
        FirstFrameFilter filter(volumeForm);
        volumeForm->mainRenderView()->installEventFilter(&filter);
        form->show();
        form->initialize();
        while (!filter.done && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const double seconds = clock.nsecsElapsed() * 1e-9;
        ticker.stop();
        longestTurn = std::max(longestTurn, sinceTick.elapsed());
        state.SetIterationTime(seconds);
        state.counters["gui_block_max_ms"] = double(longestTurn);
        best = std::min(best, seconds);
        volumeForm->mainRenderView()->removeEventFilter(&filter);
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!filter.done) {
            state.SkipWithError("no frame within 10 minutes");
            return;
        }
    }
    s_oursSeconds = best;
}
BENCHMARK(BM_OpenHeadCtInVolumeForm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void compareWithVtk()
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ORBILUX_BENCH_VTK_SCRIPT), s_folder, QString::number(kFormSize.width()),
                   QString::number(kFormSize.height())});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("VTK first frame: not run (%s)\n", process.readAllStandardError().trimmed().constData());
        return;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    const double vtkSeconds = fields.value(0).toDouble();
    std::printf("VTK first frame: %.3f s (read %s s, render %s s)\n", vtkSeconds, fields.value(1).constData(),
                fields.value(2).constData());
    if (vtkSeconds > 0.0 && s_oursSeconds > 0.0)
        std::printf("volume form %.3f s / VTK %.3f s = %.2f\n", s_oursSeconds, vtkSeconds,
                    s_oursSeconds / vtkSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    return runHeadCtFormBench(argc, argv, &s_folder, compareWithVtk);
}
