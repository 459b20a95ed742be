#include "HotkeySettings.h"
#include "Points2DModel.h"
#include "ROIRectanglePaintTool.h"
#include "ROIRectangleTool.h"
#include "RoiStatistics.h"
#include "RoiTestView.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <memory>

namespace {

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool send(BaseControllerTool *tool, BaseToolView *view, QEvent::Type type, const QPointF &position,
          Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButton eventButton = type == QEvent::MouseMove ? Qt::NoButton : button;
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent event(type, position, eventButton, held, Qt::NoModifier);
    if (type == QEvent::MouseButtonPress)
        return tool->mousePressEvent(view, &event);
    if (type == QEvent::MouseButtonRelease)
        return tool->mouseReleaseEvent(view, &event);
    return tool->mouseMoveEvent(view, &event);
}

// Click, move, click: points are placed on presses.
void clickMoveClick(BaseControllerTool *tool, BaseToolView *view, const QPointF &from, const QPointF &to)
{
    send(tool, view, QEvent::MouseButtonPress, from);
    send(tool, view, QEvent::MouseButtonRelease, from);
    send(tool, view, QEvent::MouseMove, to);
    send(tool, view, QEvent::MouseButtonPress, to);
    send(tool, view, QEvent::MouseButtonRelease, to);
}

class RoiControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsStore::instance()->remove(QStringLiteral("Tools/Roi_tool/Color"));
        view = std::make_unique<RoiTestView>();
        view->setLayers({ { rampImage(QSize(20, 10)), QStringLiteral("HU"), QPointF() } });
        // Two screen pixels per image pixel.
        view->setWorldToScreen(QTransform::fromScale(2, 2));
    }
    void TearDown() override
    {
        view.reset();
        flushDeletes();
    }

    std::unique_ptr<RoiTestView> view;
};

} // namespace

TEST_F(RoiControllerTest, RectangleIdentityAndDrawingWithTheMouse)
{
    struct Identity
    {
        bool isRoi;
        const char *id;
        const char *name;
        int fields;
    };
    const Identity identities[] = {
        { true, "3669E81C-5C1A-4408-9626-757AED79DA43", "ROI rectangle tool", 15 },
        { false, "5BD39645-EB8F-476E-A44E-B3598CDE495D", "Rectangle tool", 3 },
    };
    for (const Identity &identity : identities) {
        ROIRectangleTool tool(nullptr, identity.isRoi);
        EXPECT_EQ(tool.id(), QLatin1String(identity.id));
        EXPECT_EQ(tool.name(), QLatin1String(identity.name));
        EXPECT_EQ(tool.shortcut(), HotkeySettings::instance()->keySequence(QStringLiteral("roi_rectangle_tool")));
        BasePaintTool *paintTool = tool.createPaintTool();
        EXPECT_EQ(paintTool->id(), tool.id());
        EXPECT_EQ(tool.currentPaintTool(), paintTool);
        ASSERT_NE(qobject_cast<ROIRectanglePaintTool *>(paintTool), nullptr);
        EXPECT_EQ(static_cast<ROIRectanglePaintTool *>(paintTool)->isRoi(), identity.isRoi);
        delete paintTool;
    }

    ROIRectangleTool tool(nullptr, true);
    int finished = 0;
    QObject::connect(&tool, &BaseControllerTool::finished, [&finished] { ++finished; });
    view->addPaintTool(tool.createPaintTool());
    tool.activate();
    auto *paintTool = static_cast<ROIRectanglePaintTool *>(view->paintTool(tool.id()));
    clickMoveClick(&tool, view.get(), { 4, 6 }, { 9, 11 });
    ASSERT_EQ(paintTool->objectCount(), 1);
    Points2DModel *object = paintTool->objects().first().object;
    EXPECT_EQ(object->state(), 3);
    EXPECT_EQ(object->points(), QVector<QPointF>({ { 2, 3 }, { 4.5, 5.5 } }));
    const auto *statistics = dynamic_cast<const RoiStatistics *>(object->attachment(0));
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->values[RoiStatistics::Minimum], 302);
    EXPECT_EQ(statistics->values[RoiStatistics::Maximum], 504);
    EXPECT_DOUBLE_EQ(statistics->values[RoiStatistics::Area], 2.5 * 2.5);

    // A drag of a corner ends with fresh statistics.
    send(&tool, view.get(), QEvent::MouseButtonPress, { 9, 11 });
    send(&tool, view.get(), QEvent::MouseMove, { 13, 13 });
    send(&tool, view.get(), QEvent::MouseButtonRelease, { 13, 13 });
    statistics = dynamic_cast<const RoiStatistics *>(object->attachment(0));
    EXPECT_EQ(statistics->values[RoiStatistics::Maximum], 606);
}
