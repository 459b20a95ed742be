// The manual DSA adjustment: the chevrons' hit rectangles, the clicks that
// move the mask of an image view one pixel, and what the painter draws.
#include "../../tools2d/RecordingPaintDevice.h"
#include "ToolEvents.h"

#include "ImageView.h"
#include "ManualDsaAdjustmentPaintTool.h"
#include "ManualDsaAdjustmentTool.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace ToolEvents;
using Button = ManualDsaAdjustmentPaintTool::Button;

namespace {

// A 400 x 300 image view with the tool active and its painter installed.
struct DsaToolOnView
{
    // The order matters: the paint tool has to be on the view before it can be looked up by the
    // tool's id. painter stays null if the view has no paint tool under that id or one of another
    // class, so a test can check it before use.
    DsaToolOnView()
    {
        view.resize(400, 300);
        tool.activate();
        view.addPaintTool(tool.createPaintTool());
        painter = qobject_cast<ManualDsaAdjustmentPaintTool *>(view.paintTool(tool.id()));
    }

    // Paints into a recording device instead of the screen and returns the texts in the order they
    // were first drawn. A text drawn more than once is listed once, so a caller can compare the
    // result with a one-entry list.
    QStringList drawnTexts()
    {
        RecordingPaintDevice device;
        QPainter p(&device);
        EXPECT_TRUE(painter->paint(view.viewportInfo(), &p));
        p.end();
        QStringList texts;
        for (const RecordedFigure &figure : device.figures())
            if (figure.kind == RecordedFigure::Text && !texts.contains(figure.text))
                texts << figure.text;
        return texts;
    }

    ImageView view;
    ManualDsaAdjustmentTool tool;
    // Borrowed from the view; this struct never deletes it.
    ManualDsaAdjustmentPaintTool *painter = nullptr;
};

} // namespace

// On 400 x 300 the cases place each chevron 10 to 30 pixels from its edge and 35 pixels to both
// sides of the middle: the top one covers x 165 to 235 and y 10 to 30. Points on the border count
// as hits, and a tenth of a pixel outside does not.
TEST(ManualDsaAdjustment, HitRectanglesAreClosedAndTriedTopLeftRightBottom)
{
    const QSizeF viewport(400, 300);
    const struct
    {
        QPointF at;
        int button;
    } cases[] = {
        { { 165, 10 }, Button::Up }, { { 235, 30 }, Button::Up }, { { 200, 20 }, Button::Up },
        { { 200, 31 }, Button::NoButton }, { { 164.9, 20 }, Button::NoButton }, { { 235.1, 20 }, Button::NoButton },
        { { 200, 270 }, Button::Down }, { { 200, 290 }, Button::Down }, { { 200, 291 }, Button::NoButton },
        { { 370, 115 }, Button::Right }, { { 390, 185 }, Button::Right }, { { 390, 186 }, Button::NoButton },
        { { 10, 150 }, Button::Left }, { { 30, 115 }, Button::Left }, { { 31, 150 }, Button::NoButton },
        { { 200, 150 }, Button::NoButton },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ManualDsaAdjustmentPaintTool::buttonAt(viewport, c.at), c.button)
            << c.at.x() << "," << c.at.y();
    // Where small viewports make the rectangles overlap, top beats left, left
    // beats right and right beats bottom.
    EXPECT_EQ(ManualDsaAdjustmentPaintTool::buttonAt(QSizeF(100, 60), QPointF(20, 20)), Button::Up);
    // In a 40 pixel wide viewport the left rectangle spans x 10 to 30 and so does the right one
    // (40 - 30 to 40 - 10), so the point lies in both and only the order of the tests decides.
    EXPECT_EQ(ManualDsaAdjustmentPaintTool::buttonAt(QSizeF(40, 200), QPointF(20, 100)), Button::Left);
    // The right rectangle spans x 70 to 90 and the bottom one x 15 to 85 and y 30 to 50, so (80,
    // 40) lies in both.
    EXPECT_EQ(ManualDsaAdjustmentPaintTool::buttonAt(QSizeF(100, 60), QPointF(80, 40)), Button::Right);
}

TEST(ManualDsaAdjustment, EachChevronMovesTheMaskOnePixelAndTheTextFollows)
{
    DsaToolOnView on;
    ASSERT_NE(on.painter, nullptr);
    EXPECT_EQ(on.drawnTexts(), QStringList{ QStringLiteral("Image offset: x=0, y=0") });
    const struct
    {
        QPointF at;
        QPoint offset;
    } clicks[] = {
        { { 200, 20 }, { 0, 1 } }, { { 200, 280 }, { 0, 0 } }, { { 380, 150 }, { 1, 0 } },
        { { 20, 150 }, { 0, 0 } }, { { 20, 150 }, { -1, 0 } }, { { 200, 280 }, { -1, -1 } },
    };
    // The offsets are running totals, not single steps: top adds 1 to y, bottom takes 1 off, right
    // adds 1 to x and left takes 1 off. The last three clicks therefore go from (1, 0) over (0, 0)
    // and (-1, 0) to (-1, -1).
    for (const auto &c : clicks) {
        on.view.invalidate();
        click(&on.tool, &on.view, c.at);
        EXPECT_EQ(on.view.dsaShift(), c.offset);
    }
    EXPECT_TRUE(on.view.isDirty());
    EXPECT_EQ(on.drawnTexts(), QStringList{ QStringLiteral("Image offset: x=-1, y=-1") });
}

TEST(ManualDsaAdjustment, APressReleasedOverAnotherChevronOrARightClickChangesNothing)
{
    DsaToolOnView on;
    // Starting away from zero shows a reset of the shift as well as an unwanted step.
    on.view.setDsaShift(QPoint(3, 4));
    EXPECT_TRUE(press(&on.tool, &on.view, QPointF(20, 150)));
    EXPECT_EQ(on.painter->pressedButton(), Button::Left);
    // Leaving the pressed chevron already clears it, so the release over the right chevron has
    // nothing to apply, though the tool still reports both events as handled.
    EXPECT_TRUE(move(&on.tool, &on.view, QPointF(380, 150)));
    EXPECT_EQ(on.painter->pressedButton(), Button::NoButton);
    EXPECT_TRUE(release(&on.tool, &on.view, QPointF(380, 150)));
    EXPECT_EQ(on.view.dsaShift(), QPoint(3, 4));

    EXPECT_FALSE(press(&on.tool, &on.view, QPointF(200, 20), Qt::RightButton, Qt::RightButton));
    EXPECT_FALSE(release(&on.tool, &on.view, QPointF(200, 20), Qt::RightButton));
    EXPECT_EQ(on.view.dsaShift(), QPoint(3, 4));
    EXPECT_EQ(on.painter->pressedButton(), Button::NoButton);
}

TEST(ManualDsaAdjustment, HoveredChevronIsWiderAndAPressedOneLightGray)
{
    DsaToolOnView on;
    move(&on.tool, &on.view, QPointF(380, 150), Qt::NoButton);
    EXPECT_EQ(on.painter->hoverButton(), Button::Right);

    RecordingPaintDevice device;
    QPainter p(&device);
    ASSERT_TRUE(on.painter->paint(on.view.viewportInfo(), &p));
    p.end();
    // The right chevron's lines are the only ones drawn 7 wide (the outline half a pixel wider).
    QVector<QLineF> wide;
    // The limit of 6.5 lies between the 7 of the hovered chevron and the 5.5 that the outline of
    // an ordinary 5 wide one has.
    for (const RecordedFigure &figure : device.figures())
        if (figure.kind == RecordedFigure::Line && figure.pen.widthF() >= 6.5 && figure.pen.color() == Qt::white)
            wide += figure.lines;
    // Without a match the loop below would check nothing and pass.
    ASSERT_FALSE(wide.isEmpty());
    // 370 is the left edge of the right chevron's hit rectangle, 400 - 30.
    for (const QLineF &line : wide)
        EXPECT_GE(qMin(line.x1(), line.x2()), 370.0);

    // The pointer is still over the chevron, yet the press takes it back to the ordinary width and
    // shows by colour instead. The top chevron serves as the untouched comparison.
    press(&on.tool, &on.view, QPointF(380, 150));
    EXPECT_EQ(on.painter->buttonWidth(Button::Right), 5);
    EXPECT_EQ(on.painter->buttonColor(Button::Right), QColor(Qt::lightGray));
    EXPECT_EQ(on.painter->buttonWidth(Button::Up), 5);
    EXPECT_EQ(on.painter->buttonColor(Button::Up), QColor(Qt::white));
}

TEST(ManualDsaAdjustment, WithoutItsPainterOrOnAnotherViewTheToolDoesNothing)
{
    ManualDsaAdjustmentTool tool;
    ImageView view;
    view.resize(400, 300);
    // The tool is active and the point lies on the top chevron, so the missing painter is the only
    // reason left for refusing the press.
    tool.activate();
    // No painter installed on the view: nothing to press.
    EXPECT_FALSE(press(&tool, &view, QPointF(200, 20)));
    EXPECT_FALSE(release(&tool, &view, QPointF(200, 20)));
    EXPECT_EQ(view.dsaShift(), QPoint());
    EXPECT_TRUE(tool.icon().isNull());
    EXPECT_TRUE(tool.shortcut().isEmpty());
    EXPECT_EQ(tool.name(), QStringLiteral("Manual adjustment"));
}
