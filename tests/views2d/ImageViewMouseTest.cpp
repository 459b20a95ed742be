/*
 * Sends made-up mouse and context menu events to an image view and checks where each one ends up:
 * in the form's window level, with the active tool or in the view's own handlers. The stub form
 * holds the window level and a change count, the stub tool lists what it was offered, and the
 * probe view lists what got past both. The fixture writes the mouse settings before it builds the
 * view, because a view keeps the settings it was made with. The tests then compare these records
 * after each run of press, move, release and menu.
 */
#include "ViewsTestSupport.h"

#include "BaseControllerTool.h"
#include "Form.h"
#include "ImageView.h"
#include "ImageViewerFormInterface.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QStringList>

namespace {

// An image viewer that keeps one window for every view and counts its changes.
class StubViewerForm : public Form, public ImageViewerFormInterface
{
    Q_OBJECT

public:
    StubViewerForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }

    // The view argument is ignored, so a change made through one view is what another view on this
    // form reads back.
    WindowLevel windowLevelOf(ImageView *) const override { return m_windowLevel; }
    void setWindowLevel(ImageView *, const WindowLevel &windowLevel) override
    {
        m_windowLevel = windowLevel;
        ++m_changes;
    }
    void rotateImages(double) override {}

    // Centre 40 and width 400 are the starting point for the numbers expected below: 30 pixels to
    // the right make the width 430.
    WindowLevel m_windowLevel{40.0f, 400.0f};
    int m_changes = 0;
};

// Reports the same form type as StubViewerForm but lacks ImageViewerFormInterface, so a difference
// in behaviour between the two comes from the interface and not from the type string.
class MouseTestForm : public Form
{
    Q_OBJECT

public:
    MouseTestForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

// Records what reaches it; handles what it is told to.
class StubTool : public BaseControllerTool
{
    Q_OBJECT

public:
    using BaseControllerTool::BaseControllerTool;
    QString id() const override { return QStringLiteral("5d0e8a7c-6f1b-4c55-9a9e-3b1c2d7e4f60"); }
    QString name() const override { return QStringLiteral("Stub"); }
    QIcon icon() const override { return QIcon(); }
    bool mousePressEvent(BaseToolView *, QMouseEvent *) override { return record("press"); }
    bool mouseReleaseEvent(BaseToolView *, QMouseEvent *) override { return record("release"); }
    bool mouseMoveEvent(BaseToolView *, QMouseEvent *) override { return record("move"); }

    // True stops an event at the tool; false lets it go on to the view after it has been recorded.
    bool handles = true;
    QStringList seen;

private:
    // Records before answering, so an event the tool turns down is still listed in seen.
    bool record(const char *what)
    {
        seen.append(QLatin1String(what));
        return handles;
    }
};

// Everything that reaches the view past the filter.
class ProbeView : public ImageView
{
public:
    QStringList reached;

protected:
    // These handlers don't call ImageView's own, so the lists show delivery alone and no default
    // handling adds side effects.
    void mousePressEvent(QMouseEvent *) override { reached.append(QStringLiteral("press")); }
    void mouseReleaseEvent(QMouseEvent *) override { reached.append(QStringLiteral("release")); }
    void mouseMoveEvent(QMouseEvent *) override { reached.append(QStringLiteral("move")); }
    void contextMenuEvent(QContextMenuEvent *) override { reached.append(QStringLiteral("menu")); }
};

void press(QWidget *view, Qt::MouseButton button, const QPoint &at, Qt::MouseButtons held = Qt::NoButton)
{
    // Qt counts the pressed button among the held ones during a press, hence held | button. A
    // release below reports no button held any more.
    QMouseEvent event(QEvent::MouseButtonPress, at, button, held | button, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

void move(QWidget *view, const QPoint &to, Qt::MouseButtons held)
{
    // A move has no button of its own; the view has to tell a drag from the held buttons.
    QMouseEvent event(QEvent::MouseMove, to, Qt::NoButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

void release(QWidget *view, Qt::MouseButton button, const QPoint &at)
{
    QMouseEvent event(QEvent::MouseButtonRelease, at, button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

void contextMenu(QWidget *view)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5));
    QCoreApplication::sendEvent(view, &event);
}

const char *const kMouseKeys[] = {"Form/BaseImageForm/Mouse_left_btn_move", "Form/BaseImageForm/Mouse_middle_btn_move",
                                  "Form/BaseImageForm/Mouse_right_btn_move"};

} // namespace

class ImageViewMouseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // As the module's defaults have it: only the right button edits the window.
        const int operations[] = {0, 0, 1};
        // Must come before the view is built: it would not notice values written later. The array
        // order is left, middle, right, matching operations.
        for (int i = 0; i < 3; ++i)
            SettingsStore::instance()->setValue(QLatin1String(kMouseKeys[i]), operations[i]);
        m_view.reset(new ProbeView);
        m_view->setForm(&m_form);
        m_view->resize(200, 200);
    }

    void TearDown() override
    {
        // Detaches the tool while form, tool and view are all still alive, then drops the view
        // before the form it points to.
        m_form.setActiveTool(nullptr);
        m_view.reset();
        for (const char *key : kMouseKeys)
            SettingsStore::instance()->remove(QLatin1String(key));
    }

    StubTool m_tool;
    StubViewerForm m_form;
    std::unique_ptr<ProbeView> m_view;
};

TEST_F(ImageViewMouseTest, ARightDragMovesWidthAndCentreByThePixelsAndTheWidthStopsAtTwo)
{
    // From (100, 100) to (130, 90) is +30 across and -10 down: width 400 + 30 = 430, centre 40 -
    // 10 = 30.
    press(m_view.get(), Qt::RightButton, QPoint(100, 100));
    move(m_view.get(), QPoint(130, 90), Qt::RightButton);
    EXPECT_EQ(m_form.m_windowLevel.width(), 430.0);
    EXPECT_EQ(m_form.m_windowLevel.center(), 30.0);
    // Each move counts from the last one.
    move(m_view.get(), QPoint(-600, 95), Qt::RightButton);
    // From x 130 to -600 is -730, and 430 - 730 would be -300, so the width stops at 2. The centre
    // still follows: 90 to 95 is +5, giving 35.
    EXPECT_EQ(m_form.m_windowLevel.width(), 2.0);
    EXPECT_EQ(m_form.m_windowLevel.center(), 35.0);
    EXPECT_EQ(m_form.m_windowLevel.parameter(), 0.0);
    EXPECT_FALSE(m_view->reached.contains(QStringLiteral("move")));

    // No menu after the drag; a plain right click later opens one again.
    release(m_view.get(), Qt::RightButton, QPoint(-600, 95));
    contextMenu(m_view.get());
    // The release that ends the drag and the menu after it are both held back; only the first
    // press got through.
    EXPECT_EQ(m_view->reached, QStringList({"press"}));
    press(m_view.get(), Qt::RightButton, QPoint(5, 5));
    release(m_view.get(), Qt::RightButton, QPoint(5, 5));
    contextMenu(m_view.get());
    EXPECT_EQ(m_view->reached, QStringList({"press", "press", "release", "menu"}));
}

TEST_F(ImageViewMouseTest, ButtonsTogetherOrWithoutAnOperationLeaveTheWindowAlone)
{
    press(m_view.get(), Qt::LeftButton, QPoint(100, 100));
    // The left button is still down here, so the right press doesn't start a window drag on its
    // own.
    press(m_view.get(), Qt::RightButton, QPoint(100, 100), Qt::LeftButton);
    move(m_view.get(), QPoint(150, 150), Qt::LeftButton | Qt::RightButton);
    move(m_view.get(), QPoint(160, 160), Qt::LeftButton);
    move(m_view.get(), QPoint(170, 170), Qt::MiddleButton);
    // Both buttons together, then left and middle alone, whose operation is 0: no change, and the
    // three moves go on to the view.
    EXPECT_EQ(m_form.m_changes, 0);
    EXPECT_EQ(m_view->reached.count(QStringLiteral("move")), 3);
}

TEST_F(ImageViewMouseTest, TheActiveToolSeesThePressFirstButNotTheWindowLevelMovesOrTheirRelease)
{
    StubTool &tool = m_tool;
    m_form.setActiveTool(&tool);
    press(m_view.get(), Qt::RightButton, QPoint(100, 100));
    move(m_view.get(), QPoint(110, 100), Qt::RightButton);
    release(m_view.get(), Qt::RightButton, QPoint(110, 100));
    // The tool took the press, yet the drag still changed the window once. Move and release were
    // used up before the tool was asked.
    EXPECT_EQ(tool.seen, QStringList({"press"}));
    EXPECT_EQ(m_form.m_changes, 1);
    EXPECT_TRUE(m_view->reached.isEmpty());

    // Left-button work goes to the tool; what it leaves goes on to the view.
    tool.seen.clear();
    press(m_view.get(), Qt::LeftButton, QPoint(10, 10));
    move(m_view.get(), QPoint(20, 10), Qt::LeftButton);
    release(m_view.get(), Qt::LeftButton, QPoint(20, 10));
    EXPECT_EQ(tool.seen, QStringList({"press", "move", "release"}));
    tool.handles = false;
    press(m_view.get(), Qt::LeftButton, QPoint(10, 10));
    move(m_view.get(), QPoint(30, 10), Qt::LeftButton);
    EXPECT_EQ(m_view->reached, QStringList({"press", "move"}));
}

TEST_F(ImageViewMouseTest, AViewWithoutAFormOrOutsideAnImageViewerTakesNothing)
{
    StubTool tool;
    MouseTestForm plain;
    plain.setActiveTool(&tool);
    // Replaces the viewer form set in SetUp, so m_form must stay untouched for the rest of the
    // test.
    m_view->setForm(&plain);
    press(m_view.get(), Qt::RightButton, QPoint(100, 100));
    move(m_view.get(), QPoint(130, 90), Qt::RightButton);
    // Not an image viewer: the drag is no window change and the tool gets the move.
    EXPECT_EQ(tool.seen, QStringList({"press", "move"}));
    plain.setActiveTool(nullptr);

    // Never given a form, so there is neither a tool nor a window to change and the four events
    // arrive in order.
    ProbeView preview;
    press(&preview, Qt::RightButton, QPoint(100, 100));
    move(&preview, QPoint(130, 90), Qt::RightButton);
    release(&preview, Qt::RightButton, QPoint(130, 90));
    contextMenu(&preview);
    EXPECT_EQ(preview.reached, QStringList({"press", "move", "release", "menu"}));
    EXPECT_EQ(m_form.m_changes, 0);
}

TEST_F(ImageViewMouseTest, AChangedMouseSettingReachesOnlyViewsMadeAfterwards)
{
    SettingsStore::instance()->setValue(QStringLiteral("Form/BaseImageForm/Mouse_left_btn_move"), 1);
    ProbeView later;
    later.setForm(&m_form);
    // The view from SetUp keeps the 0 it was built with, while the one made after the change has
    // 1.
    EXPECT_EQ(m_view->mouseOperation(Qt::LeftButton), 0);
    EXPECT_EQ(later.mouseOperation(Qt::LeftButton), 1);
    press(&later, Qt::LeftButton, QPoint(0, 0));
    move(&later, QPoint(10, 0), Qt::LeftButton);
    EXPECT_EQ(m_form.m_windowLevel.width(), 410.0);
}

TEST_F(ImageViewMouseTest, AMenuAskedForOnThePressWaitsForTheReleaseAndNeverFollowsADrag)
{
    // As X11 does: the menu event comes right after the press.
    press(m_view.get(), Qt::RightButton, QPoint(100, 100));
    contextMenu(m_view.get());
    move(m_view.get(), QPoint(120, 100), Qt::RightButton);
    release(m_view.get(), Qt::RightButton, QPoint(120, 100));
    // Delivers anything the view put in the event queue on release; without it a menu that comes
    // late would go unnoticed.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_form.m_windowLevel.width(), 420.0);
    EXPECT_FALSE(m_view->reached.contains(QStringLiteral("menu")));

    // A plain right click: the menu opens once the button is up.
    press(m_view.get(), Qt::RightButton, QPoint(5, 5));
    contextMenu(m_view.get());
    EXPECT_FALSE(m_view->reached.contains(QStringLiteral("menu")));
    release(m_view.get(), Qt::RightButton, QPoint(5, 5));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_view->reached.count(QStringLiteral("menu")), 1);
}

#include "ImageViewMouseTest.moc"

// The widget's own destruction sends the view events (hide, destroy) after the
// view's part is gone: its mouse filter must not look at it then.
TEST_F(ImageViewMouseTest, AShownViewIsDestroyedWithoutItsFilterLookingAtIt)
{
    // The view has to be really shown first, or its destruction would send no hide event. The
    // check is that reset() returns without a crash.
    m_view->show();
    QCoreApplication::processEvents();
    m_view.reset();
    EXPECT_FALSE(m_view);
}
