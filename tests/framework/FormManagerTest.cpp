/*
 * Tests the tab areas of the frames: which drops they take, how tabs are added, dragged out,
 * docked and closed, and how little they repaint. Synthetic drag and mouse events go straight to a
 * tab area or its tab bar, and the frame manager, floating frames and forms are then asked where
 * everything ended up. An empty tab area takes dropped objects and opens a form for them; once it
 * holds a tab, drops go to the form whose tab is under the pointer. A dragged tab becomes a
 * floating frame as soon as it leaves, and the same drag goes on steering that frame until the
 * release docks it or leaves it floating.
 */
#include "FMTabBar.h"
#include "FrameFixtures.h"
#include "MimeData.h"
#include "RasterBufferReserve.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <map>

namespace {

const QString kImageObject = QStringLiteral("DCM_IMAGE_FORM_OBJECT");

// Sends a drag entry, a move and a drop at the point; answers whether the move was accepted.
bool dragAndDrop(QWidget *target, const QPoint &pos, const QMimeData *data)
{
    QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Cleared before sending, so that an accepted event can only come from the target's handler.
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(target, &move);
    // Sent even when the entry and the move were refused, so the drop handler has to check the
    // payload again by itself.
    QDropEvent drop(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return move.isAccepted();
}

MimeData *mimeWith(const SharedFormObjectsList &objects)
{
    // Has no parent, so the caller owns it; the tests hold it in a scoped pointer.
    auto *data = new MimeData;
    data->setFormObjects(objects);
    return data;
}

// Reports the drag format without being the form-object payload.
class ForeignMimeData : public QMimeData
{
public:
    // QMimeData::hasFormat looks through this list, so the payload passes a check of the format
    // and is caught only by a check of its type.
    QStringList formats() const override { return {MimeData::formatName()}; }
};

// Counts the paint events each watched widget receives.
class LayoutPaintCounter : public QObject
{
public:
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    int paints(const QObject *widget) const
    {
        const auto found = m_paints.find(widget);
        // A widget that was watched but not painted has no entry and counts as 0.
        return found == m_paints.end() ? 0 : found->second;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_paints[watched];
        // False lets the event go on to the widget, so counting does not stop the painting.
        return false;
    }

private:
    // The pointers serve as keys only and are not followed, so an entry may outlive its widget.
    std::map<const QObject *, int> m_paints;
};

// Until the posted layout requests and the paint they lead to are done.
void settleLayoutsAndPaint()
{
    // Handling a layout request can post further requests and updates, so one round is not enough:
    // each round deals with what the one before it posted.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace

TEST(MimeDataTest, CarriesObjectsUnderItsOneFormat)
{
    MimeData data;
    EXPECT_EQ(data.formats(), QStringList{"application/tarvelon.obj"});
    EXPECT_TRUE(data.hasFormat(QStringLiteral("application/tarvelon.obj")));
    // The format is announced even with no objects inside, so a receiver can't take the format as
    // proof that there is something to open.
    EXPECT_TRUE(data.formObjects().isEmpty());
    data.setFormObjects({chainObject({kImageObject})});
    EXPECT_EQ(data.formObjects().size(), 1);
}

TEST_F(FramesTest, AnEmptyFrameOpensAFormForDroppedObjects)
{
    buildFrames({1, 1});
    FormManager *target = tabs(1);
    EXPECT_TRUE(target->acceptDrops());

    // Bad payloads: nothing opens.
    ForeignMimeData foreign;
    dragAndDrop(target, QPoint(50, 50), &foreign);
    // The three payloads fail at different checks: the first is not of the right type, this one
    // holds no objects, and the next holds an object that no form takes.
    QScopedPointer<MimeData> empty(mimeWith({}));
    dragAndDrop(target, QPoint(50, 50), empty.data());
    QScopedPointer<MimeData> unknown(mimeWith({chainObject({QStringLiteral("NOBODY_TAKES_IT")})}));
    dragAndDrop(target, QPoint(50, 50), unknown.data());
    EXPECT_EQ(target->count(), 0);
    EXPECT_EQ(tabs(0)->count(), 0);

    const auto object = chainObject({kImageObject}, 0);
    QScopedPointer<MimeData> data(mimeWith({object}));
    // Sent step by step instead of through the helper, as the helper answers for the move and the
    // entry's own acceptance is checked here.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, data.data(), Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPoint(50, 50), Qt::CopyAction, data.data(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    ASSERT_EQ(target->count(), 1);
    // The object was made with 0; dropping it on frame 1 rewrites its monitor index to that
    // frame's.
    EXPECT_EQ(object->monitorIndex(), 1);
    // The cast relies on the test's form creation making a RecordingForm for objects of this kind.
    auto *form = static_cast<RecordingForm *>(target->formAt(0));
    EXPECT_EQ(form->received, SharedFormObjectsList{object});
    EXPECT_EQ(form->frameIndex(), 1);
    // The drop has filled the frame, so the tab area itself stops taking drops.
    EXPECT_FALSE(target->acceptDrops());
}

TEST_F(FramesTest, ObjectsDroppedOnATabGoToItsFormWhenItTakesThem)
{
    buildFrames({1, 0});
    ObjectsForm *taking = addForm(0, QStringLiteral("Taking"));
    ObjectsForm *refusing = addForm(0, QStringLiteral("Refusing"));
    taking->takesObjects = true;
    FMTabBar *bar = tabs(0)->fmTabBar();
    tabs(0)->show();
    // The two points differ only in the tab they lie on, so the form under the pointer alone
    // decides what happens.
    const QPoint overTaking = bar->tabRect(0).center();
    const QPoint overRefusing = bar->tabRect(1).center();

    const auto object = chainObject({kImageObject}, 5);
    QScopedPointer<MimeData> data(mimeWith({object}));
    EXPECT_FALSE(dragAndDrop(bar, overRefusing, data.data()));
    EXPECT_TRUE(refusing->added.isEmpty());
    // The form added last is the current one, and a refused drop leaves it so.
    EXPECT_EQ(tabs(0)->currentIndex(), 1);

    EXPECT_TRUE(dragAndDrop(bar, overTaking, data.data()));
    EXPECT_EQ(taking->added, SharedFormObjectsList{object});
    // The 5 the object was made with gives way to 0, the frame that holds the form.
    EXPECT_EQ(object->monitorIndex(), 0);
    // An accepted drop also brings the receiving form's tab to the front.
    EXPECT_EQ(tabs(0)->currentIndex(), 0);

    ForeignMimeData foreign;
    // Sent over the form that does take objects: a bad payload has to be refused before the form
    // is asked, so its list stays at one object.
    EXPECT_FALSE(dragAndDrop(bar, overTaking, &foreign));
    QScopedPointer<MimeData> empty(mimeWith({}));
    EXPECT_FALSE(dragAndDrop(bar, overTaking, empty.data()));
    EXPECT_EQ(taking->added.size(), 1);
    EXPECT_EQ(tabs(0)->count(), 2);
}

TEST_F(FramesTest, TabsAreAddedInsertedTakenAndClosed)
{
    buildFrames({1, 0});
    FormManager *manager = tabs(0);
    ObjectsForm *a = addForm(0, QStringLiteral("A"));
    a->setTabToolTip(QStringLiteral("tip of A"));
    // The form got its tool tip after it was added, so the text is handed to the tab by name.
    // Adding B afterwards must not disturb it.
    manager->setTabToolTip(a, a->tabToolTip());
    ObjectsForm *b = addForm(0, QStringLiteral("B"));
    EXPECT_EQ(manager->tabToolTip(0), "tip of A");
    EXPECT_EQ(manager->currentIndex(), 1);
    EXPECT_FALSE(manager->acceptDrops());

    // Refusals keep the tab.
    b->setClosable(false);
    // Two separate barriers are tried in turn: a form that is not closable ignores the tab's close
    // request, and a closable one can still refuse when it is asked.
    manager->onCloseTab(1);
    b->setClosable(true);
    b->allowClose = false;
    b->closeForm();
    EXPECT_EQ(manager->count(), 2);
    EXPECT_EQ(b->closedCount, 0);
    // Without the check the form's own answer is not asked.
    b->setChecksCanClose(false);
    // Guarded, because the close below schedules the form's deletion and the plain pointer dangles
    // once that is carried out.
    QPointer<ObjectsForm> closedB = b;
    b->closeForm();
    EXPECT_EQ(manager->count(), 1);
    EXPECT_EQ(b->closedCount, 1);

    // Taking a tab gives the form back alive and cuts its connection to the tab area, unlike
    // closing it.
    EXPECT_EQ(manager->takeTab(0), a);
    EXPECT_TRUE(manager->acceptDrops());
    a->closeForm(); // no longer connected to the tab area
    EXPECT_EQ(a->closedCount, 0);
    // Inserting connects the form again, so that the close below ends it and empties the area.
    manager->insertForm(a, 0);
    EXPECT_EQ(manager->formAt(0), a);
    EXPECT_FALSE(manager->acceptDrops());
    manager->onCloseCurrentTab();
    EXPECT_EQ(manager->count(), 0);
    EXPECT_TRUE(manager->acceptDrops());
    // A null form is refused with -1 in place of a tab index.
    EXPECT_EQ(manager->addForm(nullptr), -1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closedB.isNull());
}

// Shows two frames side by side for the drag tests. The frames have to be visible and laid out
// before a test starts, because the drags are worked out from the tab rectangles and from points
// mapped between the two tab areas.
class TabDragTest : public FramesTest
{
protected:
    void SetUp() override
    {
        FramesTest::SetUp();
        buildFrames({1, 1});
        for (int f = 0; f < 2; ++f) {
            frames->frame(f)->show();
            QCoreApplication::processEvents();
        }
    }

    // Presses on the tab and moves the given distance to the right.
    void pressAndMove(FMTabBar *bar, int tab, int distance)
    {
        // Kept after the call, so that a test can release the button at the point where it
        // pressed.
        start = bar->tabRect(tab).center();
        sendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        sendMouse(bar, QEvent::MouseMove, start + QPoint(distance, 0), Qt::NoButton, Qt::LeftButton);
    }

    QPoint start;
};

TEST_F(TabDragTest, ATabLeavesOnlyBeyondTheStartDragDistance)
{
    addForm(0, QStringLiteral("A"));
    addForm(0, QStringLiteral("B"));
    FMTabBar *bar = tabs(0)->fmTabBar();
    const int distance = QApplication::startDragDistance();

    // Moving by exactly the start distance must not detach the tab; one pixel more does. With a
    // distance of 10, a move of 10 leaves the tab alone and a move of 11 takes it out.
    pressAndMove(bar, 0, distance);
    EXPECT_EQ(frames->floatingFrameCount(), 0);
    EXPECT_FALSE(bar->isDragging());
    // Ends the first press, so that the second attempt is measured from its own start.
    sendMouse(bar, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);

    pressAndMove(bar, 0, distance + 1);
    // The frame exists while the button is still held: undocking happens on the move and not on
    // the release.
    ASSERT_EQ(frames->floatingFrameCount(), 1);
    EXPECT_TRUE(bar->isDragging());
    FloatingFrame *floating = frames->activeFloatingFrame();
    EXPECT_TRUE(floating->isVisible());
    EXPECT_EQ(floating->form()->windowTitle(), "A");
    EXPECT_EQ(tabs(0)->count(), 1);
    // Still over its own strip: the frame it came from is lit at once.
    EXPECT_TRUE(tabs(0)->isDropHighlighted());
    EXPECT_FALSE(tabs(1)->isDropHighlighted());

    // Released far from every strip: the form stays floating where it is.
    const QPoint away(600, 700);
    sendMouse(bar, QEvent::MouseMove, away, Qt::NoButton, Qt::LeftButton);
    // The frame's top-left goes to the pointer itself, without subtracting the press point as a
    // drag by the title bar does.
    EXPECT_EQ(floating->pos(), tabs(0)->mapToGlobal(away));
    EXPECT_FALSE(tabs(0)->isDropHighlighted());
    sendMouse(bar, QEvent::MouseButtonRelease, away, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(bar->isDragging());
    EXPECT_EQ(frames->floatingFrameCount(), 1);
    EXPECT_EQ(tabs(0)->count(), 1);
}

TEST_F(FramesTest, AFloatingFrameLiesWhollyOnTheScreenItIsDroppedOn)
{
    // A task bar along the bottom of each screen; the second screen is
    // narrower than the floating frame.
    const QRect first(0, 0, 1280, 984);
    const QRect second(1280, 0, 640, 450);
    // Each screen is given as its whole area followed by the part that the task bar leaves free;
    // only the free part counts for placing frames.
    buildFrames({1, 0, 0, 0}, {{QRect(0, 0, 1280, 1024), first}, {QRect(1280, 0, 640, 480), second}});
    frames->frame(0)->show();
    QCoreApplication::processEvents();
    struct Case
    {
        const char *name;
        // Where the pointer is released, in screen coordinates.
        QPoint drop;
        // The free area that must hold the whole frame after the drop.
        QRect area;
    };
    const Case cases[] = {
        {"near the corner of the first screen", QPoint(1270, 1000), first},
        {"on the narrower screen", QPoint(1900, 400), second},
        {"outside every screen: the primary one", QPoint(600, 3000), first},
    };
    for (const Case &c : cases) {
        addForm(0, QString::fromLatin1(c.name));
        FMTabBar *bar = tabs(0)->fmTabBar();
        const int tab = tabs(0)->count() - 1;
        const QPoint start = bar->tabRect(tab).center();
        sendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // Forty pixels are enough to pass the start distance, so the frame opens on this move.
        sendMouse(bar, QEvent::MouseMove, start + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
        FloatingFrame *floating = frames->activeFloatingFrame();
        ASSERT_NE(floating, nullptr) << c.name;
        EXPECT_TRUE(first.contains(floating->geometry())) << c.name << ": opened";
        const QSize opened = floating->size();

        // The bar keeps receiving the drag however far the pointer goes, so the point may lie well
        // outside it.
        const QPoint local = tabs(0)->mapFromGlobal(c.drop);
        sendMouse(bar, QEvent::MouseMove, local, Qt::NoButton, Qt::LeftButton);
        sendMouse(bar, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
        // None of the drop points lies on a tab strip, so the release must keep this very frame
        // and only shift or shrink it.
        ASSERT_EQ(frames->activeFloatingFrame(), floating) << c.name;
        EXPECT_TRUE(c.area.contains(floating->geometry())) << c.name << ": " << floating->geometry().x()
                                                         << "," << floating->geometry().y();
        // Each side is cut on its own and only where it is too long: a frame of 800 x 600 would
        // become 640 x 450 on the second screen and keep its size on the first.
        EXPECT_EQ(floating->size(), opened.boundedTo(c.area.size())) << c.name;
    }
}

TEST_F(TabDragTest, ATabReleasedOverAnotherStripDocksBeforeTheTabUnderIt)
{
    addForm(0, QStringLiteral("Moving"));
    addForm(0, QStringLiteral("Staying"));
    addForm(1, QStringLiteral("First"));
    addForm(1, QStringLiteral("Second"));
    FMTabBar *bar = tabs(0)->fmTabBar();
    FMTabBar *targetBar = tabs(1)->fmTabBar();
    // The centre of the tab at index 1: the docked form must take that index and push "Second" on
    // to 2.
    const QPoint overSecond = targetBar->mapToGlobal(targetBar->tabRect(1).center());

    pressAndMove(bar, 0, 40);
    ASSERT_EQ(frames->floatingFrameCount(), 1);
    const QPoint local = tabs(0)->mapFromGlobal(overSecond);
    sendMouse(bar, QEvent::MouseMove, local, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(tabs(1)->isDropHighlighted());
    EXPECT_FALSE(tabs(0)->isDropHighlighted());
    sendMouse(bar, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);

    EXPECT_EQ(frames->floatingFrameCount(), 0);
    ASSERT_EQ(tabs(1)->count(), 3);
    EXPECT_EQ(tabs(1)->tabText(1), "Moving");
    EXPECT_EQ(tabs(1)->currentIndex(), 1);
    Form *moved = tabs(1)->formAt(1);
    // Docking has to update the form's own record of its frame, parent type and tab area as well
    // as the tabs.
    EXPECT_EQ(moved->frameIndex(), 1);
    EXPECT_EQ(moved->parentType(), Form::PT_TABWIDGET);
    EXPECT_EQ(moved->formManager(), tabs(1));
    EXPECT_FALSE(tabs(1)->isDropHighlighted());
    EXPECT_EQ(tabs(0)->count(), 1);

    // Over the free part of a strip the form is appended.
    pressAndMove(bar, 0, 40);
    const QPoint free = tabs(0)->mapFromGlobal(tabs(1)->mapToGlobal(QPoint(tabs(1)->width() - 150, 5)));
    sendMouse(bar, QEvent::MouseMove, free, Qt::NoButton, Qt::LeftButton);
    sendMouse(bar, QEvent::MouseButtonRelease, free, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(tabs(1)->count(), 4);
    EXPECT_EQ(tabs(1)->tabText(3), "Staying");
    // Its last tab gone, frame 0 takes drops again.
    EXPECT_EQ(tabs(0)->count(), 0);
    EXPECT_TRUE(tabs(0)->acceptDrops());
    EXPECT_FALSE(tabs(1)->acceptDrops());
}

TEST_F(TabDragTest, ANonDetachableTabStaysAndLeavesOtherFloatingFramesAlone)
{
    ObjectsForm *fixed = addForm(1, QStringLiteral("Fixed"));
    // Refuses undocking, so the drag below passes the start distance without producing a frame.
    fixed->setDetachable(false);
    addForm(0, QStringLiteral("Elsewhere"));
    frames->createFloatingFrame(QPoint(900, 900));
    frames->attachFormToActiveFloatingFrame(new ObjectsForm(QStringLiteral("Floating")));
    FloatingFrame *floating = frames->activeFloatingFrame();
    const QPoint before = floating->pos();

    FMTabBar *bar = tabs(1)->fmTabBar();
    pressAndMove(bar, 0, 40);
    // The drag undocked nothing: neither the move nor the release may steer
    // the floating frame that happens to be active.
    const QPoint overFrame0 = tabs(1)->mapFromGlobal(tabs(0)->mapToGlobal(QPoint(200, 5)));
    sendMouse(bar, QEvent::MouseMove, overFrame0, Qt::NoButton, Qt::LeftButton);
    sendMouse(bar, QEvent::MouseButtonRelease, overFrame0, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(tabs(1)->count(), 1);
    EXPECT_EQ(frames->floatingFrameCount(), 1);
    EXPECT_EQ(floating->pos(), before);
    // The release was over this strip, so steering the active floating frame by mistake would have
    // docked it here and given 2.
    EXPECT_EQ(tabs(0)->count(), 1);
}

TEST_F(TabDragTest, TheUndockButtonSendsTheCurrentTabToAFloatingFrame)
{
    addForm(0, QStringLiteral("A"));
    ObjectsForm *b = addForm(0, QStringLiteral("B"));
    auto *buttons = qobject_cast<FormControlButtons *>(tabs(0)->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(buttons, nullptr);
    // Emitted directly, in place of a click on the button.
    emit buttons->undockTab();
    ASSERT_EQ(frames->floatingFrameCount(), 1);
    EXPECT_EQ(frames->activeFloatingFrame()->form(), b);
    // The frame opens over the strip it came from, yet the strip is not lit below, since no drag
    // is in progress.
    EXPECT_EQ(frames->activeFloatingFrame()->pos(), tabs(0)->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(tabs(0)->count(), 1);
    EXPECT_FALSE(tabs(0)->isDropHighlighted());
    // "A" is now the current tab, so it leaves too. B's frame has index 0 and A's has index 1.
    emit buttons->undockTab();
    EXPECT_EQ(tabs(0)->count(), 0);
    EXPECT_TRUE(tabs(0)->acceptDrops());
    // The dock button of the floating frame puts it back under its top-left corner.
    frames->setActiveFloatingFrame(frames->floatingFrame(1));
    FloatingFrame *first = frames->floatingFrame(0);
    first->onDock();
    EXPECT_EQ(tabs(0)->count(), 1);
    EXPECT_EQ(tabs(0)->formAt(0), b);
    EXPECT_EQ(frames->floatingFrameCount(), 1);
}

TEST_F(FramesTest, TwoFramesOnOneScreenServeEveryCreateFormMode)
{
    buildFrames({1, 1});
    ASSERT_EQ(frames->frameCount(), 2);
    QObject owner;
    TestCreateFormAction action(&owner);
    QStringList entries;
    for (QAction *entry : action.subMenu()->actions())
        entries.append(entry->isSeparator() ? QStringLiteral("|") : entry->text());
    // One entry for each frame, then the two modes that don't depend on a tab area.
    EXPECT_EQ(entries, (QStringList{"Show at monitor 1", "Show at monitor 2", "|", "Show as window", "Show fullscreen"}));

    const auto object = chainObject({kImageObject}, 0);
    action.setEnabled(true);
    action.setFormObjects({object});
    // The indexes follow the menu, separator included: 1 is the second monitor, 3 the window and 4
    // full screen.
    auto entry = [&action](int i) { return qobject_cast<CreateFormAction *>(action.subActions().at(i)); };

    entry(1)->trigger();
    ASSERT_EQ(tabs(1)->count(), 1);
    EXPECT_EQ(tabs(1)->formAt(0), entry(1)->createdForm());
    EXPECT_EQ(tabs(0)->count(), 0);

    entry(3)->trigger(); // as a window
    ASSERT_EQ(frames->floatingFrameCount(), 1);
    FloatingFrame *floating = frames->activeFloatingFrame();
    EXPECT_EQ(floating->form(), entry(3)->createdForm());
    EXPECT_TRUE(floating->isVisible());
    EXPECT_EQ(floating->size(), QSize(921, 691));
    EXPECT_TRUE(floating->form()->isContentCreated());

    entry(4)->trigger(); // full screen, on the first object's monitor
    Form *full = entry(4)->createdForm();
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->isOnFullScreen());
    // The object still carries monitor index 0, which decides the screen although the forms before
    // went elsewhere.
    EXPECT_EQ(full->frameIndex(), 0);
    EXPECT_EQ(tabs(0)->count(), 0);
    full->showNotFullScreen();
    // The form was on full screen from the start and had no tab to return to, so it gets one in
    // the frame of its index.
    EXPECT_EQ(tabs(0)->formAt(0), full);

    // A synthesised drop on frame 1's empty tab area.
    FormManager *second = tabs(1);
    // Only an empty tab area takes drops, so the form from the first entry has to go.
    second->onCloseTab(0);
    ASSERT_TRUE(second->acceptDrops());
    const auto dropped = chainObject({kImageObject}, 0);
    QScopedPointer<MimeData> data(mimeWith({dropped}));
    dragAndDrop(second, QPoint(30, 60), data.data());
    ASSERT_EQ(second->count(), 1);
    EXPECT_EQ(dropped->monitorIndex(), 1);
    // The form must have received the object with the new index already in place.
    EXPECT_EQ(static_cast<RecordingForm *>(second->formAt(0))->received.first()->monitorIndex(), 1);
}

// No view of a form is larger than its manager: once the manager is shown, a
// view as large as the manager finds its image buffer made ahead.
TEST(FormManagerBuffers, AShownManagerHasBuffersMadeForAViewOfItsSize)
{
    // Buffers left by an earlier test could otherwise answer for this one.
    RasterBufferReserve::clear();
    // Ends up at least ten pixels larger than each screen in both directions, so that a buffer of
    // a screen's size can't be mistaken for the manager's.
    QSize size(640, 480);
    for (const QScreen *screen : QGuiApplication::screens())
        size = size.expandedTo(screen->size() + QSize(10, 10));
    FormManager manager(0, nullptr);
    manager.resize(size);
    // Resizing a hidden manager prepares nothing; showing it does.
    EXPECT_TRUE(RasterBufferReserve::takeImage(size).isNull());
    manager.show();

    QImage image;
    QElapsedTimer clock;
    clock.start();
    // The bound only guards a hang.
    while (image.isNull() && clock.elapsed() < 10000) {
        QThread::msleep(1);
        image = RasterBufferReserve::takeImage(size);
    }
    EXPECT_FALSE(image.isNull());
    // Gives up the image, then empties the reserve and waits for the thread pool, so that neither
    // memory nor running work is carried into the next test.
    image = QImage();
    RasterBufferReserve::clear();
    QThreadPool::globalInstance()->waitForDone();
}

// A view added inside a form is painted without the form's unchanged tool bar
// or the tab strip; a strip that needs more room is still laid out again,
// with the page below it.
TEST(FormManagerLayout, ALayoutChangeInAFormRepaintsOnlyWhatMoved)
{
    FormManager manager(0, nullptr);
    manager.resize(640, 480);
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    auto *bar = new QWidget(page);
    bar->setFixedHeight(30);
    auto *body = new QWidget(page);
    auto *bodyLayout = new QVBoxLayout(body);
    pageLayout->addWidget(bar);
    // The stretch gives the body all the height the bar leaves, so a view added inside the body
    // has no reason to move the bar.
    pageLayout->addWidget(body, 1);
    manager.addTab(page, QStringLiteral("Form"));
    manager.show();
    // Paint events come only once the window is exposed; the first ones have to be over before
    // counting starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    settleLayoutsAndPaint();

    LayoutPaintCounter counter;
    counter.watch(bar);
    counter.watch(manager.tabBar());
    auto *view = new QWidget(body);
    // Small enough to fit the body as it is, so the page does not have to grow.
    view->setMinimumSize(200, 150);
    counter.watch(view);
    bodyLayout->addWidget(view);
    settleLayoutsAndPaint();
    // Shows that painting did take place, without which the zeros below would prove nothing.
    EXPECT_GE(counter.paints(view), 1);
    EXPECT_EQ(counter.paints(bar), 0);
    EXPECT_EQ(counter.paints(manager.tabBar()), 0);

    const QRect strip = manager.tabBar()->geometry();
    // The page's parent is placed within the manager as the tab strip is, so the two geometries
    // can be compared.
    const QRect pageArea = page->parentWidget()->geometry();
    QFont larger = manager.tabBar()->font();
    // Three times the font size makes the strip need more height, a change that does have to reach
    // the outer layout.
    larger.setPointSizeF(larger.pointSizeF() * 3);
    manager.tabBar()->setFont(larger);
    settleLayoutsAndPaint();
    EXPECT_GT(manager.tabBar()->geometry().height(), strip.height());
    // The strip gets exactly the height it asks for, neither clipped nor left at the old one.
    EXPECT_EQ(manager.tabBar()->geometry().height(), manager.tabBar()->sizeHint().height());
    EXPECT_GT(page->parentWidget()->geometry().top(), pageArea.top());
    // The page area moves down with the strip, so that the taller tabs don't cover the form.
    EXPECT_GE(page->parentWidget()->geometry().top(), manager.tabBar()->geometry().bottom());
}
