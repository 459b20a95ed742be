// The window/level and rotation tools in an image viewer over pydicom's
// CT_small, made the form's active tool and driven by mouse events sent to
// the image view, as a user's drag reaches them.
#include "../../dicom/DecoderTestSupport.h"
#include "CtSmallViewerFixture.h"

#include "ImageView.h"
#include "ModelRotationTool.h"
#include "RenderConfigManager.h"
#include "StudyCollection.h"
#include "TestData.h"
#include "WLTool.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

::testing::Environment *const s_imageViewerMouseToolsTestEnvironment = ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

void send(ImageView *view, QEvent::Type type, const QPointF &at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, view->mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

void leftDrag(ImageView *view, const QPointF &from, const QPointF &to)
{
    send(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace

using ImageViewerMouseToolsTest = CtSmallViewerTest;

TEST_F(ImageViewerMouseToolsTest, AdjustWindowLevelDragMovesTheShownWindow)
{
    ImageView *view = openCtSmall();
    ASSERT_NE(view, nullptr);
    auto *tool = new WLTool(m_form.get(), m_form->renderConfigPanel());
    m_form->setActiveTool(tool);
    const WindowLevel before = m_form->windowLevelOf(view);
    ASSERT_TRUE(before.isValid());
    QSignalSpy changing(tool, &WLTool::wlChanging);

    leftDrag(view, QPointF(100, 100), QPointF(130, 90));
    const WindowLevel after = m_form->windowLevelOf(view);
    EXPECT_NEAR(after.width() - before.width(), 30.0, 0.0011);
    EXPECT_NEAR(after.center() - before.center(), -10.0, 0.0011);
    ASSERT_EQ(changing.count(), 2);
    EXPECT_TRUE(changing.at(0).at(0).toBool());
    EXPECT_FALSE(changing.at(1).at(0).toBool());

    // Without a button held a move changes nothing. (The right button drags
    // the window by the view's own mouse operation, before any tool.)
    send(view, QEvent::MouseMove, QPointF(300, 300), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(m_form->windowLevelOf(view).width(), after.width());
    EXPECT_EQ(m_form->windowLevelOf(view).center(), after.center());
    m_form->setActiveTool(nullptr);
}

TEST_F(ImageViewerMouseToolsTest, AQuarterTurnAroundTheViewCentreRotatesTheSeriesBy90)
{
    ImageView *view = openCtSmall();
    ASSERT_NE(view, nullptr);
    auto *tool = new ModelRotationTool(m_form.get());
    m_form->setActiveTool(tool);
    ASSERT_EQ(m_cell->rotationAngle(), 0);
    const QPointF c(view->width() / 2.0, view->height() / 2.0);
    leftDrag(view, c + QPointF(100, 0), c + QPointF(0, 100));
    EXPECT_EQ(m_cell->rotationAngle(), 90);
    // A step onto the centre turns nothing.
    leftDrag(view, c + QPointF(0, 100), c);
    EXPECT_EQ(m_cell->rotationAngle(), 90);
    m_form->setActiveTool(nullptr);
}
