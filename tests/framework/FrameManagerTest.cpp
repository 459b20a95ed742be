/*
 * Checks how the frame manager opens, finds and closes its main and floating frames, and where
 * forms end up in them. The tests share the FramesTest fixture: each builds frames from monitor
 * settings, adds forms that may refuse to close, and then looks at counts, indices and pointers.
 * Closed windows are deleted later through the event queue, so tests that check for deletion first
 * serve the deferred deletions and watch the objects through QPointer.
 */
#include "FrameFixtures.h"
#include "TestLog.h"

#include <QPointer>
#include <QSignalSpy>

namespace {

// What one frame should look like; its position in the expected list is its frame index.
struct FrameExpectation
{
    QString title;
    QRect geometry; // the explicit geometry the frame was given
    bool split;
};

// Makes maximised and split frames comparable with the same expected rectangle.
QRect givenGeometry(BaseFrame *frame)
{
    // A maximised frame keeps the explicit geometry as its normal geometry.
    return frame->isMaximized() ? frame->normalGeometry() : QRect(frame->pos(), frame->size());
}

} // namespace

TEST_F(FramesTest, FramesFollowTheScreensAndTheirSettings)
{
    // The border sizes come from the platform, so the expected sizes of split frames are computed
    // rather than written down.
    const int cx = windowBorderMetric(WindowBorderMetric::FrameWidth);
    const int cy = windowBorderMetric(WindowBorderMetric::FrameHeight);
    const int cs = windowBorderMetric(WindowBorderMetric::CaptionHeight);
    const QRect wide(0, 0, 1280, 1024);
    const QRect small(1280, 0, 1024, 768);
    const QRect above(0, -768, 1024, 768);
    // Half the screen less the borders on both sides: with a frame width of 4 this is 640 - 8 =
    // 632. The height loses both borders and the caption: with 4 and 20 it is 1024 - 8 - 20 = 996.
    const int halfW = 1280 / 2 - 2 * cx;
    const int halfH = 1024 - 2 * cy - cs;
    // One desktop with its stored settings. The settings hold two entries per screen, used and
    // split, so two screens need four entries. settingsAfter is what the store must hold once the
    // frames are built.
    struct Case
    {
        const char *name;
        QVector<DesktopScreen> screens;
        int primary;
        QList<int> settings;
        QList<int> settingsAfter;
        QList<FrameExpectation> expected;
    };
    // Three entries for two screens, or four for one, do not fit and are replaced by the default:
    // the first pair is 1, 0 and the rest are zero. A fitting array stays as it was, even {0, 1,
    // 0, 0}, where no screen is used and one unsplit frame opens on the primary. Only frame 0 and
    // the first frame of a further screen carry a title; the second half of a split screen has
    // none.
    const Case cases[] = {
        {"secondary above the primary keeps frame 0 on the primary",
         {{wide, wide}, {above, above}},
         0,
         {1, 0, 1, 0},
         {1, 0, 1, 0},
         {{"Orbilux - primary screen", wide, false}, {"Orbilux - screen #2", above, false}}},
        {"primary split, then the next used screen",
         {{wide, wide}, {small, small}},
         0,
         {1, 1, 1, 0},
         {1, 1, 1, 0},
         {{"Orbilux - primary screen", QRect(0, 0, halfW, halfH), true},
          {"", QRect(640, 0, halfW, halfH), true},
          {"Orbilux - screen #2", small, false}}},
        {"primary second in desktop order",
         {{small, small}, {wide, wide}},
         1,
         {1, 0, 1, 0},
         {1, 0, 1, 0},
         {{"Orbilux - primary screen", wide, false}, {"Orbilux - screen #2", small, false}}},
        {"array of the wrong size reads back as the default",
         {{wide, wide}, {small, small}},
         0,
         {1, 1, 1},
         {1, 0, 0, 0},
         {{"Orbilux - primary screen", wide, false}}},
        {"array for another screen count",
         {{wide, wide}},
         0,
         {0, 0, 1, 0},
         {1, 0},
         {{"Orbilux - primary screen", wide, false}}},
        {"no screen used still opens the primary",
         {{wide, wide}, {small, small}},
         0,
         {0, 1, 0, 0},
         {0, 1, 0, 0},
         {{"Orbilux - primary screen", wide, false}}},
        {"any non-zero value counts as set",
         {{wide, wide}, {small, small}},
         0,
         {2, 0, 7, 0},
         {2, 0, 7, 0},
         {{"Orbilux - primary screen", wide, false}, {"Orbilux - screen #2", small, false}}},
        {"primary unused: the first used screen is frame 0",
         {{wide, wide}, {small, small}},
         0,
         {0, 0, 1, 0},
         {0, 0, 1, 0},
         {{"Orbilux - primary screen", small, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Raised on purpose, so that the check after the build proves that building frames clears
        // it.
        frames->setRestart(true);
        buildFrames(c.settings, c.screens, c.primary);
        EXPECT_FALSE(frames->isRestartRequested());
        EXPECT_EQ(readMonitorSettings(), c.settingsAfter);
        // Must stop the test on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ(frames->frameCount(), c.expected.size());
        for (int i = 0; i < c.expected.size(); ++i) {
            BaseFrame *frame = frames->frame(i);
            EXPECT_EQ(frame->index(), i);
            EXPECT_EQ(frame->windowTitle(), c.expected.at(i).title) << i;
            EXPECT_EQ(givenGeometry(frame), c.expected.at(i).geometry) << i;
            EXPECT_EQ(frame->isVisible(), true) << i;
            // Later frames are children of frame 0, so they cannot outlive it.
            EXPECT_EQ(frame->parentWidget(), i == 0 ? nullptr : frames->frame(0)) << i;
        }
        // One past the last index and a negative index both give null.
        EXPECT_EQ(frames->frame(c.expected.size()), nullptr);
        EXPECT_EQ(frames->frame(-1), nullptr);
        // The next case builds on the same manager, so the old frames must be closed and really
        // deleted first.
        ASSERT_TRUE(frames->closeAll());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FramesTest, PrimaryScreenPositionAndActiveFrame)
{
    // The primary is passed first but lies below the other screen, which covers the rows 0 to 99.
    // The expected position is therefore 1, not its index in the list.
    buildFrames({1, 0, 1, 0}, {{QRect(0, 100, 800, 600), QRect(0, 100, 800, 600)}, {QRect(0, 0, 800, 100), QRect(0, 0, 800, 100)}}, 0);
    EXPECT_EQ(frames->primaryScreenPosition(), 1);
    ASSERT_EQ(frames->frameCount(), 2);
    // Neither frame is the active window under the offscreen platform.
    EXPECT_EQ(frames->activeFrame(), frames->frame(0));
    ASSERT_TRUE(frames->closeAll());

    buildFrames({1, 1});
    // The two frames share one split screen, so each centre point must find its own half.
    EXPECT_EQ(frames->frameAt(frames->frame(1)->frameGeometry().center()), frames->frame(1));
    EXPECT_EQ(frames->frameAt(frames->frame(0)->frameGeometry().center()), frames->frame(0));
    EXPECT_EQ(frames->frameAt(QPoint(5000, 5000)), nullptr);

    ASSERT_TRUE(frames->closeAll());
    buildFrames({1, 0});
    // With a single frame that is not active there is no fall back to frame 0, unlike with the two
    // frames above.
    EXPECT_EQ(frames->activeFrame(), nullptr);
    EXPECT_TRUE(frames->closeAll());
    // With no frame left there is nothing to arrange, which is reported as false.
    EXPECT_FALSE(frames->arrangeFrames());
}

TEST_F(FramesTest, FormsGoToTheirFrameOrFrameZero)
{
    buildFrames({1, 1});
    // A null form is accepted and ignored; the tab counts below would show an extra one.
    FrameManager::addForm(nullptr, 0);
    ObjectsForm *second = addForm(1, QStringLiteral("Second"));
    // Only frames 0 and 1 exist, so index 7 falls back to frame 0, and the form must learn the
    // index it really got.
    ObjectsForm *lost = addForm(7, QStringLiteral("Lost"));
    ASSERT_EQ(tabs(1)->count(), 1);
    EXPECT_EQ(tabs(1)->formAt(0), second);
    EXPECT_EQ(second->frameIndex(), 1);
    EXPECT_EQ(second->parentType(), Form::PT_TABWIDGET);
    ASSERT_EQ(tabs(0)->count(), 1);
    EXPECT_EQ(tabs(0)->formAt(0), lost);
    EXPECT_EQ(lost->frameIndex(), 0);
    EXPECT_EQ(tabs(0)->tabText(0), "Lost");
    EXPECT_TRUE(lost->isContentCreated());
}

TEST_F(FramesTest, FormsForObjectsOpenInFrameZero)
{
    // Created before the calls whose messages it has to catch.
    TestLog log;
    buildFrames({1, 1});
    frames->createFormForObject(chainObject({QStringLiteral("DCM_IMAGE_FORM_OBJECT")}));
    ASSERT_EQ(tabs(0)->count(), 1);
    // The cast holds because the test module creates RecordingForm objects. Its received list is
    // filled by setFormObjects().
    EXPECT_EQ(static_cast<RecordingForm *>(tabs(0)->formAt(0))->received.size(), 1);

    // The test module does not accept this type, so no tab is added and the failure is only
    // logged.
    frames->createFormForObjectsList({chainObject({QStringLiteral("NOBODY_TAKES_IT")})});
    EXPECT_EQ(tabs(0)->count(), 1);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("ERROR : Failed to create a form for the study")));
}

TEST_F(FramesTest, CloseAllAsksEveryFormFirst)
{
    buildFrames({1, 1});
    // The refusing form sits in frame 1 while the close starts at frame 0, so the refusal has to
    // count across frames.
    ObjectsForm *refusing = addForm(1, QStringLiteral("Refusing"));
    ObjectsForm *other = addForm(0, QStringLiteral("Other"));
    QPointer<BaseFrame> frame0 = frames->frame(0);
    refusing->allowClose = false;

    // Closing any frame closes all of them, or none.
    EXPECT_FALSE(frame0->close());
    EXPECT_FALSE(frames->closeAll());
    EXPECT_EQ(frames->frameCount(), 2);
    EXPECT_TRUE(frame0->isVisible());
    // No form may be prepared for closing until all have agreed, otherwise a refusal would leave
    // some of them half closed.
    EXPECT_EQ(other->closedCount, 0);

    refusing->allowClose = true;
    // The refused attempts above have already raised the counter, so only the difference counts: a
    // successful close asks once, not once per frame.
    const int asked = refusing->canCloseAsked;
    EXPECT_TRUE(frame0->close());
    EXPECT_EQ(refusing->canCloseAsked, asked + 1);
    EXPECT_EQ(frames->frameCount(), 0);
    // An ordinary close must not look like a restart.
    EXPECT_FALSE(frames->isRestartRequested());
    // Closing when nothing is open succeeds.
    EXPECT_TRUE(frames->closeAll());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame0.isNull());
}

// Closes other forms when it goes, as an editor panel closes its editor with its viewer.
class ClosesOnTeardown : public QObject
{
public:
    // The parent owns this object and deletes it as a child, so the destructor runs in the middle
    // of the parent's own destruction.
    ClosesOnTeardown(QObject *parent, QList<QPointer<Form>> others) : QObject(parent), m_others(std::move(others)) {}
    ~ClosesOnTeardown() override
    {
        // A form that is already gone reads as null through its QPointer and is skipped. This
        // matters because the tests link forms in circles.
        for (const QPointer<Form> &form : qAsConst(m_others)) {
            if (form)
                form->closeForm();
        }
    }

private:
    QList<QPointer<Form>> m_others;
};

TEST_F(FramesTest, FormsThatCloseEachOtherInTheirTeardownEndCleanly)
{
    // Every order: the closing form before and after the closed one, in a tab
    // and on a floating frame, on two frames.
    buildFrames({1, 1});
    ObjectsForm *viewer = addForm(0, QStringLiteral("Viewer"));
    ObjectsForm *editor = addForm(0, QStringLiteral("Editor"));
    ObjectsForm *otherFrame = addForm(1, QStringLiteral("Other frame"));
    auto *floating = new ObjectsForm(QStringLiteral("Floating"));
    frames->createFloatingFrame(QPoint(10, 10));
    frames->attachFormToActiveFloatingFrame(floating);
    // The links form cycles: the viewer closes the editor and the editor closes the viewer.
    // Whichever form goes first, its teardown asks for forms that are still waiting or already on
    // their way out.
    new ClosesOnTeardown(viewer, {editor, otherFrame, floating});
    new ClosesOnTeardown(editor, {viewer});
    new ClosesOnTeardown(floating, {viewer, editor});
    new ClosesOnTeardown(otherFrame, {viewer, editor, floating});
    QPointer<BaseFrame> frame0 = frames->frame(0);

    ASSERT_TRUE(frames->closeAll());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame0.isNull());
    EXPECT_EQ(frames->frameCount(), 0);
    EXPECT_EQ(frames->floatingFrameCount(), 0);

    // A manager deleted on its own, outside any close-all.
    FormManager *manager = new FormManager(0, nullptr);
    auto *first = new ObjectsForm(QStringLiteral("First"));
    auto *second = new ObjectsForm(QStringLiteral("Second"));
    manager->addForm(first);
    manager->addForm(second);
    new ClosesOnTeardown(first, {second});
    new ClosesOnTeardown(second, {first});
    // The form is deleted along with its manager, so only a QPointer can be read afterwards.
    QPointer<ObjectsForm> watched = second;
    delete manager;
    EXPECT_TRUE(watched.isNull());
}

TEST_F(FramesTest, AFloatingFormCanRefuseTheCloseAll)
{
    buildFrames({1, 0});
    auto *floatingForm = new ObjectsForm(QStringLiteral("Floating"));
    frames->createFloatingFrame(QPoint(10, 10));
    // Goes to the frame just created, since a new floating frame becomes the active one.
    frames->attachFormToActiveFloatingFrame(floatingForm);
    floatingForm->allowClose = false;
    // A form on a floating frame has the same say as one in a tab.
    EXPECT_FALSE(frames->closeAll());
    EXPECT_EQ(frames->floatingFrameCount(), 1);
    floatingForm->allowClose = true;
    EXPECT_TRUE(frames->closeAll());
    EXPECT_EQ(frames->floatingFrameCount(), 0);
    // Exactly one: the refused attempt must not have prepared the form. Reading it here relies on
    // the form living on after closeAll(), until deferred deletions are served.
    EXPECT_EQ(floatingForm->closedCount, 1);
    EXPECT_EQ(frames->activeFloatingFrameIndex(), -1);
}

TEST_F(FramesTest, AChangeOfTheScreenCountRestarts)
{
    buildFrames({1, 0});
    ObjectsForm *refusing = addForm(0, QStringLiteral("Refusing"));
    refusing->allowClose = false;
    // The fixture has one screen, so 2 is a real change: the restart flag is raised first and then
    // the windows are asked to close.
    frames->onMonitorCountChanged(2);
    // The flag stays raised while the windows stay open.
    EXPECT_TRUE(frames->isRestartRequested());
    EXPECT_EQ(frames->frameCount(), 1);
    refusing->allowClose = true;
    // The same count a second time must still try to close the windows, or a refused restart could
    // not be completed.
    frames->onMonitorCountChanged(2);
    EXPECT_TRUE(frames->isRestartRequested());
    EXPECT_EQ(frames->frameCount(), 0);
}

TEST_F(FramesTest, TheActiveFloatingFrameIndexFollowsItsFrame)
{
    buildFrames({1, 0});
    QSignalSpy moved(frames, &FrameManager::activeFloatingFrameMoved);
    // QPointer entries keep their place in this list when frames leave the manager, so at(2) means
    // the third frame created, whatever its current index.
    QList<QPointer<FloatingFrame>> floating;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames->createFloatingFrame(QPoint(10 * i, 20)), i);
        floating.append(frames->floatingFrame(i));
        EXPECT_EQ(floating.last()->parentWidget(), frames->frame(0));
        EXPECT_FALSE(floating.last()->isVisible());
    }
    EXPECT_EQ(moved.count(), 4);
    // The last frame is created with i = 3, at 10 * 3 = 30. Each creation reports one move.
    EXPECT_EQ(moved.last().at(0).toPoint(), QPoint(30, 20));
    EXPECT_EQ(frames->activeFloatingFrameIndex(), 3);

    // Active is now index 2. When frame 0 leaves, the same frame moves to index 1, and the active
    // index has to follow it.
    frames->setActiveFloatingFrame(floating.at(2));
    floating.at(0)->close(); // a frame before the active one leaves
    EXPECT_EQ(frames->activeFloatingFrame(), floating.at(2));
    // Three frames are left, so index 2 is now the one created last, behind the active frame at
    // index 1.
    frames->removeFloatingFrame(2); // one after it
    EXPECT_EQ(frames->activeFloatingFrame(), floating.at(2));
    // An index out of range is ignored, which leaves the second and third frames created.
    frames->removeFloatingFrame(17);
    EXPECT_EQ(frames->floatingFrameCount(), 2);
    // Removing the active frame leaves none active; no neighbour takes its place.
    frames->removeFloatingFrame(floating.at(2).data());
    EXPECT_EQ(frames->activeFloatingFrameIndex(), -1);
    // Without an active frame there is nothing to move, so the signal count stays at the four
    // creations.
    frames->moveActiveFloatingFrame(QPoint(1, 1));
    EXPECT_EQ(moved.count(), 4);
    EXPECT_EQ(frames->detachFormFromActiveFloatingFrame(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(floating.at(0).isNull());
    EXPECT_TRUE(floating.at(2).isNull());
    // The second frame was never closed or removed, so it must survive the deferred deletions.
    EXPECT_FALSE(floating.at(1).isNull());
}

TEST_F(FramesTest, AttachingSizesTheFloatingFrameAndLogsIt)
{
    TestLog log;
    buildFrames({1, 0});
    auto *form = new ObjectsForm(QStringLiteral("Viewer"));
    // The frame takes nine tenths of the form's size, rounded down: 1000 gives 900, and 501 gives
    // 450.9, thus 450. The odd height shows the rounding.
    form->resize(1000, 501);
    frames->createFloatingFrame(QPoint(40, 50));
    frames->attachFormToActiveFloatingFrame(form);
    FloatingFrame *floating = frames->activeFloatingFrame();
    EXPECT_EQ(floating->size(), QSize(900, 450));
    EXPECT_EQ(floating->windowTitle(), "Viewer");
    EXPECT_EQ(floating->form(), form);
    EXPECT_EQ(form->parentType(), Form::PT_FLOATING);
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("DEBUG : FrameManager::attachFormToActiveFloatingFrame() : m_activeFloatingFrameIdx = 0; form = ")
        + form->toString()));

    frames->centerActiveFloatingFrame();
    // Centred on the 1280 x 1024 screen: 190 from the left and 287 from the top.
    EXPECT_EQ(floating->pos(), QPoint((1280 - 900) / 2, (1024 - 450) / 2));
    EXPECT_EQ(frames->detachFormFromActiveFloatingFrame(), form);
    EXPECT_EQ(form->parentType(), Form::PT_NONE);
    EXPECT_EQ(form->parentWidget(), nullptr);
    EXPECT_EQ(frames->floatingFrameCount(), 1);
    // Detaching leaves the form without a parent while the empty frame stays open, so the test has
    // to delete the form itself.
    delete form;
}

TEST_F(FramesTest, AFormOnFullScreenIsAskedBeforeItsFrameCloses)
{
    buildFrames({1, 0});
    ObjectsForm *form = addForm(0, QStringLiteral("Unsaved"));
    form->showOnFullScreen();
    // On full screen the form has left its tab, so a close that only went through the tabs would
    // miss it.
    ASSERT_EQ(tabs(0)->count(), 0);
    form->allowClose = false;
    EXPECT_FALSE(frames->closeAll());
    EXPECT_EQ(frames->frameCount(), 1);
    EXPECT_TRUE(form->isOnFullScreen());
    form->allowClose = true;
    // Puts the form back and lets it agree, so that the fixture can close the frame.
    form->showNotFullScreen();
}
