/*
 * Drives a whole viewer form through its calls and commands and checks the study views, cells,
 * selections and quick-list pages that result. Form tests build in-memory studies with study(),
 * wrap chosen series with imageObject() and pass them to openForm(), which turns the event loop
 * until the form has built its content; one test does these steps by hand to look at the form
 * earlier. Replaced and closed views go by deferred deletion, so runDeferredDeletes() comes before
 * checks on what remains. A cell's state is read from its object name and its series UID.
 */
#include "ImageViewerFixtures.h"

#include "CreateImageViewerFormAction.h"
#include "ImageView.h"
#include "QuickSeriesListWidget.h"
#include "QuickSeriesViewAction.h"
#include "SeriesArrangementAction.h"
#include "SeriesListView.h"
#include "StudyListToolBox.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

namespace {

// Gives an empty string both for a null view and for a cell without a series, so a comparison with
// a real UID fails instead of crashing.
QString seriesShown(SeriesView *view)
{
    return view && view->series() ? view->series()->seriesInstanceUid() : QString();
}

// The row of the quick list's current page that shows the study's series.
QModelIndex quickListRow(QuickSeriesListWidget *list, const QSharedPointer<Study> &study, int series)
{
    // The current page must belong to the given study: the rows are looked up in that study,
    // whichever study the page was built for.
    StudyListToolBox *box = list->toolBox();
    SeriesListView *page = box->pageView(box->currentPageIndex());
    // The page's model is a proxy, so its row numbers are display positions and can differ from
    // the series' positions in the study.
    auto *proxy = page ? qobject_cast<QSortFilterProxyModel *>(page->model()) : nullptr;
    if (!proxy)
        return QModelIndex();
    for (int row = 0; row < proxy->rowCount(); ++row) {
        const QModelIndex index = proxy->index(row, 0);
        // The source row is the series' index in the study, but the proxy's index is what goes
        // back, as the form's double-click slot takes an index of the page's model. Were series 1
        // displayed first, proxy row 0 would map to source row 1 and row 0 would be returned.
        if (study->seriesUidAt(proxy->mapToSource(index).row()) == SeriesViewsFixtures::seriesUid(study, series))
            return index;
    }
    return QModelIndex();
}

} // namespace

TEST_F(ImageViewerTest, ASeriesDoubleClickedInTheQuickListReplacesTheSelectedCellOfAGrid)
{
    const QSharedPointer<Study> a = study(3, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    StudyView *studyView = form->studyViews().first();
    // This action gives two rows by two columns, so the one open series now shares the study view
    // with three empty cells.
    form->arrangementAction(3)->trigger();
    ASSERT_EQ(studyView->seriesViewCount(), 4);
    // Posted layout events are handled here, so the cells have their new geometry before the mouse
    // click.
    QCoreApplication::processEvents();

    // A click on the image selects its cell.
    ImageSeriesView *angio = cell(studyView, 0);
    ASSERT_NE(angio->imageView(0), nullptr);
    QTest::mouseClick(angio->imageView(0), Qt::LeftButton);
    ASSERT_EQ(form->selectedSeriesView(), angio);

    QuickSeriesListWidget *list = form->quickSeriesListWidget();
    // Series 1 is not open yet. Its row is looked up rather than assumed, because the list's order
    // is the proxy's own.
    const QModelIndex localizer = quickListRow(list, a, 1);
    ASSERT_TRUE(localizer.isValid());
    form->onQuickSeriesViewDoubleClicked(localizer);
    // The replaced view may be destroyed here. From now on cells are fetched again by index, and
    // angio is not used.
    runDeferredDeletes();
    QCoreApplication::processEvents();

    // Replacing must leave the grid as it was: still two by two, with series 1 in cell 0. An
    // opened count of 1 shows that the old series left and that no free cell was filled as well.
    EXPECT_EQ(studyView->rowCount(), 2);
    EXPECT_EQ(studyView->columnCount(), 2);
    ASSERT_EQ(studyView->seriesViewCount(), 4);
    EXPECT_EQ(seriesShown(studyView->seriesView(0)), SeriesViewsFixtures::seriesUid(a, 1));
    EXPECT_EQ(studyView->openedCount(), 1);
    for (int i = 0; i < 4; ++i) {
        // Visibility is asked relative to the study view, so the answer concerns the cell's own
        // hidden state and not whether the window is on screen.
        EXPECT_TRUE(studyView->seriesView(i)->isVisibleTo(studyView)) << "cell " << i;
        EXPECT_EQ(studyView->seriesView(i)->objectName(),
                  i == 0 ? QStringLiteral("SeriesView_selected") : QStringLiteral("EmptySeriesView"))
                << "cell " << i;
    }
    // The selection passes to the new view in the same position, so a further double click would
    // replace that cell again.
    EXPECT_EQ(form->selectedSeriesView(), studyView->seriesView(0));

    // Nothing selected: the next series takes the next free cell, column by
    // column, and the grid keeps its four cells.
    form->onStudyViewSelected(studyView);
    // Selecting the study view clears the series selection, which leaves no cell to replace.
    // Series 2 then goes to cell 1 and series 0, which lost its cell to series 1 above, comes back
    // in cell 2. Cell 3 stays empty.
    form->onQuickSeriesViewDoubleClicked(quickListRow(list, a, 2));
    form->onQuickSeriesViewDoubleClicked(quickListRow(list, a, 0));
    runDeferredDeletes();
    ASSERT_EQ(studyView->seriesViewCount(), 4);
    EXPECT_EQ(seriesShown(studyView->seriesView(1)), SeriesViewsFixtures::seriesUid(a, 2));
    EXPECT_EQ(seriesShown(studyView->seriesView(2)), SeriesViewsFixtures::seriesUid(a, 0));
    EXPECT_EQ(studyView->seriesView(3)->objectName(), QStringLiteral("EmptySeriesView"));
    // The layout has to settle before sizes are measured.
    QCoreApplication::processEvents();
    for (int i = 0; i < 4; ++i) {
        SeriesView *view = studyView->seriesView(i);
        EXPECT_TRUE(view->isVisibleTo(studyView)) << "cell " << i;
        // Each cell holds a quarter of the grid, not a whole column.
        EXPECT_LT(view->height(), studyView->height() * 2 / 3) << "cell " << i;
        // Two thirds lies between the half a cell should take and the full extent of a stretched
        // one. In a study view 900 wide the limit is 600: a proper cell has about 450, a stretched
        // one about 900.
        EXPECT_LT(view->width(), studyView->width() * 2 / 3) << "cell " << i;
    }
}

TEST_F(ImageViewerTest, ASeriesOpensAtTheImageAskedForInTheOrderItShows)
{
    // Files in rising slice position: the spatial order, largest first, puts
    // the series' first object last.
    const QSharedPointer<Study> a = study(1, 6, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    // Noted before the form opens, so the expected UID does not depend on anything that sorting
    // does to the series.
    const QString firstObject = a->seriesAt(0)->objectAt(0)->sopInstanceUid();
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    StudyView *studyView = form->studyViews().first();
    ImageSeriesView *opened = cell(studyView, 0);
    // The sequence is looked at only once loading has ended, as the view may still be changing its
    // order until then.
    ASSERT_TRUE(waitFor([&] { return !opened->isLoading(); }));
    ASSERT_EQ(opened->sequenceKind(), 1);
    // The series itself must hold the sorted sequence by now. That makes the second opening a
    // different case: the order exists from the start instead of arriving during the load.
    ASSERT_TRUE(a->seriesAt(0)->hasFrameSequence(1));

    // The same series opened again, now that it is sorted.
    form->addFormObjects({imageObject(a, 0)});
    // With no cell selected, the same series gets a second cell; being open already does not stop
    // it.
    ASSERT_EQ(studyView->seriesViewCount(), 2);
    ImageSeriesView *again = cell(studyView, 1);
    ASSERT_NE(again, nullptr);
    for (ImageSeriesView *view : {opened, again}) {
        ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
        SCOPED_TRACE(view == opened ? "first view" : "second view");
        EXPECT_EQ(view->frameRef().objectUid(), firstObject);
        // Six images have indexes 0 to 5. The first object has the smallest slice position, so
        // with the largest first it lands at 6 - 1 = 5, although it is object 0 of the series.
        EXPECT_EQ(view->startImage(), 5);
        // The scroll bar stands where the image shown lies in that order.
        EXPECT_EQ(view->imageScrollBar()->maximum(), 5);
        EXPECT_EQ(view->imageScrollBar()->value(), 5);
    }
}

TEST_F(ImageViewerTest, SeriesOfAShownStudyOpensInItsStudyView)
{
    // One row of two cells: the second series fills the free cell, the third
    // replaces the selected one.
    store(QStringLiteral("View/Series_arrangement/Row_count"), 1);
    // Both values are stored before openForm(), so the study view made there starts with this
    // grid. TearDown() removes them again.
    store(QStringLiteral("View/Series_arrangement/Column_count"), 2);
    const QSharedPointer<Study> a = study(3, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->studyViews().size(), 1);
    StudyView *studyView = form->studyViews().first();
    EXPECT_EQ(seriesShown(studyView->seriesView(0)), SeriesViewsFixtures::seriesUid(a, 0));
    EXPECT_EQ(studyView->seriesView(1)->objectName(), QStringLiteral("EmptySeriesView"));

    // No cell is selected yet, so the free cell 1 is used and the opened count goes from 1 to 2.
    form->addFormObjects({imageObject(a, 1)});
    ASSERT_EQ(form->studyViews().size(), 1);
    EXPECT_EQ(studyView->openedCount(), 2);
    EXPECT_EQ(seriesShown(studyView->seriesView(1)), SeriesViewsFixtures::seriesUid(a, 1));

    // The grid is full now, and the selection tells the form which cell the third series takes.
    // Cell 1 must keep its series.
    form->onSeriesViewSelected(studyView->seriesView(0));
    form->addFormObjects({imageObject(a, 2)});
    // The replaced view has to be gone before the cells are counted, or it could still be among
    // them.
    runDeferredDeletes();
    ASSERT_EQ(form->studyViews().size(), 1);
    EXPECT_EQ(studyView->seriesViewCount(), 2);
    EXPECT_EQ(seriesShown(studyView->seriesView(0)), SeriesViewsFixtures::seriesUid(a, 2));
    EXPECT_EQ(seriesShown(studyView->seriesView(1)), SeriesViewsFixtures::seriesUid(a, 1));
    EXPECT_EQ(form->selectedSeriesView(), studyView->seriesView(0));
    EXPECT_EQ(studyView->seriesView(0)->objectName(), QStringLiteral("SeriesView_selected"));
}

TEST_F(ImageViewerTest, SecondStudyAddsAStudyViewAndItsPatient)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    const QSharedPointer<Study> b = study(1, 2, QStringLiteral("7.2"), QStringLiteral("Roe^Jane"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    // The tool tip holds the formatted name, not the raw "Doe^John", so the expected text is built
    // from the same call.
    const QString first = a->formattedPatientName();
    EXPECT_EQ(form->tabToolTip(), QStringLiteral("Patients:") + first);

    // Study b has no view yet, so one is appended at index 1, and its patient's name follows the
    // first after a slash.
    form->addFormObjects({imageObject(b, 0)});
    ASSERT_EQ(form->studyViews().size(), 2);
    EXPECT_EQ(form->studyViews().at(1)->study(), b);
    EXPECT_EQ(form->tabToolTip(), QStringLiteral("Patients:") + first + QStringLiteral(" / ") + b->formattedPatientName());
    // The same patient again adds no name.
    form->addFormObjects({imageObject(a, 0)});
    // Study a already has a view, so the series opens inside it: both the names and the study
    // views stay at two.
    EXPECT_EQ(form->patientNames().size(), 2);
    EXPECT_EQ(form->studyViews().size(), 2);
}

// The form shows its frame before its studies open, and fills its quick list
// after them; an object that arrives in between opens after the given ones,
// and each opens and joins the list once.
TEST_F(ImageViewerTest, ObjectAddedBeforeTheGivenOnesOpenedOpensAfterThem)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    const QSharedPointer<Study> b = study(1, 2, QStringLiteral("7.2"), QStringLiteral("Roe^Jane"));
    // openForm() is not used because it turns the event loop before it returns, and the state
    // before those turns is what matters here.
    Form *created = ModuleRegistry::instance()->createForm(QStringLiteral("IMAGE_VIEWER_FORM"), {imageObject(a, 0)});
    m_form.reset(qobject_cast<ImageViewerForm *>(created));
    ASSERT_NE(m_form, nullptr);
    m_form->resize(1000, 700);
    m_form->createContent();
    // createContent() alone makes the frame and the tool bar; the study views wait for the event
    // loop.
    EXPECT_TRUE(m_form->studyViews().isEmpty());
    EXPECT_NE(m_form->toolBar(), nullptr);

    // Study a is still waiting at this point. If b were opened at once, it would take index 0 and
    // the order checked below would be reversed.
    m_form->addFormObjects({imageObject(b, 0)});
    m_form->show();
    for (int turn = 0; turn < 6; ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(m_form->studyViews().size(), 2);
    EXPECT_EQ(m_form->studyViews().at(0)->study(), a);
    EXPECT_EQ(m_form->studyViews().at(1)->study(), b);
    EXPECT_EQ(m_form->patientNames(), (QStringList{a->formattedPatientName(), b->formattedPatientName()}));
    EXPECT_EQ(m_form->quickSeriesListWidget()->toolBox()->studyCount(), 2);
    // A further turn would bring out an opening that was queued twice; the counts must stay at
    // two.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_form->studyViews().size(), 2);
    EXPECT_EQ(m_form->quickSeriesListWidget()->toolBox()->studyCount(), 2);
}

TEST_F(ImageViewerTest, ObjectsItCannotShowAreIgnored)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    QSharedPointer<DcmImageFormObject> noStudy(new DcmImageFormObject);
    noStudy->setSeriesUID(SeriesViewsFixtures::seriesUid(a, 0));
    // imageObject() returns the base type but creates a DcmImageFormObject, so this cast holds.
    // The study stays valid and only the series UID matches nothing in it.
    QSharedPointer<DcmImageFormObject> unknownSeries = qSharedPointerCast<DcmImageFormObject>(imageObject(a, 0));
    unknownSeries->setSeriesUID(QStringLiteral("9.9.9"));
    // A study object that is no image object: not for this viewer.
    QSharedPointer<StudyFormObject> plain(new StudyFormObject);
    plain->setStudy(a);
    plain->setSeriesUID(SeriesViewsFixtures::seriesUid(a, 0));

    // Unusable objects do not stop the form from being made; it just opens without study views.
    ImageViewerForm *form = openForm({noStudy, unknownSeries});
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->studyViews().isEmpty());
    EXPECT_FALSE(form->canAddFormObjects({plain}));
    // One usable object in the list is enough for the form to accept it, even when another object
    // comes first.
    EXPECT_TRUE(form->canAddFormObjects({plain, imageObject(a, 0)}));
    form->addFormObjects({plain});
    // Dropped objects take another way in than addFormObjects(), and must be filtered there too.
    form->onBaseFormObjectsDropped({plain, noStudy});
    EXPECT_TRUE(form->studyViews().isEmpty());
}

TEST_F(ImageViewerTest, ClosingTheLastStudyViewAsksToCloseTheForm)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    const QSharedPointer<Study> b = study(1, 2, QStringLiteral("7.2"), QStringLiteral("Roe^Jane"));
    ImageViewerForm *form = openForm({imageObject(a, 0), imageObject(b, 0)});
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->studyViews().size(), 2);
    // The spy is connected before the first close, so a request sent too early would be counted as
    // well.
    QSignalSpy closing(form, &Form::requestFormClose);

    // A QPointer turns null when its object is destroyed. This shows that the closed view is
    // deleted and not merely taken out of the form's list, which happens earlier.
    QPointer<StudyView> first = form->studyViews().first();
    first->onStudyViewClosed();
    EXPECT_EQ(form->studyViews().size(), 1);
    EXPECT_EQ(closing.count(), 0);
    runDeferredDeletes();
    EXPECT_TRUE(first.isNull());

    form->studyViews().first()->onStudyViewClosed();
    EXPECT_TRUE(form->studyViews().isEmpty());
    // The form only asks: it emits the signal with itself as argument and is still alive
    // afterwards, so the pointer can be compared.
    ASSERT_EQ(closing.count(), 1);
    EXPECT_EQ(closing.at(0).at(0).value<Form *>(), form);
}

TEST_F(ImageViewerTest, RestoringOneOfTwoMaximisedLevelsKeepsOtherStudiesHidden)
{
    const QSharedPointer<Study> a = study(2, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    const QSharedPointer<Study> b = study(1, 2, QStringLiteral("7.2"), QStringLiteral("Roe^Jane"));
    // Two series of a share one study view, so three objects give two study views.
    ImageViewerForm *form = openForm({imageObject(a, 0), imageObject(a, 1), imageObject(b, 0)});
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->studyViews().size(), 2);
    StudyView *shown = form->studyViews().at(0);
    StudyView *other = form->studyViews().at(1);
    SeriesView *seriesView = shown->seriesView(0);

    // Maximising works on two levels, a series view within its study view and a study view within
    // the form. Either one hides the other studies.
    seriesView->onSeriesViewMaximized();
    EXPECT_TRUE(other->isHidden());
    shown->onStudyViewMaximized();
    // Only the series level is restored here. The study view is still maximised, so the other
    // study must stay hidden until that level is restored too.
    seriesView->onSeriesViewUnmaximized();
    EXPECT_TRUE(other->isHidden());
    EXPECT_FALSE(shown->isHidden());

    shown->onStudyViewUnmaximized();
    EXPECT_FALSE(other->isHidden());
}

TEST_F(ImageViewerTest, SelectionDecidesTheTargets)
{
    const QSharedPointer<Study> a = study(2, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    const QSharedPointer<Study> b = study(1, 2, QStringLiteral("7.2"), QStringLiteral("Roe^Jane"));
    ImageViewerForm *form = openForm({imageObject(a, 0), imageObject(a, 1), imageObject(b, 0)});
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->studyViews().size(), 2);
    StudyView *first = form->studyViews().at(0);
    StudyView *second = form->studyViews().at(1);
    ASSERT_EQ(first->seriesViewCount(), 2);
    SeriesView *a0 = first->seriesView(0);
    SeriesView *a1 = first->seriesView(1);
    SeriesView *b0 = second->seriesView(0);

    struct Case
    {
        const char *selected;
        // Run just before the checks of its row; the rows run in order on one form, so each starts
        // from the selection the row before left.
        std::function<void()> select;
        QList<SeriesView *> seriesTargets;
        QList<StudyView *> studyTargets;
        SeriesView *current;
        ImageView *image;
    };
    // "Nothing" must come first, as its step does not clear a selection. With nothing selected the
    // targets are all the views and the current series view falls back to the first one, but there
    // is no current image view; that takes a selected series view.
    const Case cases[] = {
        {"nothing", [] {}, {a0, a1, b0}, {first, second}, a0, nullptr},
        {"a study view", [&] { form->onStudyViewSelected(first); }, {a0, a1}, {first}, a0, nullptr},
        {"a series view", [&] { form->onSeriesViewSelected(b0); }, {b0}, {second}, b0, cell(second, 0)->imageView(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selected);
        c.select();
        EXPECT_EQ(form->targetSeriesViews(), c.seriesTargets);
        EXPECT_EQ(form->targetStudyViews(), c.studyTargets);
        EXPECT_EQ(form->currentSeriesView(), c.current);
        EXPECT_EQ(form->currentImageView(), c.image);
    }
    // One kind of selection clears the other.
    EXPECT_EQ(first->objectName(), QStringLiteral("StudyView"));
    // The last row selected b0, which cleared the study view chosen in the row before it. The
    // steps below check the opposite direction.
    EXPECT_EQ(form->selectedStudyView(), nullptr);
    form->onStudyViewSelected(second);
    EXPECT_EQ(form->selectedSeriesView(), nullptr);
    EXPECT_EQ(b0->objectName(), QStringLiteral("SeriesView"));
    EXPECT_EQ(second->objectName(), QStringLiteral("StudyView_selected"));
}

TEST_F(ImageViewerTest, CreateActionNeedsASeriesOfItsStudy)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    CreateImageViewerFormAction action(nullptr);
    QSharedPointer<DcmImageFormObject> unknownSeries = qSharedPointerCast<DcmImageFormObject>(imageObject(a, 0));
    unknownSeries->setSeriesUID(QStringLiteral("9.9.9"));
    QSharedPointer<DcmImageFormObject> noStudy(new DcmImageFormObject);
    noStudy->setSeriesUID(SeriesViewsFixtures::seriesUid(a, 0));

    // An empty list, a series UID that the study does not hold and an object without a study are
    // each refused.
    EXPECT_FALSE(action.canCreateForm(SharedFormObjectsList()));
    EXPECT_FALSE(action.canCreateForm({unknownSeries}));
    EXPECT_FALSE(action.canCreateForm({noStudy}));
    EXPECT_TRUE(action.canCreateForm({imageObject(a, 0)}));
    // The first study object decides.
    EXPECT_FALSE(action.canCreateForm({unknownSeries, imageObject(a, 0)}));

    action.setFormObjects({imageObject(a, 0)});
    EXPECT_EQ(action.formObjects().size(), 1);
    // A refused list also drops the objects accepted before: the count goes from 1 to 0, so the
    // action cannot act on an earlier choice.
    action.setFormObjects({unknownSeries});
    EXPECT_TRUE(action.formObjects().isEmpty());
}

TEST_F(ImageViewerTest, QuickSeriesListFollowsTheStudiesAndOpensSeries)
{
    const QSharedPointer<Study> a = study(2, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    const QSharedPointer<Study> b = study(1, 2, QStringLiteral("7.2"), QStringLiteral("Roe^Jane"));
    ImageViewerForm *form = openForm({imageObject(a, 0), imageObject(b, 0)});
    ASSERT_NE(form, nullptr);
    QuickSeriesListWidget *list = form->quickSeriesListWidget();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->toolBox()->studyCount(), 2);

    // A double-clicked tile of the first study opens in that study's view.
    form->onStudyViewSelected(form->studyViews().first());
    // Selecting the first study view brings its page to the front. The row count below confirms
    // this, since a has two series and b only one.
    SeriesListView *page = list->toolBox()->pageView(list->toolBox()->currentPageIndex());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        form->onQuickSeriesViewDoubleClicked(page->model()->index(row, 0));
    StudyView *first = form->studyViews().first();
    ASSERT_EQ(form->studyViews().size(), 2);
    // Series 0 was open from the start and both tiles were opened after it, so it appears twice: 1
    // + 2 = 3 cells. The number of study views does not change.
    ASSERT_EQ(first->seriesViewCount(), 3);
    QStringList shown;
    for (int i = 0; i < first->seriesViewCount(); ++i)
        shown.append(seriesShown(first->seriesView(i)));
    // Only membership is checked, because the order in which the tiles opened follows the list's
    // own sorting.
    EXPECT_TRUE(shown.contains(SeriesViewsFixtures::seriesUid(a, 1))) << qPrintable(shown.join(QLatin1Char(',')));

    // The command hides and shows it; a closed study leaves it.
    form->quickSeriesViewAction()->trigger();
    EXPECT_FALSE(list->isVisible());
    form->quickSeriesViewAction()->trigger();
    EXPECT_TRUE(list->isVisible());
    form->studyViews().at(1)->onStudyViewClosed();
    EXPECT_EQ(list->toolBox()->studyCount(), 1);
}
