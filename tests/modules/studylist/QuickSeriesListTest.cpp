/*
 * Drives QuickSeriesListWidget and the StudyListToolBox inside it with studies read from a sample
 * DICOMDIR and from a folder of derived CT series. The fixture loads a fresh collection and shows
 * a new widget for each test, so page indexes and selections start from nothing. Studies go in
 * through addStudy and mergeStudy and out through removeStudy; the outcome is read back from the
 * box's pages, each a view on a sort proxy over a series model, and from signal spies. Qt deletes
 * removed pages late, so tests that count or watch objects flush the deferred deletions first.
 */
#include "TileTestSupport.h"

#include "DicomDirReader.h"
#include "DicomFolderScan.h"
#include "QuickSeriesListWidget.h"
#include "SeriesListModel.h"
#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"
#include "StudyCollection.h"
#include "StudyListToolBox.h"

#include <QApplication>
#include <QDrag>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// Registered during static initialisation, so that the environment exists before the tests run.
// GoogleTest takes ownership of it; the pointer only gives the call something to initialise.
const auto *const s_cache = ::testing::AddGlobalTestEnvironment(new ThumbnailCacheEnvironment);

QSharedPointer<StudyCollection> sampleMedia()
{
    auto collection = QSharedPointer<StudyCollection>::create();
    // A null result makes the check in SetUp stop the test, where a partly filled collection would
    // let it run on.
    if (!DicomUtils::createStudyListByDicomDir(dicomDirSample(), collection.data(), nullptr))
        return QSharedPointer<StudyCollection>();
    return collection;
}

// Gives the first study whose formatted name matches exactly, or null; a later study of the same
// name is not reached.
QSharedPointer<Study> studyNamed(const QSharedPointer<StudyCollection> &collection, const QString &name)
{
    for (int i = 0; i < collection->count(); ++i) {
        if (collection->studyAt(i)->formattedPatientName() == name)
            return collection->studyAt(i);
    }
    return QSharedPointer<Study>();
}

class QuickSeriesListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_media = sampleMedia();
        ASSERT_TRUE(m_media);
        // The tests take studyAt(0) and studyAt(1) without checking the count themselves.
        ASSERT_GE(m_media->count(), 2);
        // The 2 comes back as the frameIndex() of a page's view and the monitorIndex() of its drag
        // objects. The widget has no parent, so TearDown must delete it.
        m_widget = new QuickSeriesListWidget(2, nullptr, true);
        m_widget->resize(133, 700);
        m_widget->show();
    }
    void TearDown() override
    {
        // The runner is static and outlives the test, while the lambda a test installs refers to
        // that test's locals.
        SeriesListView::setDragRunner(nullptr);
        delete m_widget;
        // Views released with a deferred deletion wait for an event loop, and none runs between
        // tests, so they are deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    StudyListToolBox *box() const { return m_widget->toolBox(); }

    QSharedPointer<StudyCollection> m_media;
    QuickSeriesListWidget *m_widget = nullptr;
};

} // namespace

TEST_F(QuickSeriesListTest, TwoStudiesGiveTwoPagesAndOnlyTheCurrentReports)
{
    EXPECT_EQ(m_widget->objectName(), "QuickSeriesListWidget");
    EXPECT_EQ(m_widget->maximumWidth(), 133);
    EXPECT_TRUE(m_widget->findChild<QPushButton *>());
    const QSharedPointer<Study> first = m_media->studyAt(0);
    const QSharedPointer<Study> second = m_media->studyAt(1);
    m_widget->addStudy(first);
    m_widget->addStudy(second);
    ASSERT_EQ(box()->count(), 2);
    EXPECT_EQ(box()->studyCount(), 2);
    EXPECT_EQ(box()->currentIndex(), 0);
    EXPECT_EQ(box()->itemText(0), first->formattedPatientName() + "\n" + first->formattedStudyDate());
    EXPECT_EQ(box()->itemToolTip(1), box()->itemText(1));
    SeriesListView *view0 = box()->pageView(0);
    SeriesListView *view1 = box()->pageView(1);
    ASSERT_TRUE(view0 && view1);
    EXPECT_EQ(view0->iconSize(), QSize(96, 96));
    EXPECT_EQ(view0->spacing(), 1);
    EXPECT_EQ(view0->maximumWidth(), 132);
    EXPECT_EQ(view0->font().pixelSize(), 10);
    EXPECT_EQ(view0->frameIndex(), 2);
    // Pages sort by time and say so in the setting.
    EXPECT_EQ(box()->pageProxy(0)->sortKey(), SeriesSortFilterProxyModel::ByTime);

    QSignalSpy doubled(m_widget, &QuickSeriesListWidget::doubleClicked);
    // Lets the pending show and layout events run, so that visualRect() below gives the place
    // where the tile is drawn.
    QApplication::processEvents();
    const QModelIndex onOther = view1->model()->index(0, 0);
    // Emitted by hand on the page that is not current: the widget must not pass it on.
    emit view1->doubleClicked(onOther);
    EXPECT_EQ(doubled.count(), 0);
    const QModelIndex tile = view0->model()->index(view0->model()->rowCount() - 1, 0);
    // Goes through the viewport as real mouse input does, so the view's own hit test finds the
    // tile.
    userDoubleClick(view0->viewport(), Qt::LeftButton, Qt::NoModifier, view0->visualRect(tile).center());
    ASSERT_EQ(doubled.count(), 1);
    const QModelIndex clicked = doubled.first().first().value<QModelIndex>();
    EXPECT_EQ(clicked.model(), box()->pageProxy(0));
    // The signal carries an index of the page's sort proxy. mapToSource undoes the sorting, and
    // the row it gives must equal the proxy's own answer.
    const QModelIndex source = m_widget->mapToSource(clicked);
    EXPECT_EQ(source, m_widget->indexAt(clicked));
    ASSERT_TRUE(qobject_cast<const SeriesListModel *>(source.model()));
    EXPECT_EQ(source.row(), box()->pageProxy(0)->mapToSource(tile).row());

    // The other page, once current, is the one that reports.
    box()->setCurrentIndex(1);
    emit view0->doubleClicked(tile);
    EXPECT_EQ(doubled.count(), 1);
    emit view1->doubleClicked(onOther);
    EXPECT_EQ(doubled.count(), 2);

    // Choosing needs a current tile.
    QSignalSpy chose(m_widget, &QuickSeriesListWidget::seriesChose);
    // Page 1 has had no click so far, and a signal emitted by hand sets no current index, so there
    // is nothing to choose yet.
    m_widget->onChooseButtonClicked();
    EXPECT_EQ(chose.count(), 0);
    view1->setCurrentIndex(onOther);
    m_widget->onChooseButtonClicked();
    EXPECT_EQ(chose.count(), 1);

    // A selection on the current page becomes its drag objects.
    view1->selectionModel()->select(onOther, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(view1->dragObjects().size(), 1);
    EXPECT_EQ(view1->dragObjects().first()->monitorIndex(), 2);

    m_widget->setCurrentStudy(first);
    EXPECT_EQ(box()->currentIndex(), 0);
    // Removing page 0 moves the second study from index 1 to index 0, where it must also be the
    // current page.
    m_widget->removeStudy(first);
    EXPECT_EQ(box()->count(), 1);
    EXPECT_EQ(box()->itemText(0), second->formattedPatientName() + "\n" + second->formattedStudyDate());
    EXPECT_EQ(box()->currentPageIndex(), 0);

    QSignalSpy closed(m_widget, &QuickSeriesListWidget::closed);
    m_widget->findChild<QToolButton *>()->click();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(QuickSeriesListTest, RebuiltPagesLeaveNoSortProxyBehind)
{
    // The pending deletions run before the count, since the proxy of a removed page remains a
    // descendant of the widget until then.
    auto proxies = [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_widget->findChildren<SeriesSortFilterProxyModel *>().size();
    };
    const QSharedPointer<Study> first = m_media->studyAt(0);
    const QSharedPointer<Study> second = m_media->studyAt(1);
    // Repeated so that a leftover adds up: one proxy surviving round 0 would give 1 instead of 0
    // at its end and 3 instead of 2 after the next two adds.
    for (int round = 0; round < 3; ++round) {
        m_widget->addStudy(first);
        m_widget->addStudy(second);
        EXPECT_EQ(proxies(), 2) << "round " << round;
        m_widget->removeStudy(first);
        EXPECT_EQ(proxies(), 1) << "round " << round;
        m_widget->removeStudy(second);
        EXPECT_EQ(proxies(), 0) << "round " << round;
    }
}

TEST_F(QuickSeriesListTest, PageTitlesAndMerging)
{
    const QSharedPointer<Study> source = m_media->studyAt(0);
    // The clone keeps the study UID but brings no series, as the row count of 0 below shows, so
    // the merge has everything to add.
    QSharedPointer<Study> anonymous = source->clone(source->studyInstanceUid(), nullptr, false);
    anonymous->setPatientName(QString());
    m_widget->addStudy(anonymous);
    ASSERT_EQ(box()->count(), 1);
    EXPECT_EQ(box()->itemText(0), "\n" + source->formattedStudyDate());
    EXPECT_EQ(box()->pageView(0)->model()->rowCount(), 0);

    // Merging the full study brings its series into the page.
    m_widget->mergeStudy(source);
    // The test's own pointer sees the new series, so the merge fills the very study that was added
    // and not a copy.
    EXPECT_EQ(anonymous->seriesCount(), source->seriesCount());
    EXPECT_EQ(box()->pageView(0)->model()->rowCount(), source->seriesCount());
    // A study the box does not hold is not merged.
    m_widget->mergeStudy(m_media->studyAt(1));
    EXPECT_EQ(box()->studyCount(), 1);
}

TEST_F(QuickSeriesListTest, SelectSeriesByNumberInSortedOrder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(makeDerivedCtSeries(temp.path(), 5));
    auto derived = QSharedPointer<StudyCollection>::create();
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(temp.path(), derived.data(), nullptr));
    const QSharedPointer<Study> study = derived->studyAt(0);
    ASSERT_EQ(study->seriesCount(), 5);
    // The sample study goes first so that the derived one lands on page 1 and selectSeries has to
    // change the page.
    m_widget->addStudy(m_media->studyAt(0));
    m_widget->addStudy(study);
    SeriesSortFilterProxyModel *proxy = box()->pageProxy(1);

    auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex &index : box()->pageView(1)->selectionModel()->selectedIndexes())
            rows << index.row();
        return rows;
    };
    // Searches by number, so the test assumes nothing about the order in which the scan found the
    // series.
    const auto seriesNumbered = [&](const QString &number) {
        for (int i = 0; i < study->seriesCount(); ++i) {
            if (study->seriesAt(i)->seriesNumber() == number)
                return study->seriesAt(i);
        }
        return QSharedPointer<Series>();
    };
    const QSharedPointer<Series> third = seriesNumbered("3");
    ASSERT_TRUE(third);
    m_widget->selectSeries(study, third->seriesInstanceUid());
    EXPECT_EQ(box()->currentIndex(), 1);
    // Rows count from 0, so series number 3 of the sorted 1 to 5 sits in row 2.
    EXPECT_EQ(selectedRows(), QList<int>({2}));
    EXPECT_EQ(proxy->index(2, 0).data().toString(), "Derived 03");

    // A missing, zero or too large number selects nothing new.
    for (const QString &number : {QString(), QStringLiteral("0"), QStringLiteral("700"), QStringLiteral("x")}) {
        // Without this the row selected earlier could remain and be taken for a result of the new
        // call.
        m_widget->clearSelection(study);
        third->setSeriesNumber(number);
        m_widget->selectSeries(study, third->seriesInstanceUid());
        EXPECT_TRUE(selectedRows().isEmpty()) << number.toStdString();
    }
    // An unknown series or study selects nothing.
    m_widget->selectSeries(study, QStringLiteral("1.2.3.4.5"));
    m_widget->selectSeries(QSharedPointer<Study>::create(QStringLiteral("9.9.9"), nullptr), third->seriesInstanceUid());
    EXPECT_TRUE(selectedRows().isEmpty());
}

TEST_F(QuickSeriesListTest, RemovingAStudyDuringItsDragKeepsTheViewUntilTheDrop)
{
    const QSharedPointer<Study> study = studyNamed(m_media, m_media->studyAt(0)->formattedPatientName());
    m_widget->addStudy(study);
    m_widget->addStudy(m_media->studyAt(1));
    QPointer<SeriesListView> view = box()->pageView(0);
    ASSERT_TRUE(view);
    QApplication::processEvents();
    const QModelIndex tile = view->model()->index(0, 0);
    view->selectionModel()->select(tile, QItemSelectionModel::ClearAndSelect);
    ASSERT_FALSE(view->dragObjects().isEmpty());

    bool aliveDuringDrag = false;
    int drags = 0;
    // Stands in for the blocking drag loop: the study is removed and the deferred deletions are
    // flushed in the middle of the drag, when startSeriesDrag is still running on the view.
    SeriesListView::setDragRunner([&](QDrag *) {
        ++drags;
        m_widget->removeStudy(study);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aliveDuringDrag = !view.isNull() && view->isDragRunning();
        return Qt::CopyAction;
    });
    // The drag takes an index of the source model, while the tile belongs to the proxy.
    view->startSeriesDrag(box()->pageProxy(0)->mapToSource(tile));
    EXPECT_EQ(drags, 1);
    EXPECT_TRUE(aliveDuringDrag);
    // The page has left the box already; only the view object had to last until the drag returned.
    EXPECT_EQ(box()->count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());

    // Without a drag a view goes at the next deferred deletion.
    QPointer<SeriesListView> other = new SeriesListView(0);
    other->deleteLaterSafely();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(other.isNull());
}
