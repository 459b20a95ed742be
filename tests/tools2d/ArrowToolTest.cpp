/*
 * Tests the two-click arrow tool and its painter through simulated mouse input and recorded
 * painting. The fixture builds a view, the tool and its paint tool; drawArrow places the tip and
 * then the tail, and recordPaint returns the painted figures, which the tests search for head,
 * shaft and hover handles. The real mouse cursor is shared state, since its position decides what
 * counts as hovered, so it is parked in a corner between steps. Settings live in a shared store as
 * well and are cleared before the tool is made.
 */
#include "ArrowPaintTool.h"
#include "ArrowTool.h"
#include "HotkeySettings.h"
#include "OverlayToolTestSupport.h"
#include "Points2DModel.h"
#include "RenderParamsDialog.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QLineEdit>

#include <memory>

namespace {

class ArrowToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before the tool exists, so that activate() below starts from default settings
        // and not from values an earlier test stored.
        clearOverlaySettings();
        view = std::make_unique<OverlayTestView>();
        tool = std::make_unique<ArrowTool>();
        view->addPaintTool(tool->createPaintTool());
        // The cast is unchecked: it relies on the view returning, under this id, the paint tool
        // added one line above.
        paintTool = static_cast<ArrowPaintTool *>(view->paintTool(ArrowPaintTool::toolId()));
        tool->activate();
        parkCursor();
    }

    void TearDown() override
    {
        // The tool goes before the view it drew on, and deferred deletions are flushed last, once
        // both have had the chance to queue some.
        tool.reset();
        view.reset();
        flushDeletes();
    }

    // Far from every object: nothing is hovered.
    void parkCursor() { QCursor::setPos(view->mapToGlobal(QPoint(390, 290))); }

    // Clicks the tip first and the tail second, then parks the cursor so that the next paint
    // starts without hover. Returns the newest object, or null when the clicks created none, so
    // callers assert on it before use.
    Points2DModel *drawArrow(const QPointF &tip, const QPointF &tail)
    {
        clickAt(tool.get(), view.get(), tip);
        clickAt(tool.get(), view.get(), tail);
        parkCursor();
        return paintTool->objects().isEmpty() ? nullptr : paintTool->objects().last().object;
    }

    // Counts the short strokes of the hover handles. Length tells them from the shaft: a stroke of
    // up to 10 pixels counts, while a shaft from (115, 100) to (200, 100) is 85 long and does not.
    // A test arrow with a shaft of 10 pixels or less would be miscounted.
    static int handleLines(const QVector<RecordedFigure> &figures)
    {
        int count = 0;
        for (const RecordedFigure &figure : figures) {
            for (const QLineF &line : figure.lines)
                count += figure.kind == RecordedFigure::Line && line.length() <= 10.0 ? 1 : 0;
        }
        return count;
    }

    // Declared first and therefore destroyed last, after the view and the tool.
    ScriptedDialogs dialogs;
    std::unique_ptr<OverlayTestView> view;
    std::unique_ptr<ArrowTool> tool;
    // Looked up from the view in SetUp, not owned by the fixture; not to be used once TearDown has
    // reset the tool and the view.
    ArrowPaintTool *paintTool = nullptr;
};

} // namespace

TEST_F(ArrowToolTest, IdentityAndAnnotationDefaults)
{
    EXPECT_EQ(tool->id(), QStringLiteral("014D785D-B88F-4556-BCF4-3C083523A4F1"));
    EXPECT_EQ(paintTool->id(), tool->id());
    EXPECT_EQ(tool->name(), QStringLiteral("Arrow tool"));
    EXPECT_EQ(tool->shortcut(), HotkeySettings::instance()->keySequence(QStringLiteral("arrow_tool")));
    EXPECT_FALSE(paintTool->paintGL(view->viewportInfo(), nullptr));

    // The annotation keys, not the measurement ones.
    SettingsStore::instance()->setValue(QStringLiteral("Tools/Annotation_tool/Line_width"), 4.0);
    // A different width under the other key, so that reading the wrong key gives 7 and fails
    // instead of passing by chance.
    SettingsStore::instance()->setValue(QStringLiteral("Tools/Roi_tool/Line_width"), 7.0);
    ArrowTool fresh;
    fresh.activate();
    EXPECT_FLOAT_EQ(fresh.defaultRenderParams().lineWidth, 4.0f);
    EXPECT_FALSE(fresh.defaultRenderParams().footnoteLine);
    clearOverlaySettings();
}

TEST_F(ArrowToolTest, HeadShaftAndPlacementByMouse)
{
    // A start value no correct result has, so the check on base proves that the call wrote it.
    QPointF base(-1, -1);
    // The third argument is the head length, line width 3 times 5 = 15. The base lies 15 from the
    // tip towards the tail, at x = 115, and the corners lie half of that, 7.5, to either side of y
    // = 100.
    const QPolygonF head = paintTool->arrowHead({ 100, 100 }, { 200, 100 }, 3 * 5.0, &base);
    EXPECT_EQ(base, QPointF(115, 100));
    EXPECT_EQ(head, QPolygonF({ { 115, 92.5 }, { 115, 107.5 }, { 100, 100 } }));
    // With pi/4 the head is as long as it is wide, in any direction.
    const QPolygonF slanted = paintTool->arrowHead({ 0, 0 }, { 30, 40 }, 10, &base);
    // The direction (30, 40) has length 50, so a head of 10 puts the base at (6, 8), again 10 from
    // the tip. A slanted shaft brings rounding, hence the tolerance.
    EXPECT_NEAR(QLineF(base, QPointF(0, 0)).length(), 10.0, 1e-5);
    EXPECT_NEAR(QLineF(slanted.at(0), slanted.at(1)).length(), 10.0, 1e-5);

    // The tip is the first click; while the tail is placed it follows the mouse.
    clickAt(tool.get(), view.get(), { 100, 100 });
    // A move between the two clicks: the arrow already exists with two points, the second being
    // the mouse position.
    sendMouse(tool.get(), view.get(), 'm', { 150, 130 });
    Points2DModel *arrow = paintTool->objects().value(0).object;
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->points(), QVector<QPointF>({ { 100, 100 }, { 150, 130 } }));
    clickAt(tool.get(), view.get(), { 200, 100 });
    parkCursor();
    EXPECT_EQ(arrow->state(), 3);
    EXPECT_EQ(arrow->points(), QVector<QPointF>({ { 100, 100 }, { 200, 100 } }));
    // The default width of 3 is what makes the head computed above, with 3 * 5.0, comparable to
    // the painted one below.
    EXPECT_FLOAT_EQ(arrow->renderParams().lineWidth, 3.0f);

    const QVector<RecordedFigure> figures = recordPaint(paintTool, view.get());
    bool shaft = false;
    bool filledHead = false;
    for (const RecordedFigure &figure : figures) {
        // The shaft has to start at the base of the head, x = 115, and not at the tip. QLineF
        // compares its ends in order, so a shaft drawn from tail to head would not match.
        if (figure.kind == RecordedFigure::Line && figure.lines.contains(QLineF(115, 100, 200, 100)))
            shaft = true;
        if (figure.kind == RecordedFigure::Polygon && figure.polygon == head
            && figure.brush.color() == arrow->renderParams().color && figure.brush.color().alpha() == 255)
            filledHead = true;
    }
    EXPECT_TRUE(shaft);
    EXPECT_TRUE(filledHead);
    EXPECT_EQ(handleLines(figures), 0);
    EXPECT_TRUE(recordedTexts(figures).isEmpty());
}

TEST_F(ArrowToolTest, CoincidentPointsAndCaptures)
{
    // Two equal points give no direction, so the result is an empty polygon. Null is accepted for
    // the base pointer.
    EXPECT_TRUE(paintTool->arrowHead({ 50, 50 }, { 50, 50 }, 15, nullptr).isEmpty());

    Points2DModel *dot = drawArrow({ 50, 50 }, { 50, 50 });
    ASSERT_NE(dot, nullptr);
    paintTool->setCurrent(true);
    QCursor::setPos(view->mapToGlobal(QPoint(50, 50)));
    const QVector<RecordedFigure> onScreen = recordPaint(paintTool, view.get());
    for (const RecordedFigure &figure : onScreen)
        EXPECT_NE(figure.kind, RecordedFigure::Polygon);
    // Two hot crosses: two arms each, outline and main colour.
    EXPECT_EQ(handleLines(onScreen), 2 * 2 * 2);
    // Same cursor position and same state; only the last argument, which asks for a capture,
    // differs, so it alone removes the handles.
    EXPECT_EQ(handleLines(recordPaint(paintTool, view.get(), true)), 0);

    // A whole arrow, hovered at its tail: handles on screen, none in a capture.
    Points2DModel *arrow = drawArrow({ 100, 150 }, { 250, 150 });
    ASSERT_NE(arrow, nullptr);
    QCursor::setPos(view->mapToGlobal(QPoint(250, 150)));
    EXPECT_GT(handleLines(recordPaint(paintTool, view.get())), 0);
    EXPECT_EQ(handleLines(recordPaint(paintTool, view.get(), true)), 0);
}

TEST_F(ArrowToolTest, RenderParamsOfferColourAndWidthAndScaleTheHead)
{
    Points2DModel *arrow = drawArrow({ 100, 100 }, { 200, 100 });
    ASSERT_NE(arrow, nullptr);
    QStringList shownRows;
    dialogs.setMenu([](QMenu *menu, const QPoint &) {
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Set render params"))
                return action;
        }
        // The cast keeps both return statements of the lambda at the type QAction *, which its
        // deduced return type requires.
        return static_cast<QAction *>(nullptr);
    });
    dialogs.setDialog([&](QDialog *dialog) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // isHidden() tells rows that were explicitly hidden from those that are merely not on
            // screen yet, so the check does not depend on the dialog being shown.
            if (!label->isHidden() && !label->text().isEmpty())
                shownRows << label->text();
        }
        const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
        for (QLineEdit *edit : edits) {
            if (!edit->isHidden())
                edit->setText(QStringLiteral("6"));
        }
        return int(QDialog::Accepted);
    });
    // One pixel below the shaft at y = 100 and clear of both ends, so the press has to hit the
    // line itself within some tolerance.
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 160, 101 }, Qt::RightButton));
    EXPECT_EQ(dialogs.menus, 1);
    // The whole list is compared, so an additional visible row, such as one for the footnote line,
    // fails the test.
    EXPECT_EQ(shownRows, QStringList({ QStringLiteral("Color"), QStringLiteral("Line width") }));
    EXPECT_FLOAT_EQ(arrow->renderParams().lineWidth, 6.0f);

    // Twice the width, twice the head.
    bool doubled = false;
    // Width 6 gives a head of 6 * 5 = 30: base at x = 130, corners 15 to either side of y = 100.
    // Each polygon overwrites the flag, so the last one painted decides.
    for (const RecordedFigure &figure : recordPaint(paintTool, view.get())) {
        if (figure.kind == RecordedFigure::Polygon)
            doubled = figure.polygon == QPolygonF({ { 130, 85 }, { 130, 115 }, { 100, 100 } });
    }
    EXPECT_TRUE(doubled);
}
