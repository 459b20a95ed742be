// The series cell: title, selection, buttons, drags and drops, and the rule
// that a cell closed or given another series stops its loader and lets go
// of it without waiting, however long the file it reads.
#include "../dicom/SyntheticDicom.h"

#include "BaseControllerTool.h"
#include "BaseFormObject.h"
#include "CpuBudget.h"
#include "DicomCodecs.h"
#include "DicomObject.h"
#include "Form.h"
#include "FormThread.h"
#include "LoadSeriesImagesThread.h"
#include "MimeData.h"
#include "OpeningImagePrefetch.h"
#include "PixelDataCache.h"
#include "PixelDataHandle.h"
#include "ReadStopScope.h"
#include "Series.h"
#include "SeriesView.h"
#include "SeriesViewMimeData.h"
#include "Study.h"
#include "StudyView.h"
#include "TestData.h"
#include "ViewsTestSupport.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QIcon>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// The overrides cut out the image side: they do nothing, return 0 or count their calls, so a test
// drives the title, selection, drag and loader code of the base alone. The accessors open the
// base's loader and button members to the tests.
class TestSeriesView : public SeriesView
{
    Q_OBJECT

public:
    using SeriesView::SeriesView;
    void refreshSeries(const QString &) override {}
    void onSliderValueChanged(int) override {}
    // Counted so that a test can tell whether a modification signal of a series still reaches this
    // cell, or stopped reaching it after the series was replaced.
    void updateViewFromSeries() override { ++seriesUpdates; }
    int lastPageIndex() override { return 0; }
    // Puts the loader in place without starting it or connecting any signal. The test does both
    // itself where it needs them, and from here on closing, replacing or cancelling acts on this
    // loader.
    void adoptLoader(FormThread *loader) { m_loader = loader; }
    QToolButton *closeButton() const { return m_closeButton; }
    QToolButton *maximizeButton() const { return m_maximizeButton; }
    QToolButton *restoreButton() const { return m_restoreButton; }
    int seriesUpdates = 0;
};

// Works until it is asked to stop, a little at a time; then finishes what
// it holds once the test lets it, or by itself after a while, saying so (an
// owner that waited for it would otherwise hang the test).
class BusyLoader : public FormThread
{
    Q_OBJECT

protected:
    void run() override
    {
        // Set from the loader's own thread, so a test that waits for it knows the run has really
        // begun and is not merely requested by start().
        running = true;
        QElapsedTimer held;
        // Nothing but a stop ends this loop, so a test that starts a BusyLoader has to see to it
        // that the loader is stopped, or its thread goes on polling.
        while (!isStopped())
            QThread::msleep(1);
        // The clock starts at the stop, not at the start of the run, so the bound measures how
        // long the loader was held after its owner let go of it.
        held.start();
        // The single = is an assignment: the comparison is stored in heldTooLong and tested as
        // well. With mayEnd set, the || part is skipped and the flag stays false; at 20001 ms
        // without it, the flag turns true and the loop ends.
        while (!mayEnd && !(heldTooLong = held.elapsed() > 20000))
            QThread::msleep(1);
        done = true;
    }

public:
    // The flags are atomic because the test's thread and the loader's thread read and write them
    // at the same time without a lock.
    std::atomic<bool> running{ false };
    // True by default, so a stopped loader ends right away. A test that wants it to outlive its
    // owner sets this to false before start().
    std::atomic<bool> mayEnd{ true };
    std::atomic<bool> heldTooLong{ false };
    std::atomic<bool> done{ false };
};

// Holds a loader's parse where it first looks for a stop, until let go; a
// hold not let go within the bound goes on by itself and says so (a cell
// that waited for its loader would otherwise hang the test).
struct ParseHold
{
    // Guards the fields below. The parsing threads change them in holdTheParse while the test's
    // thread reads them through the methods.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts each look, also those that pass straight through after the release, so a parse that
    // went on past the held look shows up as a higher number.
    int looks = 0;
    bool reached = false;
    bool letGo = false;
    bool timedOut = false;

    // Call it before the next loader starts and while no parse is held. With letGo still true from
    // the case before, the new parse would run through and isReached() would stay false.
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        looks = 0;
        reached = letGo = timedOut = false;
    }
    // The flag stays set, so looks that come later pass without being held. notify_all is needed
    // because several workers can be waiting here at once.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        changed.notify_all();
    }
    bool isReached()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
    }
    int lookCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return looks;
    }
    bool heldTooLong()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return timedOut;
    }
};
// The look observer is a plain function without arguments, so the state it shares with the tests
// has to live at file scope.
ParseHold s_hold;

// Runs on whichever thread is parsing, inside that thread's look for a stop. Blocking here
// therefore freezes the parse at a known point while the test closes or changes the cell.
void holdTheParse()
{
    // A unique_lock, since wait_for must give the mutex back while it sleeps. Otherwise release()
    // and isReached() would block until the hold ran out.
    std::unique_lock<std::mutex> lock(s_hold.mutex);
    ++s_hold.looks;
    if (s_hold.letGo)
        return;
    s_hold.reached = true;
    // The predicate guards against spurious wake-ups and against a release that came before the
    // wait. The result is false when the 20 seconds pass with letGo still unset, and just that
    // case counts as held too long.
    if (!s_hold.changed.wait_for(lock, std::chrono::seconds(20), [] { return s_hold.letGo; }))
        s_hold.timedOut = true;
}

// An image whose header holds thousands of elements: its parse looks for a
// stop more than once.
QString writeLongHeaderImage(const QTemporaryDir &dir)
{
    using namespace SyntheticDicom;
    QByteArray dataset = imageHeader(4, 4, 1, 8);
    // The element numbers run from 0x1000 to 0x1BB7 (0x1000 + 2999), each used once and in rising
    // order, as a DICOM data set requires of its tags.
    for (int i = 0; i < 3000; ++i)
        dataset += element(0x0029, quint16(0x1000 + i), "LO", QByteArray::number(i));
    // Pixel Data has a higher group number than the elements added above, so it has to be appended
    // after them to keep the tags in order.
    dataset += element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'));
    const QString path = dir.filePath(QStringLiteral("long-header.dcm"));
    // An empty path reports a failed write. The callers assert on it before they build anything
    // from the file.
    return writeFile(path, part10("1.2.840.10008.1.2.1", dataset)) ? path : QString();
}

class PlainForm : public Form
{
    Q_OBJECT

public:
    PlainForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

// The drag test needs a tool that can be made active on a form, whatever it does, so this one just
// gives an id, a name and an empty icon.
class PlainTool : public BaseControllerTool
{
    Q_OBJECT

public:
    using BaseControllerTool::BaseControllerTool;
    QString id() const override { return QStringLiteral("0b6c4a52-93c1-4b0e-8f61-2d1f1c7b9e11"); }
    QString name() const override { return QStringLiteral("Tool"); }
    QIcon icon() const override { return QIcon(); }
};

class PlainFormObject : public BaseFormObject
{
    Q_OBJECT

public:
    QString typeName() const override { return QStringLiteral("DCM_IMAGE_FORM_OBJECT"); }
};

// The series are added in the order of their last digit, so the UID ending in 3 is also third in
// the study. The title test relies on this when it expects "Series #3".
QSharedPointer<Study> studyOfThreeSeries()
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.3"), nullptr);
    for (int i = 1; i <= 3; ++i)
        Study::addSeries(study, QSharedPointer<Series>::create(QStringLiteral("1.2.3.%1").arg(i),
                                                              QWeakPointer<Study>()));
    return study;
}

// Counts the drags a cell starts; a drag that does start is cancelled at once.
int dragsStartedBy(SeriesView &cell, const QPoint &from, const QPoint &to)
{
    // Drags are found as QDrag children of the cell. Taking the difference to the number before
    // keeps a child left from an earlier call out of the result.
    const int before = cell.findChildren<QDrag *>().size();
    // Queued before the mouse events because a started drag runs its own event loop inside
    // sendEvent. The timer fires in that loop and ends the drag; queued afterwards, it would come
    // too late and the call would hang.
    QTimer::singleShot(0, [] { QDrag::cancel(); });
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &press);
    // A move reports no button of its own, while the buttons state still holds the left one. That
    // is how Qt describes dragging with the button held down.
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &release);
    // Counted before the deferred deletes run, as these may remove the finished drag from the
    // cell's children and the difference would then be 0.
    const int drags = cell.findChildren<QDrag *>().size() - before;
    runDeferredDeletes();
    return drags;
}

// A drag-enter event starts out ignored, so the result is true just when a handler accepted it.
bool acceptsEnter(SeriesView &cell, QMimeData *data)
{
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &enter);
    return enter.isAccepted();
}

// Drops go to the widget that accepted the drag's enter, as in a real drag.
void drop(SeriesView &cell, QMimeData *data)
{
    acceptsEnter(cell, data);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &event);
}

} // namespace

// Covers the title, the UID and the signal connection of a cell as its series is set, replaced and
// looked up in vain.
TEST(SeriesView, TitleIsThePositionInTheStudy)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    TestSeriesView cell;
    cell.setSeries(study, QStringLiteral("1.2.3.3"), 0);
    EXPECT_EQ(cell.titleText(), QStringLiteral("Series #3"));
    EXPECT_EQ(cell.series(), study->series(QStringLiteral("1.2.3.3")));
    EXPECT_EQ(cell.objectName(), QStringLiteral("SeriesView"));
    EXPECT_EQ(cell.frameStyle(), 22);

    // The series' modification signal reaches the cell.
    emit study->series(QStringLiteral("1.2.3.3"))->seriesModifyed();
    EXPECT_EQ(cell.seriesUpdates, 1);

    cell.replaceSeries(study->series(QStringLiteral("1.2.3.1")), 4);
    EXPECT_EQ(cell.titleText(), QStringLiteral("Series #1"));
    EXPECT_EQ(cell.seriesUid(), QStringLiteral("1.2.3.1"));
    EXPECT_EQ(cell.startImage(), 4);
    emit study->series(QStringLiteral("1.2.3.3"))->seriesModifyed();   // no longer attached
    EXPECT_EQ(cell.seriesUpdates, 1);

    TestSeriesView unknown;
    // A UID the study does not hold leaves the cell without a series, with an empty title rather
    // than a number, and without a loader.
    unknown.setSeries(study, QStringLiteral("9.9.9"), 0);
    EXPECT_EQ(unknown.titleText(), QString());
    EXPECT_TRUE(unknown.series().isNull());
    EXPECT_EQ(unknown.loader(), nullptr);
}

TEST(SeriesView, SelectionByPressAndObjectName)
{
    QWidget parent;
    // The rule matches by object name. Qt does not apply a style sheet again when an object is
    // merely renamed, so the minimum width of 77 is reached just when the cell renews its style in
    // setSelected.
    parent.setStyleSheet(QStringLiteral("QFrame#SeriesView_selected { min-width: 77px; }"));
    auto *cell = new TestSeriesView(&parent);
    QSignalSpy selected(cell, &SeriesView::seriesViewSelected);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(cell, &press);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<SeriesView *>(), cell);

    cell->setSelected(true);
    EXPECT_EQ(cell->objectName(), QStringLiteral("SeriesView_selected"));
    EXPECT_GE(cell->minimumWidth(), 77);   // the rule for the new name applies at once
    // Pressing a cell that is already selected announces nothing, so the count stays at 1. Once
    // deselected, a click on the title announces the cell just as a press does, which makes it 2.
    QCoreApplication::sendEvent(cell, &press);
    EXPECT_EQ(selected.count(), 1);

    cell->setSelected(false);
    EXPECT_EQ(cell->objectName(), QStringLiteral("SeriesView"));
    cell->onTitleClicked();
    EXPECT_EQ(selected.count(), 2);
}

TEST(SeriesView, TitleButtons)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    TestSeriesView cell;
    cell.setSeries(study, QStringLiteral("1.2.3.1"), 0);
    cell.createControls();
    ASSERT_NE(cell.closeButton(), nullptr);
    EXPECT_EQ(cell.closeButton()->size(), QSize(16, 16));
    EXPECT_FALSE(cell.closeButton()->icon().isNull());
    EXPECT_FALSE(cell.maximizeButton()->icon().isNull());
    EXPECT_FALSE(cell.restoreButton()->icon().isNull());
    // The cell is not shown in this test, so isVisible() would be false for all its buttons.
    // isHidden() tells whether a button itself was hidden, which is what the switch between
    // maximize and restore changes.
    EXPECT_TRUE(cell.restoreButton()->isHidden());

    QSignalSpy maximized(&cell, &SeriesView::seriesViewMaximized);
    QSignalSpy restored(&cell, &SeriesView::seriesViewUnmaximized);
    QSignalSpy closed(&cell, &SeriesView::seriesViewClosed);
    cell.maximizeButton()->click();
    EXPECT_EQ(maximized.count(), 1);
    EXPECT_TRUE(cell.maximizeButton()->isHidden());
    EXPECT_FALSE(cell.restoreButton()->isHidden());
    cell.restoreButton()->click();
    EXPECT_EQ(restored.count(), 1);
    EXPECT_FALSE(cell.maximizeButton()->isHidden());
    cell.closeButton()->click();
    EXPECT_EQ(closed.count(), 1);

    TestSeriesView embedded;
    // Set before createControls(), which then creates no close button at all, so the pointer stays
    // null instead of leading to a hidden button.
    embedded.setTitleButtonsVisible(false);
    embedded.setSeries(study, QStringLiteral("1.2.3.1"), 0);
    embedded.createControls();
    EXPECT_EQ(embedded.closeButton(), nullptr);
}

TEST(SeriesView, DragsStartOnlyWithoutToolFromARealCell)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    PlainForm form;
    TestSeriesView cell;
    // Makes the cell large enough for both points of the drag, (10, 10) and (30, 10), to lie
    // inside it.
    cell.resize(100, 100);
    cell.setForm(&form);
    cell.setSeries(study, QStringLiteral("1.2.3.1"), 0);

    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(10, 10)), 0);   // no movement
    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(30, 10)), 1);

    PlainTool tool(&form);
    form.setActiveTool(&tool);
    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(30, 10)), 0);
    // Taken off again so that the next refusal can come from the object name alone, and so that
    // the form holds no pointer to the tool when the tool is destroyed before it.
    form.setActiveTool(nullptr);

    // The object name is what marks a cell as a placeholder without a series. The cell still has
    // its series here, yet no drag starts.
    cell.setObjectName(QStringLiteral("EmptySeriesView"));
    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(30, 10)), 0);
    runDeferredDeletes();
}

TEST(SeriesView, DragEnterAcceptsCellsOfTheSameStudyViewAndFormObjects)
{
    StudyView studyView, otherStudyView;
    TestSeriesView cell, neighbour, stranger;
    cell.setStudyView(&studyView);
    neighbour.setStudyView(&studyView);
    stranger.setStudyView(&otherStudyView);

    struct Case { const char *what; SeriesView *dragged; bool accepted; };
    const Case cases[] = {
        { "neighbour", &neighbour, true },
        { "itself", &cell, false },
        { "another study view's cell", &stranger, false },
        { "no cell", nullptr, false },
    };
    for (const Case &c : cases) {
        SeriesViewMimeData data;
        // The pointer may be null, as in the last case. Such data has the right type but names no
        // cell, and the enter is refused.
        data.setSeriesView(c.dragged);
        EXPECT_EQ(acceptsEnter(cell, &data), c.accepted) << c.what;
    }

    // Another process's data of the same format carries no pointer.
    QMimeData foreign;
    foreign.setData(QStringLiteral("application/tarvelon.seriesview.obj"), QByteArray("0x1234"));
    EXPECT_FALSE(acceptsEnter(cell, &foreign));
    QMimeData text;
    text.setText(QStringLiteral("Series #1"));
    EXPECT_FALSE(acceptsEnter(cell, &text));
    // Accepted though it carries no objects: the enter does not look at the contents. The drop
    // does, as the next test shows with an empty MimeData that hands on nothing.
    MimeData objects;
    EXPECT_TRUE(acceptsEnter(cell, &objects));
    EXPECT_EQ(SeriesViewMimeData().formats(), QStringList{ QStringLiteral("application/tarvelon.seriesview.obj") });
}

TEST(SeriesView, DropsHandOnFormObjectsOnly)
{
    // QSignalSpy stores arguments by their metatype, so the list type has to be registered under
    // the name the signal uses before its value can be read back.
    qRegisterMetaType<SharedFormObjectsList>("SharedFormObjectsList");
    TestSeriesView cell;
    QSignalSpy dropped(&cell, &SeriesView::baseFormObjectsDropped);

    MimeData empty;
    drop(cell, &empty);
    QMimeData foreign;
    foreign.setData(QStringLiteral("application/tarvelon.obj"), QByteArray("objects"));
    drop(cell, &foreign);
    EXPECT_EQ(dropped.count(), 0);

    MimeData objects;
    const SharedFormObjectsList list{ QSharedPointer<BaseFormObject>(new PlainFormObject) };
    objects.setFormObjects(list);
    drop(cell, &objects);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).value<SeriesView *>(), &cell);
    // The lists hold shared pointers, which compare by address, so equality means that the very
    // same objects were handed on and not copies.
    EXPECT_EQ(dropped.at(0).at(1).value<SharedFormObjectsList>(), list);

    // A cell dropped onto a cell of an automatic study view changes nothing.
    StudyView studyView;
    TestSeriesView other;
    cell.setStudyView(&studyView);
    other.setStudyView(&studyView);
    SeriesViewMimeData data;
    data.setSeriesView(&other);
    drop(cell, &data);
    EXPECT_EQ(dropped.count(), 1);
}

TEST(SeriesView, ClosingReplacingOrCancellingLetsGoOfTheLoaderWithoutWaiting)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    // The cell is passed as a reference to its pointer so that "close" can set it to null. The
    // checks on the cell are then skipped and the final delete does nothing.
    struct Case { const char *what; std::function<void(TestSeriesView *&)> leave; };
    const Case cases[] = {
        { "close", [](TestSeriesView *&cell) { delete cell; cell = nullptr; } },
        { "replace", [&](TestSeriesView *&cell) { cell->replaceSeries(study->series(QStringLiteral("1.2.3.2")), 0); } },
        { "cancel", [](TestSeriesView *&cell) { EXPECT_FALSE(cell->cancelLoading()); } },
    };
    for (const Case &c : cases) {
        auto *cell = new TestSeriesView;
        cell->setSeries(study, QStringLiteral("1.2.3.1"), 0);
        auto *loader = new BusyLoader;
        // Set before the start, so that the loader survives its stop. It can then be examined
        // after the cell has let go of it, without having ended and been deleted in between.
        loader->mayEnd = false;
        QPointer<BusyLoader> watch(loader);
        cell->adoptLoader(loader);
        loader->start();
        ASSERT_TRUE(waitFor([&] { return loader->running.load(); }));

        // Back while the loader still works: it was told to stop, not waited for.
        c.leave(cell);
        EXPECT_TRUE(loader->isStopped()) << c.what;
        // Had the owner waited, the call above would have lasted until the loader's 20 second
        // bound ran out, and this flag would be set.
        EXPECT_FALSE(loader->heldTooLong) << c.what << ": the owner waited for the loader";
        if (cell) {
            EXPECT_EQ(cell->loader(), nullptr) << c.what;
            EXPECT_FALSE(cell->cancelLoading());
        }
        // Counts loaders let go of but still running. Each case starts from 0, which the last
        // check of the case before has confirmed.
        EXPECT_EQ(FormThread::releasedCount(), 1) << c.what;

        // Ended on its own, it is deleted without anyone's wait.
        loader->mayEnd = true;
        EXPECT_TRUE(waitFor([&] { return watch.isNull(); }, 30000)) << c.what;
        EXPECT_EQ(FormThread::releasedCount(), 0) << c.what;
        delete cell;
    }
}

// A loader let go of before it started is deleted at once; one whose run is
// over too; and the application's end waits for those still running.
TEST(SeriesView, ALoaderLetGoOfIsDeletedWhateverItsState)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    auto *idle = new BusyLoader;
    QPointer<BusyLoader> idleWatch(idle);
    auto *ended = new BusyLoader;
    QPointer<BusyLoader> endedWatch(ended);
    ended->start();
    // With mayEnd left at true, the stop alone lets the run finish, so wait() returns with a
    // thread that is over but not yet deleted.
    ended->stop();
    ASSERT_TRUE(ended->wait(30000));
    auto *running = new BusyLoader;
    running->mayEnd = false;
    QPointer<BusyLoader> runningWatch(running);
    running->start();
    ASSERT_TRUE(waitFor([&] { return running->running.load(); }));

    for (BusyLoader *loader : { idle, ended, running }) {
        TestSeriesView cell;
        cell.setSeries(study, QStringLiteral("1.2.3.1"), 0);
        cell.adoptLoader(loader);
        cell.cancelLoading();
    }
    // Of the three loaders let go of, just the running one has to be kept until it ends. The idle
    // and the ended one need no such care and are gone after the deferred deletes.
    EXPECT_EQ(FormThread::releasedCount(), 1);
    runDeferredDeletes();
    EXPECT_TRUE(idleWatch.isNull());
    EXPECT_TRUE(endedWatch.isNull());
    EXPECT_FALSE(runningWatch.isNull());

    // Must come before the wait below, which would otherwise last until the loader's own 20 second
    // bound ended the run.
    running->mayEnd = true;
    EXPECT_TRUE(FormThread::waitForReleased(QDeadlineTimer(30000)));
    EXPECT_TRUE(runningWatch.isNull());
    EXPECT_EQ(FormThread::releasedCount(), 0);
}

TEST(SeriesView, FinishedLoaderAnnouncesTheSeries)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    TestSeriesView cell;
    cell.setSeries(study, QStringLiteral("1.2.3.2"), 0);
    auto *loader = new BusyLoader;
    QPointer<BusyLoader> watch(loader);
    cell.adoptLoader(loader);
    QSignalSpy loaded(&cell, &SeriesView::seriesLoaded);
    // Called directly, as the loader's finish signal would call it, so the loader need not be
    // started. The cell drops the loader before the checks, but its deletion is deferred until the
    // event loop gets to it.
    cell.onAsyncOperationCompleted();
    EXPECT_EQ(cell.loader(), nullptr);
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded.at(0).at(0).toString(), QStringLiteral("1.2.3.2"));
    runDeferredDeletes();
    EXPECT_TRUE(watch.isNull());

    TestSeriesView empty;
    QSignalSpy none(&empty, &SeriesView::seriesLoaded);
    empty.onAsyncOperationCompleted();
    EXPECT_EQ(none.count(), 0);
}

TEST(SeriesView, ClosingWhileTheSeriesLoaderDecodesStopsItWithoutWaiting)
{
    // The cache and the codecs are set up before any image object and taken down after the inner
    // block, so that study, series and objects are gone by then.
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    DicomUtils::registerCodecs();
    {
        // Many records of one real file: the load is still running when the cell closes.
        const QSharedPointer<Study> study = studyOfThreeSeries();
        const QSharedPointer<Series> series = study->series(QStringLiteral("1.2.3.1"));
        for (int i = 0; i < 400; ++i) {
            auto *object = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.7.%1").arg(i), 1);
            object->setFilePath(pydicomTestFile(QStringLiteral("CT_small.dcm")));
            series->addObject(object);
        }
        auto *cell = new TestSeriesView;
        cell->setSeries(study, QStringLiteral("1.2.3.1"), 0);
        auto *loader = new LoadSeriesImagesThread(series, 1);
        QPointer<LoadSeriesImagesThread> watch(loader);
        int loaded = 0;
        QObject::connect(loader, &LoadSeriesThread::imageLoaded, [&] { ++loaded; });
        cell->adoptLoader(loader);
        loader->start();
        // One image is enough to prove that the loader is in the middle of its work, with most of
        // the 400 records still ahead.
        ASSERT_TRUE(waitFor([&] { return loaded > 0; }));

        delete cell;
        ASSERT_FALSE(watch.isNull());
        EXPECT_TRUE(loader->isStopped());
        EXPECT_TRUE(waitFor([&] { return watch.isNull(); }, 30000));
        EXPECT_FALSE(series->hasFrameSequence(1));   // stopped before the end
        // Delivers the events still queued while the series and the study are alive, before the
        // block ends and they go.
        QCoreApplication::processEvents();
    }
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
}

// A cell closed, given another series or cancelled while its loader parses a
// long header returns while the parse is held; the parse, let go, ends at its
// next look for the stop and leaves nothing behind. Not stopped, the same
// parse goes on past that look.
TEST(SeriesView, LeavingACellWhileItsLoaderParsesAHeaderStopsTheParseWithoutWaitingForIt)
{
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    DicomUtils::registerCodecs();
    QTemporaryDir dir;
    const QString path = writeLongHeaderImage(dir);
    ASSERT_FALSE(path.isEmpty());
    // The observer is global and stays in force for each later parse, so it is taken off again at
    // the end of the test, before other tests read files.
    ReadStopScope::setLookObserver(&holdTheParse);
    {
        struct Case
        {
            const char *what;
            std::function<void(TestSeriesView *&)> leave;
            bool findsWindow = false;
        };
        const Case cases[] = {
            { "close", [](TestSeriesView *&cell) { delete cell; cell = nullptr; } },
            { "close while the loader finds the series' window",
              [](TestSeriesView *&cell) { delete cell; cell = nullptr; }, true },
            { "replace", [](TestSeriesView *&cell) { cell->replaceSeries(QSharedPointer<Series>(), 0); } },
            { "cancel", [](TestSeriesView *&cell) { cell->cancelLoading(); } },
            { "none", [](TestSeriesView *&) {} },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh study and object for each case: an object loaded by one case would have
            // nothing left to parse in the next.
            const QSharedPointer<Study> study = studyOfThreeSeries();
            const QSharedPointer<Series> series = study->series(QStringLiteral("1.2.3.1"));
            auto *object = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.1"), 1);
            object->setFilePath(path);
            series->addObject(object);
            s_hold.reset();

            auto *cell = new TestSeriesView;
            cell->setSeries(study, QStringLiteral("1.2.3.1"), 0);
            auto *loader = new LoadSeriesImagesThread(series, 1);
            loader->setFindsSeriesWindow(c.findsWindow);
            QPointer<LoadSeriesImagesThread> watch(loader);
            // Needed by the case "none", where no one lets go of the loader: its finish makes the
            // cell drop it, and the watch can become null.
            QObject::connect(loader, &LoadSeriesThread::threadFinished, cell, &SeriesView::onAsyncOperationCompleted);
            cell->adoptLoader(loader);
            loader->start();
            ASSERT_TRUE(waitFor([] { return s_hold.isReached(); }, 30000));

            c.leave(cell);
            EXPECT_FALSE(s_hold.heldTooLong()) << "the cell waited for its loader";
            // Released after the cell was left, so the stop is already set when the parse wakes.
            // The other way round, the parse could run on and load the object.
            s_hold.release();
            EXPECT_TRUE(waitFor([&] { return watch.isNull(); }, 30000));
            EXPECT_EQ(FormThread::releasedCount(), 0);
            if (std::string(c.what) == "none") {
                EXPECT_GE(s_hold.lookCount(), 2);
                EXPECT_TRUE(object->isLoaded());
            } else {
                // The one look is the held one: once let go, it sees the stop and ends the parse
                // there. A count of 2 would mean that the header was read on.
                EXPECT_EQ(s_hold.lookCount(), 1);
                EXPECT_FALSE(object->isLoaded());
                // A stopped parse says nothing about the file, so it must not be remembered as
                // unreadable.
                EXPECT_FALSE(object->isFileRefused());
            }
            delete cell;
        }
    }
    ReadStopScope::setLookObserver(nullptr);
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
}

// Reads the headers of its series split over workers.
class HeaderLoader : public LoadSeriesThread
{
    Q_OBJECT

public:
    explicit HeaderLoader(const QSharedPointer<Series> &series) : m_series(series) {}

protected:
    void run() override { loadSeries(m_series.data(), 1, false, true); }

private:
    // A shared pointer of the loader's own keeps the series alive for as long as the thread reads
    // from it, whoever else gives it up.
    QSharedPointer<Series> m_series;
};

// A loader let go of while its workers parse long headers: each parse ends
// at its next look for the stop.
TEST(SeriesView, ALoaderLetGoOfWhileItsWorkersParseHeadersEndsEachParseAtItsNextLook)
{
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    // Two threads let the two headers be parsed at the same time, one per worker, so that the stop
    // has to reach both.
    CpuBudget::setThreadsForTesting(2);
    QTemporaryDir dir;
    const QString path = writeLongHeaderImage(dir);
    ASSERT_FALSE(path.isEmpty());
    ReadStopScope::setLookObserver(&holdTheParse);
    {
        const QSharedPointer<Study> study = studyOfThreeSeries();
        const QSharedPointer<Series> series = study->series(QStringLiteral("1.2.3.1"));
        QList<DicomObject *> objects;
        for (int i = 0; i < 2; ++i) {
            objects.append(new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.1.%1").arg(i), 1));
            objects.last()->setFilePath(path);
            series->addObject(objects.last());
        }
        s_hold.reset();
        auto *loader = new HeaderLoader(series);
        QPointer<HeaderLoader> watch(loader);
        loader->start();
        ASSERT_TRUE(waitFor([] { return s_hold.isReached(); }, 30000));
        // Both workers at their first look, where there are two.
        waitFor([] { return s_hold.lookCount() >= 2; }, 2000);
        // Usually 2, or 1 where a single worker parses. Comparing with this number instead of a
        // fixed 2 keeps the test valid either way: no look may be added after the release.
        const int held = s_hold.lookCount();

        loader->release();
        s_hold.release();
        EXPECT_TRUE(waitFor([&] { return watch.isNull(); }, 30000));
        EXPECT_FALSE(s_hold.heldTooLong());
        EXPECT_EQ(s_hold.lookCount(), held);
        for (DicomObject *object : objects)
            EXPECT_FALSE(object->isLoaded());
    }
    ReadStopScope::setLookObserver(nullptr);
    CpuBudget::setThreadsForTesting(0);
    PixelDataCache::destroy();
}

// A form's opening prefetch, gone while its decode parses a long header,
// waits for nothing: the parse, let go, ends at its next look for the stop,
// and the file is read whole by the next who asks.
TEST(SeriesView, AnOpeningPrefetchGoneWhileItParsesAHeaderIsNotWaitedFor)
{
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    DicomUtils::registerCodecs();
    CpuBudget::setThreadsForTesting(2);
    QTemporaryDir dir;
    const QString path = writeLongHeaderImage(dir);
    ASSERT_FALSE(path.isEmpty());
    ReadStopScope::setLookObserver(&holdTheParse);
    {
        const QSharedPointer<Study> study = studyOfThreeSeries();
        const QSharedPointer<Series> series = study->series(QStringLiteral("1.2.3.1"));
        auto *object = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.1"), 1);
        object->setFilePath(path);
        series->addObject(object);
        s_hold.reset();

        // Held by pointer so that reset() can destroy the prefetch at a chosen moment, while its
        // parse is still blocked in the observer.
        auto prefetch = std::make_unique<OpeningImagePrefetch>();
        prefetch->start(series, DicomFrameRef(object->sopInstanceUid(), 0));
        ASSERT_TRUE(waitFor([] { return s_hold.isReached(); }, 30000));
        prefetch.reset();
        EXPECT_FALSE(s_hold.heldTooLong()) << "the prefetch was waited for";
        s_hold.release();
        // The decode goes on after its prefetch is gone, so it has to be over before the look
        // count is final and the cache can be taken down.
        OpeningImagePrefetch::waitForAll();
        EXPECT_EQ(s_hold.lookCount(), 1);
        EXPECT_FALSE(object->isFileRefused());

        ReadStopScope::setLookObserver(nullptr);
        // This read runs without the observer and needs the header and the pixels in full. A
        // non-null result shows that the broken-off parse left the object usable.
        EXPECT_NE(object->lockFramePixelData(0).data(), nullptr);
        QCoreApplication::processEvents();
    }
    ReadStopScope::setLookObserver(nullptr);
    CpuBudget::setThreadsForTesting(0);
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
}

#include "SeriesViewTest.moc"
