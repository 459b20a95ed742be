/*
 * Runs a real StudyView through opening, replacing, closing, maximising and dropping series, and
 * checks the result by its signals and by the series UID found at each cell index. The arrangement
 * reaches the view through the process-wide settings store, so the fixture writes the settings
 * before it builds a view and removes them after each test. Cells are addressed by their place in
 * the view's cell vector, where unused grid places are held by empty placeholder cells. Pointers
 * to cells are taken before the action that replaces or closes them, because the signals report
 * the old cell.
 */
#include "SeriesViewsFixtures.h"

#include "DcmImageFormObject.h"
#include "EcgFormObject.h"
#include "ImageSeriesView.h"
#include "OptimizedLayout.h"
#include "Series.h"
#include "SettingsStore.h"
#include "StudyView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QSplitter>

#include <memory>

using namespace SeriesViewsFixtures;

namespace {

class StudyViewTest : public testing::Test
{
protected:
    // QSignalSpy can record a SeriesView pointer argument only if the type is known to the
    // meta-object system.
    void SetUp() override { qRegisterMetaType<SeriesView *>(); }

    void TearDown() override
    {
        // The view has to go before the flush below, so that deletions queued by its destruction
        // are carried out as well. The event type is named because processEvents() does not
        // deliver deferred deletions.
        m_view.reset();
        // Cells are deleted later: let the loop delete them and end loaders.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SettingsStore *settings = SettingsStore::instance();
        // Removing the keys returns the next test to the defaults, which matters to a test that
        // builds its view without open().
        settings->remove(QStringLiteral("View/Series_arrangement/Row_count"));
        settings->remove(QStringLiteral("View/Series_arrangement/Column_count"));
        settings->remove(QStringLiteral("View/Splitter_proirity"));
    }

    // Zero rows and columns select the automatic layout. A priority of 2 builds the grid from rows
    // and 1 from columns. The returned pointer stays owned by the fixture and is valid until the
    // next open() or TearDown().
    StudyView *open(const QSharedPointer<Study> &study, int rows, int columns, int priority = 1)
    {
        SettingsStore *settings = SettingsStore::instance();
        settings->setValue(QStringLiteral("View/Series_arrangement/Row_count"), rows);
        settings->setValue(QStringLiteral("View/Series_arrangement/Column_count"), columns);
        settings->setValue(QStringLiteral("View/Splitter_proirity"), priority);
        // On a second call within one test the new view is built before reset() destroys the old
        // one, so for a moment both exist.
        m_view.reset(new StudyView(nullptr, nullptr));
        m_view->setStudy(study);
        m_view->resize(800, 600);
        // This already opens series 0 in the first cell, which is why tests open further series
        // from index 1.
        m_view->setupStudy(0, seriesUid(study, 0));
        m_view->show();
        // Showing only queues the layout work; processing events gives the cells their geometry
        // before a test looks at it.
        QCoreApplication::processEvents();
        return m_view.get();
    }

    // The cell that shows a series UID, by its place in the cell vector.
    static QString uidAt(StudyView *view, int index)
    {
        // An empty cell and an index without a cell both give a null string, so a whole grid can
        // be compared as a list of strings.
        SeriesView *cell = view->seriesView(index);
        return cell && cell->series() ? cell->series()->seriesInstanceUid() : QString();
    }

    std::unique_ptr<StudyView> m_view;
};

} // namespace

TEST_F(StudyViewTest, DefaultArrangementIsAutomaticAndOneSeriesFillsTheArea)
{
    StudyView *view = open(studyWithSeries(2, 3), 0, 0);
    EXPECT_TRUE(view->isAutomaticLayout());
    EXPECT_NE(qobject_cast<OptimizedLayout *>(view->contentLayout()), nullptr);
    // The study has two series, but the automatic layout holds only the one that was opened and
    // makes no placeholders.
    ASSERT_EQ(view->seriesViewCount(), 1);
    EXPECT_EQ(view->seriesView(0)->geometry(), view->contentWidget()->rect());
}

TEST_F(StudyViewTest, GridOrderFollowsTheSplitterPriority)
{
    for (int priority : {2, 1}) {
        SCOPED_TRACE(priority);
        StudyView *view = open(studyWithSeries(1, 3), 2, 2, priority);
        // One series in a 2 x 2 grid still makes four cells: the series and three placeholders.
        ASSERT_EQ(view->seriesViewCount(), 4);
        EXPECT_EQ(view->seriesView(0)->objectName(), QStringLiteral("SeriesView"));
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(view->seriesView(i)->objectName(), QStringLiteral("EmptySeriesView"));
        EXPECT_EQ(view->contentWidget()->objectName(), QStringLiteral("InnerWidgetBlack"));
        // The first two cells share a splitter: a row (rows first) or a column.
        auto *splitter = qobject_cast<QSplitter *>(view->seriesView(0)->parentWidget());
        ASSERT_NE(splitter, nullptr);
        EXPECT_EQ(view->seriesView(1)->parentWidget(), splitter);
        // Cell 1 lies to the right of cell 0 when rows come first and below it when columns do.
        // The cell index therefore follows the priority, not the screen position alone.
        EXPECT_EQ(splitter->orientation(), priority == 2 ? Qt::Horizontal : Qt::Vertical);
        EXPECT_EQ(splitter->indexOf(view->seriesView(0)), 0);
        EXPECT_EQ(view->seriesViewPosition(view->seriesView(1)), 1);
    }
}

TEST_F(StudyViewTest, FifthSeriesReplacesTheSelectedOrTheFirstCell)
{
    const QSharedPointer<Study> study = studyWithSeries(6, 1);
    StudyView *view = open(study, 2, 2);
    // An index of -1 leaves the choice to the view, which fills the free cells in turn. Together
    // with series 0 the loop fills the grid.
    for (int s = 1; s < 4; ++s)
        view->openSeries(0, seriesUid(study, s), -1);
    ASSERT_EQ(view->openedCount(), 4);

    QSignalSpy replaced(view, &StudyView::seriesViewReplaced);
    SeriesView *third = view->seriesView(2);
    // An explicit index replaces that cell even though it is in use. The signal carries the cell
    // that was there before, so the pointer is read first.
    view->openSeries(0, seriesUid(study, 4), 2);
    ASSERT_EQ(replaced.count(), 1);
    EXPECT_EQ(replaced.at(0).at(0).value<SeriesView *>(), third);
    EXPECT_EQ(uidAt(view, 2), seriesUid(study, 4));

    SeriesView *first = view->seriesView(0);
    // With no free cell left, -1 falls back to cell 0, and the number of opened cells stays at 4.
    view->openSeries(0, seriesUid(study, 5), -1);
    ASSERT_EQ(replaced.count(), 2);
    EXPECT_EQ(replaced.at(1).at(0).value<SeriesView *>(), first);
    EXPECT_EQ(uidAt(view, 0), seriesUid(study, 5));
    EXPECT_EQ(view->openedCount(), 4);

    // An index beyond the opened cells finds no place: a warning, no change.
    MessageBoxAnswers answers(QMessageBox::Ok);
    view->openSeries(0, seriesUid(study, 1), 7);
    EXPECT_EQ(answers.warnings, 1);
    EXPECT_EQ(replaced.count(), 2);
}

TEST_F(StudyViewTest, ShrinkingTheGridAsksAndClosesTheLastCells)
{
    const QSharedPointer<Study> study = studyWithSeries(4, 1);
    StudyView *view = open(study, 2, 2);
    for (int s = 1; s < 4; ++s)
        view->openSeries(0, seriesUid(study, s), -1);
    QSignalSpy closed(view, &StudyView::seriesViewClosed);
    QSignalSpy reannounced(view, &StudyView::setRowsColsArrangement);
    {
        // Each answerer sits in its own block, so that its destructor has cleared the hook before
        // the next one installs itself.
        MessageBoxAnswers answers(QMessageBox::No);
        view->setArrangement(1, 2);
        EXPECT_EQ(answers.questions, 1);
        EXPECT_EQ(answers.lastText,
                  QStringLiteral("Out of arrangement series will be closed. Continue?"));
    }
    ASSERT_EQ(reannounced.count(), 1);
    // After a refusal the view announces the arrangement still in force: the argument is 2,
    // although one row had been asked for. A control that shows the arrangement can use this to
    // return to the real state.
    EXPECT_EQ(reannounced.at(0).at(0).toInt(), 2);
    EXPECT_EQ(view->openedCount(), 4);

    SeriesView *third = view->seriesView(2);
    SeriesView *fourth = view->seriesView(3);
    {
        MessageBoxAnswers answers(QMessageBox::Yes);
        view->setArrangement(1, 2);
    }
    ASSERT_EQ(closed.count(), 2);
    // Cells are closed from the end backwards. Going from 2 x 2 to 1 x 2 leaves two places, so the
    // fourth cell closes first and then the third, and the indices of the remaining cells do not
    // shift.
    EXPECT_EQ(closed.at(0).at(0).value<SeriesView *>(), fourth);
    EXPECT_EQ(closed.at(1).at(0).value<SeriesView *>(), third);
    EXPECT_EQ(view->seriesViewCount(), 2);
    EXPECT_EQ(view->openedCount(), 2);
    EXPECT_EQ(view->rowCount(), 1);
}

TEST_F(StudyViewTest, MaximiseAndRestoreKeepGridOrderAndSplitterSizes)
{
    const QSharedPointer<Study> study = studyWithSeries(3, 1);
    StudyView *view = open(study, 2, 2);
    view->openSeries(0, seriesUid(study, 1), -1);
    view->openSeries(0, seriesUid(study, 2), -1);
    QCoreApplication::processEvents();
    // Looked up afresh on each call, because maximising swaps the grid for the automatic layout
    // and a kept pointer might not survive the change.
    auto topSplitter = [view]() {
        return qobject_cast<QSplitter *>(view->contentLayout()->itemAt(0)->widget());
    };
    ASSERT_NE(topSplitter(), nullptr);
    topSplitter()->setSizes({500, 298});
    QCoreApplication::processEvents();
    // Read back instead of using the requested 500 and 298, since a splitter may adjust the sizes
    // to the space it has.
    const QList<int> sizes = topSplitter()->sizes();
    // Three series in four cells give three UIDs and one null string, so the comparison also
    // checks that the empty cell returns to its place.
    QStringList order;
    for (int i = 0; i < view->seriesViewCount(); ++i)
        order << uidAt(view, i);

    QSignalSpy maximized(view, &StudyView::studyViewMaximized);
    SeriesView *second = view->seriesView(1);
    view->onSeriesViewMaximized(second);
    ASSERT_EQ(maximized.count(), 1);
    EXPECT_TRUE(maximized.at(0).at(1).toBool());
    // A maximised cell is shown through the automatic layout, so this flag is true for the time
    // being although the study was opened as a grid.
    EXPECT_TRUE(view->isAutomaticLayout());
    QCoreApplication::processEvents();
    EXPECT_TRUE(second->isVisible());
    // The other cells are hidden, not closed, which is what allows the old order to come back.
    EXPECT_FALSE(view->seriesView(0)->isVisible());

    view->onSeriesViewUnmaximized(second);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isAutomaticLayout());
    EXPECT_EQ(view->rowCount(), 2);
    ASSERT_EQ(view->seriesViewCount(), 4);
    QStringList after;
    for (int i = 0; i < view->seriesViewCount(); ++i)
        after << uidAt(view, i);
    EXPECT_EQ(after, order);
    EXPECT_EQ(topSplitter()->sizes(), sizes);
}

TEST_F(StudyViewTest, ClosingCells)
{
    const QSharedPointer<Study> study = studyWithSeries(2, 1);
    StudyView *view = open(study, 2, 2);
    view->openSeries(0, seriesUid(study, 1), -1);
    QSignalSpy studyClosed(view, &StudyView::studyViewClosed);

    // A placeholder takes over the closed cell's index. The grid keeps its four cells, and the
    // other series stays at index 1.
    view->onSeriesViewClosed(view->seriesView(0));
    EXPECT_EQ(view->openedCount(), 1);
    EXPECT_EQ(view->seriesViewCount(), 4);
    EXPECT_EQ(view->seriesView(0)->objectName(), QStringLiteral("EmptySeriesView"));
    EXPECT_EQ(studyClosed.count(), 0);

    // Closing the last opened series closes the study view as a whole, even though the grid still
    // has cells.
    view->onSeriesViewClosed(view->seriesView(1));
    EXPECT_EQ(studyClosed.count(), 1);
    // A cell that is not one of the view's is ignored.
    ImageSeriesView stranger;
    view->onSeriesViewClosed(&stranger);
    EXPECT_EQ(studyClosed.count(), 1);
}

TEST_F(StudyViewTest, TitleAndNeighbourSeries)
{
    const QSharedPointer<Study> study = studyWithSeries(2, 1);
    study->setPatientSex(QStringLiteral("F"));
    study->setStudyDescription(QStringLiteral("Head"));
    StudyView *view = open(study, 0, 0);
    // No patient name was set, so the title starts with the ID. Fields without a value are left
    // out together with their separator, which the next check proves.
    EXPECT_TRUE(view->titleText().startsWith(QStringLiteral("ID7, F")));
    EXPECT_FALSE(view->titleText().contains(QStringLiteral(", ,")));
    EXPECT_TRUE(view->titleText().endsWith(QStringLiteral(", Head")));

    QSignalSpy shifted(view, &StudyView::seriesShifted);
    SeriesView *cell = view->seriesView(0);
    // A step of 1 moves the cell on to the next series of the study. With two series, the second
    // call has nowhere to go and emits nothing.
    view->showNeighbourSeries(cell, 1);
    EXPECT_EQ(shifted.count(), 1);
    EXPECT_EQ(uidAt(view, 0), seriesUid(study, 1));
    view->showNeighbourSeries(cell, 1); // the last series: nothing
    EXPECT_EQ(shifted.count(), 1);
    EXPECT_EQ(uidAt(view, 0), seriesUid(study, 1));
}

TEST_F(StudyViewTest, DropsOpenSameStudyImagesAndPassOnTheRest)
{
    const QSharedPointer<Study> study = studyWithSeries(2, 5);
    StudyView *view = open(study, 2, 2);
    QSignalSpy passed(view, &StudyView::baseFormObjectsDropped);
    QSignalSpy replaced(view, &StudyView::seriesViewReplaced);

    auto image = QSharedPointer<DcmImageFormObject>::create();
    image->setStudy(study);
    image->setSeriesUID(seriesUid(study, 1));
    // Image UIDs end in a one-based number while the start image is a zero-based index, so ".4"
    // has to open at image 3.
    image->setImageIdx(DicomFrameRef(seriesUid(study, 1) + QStringLiteral(".4"), 0));
    SeriesView *empty = view->seriesView(1);
    // The target is a placeholder. Filling it counts as a replacement, so the signal fires once
    // and the opened count goes from 1 to 2.
    view->onBaseFormObjectsDropped(empty, {image});
    ASSERT_EQ(replaced.count(), 1);
    EXPECT_EQ(view->openedCount(), 2);
    auto *opened = qobject_cast<ImageSeriesView *>(view->seriesView(1));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(uidAt(view, 1), seriesUid(study, 1));
    EXPECT_EQ(opened->startImage(), 3);
    EXPECT_EQ(passed.count(), 0);

    auto foreign = QSharedPointer<DcmImageFormObject>::create();
    foreign->setStudy(studyWithSeries(1, 1, QStringLiteral("8.1")));
    foreign->setSeriesUID(QStringLiteral("8.1.1"));
    // An image of another study cannot be opened here. The view hands the objects on by signal and
    // leaves its cells alone.
    view->onBaseFormObjectsDropped(view->seriesView(2), {foreign});
    EXPECT_EQ(passed.count(), 1);
    EXPECT_EQ(replaced.count(), 1);

    // A same-study object that is no image goes on to the form as well.
    auto waveform = QSharedPointer<EcgFormObject>::create();
    waveform->setStudy(study);
    waveform->setSeriesUID(seriesUid(study, 1));
    view->onBaseFormObjectsDropped(view->seriesView(2), {waveform});
    EXPECT_EQ(passed.count(), 2);
    EXPECT_EQ(replaced.count(), 1);
}

// The image is of the same study and would open in a grid, but the automatic layout has no cell to
// put it in. The drop is passed on and series 0 stays in view.
TEST_F(StudyViewTest, DropsOntoTheAutomaticLayoutGoToTheForm)
{
    const QSharedPointer<Study> study = studyWithSeries(2, 5);
    StudyView *view = open(study, 0, 0);
    ASSERT_TRUE(view->isAutomaticLayout());
    QSignalSpy passed(view, &StudyView::baseFormObjectsDropped);
    QSignalSpy replaced(view, &StudyView::seriesViewReplaced);
    auto image = QSharedPointer<DcmImageFormObject>::create();
    image->setStudy(study);
    image->setSeriesUID(seriesUid(study, 1));
    image->setImageIdx(DicomFrameRef(seriesUid(study, 1) + QStringLiteral(".2"), 0));
    view->onBaseFormObjectsDropped(view->seriesView(0), {image});
    EXPECT_EQ(passed.count(), 1);
    EXPECT_EQ(replaced.count(), 0);
    EXPECT_EQ(uidAt(view, 0), seriesUid(study, 0));
}

TEST_F(StudyViewTest, FinishedLoadAnnouncesTheSeriesThroughTheStudyView)
{
    const QSharedPointer<Study> study = studyWithSeries(2, 3);
    // Built by hand and not through open(), which calls setupStudy() itself and would leave no
    // moment to attach the spy before the load starts.
    m_view.reset(new StudyView(nullptr, nullptr));
    m_view->setStudy(study);
    // Spies first: the loader starts with the cell.
    QSignalSpy fromStudyView(m_view.get(), &StudyView::seriesLoaded);
    // Series 1 is opened, not series 0, so the UID checked below cannot match merely by being the
    // first.
    m_view->setupStudy(0, seriesUid(study, 1));
    ASSERT_EQ(m_view->seriesViewCount(), 1);
    auto *cell = qobject_cast<ImageSeriesView *>(m_view->seriesView(0));
    ASSERT_NE(cell, nullptr);
    // The cell exists only after setupStudy(), so its spies come late. They still see the end of
    // the load, which arrives while waitFor() is waiting.
    QSignalSpy sorted(cell, &ImageSeriesView::seriesSortingFinished);
    QSignalSpy fromCell(cell, &SeriesView::seriesLoaded);

    ASSERT_TRUE(waitFor([&] { return fromStudyView.count() > 0; }));
    EXPECT_FALSE(cell->isLoading());
    EXPECT_EQ(sorted.count(), 1);
    ASSERT_EQ(fromCell.count(), 1);
    EXPECT_EQ(fromCell.at(0).at(0).toString(), seriesUid(study, 1));
    // Exactly one announcement is expected from the study view for the one from its cell, carrying
    // the same UID.
    ASSERT_EQ(fromStudyView.count(), 1);
    EXPECT_EQ(fromStudyView.at(0).at(0).toString(), seriesUid(study, 1));
}
