// The head CT in "Virtual endoscopy": from the module's createForm to the
// first frame painted from inside in the form's 3-D view (the volume built
// from the files, not from the cache), and one synchronised step once the eye
// is in the pharynx: the Up key, the eye moved, the three sections of the
// navigation panel moved through it and all four views painted. Beside them,
// VTK reading the same files, rendering the same perspective frame from the
// eye with vtkFixedPointVolumeRayCastMapper and cutting three sections with
// vtkImageReslice, then the same step (vtk-endoscopy-open.py), in the same
// run: ours / VTK's. The head CT comes from scripts/fetch-geometry-data.sh
// and make-head-ct-series.py. Run under xvfb-run, pinned: taskset -c 2-7.
#include "DcmImageFormObject.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "EndoscopyViewerForm.h"
#include "EndoscopyViewerModuleInfo.h"
#include "HeadCtFormBenchMain.h"
#include "MPRNavigationPanel.h"
#include "MPRRenderView.h"
#include "PixelDataCache.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QString s_folder;
double s_openSeconds = 0.0;
double s_stepSeconds = 0.0;
QSize s_viewSize;
const QSize kFormSize(1200, 700);
// The pharynx of the head CT, in voxels.
const QVector3D kPharynx(131, 108, 15);

// Marks the end of the first paint of the view once the form's volume is ready.
class FirstFrameFilter : public QObject
{
public:
    explicit FirstFrameFilter(EndoscopyViewerForm *form) : m_form(form) {}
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
    EndoscopyViewerForm *m_form;
};

QSharedPointer<DcmImageFormObject> headCtObject(StudyCollection &collection)
{
    if (!DicomUtils::createStudyListByFolder(s_folder, &collection, nullptr) || collection.count() < 1)
        return {};
    const QSharedPointer<Study> study = collection.studyAt(0);
    const QSharedPointer<Series> series = study->seriesAt(0);
    DicomUtils::loadSeriesHeaders(series.data(), 1);
    QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
    object->setStudy(study);
    object->setSeriesUID(series->seriesInstanceUid());
    return object;
}

void freshCache()
{
    PixelDataCache::destroy();
    PixelDataCache::create();
    DicomObject::registerCacheTypes();
    VolumeModel::registerCacheType({0});
}

// The form shown and its first frame from inside painted; false after ten minutes.
bool openForm(EndoscopyViewerModuleInfo &module, const QSharedPointer<DcmImageFormObject> &object,
              std::unique_ptr<EndoscopyViewerForm> &form)
{
    form.reset(static_cast<EndoscopyViewerForm *>(module.createForm(QStringLiteral("ENDOSCOPY_VIEWER_FORM"))));
    form->setFormObjects({object});
    form->resize(kFormSize);
    form->createContent();
    FirstFrameFilter filter(form.get());
    form->mainRenderView()->installEventFilter(&filter);
    form->show();
    form->initialize();
    QElapsedTimer clock;
    clock.start();
    while (!filter.done && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    form->mainRenderView()->removeEventFilter(&filter);
    return filter.done;
}

void BM_OpenHeadCtInEndoscopyForm(benchmark::State &state)
{
    EndoscopyViewerModuleInfo module;
    module.initialize();
    double best = 1e30;
    for (auto _ : state) {
        // A fresh cache each round: the volume is built from the files.
        freshCache();
        StudyCollection collection;
        const QSharedPointer<DcmImageFormObject> object = headCtObject(collection);
        if (!object) {
            state.SkipWithError("the head CT could not be read");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<EndoscopyViewerForm> form;
        const bool painted = openForm(module, object, form);
        const double seconds = clock.nsecsElapsed() * 1e-9;
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        s_viewSize = form->mainRenderView()->size();
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!painted) {
            state.SkipWithError("no frame within 10 minutes");
            return;
        }
    }
    s_openSeconds = best;
}
BENCHMARK(BM_OpenHeadCtInEndoscopyForm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_SynchronisedUpStep(benchmark::State &state)
{
    EndoscopyViewerModuleInfo module;
    module.initialize();
    freshCache();
    StudyCollection collection;
    const QSharedPointer<DcmImageFormObject> object = headCtObject(collection);
    std::unique_ptr<EndoscopyViewerForm> form;
    if (!object || !openForm(module, object, form)) {
        state.SkipWithError("the head CT could not be opened");
        return;
    }
    VolumeRenderView *view = form->mainRenderView();
    const QList<MPRRenderView *> sections = form->navigationPanel()->renderViews();
    auto paintAll = [&] {
        view->repaint();
        for (MPRRenderView *section : sections)
            section->repaint();
    };
    form->navigationPanel()->centerOnPoint(kPharynx);
    paintAll();
    double best = 1e30;
    double viewBest = 1e30, sectionsBest = 1e30;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        QApplication::sendEvent(view, &up);
        // The step is taken when the view paints; the sections follow within it.
        view->repaint();
        const double viewSeconds = clock.nsecsElapsed() * 1e-9;
        for (MPRRenderView *section : sections)
            section->repaint();
        const double seconds = clock.nsecsElapsed() * 1e-9;
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        viewBest = std::min(viewBest, viewSeconds);
        sectionsBest = std::min(sectionsBest, seconds - viewSeconds);
        // Back again, untimed, so that every step starts in the pharynx.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(view, &down);
        paintAll();
    }
    s_stepSeconds = best;
    // Where the step's time goes: the 3-D frame (with the sections moved) and
    // the three sections painted.
    state.counters["view_best_ms"] = viewBest * 1e3;
    state.counters["sections_best_ms"] = sectionsBest * 1e3;
    form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_SynchronisedUpStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void compareWithVtk()
{
    const QSize size = s_viewSize.isValid() ? s_viewSize : kFormSize;
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ORBILUX_BENCH_VTK_SCRIPT), s_folder, QString::number(kPharynx.x()),
                   QString::number(kPharynx.y()), QString::number(kPharynx.z()), QString::number(size.width()),
                   QString::number(size.height())});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("VTK: not run (%s)\n", process.readAllStandardError().trimmed().constData());
        return;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    const double vtkOpen = fields.value(0).toDouble();
    const double vtkStep = fields.value(1).toDouble();
    std::printf("VTK: open %.3f s (read %s s), step %.4f s at %dx%d\n", vtkOpen, fields.value(2).constData(), vtkStep,
                size.width(), size.height());
    if (vtkOpen > 0.0 && s_openSeconds > 0.0)
        std::printf("endoscopy form open %.3f s / VTK %.3f s = %.2f\n", s_openSeconds, vtkOpen,
                    s_openSeconds / vtkOpen);
    if (vtkStep > 0.0 && s_stepSeconds > 0.0)
        std::printf("synchronised step %.4f s / VTK %.4f s = %.2f\n", s_stepSeconds, vtkStep,
                    s_stepSeconds / vtkStep);
}

} // namespace

int main(int argc, char **argv)
{
    return runHeadCtFormBench(argc, argv, &s_folder, compareWithVtk);
}
