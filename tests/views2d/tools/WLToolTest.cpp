// The window/level tool: its step formula, the route through the image
// viewer form for image views and the route through a configuration panel for
// every other view.
#include "ToolEvents.h"

#include "RecordingViewer.h"
#include "ImageView.h"
#include "RenderConfigSelectPanel.h"
#include "WLTool.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace ToolEvents;

TEST(WLTool, AdjustedWindowLevelTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        int mode;
        double factor;
        WindowLevel current;
        QPointF delta;
        double width, center;
    } cases[] = {
        // Additive: right widens, down raises the centre.
        { 0, 1.0, WindowLevel(40, 400, 7), QPointF(30, -10), 430, 30 },
        { 0, 0.5, WindowLevel(40, 400, 0), QPointF(-30, 10), 385, 45 },
        // Proportional: a width under 100 counts as 100.
        { 1, 0.001, WindowLevel(0, 40, 0), QPointF(10, 0), 41, 0 },
        { 1, 0.001, WindowLevel(0, 400, 0), QPointF(10, 5), 404, 2 },
        // Never narrower than 2, exactly, while the centre still moves.
        { 0, 1.0, WindowLevel(100, 50, 0), QPointF(-60, 3), 2, 103 },
        { 1, 0.001, WindowLevel(100, 50, 0), QPointF(-1000, -20), 2, 98 },
        // Any other mode keeps the values (a width under 2 still becomes 2).
        { 2, 1.0, WindowLevel(10, 300, 0), QPointF(50, 50), 300, 10 },
        { -1, 1.0, WindowLevel(10, 1, 0), QPointF(50, 50), 2, 10 },
        // Thousandths, cut toward zero as every window keeps them.
        { 0, 0.0001234, WindowLevel(1, 10, 0), QPointF(1, 1), 10.000, 1.000 },
        { 0, 1.0, WindowLevel(1.5f, 10.25f, 0), QPointF(0.0004, 0.0016), 10.25, 1.501 },
        { 0, 1.0, WindowLevel(0, 0, 0), QPointF(nan, 0), nan, 0 },
    };
    for (const auto &c : cases) {
        WLTool tool(nullptr, nullptr);
        tool.setAdjustmentMode(c.mode, c.factor);
        const WindowLevel result = tool.adjustedWindowLevel(c.current, c.delta);
        const std::string label = "mode " + std::to_string(c.mode) + " width " + std::to_string(c.current.width());
        if (std::isnan(c.width))
            EXPECT_FALSE(result.isValid()) << label;
        else
            EXPECT_EQ(result.width(), c.width) << label;
        EXPECT_NEAR(result.center(), c.center, 1e-9) << label;
        EXPECT_EQ(result.parameter(), c.current.parameter()) << label;
    }
}

TEST(WLTool, ImageViewsOfTheImageViewerDragThroughTheForm)
{
    RecordingViewer viewer;
    ImageView view;
    view.setForm(&viewer);
    WLTool tool(&viewer, nullptr);
    QSignalSpy changing(&tool, &WLTool::wlChanging);

    EXPECT_FALSE(press(&tool, &view, QPointF(100, 100)));
    EXPECT_FALSE(move(&tool, &view, QPointF(120, 95)));
    EXPECT_FALSE(move(&tool, &view, QPointF(130, 90)));
    EXPECT_EQ(viewer.windowLevel.width(), 430.0);
    EXPECT_EQ(viewer.windowLevel.center(), 30.0);
    EXPECT_EQ(viewer.views, (QList<ImageView *>{ &view, &view }));

    // A move without the left button only moves the start of the next step.
    EXPECT_FALSE(move(&tool, &view, QPointF(200, 200), Qt::NoButton));
    EXPECT_FALSE(move(&tool, &view, QPointF(400, 400), Qt::RightButton));
    EXPECT_EQ(viewer.views.size(), 2);
    EXPECT_FALSE(move(&tool, &view, QPointF(401, 400)));
    EXPECT_EQ(viewer.windowLevel.width(), 431.0);

    // A right release ends nothing; a release does not move the start.
    EXPECT_FALSE(release(&tool, &view, QPointF(500, 500), Qt::RightButton));
    EXPECT_FALSE(release(&tool, &view, QPointF(500, 500)));
    EXPECT_FALSE(move(&tool, &view, QPointF(402, 400)));
    EXPECT_EQ(viewer.windowLevel.width(), 432.0);

    ASSERT_EQ(changing.count(), 5);
    const QList<bool> expected{ true, true, true, false, true };
    for (int i = 0; i < changing.count(); ++i)
        EXPECT_EQ(changing.at(i).at(0).toBool(), expected.at(i)) << i;
}

TEST(WLTool, OtherViewsDragThroughThePanelAndAskForAPreviewWhenItHasNoWindow)
{
    PlainForm form;
    RenderConfigSelectPanel panel(&form);
    ASSERT_TRUE(panel.setRecommendedWindowLevel(WindowLevel(50, 350, 0)));
    WLTool tool(&form, &panel);
    PlainToolView plain;
    ImageView imageView; // in no image viewer: the panel too
    int requests = 0;
    QObject::connect(&panel, &RenderConfigSelectPanel::previewObjectRequest, [&] { ++requests; });

    press(&tool, &plain, QPointF(0, 0));
    move(&tool, &plain, QPointF(10, 20));
    EXPECT_EQ(panel.windowLevel().width(), 360.0);
    EXPECT_EQ(panel.windowLevel().center(), 70.0);
    move(&tool, &imageView, QPointF(15, 20));
    EXPECT_EQ(panel.windowLevel().width(), 365.0);
    EXPECT_EQ(requests, 0);

    // A custom window of width 0 or NaN is no window: the panel is asked once
    // for a preview, which here brings nothing, and the step goes on from
    // the value read.
    for (float width : { 0.0f, std::numeric_limits<float>::quiet_NaN() }) {
        RenderConfigSelectPanel empty(&form);
        empty.setWindowLevel(WindowLevel(10, width, 0));
        WLTool onEmpty(&form, &empty);
        int asked = 0;
        QObject::connect(&empty, &RenderConfigSelectPanel::previewObjectRequest, [&] {
            ++asked;
            empty.setRecommendedWindowLevel(WindowLevel(100, 1000, 0));
        });
        press(&onEmpty, &plain, QPointF(0, 0));
        move(&onEmpty, &plain, QPointF(5, 5));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(empty.windowLevel().width(), 1005.0);
        EXPECT_EQ(empty.windowLevel().center(), 105.0);
    }
}

TEST(WLTool, WithoutPanelOutsideTheImageViewerOnlyTheSignalGoes)
{
    PlainToolView plain;
    WLTool tool(nullptr, nullptr);
    QSignalSpy changing(&tool, &WLTool::wlChanging);
    press(&tool, &plain, QPointF(0, 0));
    EXPECT_FALSE(move(&tool, &plain, QPointF(10, 10)));
    EXPECT_EQ(changing.count(), 1);
    EXPECT_EQ(tool.name(), QStringLiteral("Adjust W/L"));
}
