// Series tiles of a 50-series study: the time from showing the study in a
// tile grid until every tile shows its thumbnail (loaded by the study list's
// thumbnail thread while the GUI thread paints), against a plain loop over
// the same series that reads each first image and renders its thumbnail with
// Series::createThumbnail on one thread. Every pass starts from a fresh scan
// of the files (headers unread) and an emptied pixel cache. The files are
// derived from CT_small.dcm by tests/modules/studylist/make_derived_ct_series.py
// and are in the page cache when the timing starts.
#include "DicomCodecs.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "SeriesListModel.h"
#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"
#include "SeriesViewDelegate.h"
#include "Study.h"
#include "StudyCollection.h"
#include "StudyListViewerModuleInfo.h"
#include "ThumbnailsLoadThread.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int SeriesCount = 50;
QString s_folder;

QSharedPointer<StudyCollection> freshScan()
{
    PixelDataCache::instance()->evict(0, 0xFFFFFFFFu);
    auto collection = QSharedPointer<StudyCollection>::create();
    DicomUtils::createStudyListByFolder(s_folder, collection.data(), nullptr);
    return collection;
}

void BM_TilesShownByTheThumbnailThread(benchmark::State &state)
{
    SeriesListView view(0);
    auto *model = new SeriesListModel(&view);
    auto *proxy = new SeriesSortFilterProxyModel(&view);
    proxy->setSourceModel(model);
    QObject::connect(model, &SeriesListModel::studyChanged, proxy, &SeriesSortFilterProxyModel::onStudyChanged);
    view.setModel(proxy);
    view.setViewMode(QListView::IconMode);
    view.setIconSize(QSize(96, 96));
    view.setSpacing(10);
    view.setWordWrap(true);
    view.setItemDelegate(new SeriesViewDelegate(model, &view, 1, true));
    // Room for every tile, so that one paint asks for all of them.
    view.resize(1400, 1400);
    view.show();
    int delivered = 0;
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++delivered; });

    for (auto _ : state) {
        state.PauseTiming();
        model->setStudy(QSharedPointer<Study>());
        const QSharedPointer<StudyCollection> collection = freshScan();
        const QSharedPointer<Study> study = collection->studyAt(0);
        delivered = 0;
        state.ResumeTiming();

        model->setStudy(study);
        view.repaint();
        while (delivered < study->seriesCount())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        view.repaint();

        state.PauseTiming();
        while (ThumbnailsLoadThread::liveCount() > 0)
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    model->setStudy(QSharedPointer<Study>());
}
BENCHMARK(BM_TilesShownByTheThumbnailThread)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_PlainCreateThumbnailLoop(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QSharedPointer<StudyCollection> collection = freshScan();
        const QSharedPointer<Study> study = collection->studyAt(0);
        state.ResumeTiming();

        for (int i = 0; i < study->seriesCount(); ++i) {
            const QSharedPointer<Series> series = study->seriesAt(i);
            DicomObject *object = series->objectAt(0);
            DicomUtils::loadObjectData(object, true, false, nullptr, series.data(), nullptr);
            benchmark::DoNotOptimize(series->createThumbnail(series->firstFrameRef(), 96, 96));
        }
    }
}
BENCHMARK(BM_PlainCreateThumbnailLoop)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    StudyListViewerModuleInfo module;
    module.initialize();
    if (!PixelDataCache::create() || !DicomObject::registerCacheTypes()) {
        fprintf(stderr, "no pixel-data cache\n");
        return 1;
    }
    DicomUtils::registerCodecs();

    QTemporaryDir temp;
    s_folder = temp.filePath(QStringLiteral("derived-ct-series"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORBILUX_DERIVED_SERIES_SCRIPT), s_folder, QString::number(SeriesCount)});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        fprintf(stderr, "could not write the derived CT files\n");
        return 1;
    }
    // Into the page cache.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\"/*/* > /dev/null"), s_folder});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
