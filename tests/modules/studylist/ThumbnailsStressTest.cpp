// Studies switched while their thumbnails load: the GUI paints tiles (counts,
// flags, tool tips) of series that a loader fills at the same time, and
// cleared loaders run on beside new ones. Run under ThreadSanitizer too.
#include "TileTestSupport.h"

#include "DicomDirReader.h"
#include "SeriesListModel.h"
#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"
#include "SeriesViewDelegate.h"
#include "StudyCollection.h"
#include "ThumbnailsLoadThreadContext.h"

#include <QApplication>
#include <QSignalSpy>

namespace {

const auto *const s_cache = ::testing::AddGlobalTestEnvironment(new ThumbnailCacheEnvironment);

} // namespace

TEST(ThumbnailsStressTest, SwitchingStudiesWhileTheirThumbnailsLoad)
{
    auto media = QSharedPointer<StudyCollection>::create();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dicomDirSample(), media.data(), nullptr));
    ASSERT_GE(media->count(), 2);

    SeriesListView view(0);
    auto *model = new SeriesListModel(&view);
    auto *proxy = new SeriesSortFilterProxyModel(&view);
    proxy->setSourceModel(model);
    QObject::connect(model, &SeriesListModel::studyChanged, proxy, &SeriesSortFilterProxyModel::onStudyChanged);
    view.setModel(proxy);
    view.setViewMode(QListView::IconMode);
    view.setIconSize(QSize(96, 96));
    view.setItemDelegate(new SeriesViewDelegate(model, &view, 1, true));
    view.resize(800, 600);
    view.show();

    // Every switch comes while the previous study's loader is at work.
    for (int round = 0; round < 40; ++round) {
        const QSharedPointer<Study> study = media->studyAt(round % media->count());
        model->setStudy(study);
        for (int row = 0; row < proxy->rowCount(); ++row) {
            proxy->index(row, 0).data(Qt::DecorationRole);
            proxy->index(row, 0).data(Qt::ToolTipRole);
        }
        view.grab();
        QCoreApplication::processEvents();
    }

    // The last study is served to the end: what earlier loaders left undone
    // is loaded now, and every tile ends with its picture.
    const QSharedPointer<Study> last = media->studyAt(0);
    model->setStudy(last);
    for (int row = 0; row < proxy->rowCount(); ++row)
        proxy->index(row, 0).data(Qt::DecorationRole);
    ASSERT_TRUE(QTest::qWaitFor([] { return ThumbnailsLoadThread::liveCount() == 0; }, 120000));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->thumbnailContext()->pendingCount(), 0);
    for (int row = 0; row < last->seriesCount(); ++row)
        EXPECT_FALSE(isOpaqueBlack(last->seriesAt(row)->thumbnail())) << row;
}
