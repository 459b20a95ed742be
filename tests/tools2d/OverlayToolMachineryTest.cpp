/*
 * Drives the common machinery of the overlay tools with synthetic mouse events: drawing, picking,
 * dragging, context menus, hover, locations and default settings. A minimal controller and a
 * minimal paint tool stand in for a real tool; the fixture puts both around a test view and hands
 * events straight to the controller, which works on the objects held by the view's paint tool.
 * Signals and change notices are recorded for the checks. Object states seen here are 1 while
 * drawing, 3 when complete, 4 to 6 while a point, the object or its label is dragged; the tool's
 * are 0 inactive, 1 ready and 2 working. Removed objects are deleted later, so tests flush posted
 * deletes before checking that they are gone.
 */
#include "DialogRunner.h"
#include "NamedObjectRegistry.h"
#include "OverlayControllerTool.h"
#include "OverlayPaintTool.h"
#include "OverlayPainter.h"
#include "OverlayTestView.h"
#include "Points2DModel.h"
#include "RecordingPaintDevice.h"
#include "RenderParamsDialog.h"
#include "SeriesLoadHook.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "PostedDeletes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <memory>
#include <vector>

namespace {

// The controller and the paint tool answer the same id, and the fixture uses it to remove and look
// up the paint tool in a view.
const char kToolId[] = "5E0C3A57-7F0B-4C57-9A53-3D8F3C1B2A10";

// Lines through the points, their handles and, when asked, a label below the
// last point: the way every overlay tool draws.
class TestPaintTool : public OverlayPaintTool
{
public:
    QString id() const override { return QString::fromLatin1(kToolId); }
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &info, QPainter *painter) override
    {
        // A view is known here by its tool side, while the location comes from the overlay side, a
        // separate base class. The cast crosses between them and gives null for a view that has no
        // location, where nothing is painted.
        auto *overlayView = dynamic_cast<BaseOverlayView *>(info.view());
        if (!overlayView)
            return false;
        const QPointF cursor = cursorPosition(info);
        const OverlayLocation here = overlayView->currentLocation();
        for (const OverlayObject &entry : m_objects) {
            if (!entry.object || !matchesLocation(here, entry.location))
                continue;
            Points2DModel *object = entry.object;
            const QColor color = object->renderParams().color;
            // The model keeps world coordinates, so the points are mapped anew at each paint. Line
            // widths, handle sizes and the label offset are then applied in screen pixels and do
            // not grow with the zoom.
            QVector<QPointF> screen;
            for (const QPointF &point : object->points())
                screen.append(info.view()->mapToScreen(info, point));
            // Starts at the second point: an object with a single point has handles but no line.
            for (int i = 1; i < screen.size(); ++i)
                drawOutlinedLine(painter, screen.at(i - 1), screen.at(i), lineWidth(object, cursor), color,
                                 Qt::black);
            for (int i = 0; i < screen.size(); ++i) {
                int size = 0;
                int penWidth = 0;
                bool visible = false;
                pointHandle(object, cursor, i, &size, &penWidth, &visible);
                // Handles are an aid for the mouse, so an off-screen capture leaves them out even
                // where they would be visible.
                if (visible && !info.isOffscreen())
                    drawOutlinedCross(painter, screen.at(i), size, penWidth, color, Qt::black);
            }
            if (withLabel && !screen.isEmpty()) {
                QFont font = painter->font();
                font.setPointSize(object->renderParams().textSize);
                painter->setFont(font);
                const QString text = QStringLiteral("12.34 mm");
                QRect textRect = QFontMetrics(font).boundingRect(text);
                textRect.moveTopLeft(screen.last().toPoint() + QPoint(20, 20));
                drawLabel(info, textRect, text, painter, object);
            }
        }
        return true;
    }

    int changes = 0;
    bool withLabel = false;

    void objectChanged(Points2DModel *) override { ++changes; }
    using OverlayPaintTool::cursorPosition;
};

// Makes protected parts of the controller reachable for the tests. The number of points decides
// how drawing ends: at 1 the first press completes the object, at -1 it stays open until a right
// press.
class TestController : public OverlayControllerTool
{
public:
    explicit TestController(int pointsPerObject, QObject *owner = nullptr)
        : OverlayControllerTool(owner)
    {
        m_pointsPerObject = pointsPerObject;
    }

    QString id() const override { return QString::fromLatin1(kToolId); }
    QString name() const override { return QStringLiteral("Test tool"); }
    QIcon icon() const override { return QIcon(); }
    BasePaintTool *createPaintTool() override { return new TestPaintTool; }

    void setMeasurement(bool measurement) { m_isMeasurement = measurement; }
    Points2DModel *currentObject() const { return m_currentObject; }
    QList<QAction *> pointActions() const { return m_pointActions; }
};

// The settings that the tool's default render parameters are read from. They are removed before
// each fixture test, so that values stored earlier cannot change colours, widths or text sizes
// that the tests count on.
const QStringList kSettingKeys = {
    QStringLiteral("Tools/Roi_tool/Color"),           QStringLiteral("Tools/Roi_tool/Line_width"),
    QStringLiteral("Tools/Roi_tool/Text_size"),       QStringLiteral("Tools/Annotation_tool/Color"),
    QStringLiteral("Tools/Annotation_tool/Line_width"), QStringLiteral("Tools/Annotation_tool/Text_size"),
    QStringLiteral("Tools/Measuring_tool/Is_footnote_line_visible"),
};

// One mouse event of a script together with the answer expected from the tool. The button of a
// move is not used, because a move is sent without one.
struct Step
{
    char kind;  // 'p' press, 'm' move, 'r' release
    Qt::MouseButton button;
    QPointF position;
    bool consumed;
};

class OverlayToolTest : public ::testing::Test
{
protected:
    // The settings go first, since making the tool also activates it. The view must exist before
    // makeTool(), which adds the paint tool to it.
    void SetUp() override
    {
        for (const QString &key : kSettingKeys)
            SettingsStore::instance()->remove(key);
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);
        // No menu or dialog may block a test: unexpected ones are dismissed.
        DialogRunner::setMenuRunner([this](QMenu *, const QPoint &) {
            ++menusShown;
            // Null is the answer of a menu closed without a choice. The counter lets a test state
            // that no menu was opened at all.
            return static_cast<QAction *>(nullptr);
        });
        DialogRunner::setRunner([](QDialog *) { return int(QDialog::Rejected); });
        view = std::make_unique<OverlayTestView>();
        makeTool(2);
    }

    void TearDown() override
    {
        // The tool goes while its view still exists, then the view with its paint tool and
        // objects. Flushing afterwards runs the deletes both have posted, so that none is left for
        // the next test. The runners come last, as they may refer to the fixture or to a test's
        // locals.
        tool.reset();
        view.reset();
        flushDeletes();
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);
    }

    // Replaces the tool and its paint tool, so a test can start over with another number of
    // points. Earlier objects go with the old paint tool, and pointers to them must not be kept
    // across this call.
    void makeTool(int pointsPerObject)
    {
        tool = std::make_unique<TestController>(pointsPerObject);
        // Finds nothing on the first call. Later it takes out the old paint tool, which has the
        // same id, so the look-up below can only find the new one.
        view->removePaintTool(QString::fromLatin1(kToolId));
        view->addPaintTool(tool->createPaintTool());
        paintTool = static_cast<TestPaintTool *>(view->paintTool(QString::fromLatin1(kToolId)));
        // Connected before activate(), so "activated" is already in the list when a test begins;
        // tests that compare the whole list clear it first.
        QObject::connect(tool.get(), &BaseControllerTool::started, [this] { seen << "started"; });
        QObject::connect(tool.get(), &BaseControllerTool::finished, [this] { seen << "finished"; });
        QObject::connect(tool.get(), &BaseControllerTool::activated, [this] { seen << "activated"; });
        QObject::connect(tool.get(), &BaseControllerTool::deactivated, [this] { seen << "deactivated"; });
        tool->activate();
    }

    // Calls the tool's handler directly, without the widget's event delivery, and returns whether
    // the event was consumed. Events go to the fixture's view unless another is named.
    bool send(char kind, Qt::MouseButton button, const QPointF &position, BaseToolView *target = nullptr)
    {
        if (!target)
            target = view.get();
        const QEvent::Type type = kind == 'p' ? QEvent::MouseButtonPress
            : kind == 'r'                    ? QEvent::MouseButtonRelease
                                             : QEvent::MouseMove;
        // As in Qt, a move names no button as its cause.
        const Qt::MouseButton eventButton = kind == 'm' ? Qt::NoButton : button;
        // The held buttons are those after the event: the pressed one for a press, none for a
        // release. A move reports none either, even in the middle of a drag, so the tool has to
        // remember for itself that it is dragging.
        const Qt::MouseButtons held = kind == 'p' ? Qt::MouseButtons(button) : Qt::MouseButtons();
        QMouseEvent event(type, position, eventButton, held, Qt::NoModifier);
        if (kind == 'p')
            return tool->mousePressEvent(target, &event);
        if (kind == 'r')
            return tool->mouseReleaseEvent(target, &event);
        return tool->mouseMoveEvent(target, &event);
    }

    void run(const std::vector<Step> &steps, const char *name)
    {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            // Goes on after a wrong answer, so one run shows each step that differs; the step's
            // index tells them apart.
            EXPECT_EQ(send(step.kind, step.button, step.position), step.consumed) << name << " step " << i;
        }
    }

    // A complete object drawn with the mouse.
    Points2DModel *drawObject(const QPointF &from, const QPointF &to)
    {
        // The first press creates the object with two points in the same place, and the move
        // carries the second one along. The release fixes nothing; it is the second press that
        // completes a two-point object. The position must be free, because a press on an existing
        // object would pick it instead.
        send('p', Qt::LeftButton, from);
        send('m', Qt::NoButton, to);
        send('r', Qt::LeftButton, to);
        send('p', Qt::LeftButton, to);
        send('r', Qt::LeftButton, to);
        return paintTool->objects().isEmpty() ? nullptr : paintTool->objects().last().object;
    }

    Points2DModel *object(int index) const { return paintTool->objects().value(index).object; }

    std::unique_ptr<OverlayTestView> view;
    std::unique_ptr<TestController> tool;
    TestPaintTool *paintTool = nullptr;
    QStringList seen;
    int menusShown = 0;
};

} // namespace

// Plays whole mouse scripts on a fresh tool each time and compares the object, the tool and the
// signals at the end. While an object is being drawn its last point is provisional: it follows the
// cursor, and a press fixes it and adds the next one if more are wanted.
TEST_F(OverlayToolTest, CreationScripts)
{
    const Qt::MouseButton L = Qt::LeftButton;
    const Qt::MouseButton R = Qt::RightButton;
    const Qt::MouseButton N = Qt::NoButton;
    struct Case
    {
        const char *name;
        int pointsPerObject;
        std::vector<Step> steps;
        QVector<QPointF> points;
        // Below zero means that the script must leave no object at all.
        int objectState;
        int toolState;
        // Change notices, not signals: one arrives when the object is completed and none while it
        // is being drawn.
        int changes;
        QStringList signalsSeen;
    };
    // In the open-ended row the three left presses fix (10, 10), (20, 10) and (30, 30), each
    // leaving a provisional point behind. The right press keeps the last of these at (40, 40),
    // which makes four points. With three points wanted, a right press at two is swallowed but
    // changes nothing. The one-point row completes without "started" or "finished", as no work
    // stretches over several events.
    const Case cases[] = {
        { "two points; releases place nothing", 2,
          { { 'p', L, { 10, 10 }, true }, { 'm', N, { 50, 10 }, true }, { 'r', L, { 50, 10 }, true },
            { 'm', N, { 60, 12 }, true }, { 'p', L, { 60, 12 }, true }, { 'r', L, { 60, 12 }, false } },
          { { 10, 10 }, { 60, 12 } }, 3, 1, 1, { "started", "finished" } },
        { "one point completes at once", 1, { { 'p', L, { 20, 20 }, true }, { 'r', L, { 20, 20 }, false } },
          { { 20, 20 } }, 3, 1, 1, {} },
        { "open-ended, finished by a right press", -1,
          { { 'p', L, { 10, 10 }, true }, { 'm', N, { 20, 10 }, true }, { 'p', L, { 20, 10 }, true },
            { 'm', N, { 30, 30 }, true }, { 'p', L, { 30, 30 }, true }, { 'm', N, { 40, 40 }, true },
            { 'p', R, { 40, 40 }, true } },
          { { 10, 10 }, { 20, 10 }, { 30, 30 }, { 40, 40 } }, 3, 1, 1, { "started", "finished" } },
        { "three points: a right press at two does nothing", 3,
          { { 'p', L, { 10, 10 }, true }, { 'm', N, { 50, 10 }, true }, { 'p', R, { 50, 10 }, true } },
          { { 10, 10 }, { 50, 10 } }, 1, 2, 0, { "started" } },
        { "three points: a right press at three finishes", 3,
          { { 'p', L, { 10, 10 }, true }, { 'm', N, { 50, 10 }, true }, { 'p', L, { 50, 10 }, true },
            { 'm', N, { 50, 60 }, true }, { 'p', R, { 50, 60 }, true } },
          { { 10, 10 }, { 50, 10 }, { 50, 60 } }, 3, 1, 1, { "started", "finished" } },
        { "three points: a third left press finishes", 3,
          { { 'p', L, { 10, 10 }, true }, { 'm', N, { 50, 10 }, true }, { 'p', L, { 50, 10 }, true },
            { 'm', N, { 50, 60 }, true }, { 'p', L, { 50, 60 }, true } },
          { { 10, 10 }, { 50, 10 }, { 50, 60 } }, 3, 1, 1, { "started", "finished" } },
        { "right click on empty space is not consumed", 2, { { 'p', R, { 100, 100 }, false } }, {}, -1, 1, 0,
          {} },
        { "middle button is not consumed", 2, { { 'p', Qt::MiddleButton, { 100, 100 }, false } }, {}, -1, 1, 0,
          {} },
    };
    for (const Case &c : cases) {
        makeTool(c.pointsPerObject);
        // Drops what makeTool() itself recorded, leaving the signals of the script.
        seen.clear();
        run(c.steps, c.name);
        if (c.objectState < 0) {
            EXPECT_EQ(paintTool->objectCount(), 0) << c.name;
        } else {
            ASSERT_EQ(paintTool->objectCount(), 1) << c.name;
            EXPECT_EQ(object(0)->points(), c.points) << c.name;
            EXPECT_EQ(object(0)->state(), c.objectState) << c.name;
            // During drawing the current point is the provisional last one; completing the object
            // clears it.
            EXPECT_EQ(object(0)->currentPoint(), c.objectState == 3 ? -1 : object(0)->pointCount() - 1) << c.name;
        }
        EXPECT_EQ(tool->state(), c.toolState) << c.name;
        EXPECT_EQ(paintTool->changes, c.changes) << c.name;
        EXPECT_EQ(seen, c.signalsSeen) << c.name;
        EXPECT_EQ(menusShown, 0) << c.name;
    }
}

TEST_F(OverlayToolTest, PickRadiusIsStrict)
{
    // Scaled 2x, so the world and screen distances differ.
    view->setWorldToScreen(QTransform::fromScale(2, 2));
    Points2DModel *line = drawObject({ 20, 100 }, { 220, 100 });
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->points(), QVector<QPointF>({ { 10, 50 }, { 110, 50 } }));
    struct Case
    {
        QPointF position;
        bool hitsObject;
        int point;
    };
    // The line runs from x = 20 to x = 220 at y = 100. A distance of 5.9 hits and exactly 6.0 does
    // not. The radius also reaches past the ends, so x = 225.9 still hits the object and its point
    // 1, while the middle of the line hits the object but no point.
    const Case cases[] = {
        { { 120, 106.0 }, false, -1 }, { { 120, 105.9 }, true, -1 }, { { 120, 94.1 }, true, -1 },
        { { 20, 106.0 }, false, -1 },  { { 20, 105.9 }, true, 0 },   { { 225.9, 100 }, true, 1 },
        { { 226.0, 100 }, false, -1 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(paintTool->objectAt(c.position) == line, c.hitsObject) << c.position.x() << "," << c.position.y();
        EXPECT_EQ(tool->pointAt(c.position, line), c.point) << c.position.x() << "," << c.position.y();
    }

    // A press near an end drags exactly that point until release.
    seen.clear();
    // Five pixels below the first end, hence a hit on point 0. State 4 marks a dragged point.
    EXPECT_TRUE(send('p', Qt::LeftButton, { 20, 105 }));
    EXPECT_EQ(line->state(), 4);
    EXPECT_EQ(line->currentPoint(), 0);
    EXPECT_TRUE(send('m', Qt::NoButton, { 40, 120 }));
    EXPECT_TRUE(send('r', Qt::LeftButton, { 40, 120 }));
    // The point lands under the cursor and is not shifted by the cursor's path: (40, 120) is (20,
    // 60) in the world, whereas adding the path of (20, 15) pixels would have given (20, 57.5).
    EXPECT_EQ(line->points(), QVector<QPointF>({ { 20, 60 }, { 110, 50 } }));
    EXPECT_EQ(line->state(), 3);
    EXPECT_EQ(line->currentPoint(), -1);
    EXPECT_EQ(seen, QStringList({ "started", "finished" }));
}

TEST_F(OverlayToolTest, LabelPressMovesLabelOutlinePressMovesObject)
{
    Points2DModel *line = drawObject({ 20, 100 }, { 220, 100 });
    ASSERT_NE(line, nullptr);
    // Set by hand, because this test paints nothing. The view has no transform here, so world and
    // screen coordinates agree.
    line->setLabelAnchor({ 100, 150 });
    line->setLabelSize(60, 20);

    // Inside the label box, far from the line.
    EXPECT_TRUE(send('p', Qt::LeftButton, { 110, 160 }));
    EXPECT_EQ(line->state(), 6);
    EXPECT_TRUE(send('m', Qt::NoButton, { 120, 165 }));
    EXPECT_TRUE(send('r', Qt::LeftButton, { 120, 165 }));
    // The drag went from (110, 160) to (120, 165), and the difference goes into the offset. The
    // anchor keeps its place, and so do the object's points.
    EXPECT_EQ(line->labelOffset(), QPointF(10, 5));
    EXPECT_EQ(line->points(), QVector<QPointF>({ { 20, 100 }, { 220, 100 } }));
    EXPECT_EQ(line->state(), 3);

    // On the outline, away from both points.
    EXPECT_TRUE(send('p', Qt::LeftButton, { 120, 102 }));
    EXPECT_EQ(line->state(), 5);
    EXPECT_TRUE(send('m', Qt::NoButton, { 125, 112 }));
    // The press at (120, 102) and the move to (125, 112) shift both points by (5, 10). This drag
    // is relative, so the line does not jump by the two pixels between the press and the outline.
    EXPECT_EQ(line->points(), QVector<QPointF>({ { 25, 110 }, { 225, 110 } }));
    EXPECT_EQ(line->labelOffset(), QPointF(10, 5));
    EXPECT_TRUE(send('r', Qt::LeftButton, { 125, 112 }));
    EXPECT_EQ(line->state(), 3);
    // One notice each for completing the object, moving the label and moving the object.
    EXPECT_EQ(paintTool->changes, 3);

    // The label box is found where anchor and offset put it, edges included.
    EXPECT_EQ(paintTool->labelBox(line), QRect(110, 155, 60, 20));
    EXPECT_TRUE(tool->isLabelAt({ 110, 155 }, line));
    EXPECT_FALSE(tool->isLabelAt({ 109, 155 }, line));
}

TEST_F(OverlayToolTest, ObjectWithoutLabelIsNotHitAtItsAnchor)
{
    // An arrow never draws a label: nothing around the world origin hits it.
    Points2DModel *line = drawObject({ 100, 100 }, { 200, 100 });
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(paintTool->objectAt({ 0, 0 }), nullptr);
    // The right and bottom of a null QRect lie at -1, so a box that was never set could touch
    // either of these two positions in a careless hit test.
    EXPECT_EQ(paintTool->objectAt({ -1, -1 }), nullptr);
    EXPECT_TRUE(paintTool->labelBox(line).isNull());
}

TEST_F(OverlayToolTest, ContextMenuRemoveAndCancelledRenderParams)
{
    Points2DModel *line = drawObject({ 20, 100 }, { 220, 100 });
    // Becomes null when the object is destroyed, which tells removal from the list apart from
    // deletion.
    const QPointer<Points2DModel> watched(line);
    OverlayRenderParams before = line->renderParams();

    QStringList offered;
    QString choose = QStringLiteral("Set render params");
    // Answers the menu with the action whose text equals the wanted one, and with null if there is
    // none. It refers to the local variables, so assigning a new text later changes the next
    // answer without installing another runner.
    DialogRunner::setMenuRunner([&](QMenu *menu, const QPoint &) {
        offered.clear();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            offered << action->text();
            if (action->text() == choose)
                chosen = action;
        }
        return chosen;
    });
    int dialogs = 0;
    DialogRunner::setRunner([&](QDialog *dialog) {
        ++dialogs;
        auto *paramsDialog = qobject_cast<RenderParamsDialog *>(dialog);
        EXPECT_NE(paramsDialog, nullptr);
        // Cancels the dialog, so the object must keep its parameters.
        return int(QDialog::Rejected);
    });

    // On a point: the point menu; cancelling the dialog leaves the object alone.
    EXPECT_TRUE(send('p', Qt::RightButton, { 220, 103 }));
    EXPECT_EQ(offered, QStringList({ "Remove object", "Set render params" }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(line->renderParams().color, before.color);
    EXPECT_EQ(line->renderParams().lineWidth, before.lineWidth);
    EXPECT_EQ(line->currentPoint(), -1);
    // The object under the menu is current only while the menu and its dialog run.
    EXPECT_EQ(tool->currentObject(), nullptr);

    // Accepted: only the object changes, not the tool's defaults.
    DialogRunner::setRunner([&](QDialog *) { return int(QDialog::Accepted); });
    // Taken before the press, to show that accepting a dialog for one object leaves the values for
    // new objects alone.
    OverlayRenderParams defaults = tool->defaultRenderParams();
    EXPECT_TRUE(send('p', Qt::RightButton, { 120, 100 }));
    EXPECT_EQ(tool->defaultRenderParams().color, defaults.color);

    // Dismissed: the current point is cleared.
    choose.clear();
    EXPECT_TRUE(send('p', Qt::RightButton, { 20, 100 }));
    EXPECT_EQ(line->currentPoint(), -1);
    EXPECT_EQ(tool->currentObject(), nullptr);

    // "Remove object" on the outline: gone once the event loop ran, finished emitted.
    seen.clear();
    choose = QStringLiteral("Remove object");
    EXPECT_TRUE(send('p', Qt::RightButton, { 120, 101 }));
    EXPECT_EQ(seen, QStringList({ "finished" }));
    EXPECT_EQ(paintTool->objectCount(), 0);
    // The object has left the list but still lives. Deletion is put off because the removal
    // happens inside the handling of an event on that very object.
    EXPECT_FALSE(watched.isNull());
    flushDeletes();
    EXPECT_TRUE(watched.isNull());
}

TEST_F(OverlayToolTest, SecondViewIsIgnoredWhileWorking)
{
    OverlayTestView second;
    // The same controller serves both views, each with a paint tool and objects of its own.
    second.addPaintTool(tool->createPaintTool());
    auto *secondPaint = static_cast<TestPaintTool *>(second.paintTool(QString::fromLatin1(kToolId)));

    EXPECT_TRUE(send('p', Qt::LeftButton, { 10, 10 }));
    // Events from the other view are reported as consumed but have no effect, so nothing else
    // reacts to them while an object is unfinished.
    EXPECT_TRUE(send('m', Qt::NoButton, { 50, 50 }, &second));
    EXPECT_TRUE(send('p', Qt::LeftButton, { 50, 50 }, &second));
    EXPECT_TRUE(send('r', Qt::LeftButton, { 50, 50 }, &second));
    EXPECT_EQ(secondPaint->objectCount(), 0);
    ASSERT_EQ(paintTool->objectCount(), 1);
    // Both points are still where the first press put them: the move to (50, 50) in the other view
    // did not drag the provisional one.
    EXPECT_EQ(object(0)->points(), QVector<QPointF>({ { 10, 10 }, { 10, 10 } }));
    EXPECT_EQ(tool->view(), view.get());

    // Done on the first view, the tool follows the cursor to the second.
    EXPECT_TRUE(send('p', Qt::LeftButton, { 30, 10 }));
    EXPECT_TRUE(send('p', Qt::LeftButton, { 70, 70 }, &second));
    EXPECT_EQ(tool->view(), &second);
    EXPECT_EQ(secondPaint->objectCount(), 1);
    EXPECT_TRUE(secondPaint->isCurrent());
    EXPECT_EQ(paintTool->objectCount(), 1);
}

TEST_F(OverlayToolTest, OldestOverlappingObjectWinsAndSegmentsAreOpen)
{
    // Added directly: a press on the first would pick it instead of drawing.
    Points2DModel *first = drawObject({ 20, 100 }, { 220, 100 });
    auto *second = new Points2DModel(OverlayRenderParams());
    second->appendPoint({ 50, 100 });
    second->appendPoint({ 250, 100 });
    // The mouse did not draw this one, so it has to be marked complete by hand.
    second->setState(3);
    paintTool->addObject(second);
    ASSERT_EQ(paintTool->objectCount(), 2);
    // The two lines share the stretch from x = 50 to x = 220. The object added first wins there,
    // and the second is found only beyond its end.
    EXPECT_EQ(paintTool->objectAt({ 100, 100 }), first);
    EXPECT_EQ(paintTool->objectAt({ 240, 100 }), second);

    struct Case
    {
        QVector<QPointF> points;
        QPointF position;
        int index;
    };
    // The index is that of the segment's end point, which is where a new point has to be inserted:
    // near the segment from point 0 to point 1 the answer is 1. The position (50, 6) is exactly
    // six away and misses. A single point has no segment, so it misses even on the point itself.
    const Case cases[] = {
        { { { 0, 0 }, { 100, 0 }, { 100, 100 } }, { 50, 2 }, 1 },
        { { { 0, 0 }, { 100, 0 }, { 100, 100 } }, { 98, 50 }, 2 },
        // Near only the closing segment from the last point to the first.
        { { { 0, 0 }, { 100, 0 }, { 100, 100 } }, { 50, 52 }, -1 },
        { { { 0, 0 }, { 100, 0 }, { 100, 100 } }, { 50, 6 }, -1 },
        // A zero-length segment is skipped, not divided by.
        { { { 0, 0 }, { 0, 0 }, { 100, 0 } }, { 50, 2 }, 2 },
        { { { 5, 5 } }, { 5, 5 }, -1 },
    };
    for (const Case &c : cases) {
        // A start value that is neither a valid index nor -1, so the check also proves that a miss
        // writes -1 instead of leaving the variable alone.
        int index = 7;
        EXPECT_EQ(tool->segmentAt(c.position, c.points, &index), c.index >= 0);
        EXPECT_EQ(index, c.index);
    }

    Points2DModel polyline{ OverlayRenderParams() };
    polyline.appendPoint({ 0, 0 });
    polyline.appendPoint({ 100, 0 });
    polyline.appendPoint({ 100, 100 });
    tool->insertPointOnSegment({ 50, 2 }, &polyline);
    // The new point is taken where the cursor is, at (50, 2), and not projected onto the segment.
    EXPECT_EQ(polyline.points(), QVector<QPointF>({ { 0, 0 }, { 50, 2 }, { 100, 0 }, { 100, 100 } }));
    tool->insertPointOnSegment({ 50, 52 }, &polyline);
    EXPECT_EQ(polyline.pointCount(), 4);
}

TEST_F(OverlayToolTest, ObjectsBelongToTheirLocation)
{
    const DicomFrameRef frame3(QStringLiteral("1.2.826.0.1.3"), 3);
    const DicomFrameRef frame4(QStringLiteral("1.2.826.0.1.3"), 4);
    // Set before drawing, because an object keeps the location the view has when it is added.
    view->setLocation(OverlayLocation::forFrame(frame3, 0));
    Points2DModel *line = drawObject({ 20, 100 }, { 220, 100 });
    paintTool->setCurrent(true);
    line->setState(5);

    // Renders afresh on each call, so it follows changes of the location. The pixel lies on the
    // line, which makes black mean "not drawn".
    auto pixelOnLine = [&] { return QColor(view->renderOffscreen().pixel(120, 100)); };
    EXPECT_NE(pixelOnLine(), QColor(Qt::black));
    EXPECT_EQ(paintTool->objectAt({ 120, 100 }), line);

    view->setLocation(OverlayLocation::forFrame(frame4, 0));
    EXPECT_EQ(pixelOnLine(), QColor(Qt::black));
    EXPECT_EQ(paintTool->objectAt({ 120, 100 }), nullptr);
    // Nothing to hover on frame 4: the complete object keeps its width.
    line->setState(3);
    // The cursor is right on the line's coordinates, yet the line does not widen, since hovering
    // goes by the objects of the view's present location.
    EXPECT_EQ(paintTool->lineWidth(line, { 120, 100 }), line->renderParams().lineWidth);
    // A press there starts a new object on frame 4 instead of picking the old one.
    EXPECT_TRUE(send('p', Qt::LeftButton, { 120, 100 }));
    EXPECT_EQ(paintTool->objectCount(), 2);

    // Another display mode of the same frame shows it.
    view->setLocation(OverlayLocation::forFrame(frame3, 1));
    // The lookup passes over the unfinished object begun on frame 4, although it starts at this
    // very position.
    EXPECT_EQ(paintTool->objectAt({ 120, 100 }), line);
    EXPECT_NE(pixelOnLine(), QColor(Qt::black));
}

TEST_F(OverlayToolTest, HoverMoveAndLabelDrawing)
{
    Points2DModel *line = drawObject({ 20, 100 }, { 220, 100 });
    const float width = line->renderParams().lineWidth;
    paintTool->setCurrent(true);

    // Moved: 1.5 times wider, no handles.
    line->setState(5);
    // With the settings cleared the width is 3.0, so a moved line is 4.5 wide. The cursor is far
    // away, so the width comes from the state and not from hovering.
    EXPECT_FLOAT_EQ(paintTool->lineWidth(line, { 0, 0 }), width * 1.5f);
    for (int i = 0; i < 2; ++i) {
        int size = 0;
        int pen = 0;
        // Starts as true, so the check fails if the call leaves it untouched.
        bool visible = true;
        paintTool->pointHandle(line, { 20, 100 }, i, &size, &pen, &visible);
        EXPECT_FALSE(visible);
    }
    line->setState(3);
    // Hovered: wider, the handle under the cursor larger, the other one normal.
    EXPECT_FLOAT_EQ(paintTool->lineWidth(line, { 120, 101 }), width * 1.5f);
    EXPECT_FLOAT_EQ(paintTool->lineWidth(line, { 120, 140 }), width);
    int size = 0;
    int pen = 0;
    bool visible = false;
    // One pixel from point 0, which hovers both the object and that handle: size 5 and pen 3,
    // against 4 and 2 for the other handle. Away from the object no handle shows.
    paintTool->pointHandle(line, { 21, 100 }, 0, &size, &pen, &visible);
    EXPECT_TRUE(visible);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(pen, 3);
    paintTool->pointHandle(line, { 21, 100 }, 1, &size, &pen, &visible);
    EXPECT_TRUE(visible);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(pen, 2);
    paintTool->pointHandle(line, { 120, 140 }, 1, &size, &pen, &visible);
    EXPECT_FALSE(visible);
    // Not the current tool: no handles, no hover width.
    paintTool->setCurrent(false);
    paintTool->pointHandle(line, { 21, 100 }, 0, &size, &pen, &visible);
    EXPECT_FALSE(visible);
    EXPECT_FLOAT_EQ(paintTool->lineWidth(line, { 120, 101 }), width);
    paintTool->setCurrent(true);

    // The label, hovered on screen, off-screen, with the footnote line.
    OverlayRenderParams params = line->renderParams();
    params.footnoteLine = true;
    line->setRenderParams(params);
    const QRect textRect(150, 130, 60, 16);
    // Moves the real pointer into the label box, because the hover check reads the cursor and not
    // an event. Global coordinates are needed, and cursorPosition() must turn them back into the
    // view's.
    QCursor::setPos(view->mapToGlobal(QPoint(160, 135)));
    EXPECT_EQ(paintTool->cursorPosition(view->viewportInfo()), QPointF(160, 135));
    // The box is known once the label was drawn.
    line->setLabelAnchor({ 150, 130 });
    line->setLabelSize(60, 16);
    // The frame shows that the label can be grabbed, so it belongs on screen only. The footnote
    // line is part of the drawing and must appear in a capture too.
    for (bool offscreen : { false, true }) {
        RecordingPaintDevice device;
        {
            QPainter painter(&device);
            ViewportInfo info = view->viewportInfo();
            info.setOffscreen(offscreen);
            paintTool->drawLabel(info, textRect, QStringLiteral("12.34 mm"), &painter, line);
        }
        bool frame = false;
        bool footnote = false;
        for (const RecordedFigure &figure : device.figures()) {
            if (figure.pen.style() == Qt::DashLine) {
                frame = true;
                EXPECT_EQ(figure.pen.widthF(), 2.0);
                EXPECT_EQ(figure.brush.style(), Qt::Dense4Pattern);
            }
            if (figure.pen.style() == Qt::DotLine) {
                footnote = true;
                ASSERT_EQ(figure.lines.size(), 1);
                // From the nearest point in Manhattan length to the box's bottom-left corner.
                EXPECT_EQ(figure.lines.at(0), QLineF(QPointF(220, 100), QPointF(textRect.bottomLeft())));
            }
        }
        EXPECT_EQ(frame, !offscreen) << offscreen;
        EXPECT_TRUE(footnote) << offscreen;
    }
    EXPECT_EQ(line->labelAnchor(), QPointF(150, 130));
    EXPECT_EQ(line->labelSize(), QSize(60, 16));

    // Manhattan, not Euclidean: (0,10) is nearer to (6,0) than (7,1) by
    // Euclid, farther by Manhattan length.
    Points2DModel pair{ OverlayRenderParams() };
    pair.appendPoint({ 0, 10 });
    pair.appendPoint({ 7, 1 });
    EXPECT_EQ(paintTool->footnoteAnchor(view->viewportInfo(), &pair, { 6, 0 }), QPointF(7, 1));
    // From (0, 0) both points now have a Manhattan length of 10, and the earlier one wins the tie.
    // By Euclid (5, 5) would be nearer, at about 7.1 against 10.
    pair.setPoint(1, { 5, 5 });
    EXPECT_EQ(paintTool->footnoteAnchor(view->viewportInfo(), &pair, { 0, 0 }), QPointF(0, 10));
}

TEST_F(OverlayToolTest, SignalOrderAroundOneObject)
{
    seen.clear();
    // The fixture has already activated the tool, hence "deactivated" comes first. Leaving state 0
    // and returning to it frame the signals of the object drawn in between.
    tool->setState(0);
    tool->activate();
    drawObject({ 20, 100 }, { 220, 100 });
    tool->setState(0);
    EXPECT_EQ(seen, QStringList({ "deactivated", "activated", "started", "finished", "deactivated" }));
    EXPECT_FALSE(paintTool->isCurrent());
}

TEST_F(OverlayToolTest, EraseDeletesLaterAndCountsPerView)
{
    OverlayTestView second;
    second.addPaintTool(tool->createPaintTool());
    auto *secondPaint = static_cast<TestPaintTool *>(second.paintTool(QString::fromLatin1(kToolId)));
    // Weak pointers, so that the test can look at the objects after they have been erased.
    QPointer<Points2DModel> a = drawObject({ 20, 100 }, { 220, 100 });
    QPointer<Points2DModel> b = drawObject({ 20, 200 }, { 220, 200 });
    send('p', Qt::LeftButton, { 10, 10 }, &second);
    send('p', Qt::LeftButton, { 30, 10 }, &second);
    EXPECT_EQ(paintTool->objectCount(), 2);
    EXPECT_EQ(secondPaint->objectCount(), 1);

    // Erasing concerns the paint tool of one view: the object drawn in the second view by the same
    // controller stays.
    paintTool->erase();
    EXPECT_EQ(paintTool->objectCount(), 0);
    EXPECT_EQ(secondPaint->objectCount(), 1);
    EXPECT_FALSE(a.isNull());
    flushDeletes();
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
}

TEST_F(OverlayToolTest, ViewGoneWhileDrawing)
{
    // Leaves an unfinished object, so that the view disappears in the middle of the work.
    send('p', Qt::LeftButton, { 10, 10 });
    ASSERT_NE(tool->currentObject(), nullptr);
    const QPointer<Points2DModel> drawn = tool->currentObject();
    // Takes the paint tool and its objects along, so the fixture's paintTool must not be used from
    // here on. The tool outlives them and has to let go of both the object and the view.
    view.reset();
    flushDeletes();
    EXPECT_TRUE(drawn.isNull());
    EXPECT_EQ(tool->currentObject(), nullptr);
    EXPECT_EQ(tool->view(), nullptr);

    // The work ended with the view; the tool carries on in another one.
    OverlayTestView other;
    other.addPaintTool(tool->createPaintTool());
    EXPECT_TRUE(send('p', Qt::LeftButton, { 10, 10 }, &other));
    EXPECT_TRUE(send('p', Qt::LeftButton, { 30, 10 }, &other));
    EXPECT_EQ(static_cast<OverlayPaintTool *>(other.paintTool(0))->objectCount(), 1);
    EXPECT_EQ(tool->state(), 1);
    // One comes from the work cut short by the view's end and one from the object completed in the
    // other view. The list was never cleared, so both are in it.
    EXPECT_EQ(seen.count(QStringLiteral("finished")), 2);
}

TEST_F(OverlayToolTest, ObjectOnAViewWithoutLocationIsReleased)
{
    // A tool view without the overlay side, so it has no location under which an object could be
    // stored.
    BaseToolView plain;
    plain.addPaintTool(new TestPaintTool);
    auto *plainPaint = static_cast<OverlayPaintTool *>(plain.paintTool(0));
    auto *stray = new Points2DModel(OverlayRenderParams());
    const QPointer<Points2DModel> watched(stray);
    // The paint tool takes over the object even though it cannot keep it, and releases it through
    // a posted delete. The caller must therefore not delete it again.
    plainPaint->addObject(stray);
    EXPECT_EQ(plainPaint->objectCount(), 0);
    EXPECT_EQ(plainPaint->objectAt({ 0, 0 }), nullptr);
    flushDeletes();
    EXPECT_TRUE(watched.isNull());
}

TEST_F(OverlayToolTest, DefaultsFromSettings)
{
    struct Case
    {
        const char *name;
        bool measurement;
        QVector<QPair<QString, QVariant>> stored;
        QColor color;
        float lineWidth;
        int textSize;
        bool footnote;
    };
    // Measurements and annotations read different keys and differ in their default text size, 10
    // against 12. A value that is unreadable, zero or negative falls back by itself, so one bad
    // key does not discard the others.
    const Case cases[] = {
        { "empty profile, measurement", true, {}, Qt::red, 3.0f, 10, false },
        { "empty profile, annotation", false, {}, Qt::red, 3.0f, 12, false },
        { "stored measurement values", true,
          { { "Tools/Roi_tool/Color", QColor(Qt::green) },
            { "Tools/Roi_tool/Line_width", 1.5 },
            { "Tools/Roi_tool/Text_size", 14 },
            { "Tools/Measuring_tool/Is_footnote_line_visible", true } },
          Qt::green, 1.5f, 14, true },
        { "annotations never draw the footnote", false,
          { { "Tools/Measuring_tool/Is_footnote_line_visible", true },
            { "Tools/Annotation_tool/Color", QStringLiteral("#0000ff") } },
          Qt::blue, 3.0f, 12, false },
        { "wrong types and ranges fall back per key", true,
          { { "Tools/Roi_tool/Color", QStringLiteral("banana") },
            { "Tools/Roi_tool/Line_width", QStringLiteral("abc") },
            { "Tools/Roi_tool/Text_size", QStringLiteral("-3") } },
          Qt::red, 3.0f, 10, false },
        { "zero width, zero size", false,
          { { "Tools/Annotation_tool/Line_width", QStringLiteral("0") },
            { "Tools/Annotation_tool/Text_size", 0 } },
          Qt::red, 3.0f, 12, false },
    };
    for (const Case &c : cases) {
        // Each row starts from an empty profile, or the values of the row before would show
        // through wherever this one stores nothing.
        for (const QString &key : kSettingKeys)
            SettingsStore::instance()->remove(key);
        for (const auto &entry : c.stored)
            SettingsStore::instance()->setValue(entry.first, entry.second);
        // The settings and the kind of tool are put in place while the tool is inactive, so it is
        // the following activation that has to pick them up.
        tool->setState(0);
        tool->setMeasurement(c.measurement);
        tool->activate();
        const OverlayRenderParams params = tool->defaultRenderParams();
        EXPECT_EQ(params.color, c.color) << c.name;
        EXPECT_FLOAT_EQ(params.lineWidth, c.lineWidth) << c.name;
        EXPECT_EQ(params.textSize, c.textSize) << c.name;
        EXPECT_EQ(params.footnoteLine, c.footnote) << c.name;
    }
    for (const QString &key : kSettingKeys)
        SettingsStore::instance()->remove(key);
}

TEST(NamedObjectRegistryTest, LookUpsAnswerNullUntilRegistered)
{
    // Clears the factory first, so the result does not depend on one installed elsewhere in the
    // process; without a factory the answer is null.
    setSeriesLoadHookFactory(nullptr);
    EXPECT_EQ(createSeriesLoadHook(), nullptr);
    EXPECT_EQ(findNamedObject(QStringLiteral("NetworkManager")), nullptr);

    QObject first;
    QObject second;
    registerNamedObject(QStringLiteral("TestService"), &first);
    EXPECT_EQ(findNamedObject(QStringLiteral("TestService")), &first);
    // Registering a name again replaces the earlier object, with no need to remove it first.
    registerNamedObject(QStringLiteral("TestService"), &second);
    EXPECT_EQ(findNamedObject(QStringLiteral("TestService")), &second);
    EXPECT_EQ(findNamedObject(QStringLiteral("NetworkManager")), nullptr);
    // Both objects are locals, so the name is set back to null before they are destroyed.
    registerNamedObject(QStringLiteral("TestService"), nullptr);
}
