/*
 * Checks how controller tools, a view and the painters held by that view behave together. A tool
 * moves between states 0, 1 and 2, and its transitions show up as hook calls and signals, which
 * the tests compare in one ordered list. Painters belong to the view, which deletes them on
 * removal, while tools merely point at them. The remaining tests follow those pointers when a view
 * goes away and check drawing, coordinate mapping and debug text.
 */
#include "FrameworkFakes.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {

// Every signal of a controller, in emission order, next to its hooks.
struct ToolJournal
{
    // The lambdas capture this journal, so it must stay at one address and exist for as long as
    // the tool can still emit.
    explicit ToolJournal(TestTool *watched) : tool(watched)
    {
        QObject::connect(tool, &BaseControllerTool::started, [this] { tool->hooks.append("started"); });
        QObject::connect(tool, &BaseControllerTool::finished, [this] { tool->hooks.append("finished"); });
        QObject::connect(tool, &BaseControllerTool::deactivated, [this] { tool->hooks.append("deactivated"); });
        QObject::connect(tool, &BaseControllerTool::activated, [this] { tool->hooks.append("activated"); });
    }
    // Empties the list as it reads it, so an expectation covers just what happened since the
    // previous call.
    QStringList take()
    {
        QStringList entries = tool->hooks;
        tool->hooks.clear();
        return entries;
    }
    TestTool *tool;
};

} // namespace

TEST(ControllerToolTest, StateChangesEmitTheirSignals)
{
    struct Case
    {
        int from, to;
        QStringList expected;
    };
    // The hook comes before its signal. A jump over state 1 reports the activation change alone: 0
    // to 2 gives no "started", and 2 to 0 no "finished".
    const Case cases[] = {
        {0, 2, {"onActivated", "activated"}},
        {0, 1, {"onActivated", "activated"}},
        {1, 2, {"started"}},
        {2, 1, {"finished"}},
        {1, 0, {"onDeactivated", "deactivated"}},
        {2, 0, {"onDeactivated", "deactivated"}},
        {1, 1, {}},
    };
    for (const Case &c : cases) {
        TestTool tool(nullptr);
        ToolJournal journal(&tool);
        tool.setState(c.from);
        // Drops what reaching the starting state logged; otherwise the row 1 to 2 would begin with
        // "onActivated" and "activated".
        journal.take();
        tool.setState(c.to);
        EXPECT_EQ(journal.take(), c.expected) << c.from << "->" << c.to;
        EXPECT_EQ(tool.state(), c.to);
    }
}

TEST(ControllerToolTest, ActivateFromWorkingFinishesAndForgetsViewAndPainter)
{
    TestTool tool(nullptr);
    TestToolView view;
    // The painter has to be in the view before setView, since the assertion below expects the tool
    // to have found it by then.
    view.addPaintTool(tool.createPaintTool());
    tool.setState(2);
    tool.setView(&view);
    ASSERT_NE(tool.currentPaintTool(), nullptr);
    ToolJournal journal(&tool);
    // The journal was connected after setState(2), but the tool itself had already noted its
    // "onActivated" hook, which is cleared here.
    journal.take();

    tool.activate();
    EXPECT_EQ(journal.take(), QStringList{"finished"});
    EXPECT_EQ(tool.state(), 1);
    EXPECT_TRUE(tool.isActive());
    EXPECT_EQ(tool.view(), nullptr);
    EXPECT_EQ(tool.currentPaintTool(), nullptr);

    // The tool is already in state 1, so a repeated call is silent.
    tool.activate();
    EXPECT_TRUE(journal.take().isEmpty());
}

TEST(ToolViewTest, SecondPainterWithSameIdIsDeleted)
{
    TestToolView view;
    auto *first = new TestPaintTool("a");
    // QPointer turns null when its object is deleted, which makes the view's deletion of the
    // duplicate visible.
    QPointer<TestPaintTool> second = new TestPaintTool("a");
    view.addPaintTool(first);
    view.addPaintTool(second);
    view.addPaintTool(nullptr);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(view.paintToolCount(), 1);
    EXPECT_EQ(view.paintTool("a"), first);
    EXPECT_EQ(first->view(), &view);

    view.addPaintTool(new TestPaintTool("b"));
    // With two painters held, the valid indexes are 0 and 1, so -1 and 2 fall just outside either
    // end.
    EXPECT_EQ(view.paintTool(-1), nullptr);
    EXPECT_EQ(view.paintTool(2), nullptr);
    EXPECT_EQ(view.paintTool(1)->id(), QStringLiteral("b"));
    EXPECT_EQ(view.paintTool("c"), nullptr);

    QPointer<BasePaintTool> removed = view.paintTool("a");
    EXPECT_TRUE(view.removePaintTool("a"));
    EXPECT_TRUE(removed.isNull());
    EXPECT_FALSE(view.removePaintTool("a"));
    EXPECT_EQ(view.paintToolCount(), 1);
}

TEST(ToolViewTest, DestroyedViewIsForgottenByControllers)
{
    TestTool tool(nullptr);
    TestTool other(nullptr, "other-id");
    auto view = std::make_unique<TestToolView>();
    view->addPaintTool(tool.createPaintTool());
    view->addPaintTool(other.createPaintTool());
    tool.setView(view.get());
    // This tool gets its painter directly, without setView, so both ways of acquiring one are
    // covered when the view dies.
    other.setCurrentPaintTool(view->paintTool("other-id"));
    ASSERT_NE(tool.currentPaintTool(), nullptr);
    ASSERT_NE(other.currentPaintTool(), nullptr);
    EXPECT_TRUE(tool.toString().contains("view=TestToolView"));

    view.reset();
    EXPECT_EQ(tool.currentPaintTool(), nullptr);
    EXPECT_EQ(other.currentPaintTool(), nullptr);
    EXPECT_EQ(tool.view(), nullptr);
    EXPECT_EQ(tool.toString(), QStringLiteral("(TestTool;form=0x0;view=0x0;state=0)"));
}

TEST(ToolViewTest, PainterDrawsThroughItsViewOnly)
{
    // Without a view a painter refuses to draw, and mapping gives the default point instead of (3,
    // 4).
    TestPaintTool orphan("x");
    QImage target(4, 4, QImage::Format_ARGB32);
    QPainter painter(&target);
    EXPECT_FALSE(orphan.draw(nullptr, &painter));
    EXPECT_FALSE(orphan.drawGL(nullptr, &painter));
    EXPECT_EQ(orphan.mapToWorld(QPointF(3, 4)), QPointF());

    TestToolView view;
    view.resize(40, 30);
    auto *painterTool = new TestPaintTool("x");
    view.addPaintTool(painterTool);
    EXPECT_TRUE(painterTool->draw(nullptr, &painter));
    EXPECT_EQ(painterTool->lastSize, QSize(40, 30));

    const ViewportInfo info = view.viewportInfo();
    EXPECT_FALSE(info.isOffscreen());
    EXPECT_EQ(info.view(), &view);
    EXPECT_TRUE(info.transform().isIdentity());
    EXPECT_DOUBLE_EQ(view.pixelSpacing(), -1.0);

    // Mapping follows the transform passed in, not the view's own identity: (1, 1) scales to (1*2,
    // 1*4) = (2, 4), and mapToWorld inverts that.
    const ViewportInfo scaled(&view, QSize(10, 10), 96, 96, QTransform::fromScale(2, 4));
    EXPECT_EQ(view.mapToScreen(scaled, QPointF(1, 1)), QPointF(2, 4));
    EXPECT_EQ(view.mapToWorld(scaled, QPointF(2, 4)), QPointF(1, 1));
}

TEST(ControllerToolTest, DebugTextNamesOwnerViewAndState)
{
    // Declared before the tool so that it outlives it. The text shows the owner's class name,
    // where a null owner prints 0x0.
    QObject owner;
    TestTool tool(&owner);
    tool.setState(2);
    EXPECT_EQ(tool.toString(), QStringLiteral("(TestTool;form=QObject;view=0x0;state=2)"));
}
