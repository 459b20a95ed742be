/*
 * Drives floating frames and full screen display with synthetic mouse and key events and checks
 * the geometry, signals and ownership that result. A form starts in a tab or in a floating frame,
 * and the tests follow it as it is resized, moved, docked, closed or put on full screen and
 * brought back. Calls that attach or show go to the frame manager's active floating frame, so
 * creating a frame comes before attaching a form to it. Closed frames and forms are deleted
 * through deferred deletion, so the tests send those events by hand before they check that a
 * guarded pointer is null.
 */
#include "FrameFixtures.h"
#include "FullScreenInfoWidget.h"
#include "TitleBar.h"

#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// A floating frame of 400 x 300 at (100, 100) holding a new form.
FloatingFrame *floatingWithForm(FrameManager *frames, ObjectsForm **formOut = nullptr)
{
    // The frame created here becomes the active one, which is how it is found again below. A
    // second call leaves the first frame in place but no longer active.
    auto *form = new ObjectsForm(QStringLiteral("Floating"));
    form->resize(400, 300);
    frames->createFloatingFrame(QPoint(100, 100));
    frames->attachFormToActiveFloatingFrame(form);
    frames->setActiveFloatingFrameVisible(true);
    FloatingFrame *floating = frames->activeFloatingFrame();
    // Set last, so that the frame measures 400 x 300 whatever attaching and showing made of it;
    // the edge positions in the tests are worked out from that size.
    floating->setGeometry(100, 100, 400, 300);
    if (formOut)
        *formOut = form;
    return floating;
}

} // namespace

TEST_F(FramesTest, TheBorderPicksTheResizeEdgeAndCursor)
{
    buildFrames({1, 0});
    FloatingFrame *floating = floatingWithForm(frames);
    // Without the window-manager bypass, so that a click gives it the keyboard.
    EXPECT_EQ(floating->windowFlags(), Qt::WindowFlags(0x2040801));
    // The last pixel inside the frame, 399 across and 299 down, since positions count from 0.
    const int right = floating->width() - 1;
    const int bottom = floating->height() - 1;
    struct Case
    {
        QPoint pos;
        // The codes as the cases use them: 0 none, 1 left, 2 right, 3 top, 4 bottom, 5 top left, 6
        // top right, 7 bottom left, 8 bottom right.
        int edge;
        Qt::CursorShape cursor;
    };
    // The pairs around a limit fix the border's width: on the left x 3 still resizes and x 4 does
    // not, and at the top y 1 does and y 2 does not. The top border is thus narrower than the left
    // one.
    const Case cases[] = {
        {{3, 150}, 1, Qt::SizeHorCursor},
        {{4, 150}, 0, Qt::ArrowCursor},
        {{right - 3, 150}, 2, Qt::SizeHorCursor},
        {{200, 1}, 3, Qt::SizeVerCursor},
        {{200, 2}, 0, Qt::ArrowCursor},
        {{200, bottom - 3}, 4, Qt::SizeVerCursor},
        {{2, 0}, 5, Qt::SizeFDiagCursor},
        {{right, 1}, 6, Qt::SizeBDiagCursor},
        {{0, bottom}, 7, Qt::SizeBDiagCursor},
        {{right - 1, bottom - 2}, 8, Qt::SizeFDiagCursor},
        // Left beats bottom only at the corner: near both it is the corner.
        {{3, bottom - 3}, 7, Qt::SizeBDiagCursor},
    };
    for (const Case &c : cases) {
        // No button is held: hovering alone picks the edge. One frame serves all the cases, so a
        // position inside must also clear the edge and cursor left by the case before it.
        sendMouse(floating, QEvent::MouseMove, c.pos, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(floating->resizeEdge(), c.edge) << c.pos.x() << "," << c.pos.y();
        EXPECT_EQ(floating->cursor().shape(), c.cursor) << c.pos.x() << "," << c.pos.y();
    }
}

TEST_F(FramesTest, DraggingTheBorderResizesAndNotifiesTheForm)
{
    buildFrames({1, 0});
    ObjectsForm *form = nullptr;
    FloatingFrame *floating = floatingWithForm(frames, &form);
    QSignalSpy changing(form, &Form::formContainerChanging);
    const QRect before = floating->geometry();

    // The hover comes first because it picks the edge that the press then drags.
    sendMouse(floating, QEvent::MouseMove, QPoint(1, 150), Qt::NoButton, Qt::NoButton);
    sendMouse(floating, QEvent::MouseButtonPress, QPoint(1, 150), Qt::LeftButton, Qt::LeftButton);
    sendMouse(floating, QEvent::MouseMove, QPoint(-9, 150), Qt::NoButton, Qt::LeftButton);
    // The pointer went from x 1 to x -9, ten pixels to the left. Only the left side follows, from
    // 100 to 90; the right side stays, so the frame grows from 400 to 410 wide.
    EXPECT_EQ(floating->geometry(), before.adjusted(-10, 0, 0, 0));
    EXPECT_EQ(changing.count(), 1);
    // The frame now starts at x 90, so its local x 1 is screen x 91, the same place that local x
    // -9 meant before the resize. The pointer has not moved between the two events.
    sendMouse(floating, QEvent::MouseButtonRelease, QPoint(1, 150), Qt::LeftButton, Qt::NoButton);
    // One notification for the resizing step and one more for the release, which tells the form
    // that the change is over.
    EXPECT_EQ(changing.count(), 2);
    // The release clears the edge although x 1 still lies within the left border.
    EXPECT_EQ(floating->resizeEdge(), 0);
    EXPECT_EQ(floating->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FramesTest, TheTitleBarMovesTheFrameUnlessMaximized)
{
    buildFrames({1, 0});
    FloatingFrame *floating = floatingWithForm(frames);
    // Made second, so this frame is the active one until the press on the other's title bar. It
    // shows that the drag moves the frame under the pointer and not the one activated last.
    FloatingFrame *other = floatingWithForm(frames);
    TitleBar *bar = floating->titleBar();
    QSignalSpy moved(frames, &FrameManager::activeFloatingFrameMoved);

    sendMouse(bar, QEvent::MouseButtonPress, QPoint(50, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(frames->activeFloatingFrame(), floating);
    // The pointer moves by (30, 20), from (50, 5) to (80, 25) within the bar. The bar's own offset
    // in the frame is part of the result, because the press point is subtracted in the bar's
    // coordinates and not in the frame's.
    sendMouse(bar, QEvent::MouseMove, QPoint(80, 25), Qt::NoButton, Qt::LeftButton);
    // The frame's top-left goes where the title bar's press point has been dragged.
    const QPoint expected = QPoint(100, 100) + bar->pos() + QPoint(30, 20);
    EXPECT_EQ(floating->pos(), expected);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.last().at(0).toPoint(), expected);
    EXPECT_NE(other->pos(), expected);

    // The call toggles: the first one maximizes and the second restores. The button's tool tip
    // names what the next click would do, hence "Restore window" while maximized.
    bar->showMaxRestore();
    EXPECT_TRUE(bar->isMaximized());
    EXPECT_EQ(bar->findChild<QPushButton *>(QStringLiteral("m_maximizeButton"))->toolTip(), "Restore window");
    // The button has not been released since the press, so the drag is still on; being maximized
    // is what keeps the frame from moving and the signal from being sent.
    sendMouse(bar, QEvent::MouseMove, QPoint(90, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(moved.count(), 1);
    bar->showMaxRestore();
    EXPECT_FALSE(bar->isMaximized());
    EXPECT_EQ(bar->findChild<QPushButton *>(QStringLiteral("m_maximizeButton"))->toolTip(), "Maximize window");
}

TEST_F(FramesTest, ATitleBarReleasedOverAStripDocksTheForm)
{
    buildFrames({1, 1});
    addForm(1, QStringLiteral("Resident"));
    ObjectsForm *form = nullptr;
    FloatingFrame *floating = floatingWithForm(frames, &form);
    TitleBar *bar = floating->titleBar();
    const QPoint press(20, 5);
    sendMouse(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    // Drag so that the frame's top-left lands on frame 1's tab strip, left of its tab.
    const QPoint stripPoint = tabs(1)->mapToGlobal(QPoint(2, 3));
    // Adding the press point makes up for its being subtracted again during the drag, so the
    // frame's top-left lands exactly on the strip point.
    const QPoint target = bar->mapFromGlobal(stripPoint) + press;
    // Kept in screen coordinates, because the bar travels with its frame: after the move the same
    // local point means another place on the screen, and the release has to be mapped afresh.
    const QPoint cursor = bar->mapToGlobal(target);
    sendMouse(bar, QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(floating->pos(), stripPoint);
    EXPECT_TRUE(tabs(1)->isDropHighlighted());
    sendMouse(bar, QEvent::MouseButtonRelease, bar->mapFromGlobal(cursor), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(frames->floatingFrameCount(), 0);
    ASSERT_EQ(tabs(1)->count(), 2);
    // Dropped left of the resident tab, the form takes index 0 and pushes the resident to 1.
    EXPECT_EQ(tabs(1)->formAt(0), form);
    EXPECT_EQ(form->frameIndex(), 1);
}

TEST_F(FramesTest, ClosingAFloatingFrameAsksItsForm)
{
    buildFrames({1, 0});
    ObjectsForm *form = nullptr;
    // The guarded pointer turns null when the frame is deleted, so the test can tell a frame that
    // was only removed from the manager's count from one that is gone.
    QPointer<FloatingFrame> floating = floatingWithForm(frames, &form);
    form->allowClose = false;
    // The form's refusal reaches the caller of close, and the frame stays in the manager's count.
    EXPECT_FALSE(floating->close());
    EXPECT_EQ(frames->floatingFrameCount(), 1);
    form->allowClose = true;
    EXPECT_TRUE(floating->close());
    EXPECT_EQ(form->closedCount, 1);
    EXPECT_EQ(frames->floatingFrameCount(), 0);
    // The count is already 0 here, but the frame object lives on until its deferred deletion is
    // handled, and no event loop runs in the test to do that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(floating.isNull());

    // A form asking to be closed ends its floating frame.
    ObjectsForm *second = nullptr;
    QPointer<FloatingFrame> other = floatingWithForm(frames, &second);
    second->setClosable(false);
    auto *fresh = new ObjectsForm(QStringLiteral("Not closable"));
    // Set before the form is attached, so the title bar must read the flag when it takes the form
    // in.
    fresh->setClosable(false);
    frames->createFloatingFrame(QPoint(0, 0));
    frames->attachFormToActiveFloatingFrame(fresh);
    EXPECT_FALSE(frames->activeFloatingFrame()->titleBar()->findChild<QPushButton *>(QStringLiteral("m_closeButton"))->isEnabled());
    // This frame is no longer the active one, so the form has to end its own frame rather than the
    // active one. Being marked as not closable does not stop a form that asks to be closed itself.
    second->closeForm();
    EXPECT_EQ(second->closedCount, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(other.isNull());
}

// ---- full screen -------------------------------------------------------------

TEST_F(FramesTest, FullScreenFromATabReturnsToTheSameTab)
{
    buildFrames({1, 0});
    QList<ObjectsForm *> forms;
    for (const char *title : {"One", "Two", "Three", "Four"})
        forms.append(addForm(0, QString::fromLatin1(title)));
    ObjectsForm *form = forms.at(2);
    // Another tab is made current, so that the check for index 2 below shows the returning form
    // being selected and not just left as it was.
    tabs(0)->setCurrentIndex(0);
    QSignalSpy changing(form, &Form::formContainerChanging);

    form->showOnFullScreen();
    EXPECT_TRUE(form->isOnFullScreen());
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(form->windowFlags(), Qt::WindowFlags(0x2000801));
    EXPECT_EQ(form->geometry(), QRect(0, 0, 1280, 1024));
    // The form leaves the tab area while on full screen, so its place, index 2, has to be
    // remembered for the way back.
    EXPECT_EQ(tabs(0)->count(), 3);
    ASSERT_NE(form->fullScreenInfoWidget(), nullptr);
    EXPECT_TRUE(form->fullScreenInfoWidget()->isVisible());
    EXPECT_EQ(form->fullScreenInfoWidget()->y(), 10);
    // Both halves are rounded down separately, as the expected value has to match to the pixel:
    // 1280 and a notice of 301 would give 640 - 150 = 490.
    EXPECT_EQ(form->fullScreenInfoWidget()->x(), form->width() / 2 - form->fullScreenInfoWidget()->width() / 2);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_FALSE(form->isOnFullScreen());
    EXPECT_FALSE(form->isWindow());
    EXPECT_FALSE(form->fullScreenInfoWidget()->isVisible());
    ASSERT_EQ(tabs(0)->count(), 4);
    EXPECT_EQ(tabs(0)->formAt(2), form);
    EXPECT_EQ(tabs(0)->currentIndex(), 2);
    EXPECT_EQ(tabs(0)->tabText(2), "Three");
    // One notification on entering full screen and one on leaving it.
    EXPECT_EQ(changing.count(), 2);

    // Escape in a tab does nothing to the form.
    QKeyEvent inTab(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form, &inTab);
    // A key event starts out accepted, so this shows that the form turned it down and left it for
    // its parents.
    EXPECT_FALSE(inTab.isAccepted());
    EXPECT_EQ(tabs(0)->formAt(2), form);
    EXPECT_EQ(changing.count(), 2);
}

TEST_F(FramesTest, ClosingOnFullScreenEndsTheFormOnce)
{
    buildFrames({1, 0});
    addForm(0, QStringLiteral("Stays"));
    QPointer<ObjectsForm> form = addForm(0, QStringLiteral("Leaves"));
    QSignalSpy closed(form.data(), &Form::formClosed);
    form->showOnFullScreen();
    form->closeForm();
    // Closing also takes the form out of full screen, and the two together may report the end just
    // once.
    EXPECT_EQ(closed.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(tabs(0)->count(), 1);
}

TEST_F(FramesTest, AFloatingFormComesBackWithItsSize)
{
    buildFrames({1, 0});
    addForm(0, QStringLiteral("Tab"));
    ObjectsForm *form = nullptr;
    FloatingFrame *floating = floatingWithForm(frames, &form);
    // Lets pending layout work finish first; otherwise the size noted here could differ from the
    // one the form settles at.
    QCoreApplication::processEvents();
    const QSize size = form->size();

    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    // The key goes to the floating frame and not to the form, so the frame has to pass the request
    // on.
    QApplication::sendEvent(floating, &f11);
    EXPECT_TRUE(f11.isAccepted());
    EXPECT_TRUE(form->isOnFullScreen());
    EXPECT_EQ(tabs(0)->count(), 1);
    // With its form already away on full screen, the frame answers false.
    EXPECT_FALSE(floating->onFullScreenSet());

    form->showNotFullScreen();
    EXPECT_FALSE(form->isOnFullScreen());
    EXPECT_EQ(form->size(), size);
    EXPECT_EQ(floating->form(), form);
    EXPECT_EQ(form->parentType(), Form::PT_FLOATING);
    // The form goes back to the floating frame it came from, and the tab area gains nothing.
    EXPECT_EQ(tabs(0)->count(), 1);
}

TEST_F(FramesTest, FullScreenFindsAMonitorEvenOutsideEveryScreen)
{
    // The first screen starts at x 100, so the point (0, 0) lies on no screen. The last argument
    // makes the second screen the primary one, so falling back to the first in the list would give
    // another geometry.
    buildFrames({1, 0, 1, 0},
                {{QRect(100, 0, 1280, 1024), QRect(100, 0, 1280, 1024)}, {QRect(1380, 0, 800, 600), QRect(1380, 0, 800, 600)}},
                1);
    auto *form = new ObjectsForm(QStringLiteral("Alone"));
    form->createContent();
    form->move(5000, 5000);
    form->showOnFullScreen();
    // No screen holds the origin of a form without parent here: the primary is used.
    EXPECT_EQ(form->geometry(), QRect(1380, 0, 800, 600));
    form->showNotFullScreen();
    EXPECT_FALSE(form->isOnFullScreen());
    // Without a parent the form remains a window, so the check is on the frameless flag that full
    // screen display sets.
    EXPECT_FALSE(form->isWindow() && form->windowFlags().testFlag(Qt::FramelessWindowHint));
    // No frame or tab area ever took this form in, so the test has to delete it.
    delete form;
}

TEST_F(FramesTest, TheNoticeStaysTwoSecondsThenSlidesAway)
{
    buildFrames({1, 0});
    ObjectsForm *form = addForm(0, QStringLiteral("Viewer"));
    form->showOnFullScreen();
    FullScreenInfoWidget *notice = form->fullScreenInfoWidget();
    // Half a second short of the two seconds, so the notice must still be at rest at its starting
    // height.
    QTest::qWait(1500);
    EXPECT_EQ(notice->y(), 10);
    EXPECT_FALSE(notice->isSliding());
    // Polled rather than timed exactly: the slide may begin up to 2 seconds after the check above
    // before the test fails.
    ASSERT_TRUE(waitFor([notice] { return notice->isSliding(); }, 2000));
    ASSERT_TRUE(waitFor([notice] { return notice->isHidden(); }, 5000));
    // A negative bottom means that the notice has moved wholly above the form's top edge, and was
    // not hidden halfway.
    EXPECT_LT(notice->geometry().bottom(), 0);
    form->showNotFullScreen();
}
