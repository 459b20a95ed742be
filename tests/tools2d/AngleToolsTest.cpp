/*
 * Tests the two angle-measuring overlay tools by clicking points into a test view, recording what
 * the paint tool draws and reading the angle back from the label. The shared fixture builds the
 * view, the controller tool and its paint tool; place() goes through the mouse, while unfinished()
 * adds a part-way object directly. The Cobb tool takes four points and gives the acute angle
 * between two lines, from 0 to 90 degrees. The corner tool takes three, with the vertex second,
 * and gives 0 to 180. Painting also updates an object's label anchor, so the anchor checks need a
 * paint first.
 */
#include "CobbAnglePaintTool.h"
#include "CobbAngleTool.h"
#include "CornerPaintTool.h"
#include "CornerTool.h"
#include "HotkeySettings.h"
#include "OverlayToolTestSupport.h"
#include "Points2DModel.h"

#include <gtest/gtest.h>

#include <QCursor>

#include <cmath>
#include <memory>

namespace {

QString degreesText(double degrees)
{
    return QString::number(degrees, 'f', 2) + QChar(0x00B0);
}

// The acute angle between two lines, computed another way.
double acuteAngleBetween(const QLineF &a, const QLineF &b)
{
    const double pi = 3.14159265358979323846;
    // Compares directions, then folds them. The remainder by 180 makes a line and its reverse
    // equal, and the smaller of the angle and its supplement is the acute one: directions 0 and
    // 120 give min(120, 60) = 60, and 0 and 180 give 0.
    double difference = std::fabs(std::atan2(a.dy(), a.dx()) - std::atan2(b.dy(), b.dx())) * 180.0 / pi;
    difference = std::fmod(difference, 180.0);
    return std::min(difference, 180.0 - difference);
}

// Takes each recorded path for an arc and returns its bounding rectangle in drawing order. If a
// tool drew anything else as a path, the arc counts below would change.
QVector<QRectF> arcRects(const QVector<RecordedFigure> &figures)
{
    QVector<QRectF> rects;
    for (const RecordedFigure &figure : figures) {
        if (figure.kind == RecordedFigure::Path)
            rects << figure.rect;
    }
    return rects;
}

bool nearRect(const QRectF &a, const QRectF &b, double tolerance)
{
    return std::fabs(a.left() - b.left()) <= tolerance && std::fabs(a.top() - b.top()) <= tolerance
        && std::fabs(a.right() - b.right()) <= tolerance && std::fabs(a.bottom() - b.bottom()) <= tolerance;
}

// Painter must be the class that Controller::createPaintTool() really creates, because SetUp()
// downcasts without a check.
template <typename Controller, typename Painter>
class AngleToolFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are cleared before the tool is built, so values left by another test cannot
        // reach its defaults.
        clearOverlaySettings();
        view = std::make_unique<OverlayTestView>(QSize(600, 500));
        tool = std::make_unique<Controller>();
        view->addPaintTool(tool->createPaintTool());
        paintTool = static_cast<Painter *>(view->paintTool(tool->id()));
        tool->activate();
        parkCursor();
    }

    void TearDown() override
    {
        // The tool goes first, while the view it was used on still exists. Pending deletions are
        // flushed after both are gone.
        tool.reset();
        view.reset();
        flushDeletes();
    }

    // The far corner of the 600 by 500 view, which keeps the real pointer from resting on an
    // object while it is painted.
    void parkCursor() { QCursor::setPos(view->mapToGlobal(QPoint(595, 495))); }

    // Points given in world coordinates, clicked where the view shows them.
    Points2DModel *place(const QVector<QPointF> &worldPoints)
    {
        const ViewportInfo info = view->viewportInfo();
        for (const QPointF &point : worldPoints)
            clickAt(tool.get(), view.get(), view->mapToScreen(info, point));
        parkCursor();
        // Null means that the clicks created no object; otherwise this is the object added last.
        // The pointer is good until clearObjects() or TearDown().
        return paintTool->objects().isEmpty() ? nullptr : paintTool->objects().last().object;
    }

    // An object as the mouse leaves it part-way, without the mouse.
    Points2DModel *unfinished(const QVector<QPointF> &points)
    {
        // The object is handed to the paint tool and not deleted here. State 1 marks it as still
        // being placed; a caller may set another state afterwards.
        auto *object = new Points2DModel(tool->defaultRenderParams());
        for (const QPointF &point : points)
            object->appendPoint(point);
        object->setState(1);
        paintTool->addObject(object);
        return object;
    }

    // Paints the view and returns the recorded texts. Painting has a side effect: it places the
    // label, so a bare call serves to bring labelAnchor() up to date.
    QStringList labelOf() { return recordedTexts(recordPaint(paintTool, view.get())); }

    void clearObjects()
    {
        paintTool->removeAllObjects();
        flushDeletes();
    }

    // Declared first, so it is constructed before the view and the tool and destroyed after them.
    ScriptedDialogs dialogs;
    std::unique_ptr<OverlayTestView> view;
    std::unique_ptr<Controller> tool;
    Painter *paintTool = nullptr;
};

using CobbAngleToolTest = AngleToolFixture<CobbAngleTool, CobbAnglePaintTool>;
using CornerToolTest = AngleToolFixture<CornerTool, CornerPaintTool>;

} // namespace

TEST_F(CobbAngleToolTest, IdentityAndMeasurementDefaults)
{
    EXPECT_EQ(tool->id(), QStringLiteral("24D176FC-F513-43A2-9200-FFC64887F0D2"));
    EXPECT_EQ(paintTool->id(), tool->id());
    EXPECT_EQ(tool->name(), QStringLiteral("Cobb angle"));
    EXPECT_EQ(tool->shortcut(), HotkeySettings::instance()->keySequence(QStringLiteral("cobb_angle_tool")));
    EXPECT_FALSE(paintTool->paintGL(view->viewportInfo(), nullptr));
    // Written before the second tool is made, so its defaults can pick the setting up. The
    // fixture's own tool was already activated under the cleared settings.
    SettingsStore::instance()->setValue(QStringLiteral("Tools/Measuring_tool/Is_footnote_line_visible"), true);
    CobbAngleTool fresh;
    fresh.activate();
    EXPECT_TRUE(fresh.defaultRenderParams().footnoteLine);
    clearOverlaySettings();
}

TEST_F(CobbAngleToolTest, AngleBetweenTheLines)
{
    struct Case
    {
        const char *name;
        QLineF first;
        QLineF second;
        double expected;
    };
    // An expected value of -1 means "compute it with acuteAngleBetween()"; the other rows carry an
    // angle known from geometry. In the 120 degree rows the second line runs 100 to the left and
    // 173.2 down, which is 120 degrees from the first, so the acute angle is 60. The reversed rows
    // check that the drawing direction does not matter.
    const Case cases[] = {
        { "parallel", { 100, 100, 300, 100 }, { 100, 200, 300, 200 }, 0.0 },
        { "parallel, drawn the other way", { 300, 100, 100, 100 }, { 100, 200, 300, 200 }, 0.0 },
        { "perpendicular", { 100, 100, 300, 100 }, { 400, 100, 400, 300 }, 90.0 },
        { "perpendicular, reversed", { 300, 100, 100, 100 }, { 400, 300, 400, 100 }, 90.0 },
        { "at 120 degrees", { 100, 100, 300, 100 }, { 350, 150, 250, 150 + 100 * std::sqrt(3.0) }, 60.0 },
        { "at 120 degrees, reversed", { 100, 100, 300, 100 }, { 250, 150 + 100 * std::sqrt(3.0), 350, 150 }, 60.0 },
        { "crossing at their middles", { 100, 100, 300, 300 }, { 100, 300, 300, 100 }, 90.0 },
        { "crossing at their middles, 45", { 100, 200, 300, 200 }, { 140, 160, 260, 240 }, -1 },
        { "arbitrary 1", { 120, 80, 310, 140 }, { 90, 300, 280, 220 }, -1 },
        { "arbitrary 2", { 50, 50, 80, 400 }, { 200, 60, 420, 390 }, -1 },
        { "arbitrary 3", { 400, 30, 130, 90 }, { 330, 260, 150, 410 }, -1 },
        { "the centre on the second line", { 100, 50, 300, 150 }, { 200, 150, 200, 250 }, -1 },
    };
    for (const Case &c : cases) {
        const double expected = c.expected >= 0 ? c.expected : acuteAngleBetween(c.first, c.second);
        const float degrees = cobbAngleDegrees(c.first.p1(), c.first.p2(), c.second.p1(), c.second.p2());
        EXPECT_NEAR(degrees, expected, 0.01) << c.name;
        // The label reads the same as drawn with the mouse.
        Points2DModel *object = place({ c.first.p1(), c.first.p2(), c.second.p1(), c.second.p2() });
        ASSERT_NE(object, nullptr) << c.name;
        EXPECT_EQ(object->state(), 3) << c.name;
        const QStringList label = labelOf();
        ASSERT_EQ(label.size(), 1) << c.name;
        // chopped(1) removes the degree sign. The label has two decimals, so rounding accounts for
        // up to 0.005 of the tolerance.
        EXPECT_NEAR(label.first().chopped(1).toDouble(), expected, 0.01) << c.name;
        EXPECT_FALSE(label.first().contains(QStringLiteral("nan"), Qt::CaseInsensitive)) << c.name;
        clearObjects();
    }
    EXPECT_EQ(degreesText(double(cobbAngleDegrees({ 0, 0 }, { 100, 0 }, { 0, 50 }, { 100, 50 }))),
              QStringLiteral("0.00\u00B0"));
    // A line whose ends coincide has no direction, so the result is NaN whichever of the two lines
    // it is.
    EXPECT_TRUE(std::isnan(cobbAngleDegrees({ 10, 10 }, { 10, 10 }, { 0, 50 }, { 100, 50 })));
    EXPECT_TRUE(std::isnan(cobbAngleDegrees({ 0, 0 }, { 100, 0 }, { 50, 50 }, { 50, 50 })));
}

TEST_F(CobbAngleToolTest, ZoomedAndRotatedViewReadsTheSame)
{
    const QVector<QPointF> points = { { 20, 20 }, { 80, 30 }, { 30, 90 }, { 90, 60 } };
    // Computed from world coordinates, while the clicks land at twice those values on screen. The
    // points must come back in world units, and the label must not depend on the zoom.
    const double expected = acuteAngleBetween({ points[0], points[1] }, { points[2], points[3] });
    view->setWorldToScreen(QTransform::fromScale(2, 2));
    Points2DModel *object = place(points);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->points(), points);
    EXPECT_EQ(labelOf(), QStringList(degreesText(expected)));
    // The same object on the view zoomed 3 times and turned by 45 degrees.
    QTransform zoomed;
    // Qt applies these in reverse: a point is scaled, then rotated, then moved. Uniform scaling
    // and rotation keep angles, so the text must stay identical.
    zoomed.translate(300, 0).rotate(45).scale(3, 3);
    view->setWorldToScreen(zoomed);
    EXPECT_EQ(labelOf(), QStringList(degreesText(expected)));
}

TEST_F(CobbAngleToolTest, PartialObjectsShowTheFirstLineOnly)
{
    paintTool->setCurrent(true);
    for (int count : { 2, 3 }) {
        QVector<QPointF> points = { { 100, 100 }, { 300, 100 }, { 100, 250 } };
        // Cuts the list to two or three points. With three, the second line has a start but no
        // end, so nothing may be drawn for it but its cross.
        points.resize(count);
        unfinished(points);
        const QVector<RecordedFigure> figures = recordPaint(paintTool, view.get());
        int longLines = 0;
        int crossArms = 0;
        for (const RecordedFigure &figure : figures) {
            for (const QLineF &line : figure.lines) {
                // Length tells the two kinds apart: the measured line is 200 long, the arms of a
                // cross at most 10.
                if (line.length() > 10.0) {
                    ++longLines;
                    EXPECT_EQ(line, QLineF(100, 100, 300, 100)) << count;
                } else {
                    ++crossArms;
                }
            }
        }
        // The first line in outline and colour; a cross of two arms, twice, per point.
        EXPECT_EQ(longLines, 2) << count;
        // Two points give 8 arms and three give 12.
        EXPECT_EQ(crossArms, count * 4) << count;
        EXPECT_TRUE(recordedTexts(figures).isEmpty()) << count;
        clearObjects();
    }
}

TEST_F(CobbAngleToolTest, LabelBesideTheCentreAndDraggingOneLine)
{
    Points2DModel *object = place({ { 50, 50 }, { 150, 50 }, { 60, 200 }, { 160, 250 } });
    ASSERT_NE(object, nullptr);
    const ViewportInfo info = view->viewportInfo();
    const QPointF centre = paintTool->centrePoint(info, object);
    // The midpoints of the lines are (100, 50) and (110, 225), and the centre lies halfway between
    // them: (105, 137.5).
    EXPECT_EQ(centre, QPointF(105, 137.5));
    EXPECT_EQ(paintTool->footnoteAnchor(info, object, { 0, 0 }), centre);
    labelOf();
    // The box starts half its width right of the centre, its top level with it.
    EXPECT_EQ(object->labelAnchor(),
              QPointF(centre.toPoint() + QPoint(object->labelSize().width() / 2, 0)));
    const QPointF anchorBefore = object->labelAnchor();
    const double angleBefore = labelOf().first().chopped(1).toDouble();

    // A press on the second line, away from its ends, drags it alone.
    QStringList seen;
    QObject::connect(tool.get(), &BaseControllerTool::started, [&] { seen << "started"; });
    QObject::connect(tool.get(), &BaseControllerTool::finished, [&] { seen << "finished"; });
    // The second line's midpoint is (110, 225), so this press misses the line by about one pixel
    // and still takes hold of it. State 7 lasts for the drag, with both of its ends selected; the
    // release goes back to state 3 and clears the selection.
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 110, 226 }));
    EXPECT_EQ(object->state(), 7);
    EXPECT_EQ(object->selectedPoints(), QList<int>({ 2, 3 }));
    // The move is (10, 20), which must be added to points 2 and 3 and leave 0 and 1 alone.
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'm', { 120, 246 }));
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'r', { 120, 246 }));
    EXPECT_EQ(object->points(), QVector<QPointF>({ { 50, 50 }, { 150, 50 }, { 70, 220 }, { 170, 270 } }));
    EXPECT_EQ(object->state(), 3);
    EXPECT_TRUE(object->selectedPoints().isEmpty());
    EXPECT_EQ(seen, QStringList({ "started", "finished" }));
    parkCursor();
    // Translating a line keeps the angle; the label goes with the centre.
    EXPECT_NEAR(labelOf().first().chopped(1).toDouble(), angleBefore, 0.01);
    // One of two midpoints moved by (10, 20), so the centre between them moves by half of that.
    EXPECT_EQ(object->labelAnchor(), anchorBefore + QPointF(5, 10));

    // The invisible joint between the lines takes its two ends.
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 110, 135 }));
    EXPECT_EQ(object->selectedPoints(), QList<int>({ 1, 2 }));
    sendMouse(tool.get(), view.get(), 'r', { 110, 135 });
}

TEST_F(CornerToolTest, IdentityAndAngleValues)
{
    EXPECT_EQ(tool->id(), QStringLiteral("90A5A1EA-B2D2-4228-8C1F-07B8B6F375E8"));
    EXPECT_EQ(paintTool->id(), tool->id());
    EXPECT_EQ(tool->name(), QStringLiteral("Corner meter"));
    EXPECT_EQ(tool->shortcut(), HotkeySettings::instance()->keySequence(QStringLiteral("corner_tool")));
    EXPECT_FALSE(paintTool->paintGL(view->viewportInfo(), nullptr));

    struct Case
    {
        QPointF first, vertex, third;
        const char *label;
    };
    // Unlike the Cobb angle, a corner is not folded to the acute side: 120 and 180 stay as they
    // are. In the third row both legs point the same way from the vertex, which gives 0.
    const Case cases[] = {
        { { 200, 100 }, { 100, 100 }, { 100, 0 }, "90.00" },
        { { 50, 100 }, { 100, 100 }, { 150, 100 }, "180.00" },
        { { 150, 100 }, { 100, 100 }, { 300, 100 }, "0.00" },
        { { 200, 200 }, { 100, 100 }, { 200, 100 }, "45.00" },
        { { 100, 300 }, { 100, 200 }, { 100 + 50 * std::sqrt(3.0), 150 }, "120.00" },
    };
    for (const Case &c : cases) {
        // Comparing two-decimal text absorbs tiny float errors such as 89.99999.
        EXPECT_EQ(QString::number(double(cornerAngleDegrees(c.first, c.vertex, c.third)), 'f', 2),
                  QString::fromLatin1(c.label));
        // The same angle whichever leg comes first.
        EXPECT_EQ(QString::number(double(cornerAngleDegrees(c.third, c.vertex, c.first)), 'f', 2),
                  QString::fromLatin1(c.label));
        place({ c.first, c.vertex, c.third });
        EXPECT_EQ(labelOf(), QStringList(QString::fromLatin1(c.label) + QChar(0x00B0)));
        clearObjects();
    }
}

TEST_F(CornerToolTest, ArcHasTenPixelsAtAnyZoomAndLabelSitsOnTheBisector)
{
    for (double zoom : { 1.0, 4.0 }) {
        view->setWorldToScreen(QTransform::fromScale(zoom, zoom));
        // A right angle opening up and to the right of the vertex on screen.
        Points2DModel *object = place({ { 100 / zoom + 40, 300 / zoom }, { 100 / zoom, 300 / zoom },
                                        { 100 / zoom, 300 / zoom - 40 } });
        ASSERT_NE(object, nullptr);
        const QVector<RecordedFigure> figures = recordPaint(paintTool, view.get());
        const QVector<QRectF> arcs = arcRects(figures);
        ASSERT_EQ(arcs.size(), 2) << zoom;
        // Screen y grows downward, so a quarter circle of radius 10 from (110, 300) to (100, 290)
        // fills this square. Expecting the same square at both zooms shows that the radius is in
        // pixels, not world units.
        for (const QRectF &arc : arcs)
            EXPECT_TRUE(nearRect(arc, QRectF(100, 290, 10, 10), 0.05)) << zoom;
        // The label's centre: 50 pixels from the vertex into the angle.
        const QPointF boxCentre = QRectF(object->labelAnchor() * zoom, QSizeF(object->labelSize())).center();
        // (1, -1) points midway between right and up and has length √2, so the division makes the
        // offset exactly 50 pixels, to about (135.4, 264.6).
        const QPointF expected = QPointF(100, 300) + QPointF(1, -1) * (50 / std::sqrt(2.0));
        // The anchor is kept in whole world units.
        EXPECT_LE(QLineF(boxCentre, expected).length(), 1.0 + 0.75 * zoom) << zoom;
        clearObjects();
    }

    // A straight corner: a half circle of radius 10.
    view->setWorldToScreen(QTransform());
    place({ { 50, 100 }, { 100, 100 }, { 150, 100 } });
    const QVector<QRectF> arcs = arcRects(recordPaint(paintTool, view.get()));
    ASSERT_EQ(arcs.size(), 2);
    EXPECT_NEAR(arcs.first().width(), 20.0, 0.05);
    EXPECT_NEAR(arcs.first().height(), 10.0, 0.05);
}

TEST_F(CornerToolTest, DegenerateCornersDrawNeitherArcNorLabel)
{
    paintTool->setCurrent(true);
    struct Case
    {
        const char *name;
        QVector<QPointF> points;
        int longLines;
    };
    // Each case has one leg with a real length, which is drawn in two passes and gives 2 long
    // lines. A leg whose ends coincide has length 0 and is not counted.
    const Case cases[] = {
        { "two points", { { 100, 100 }, { 200, 100 } }, 2 },
        { "third on the vertex", { { 100, 100 }, { 200, 100 }, { 200, 100 } }, 2 },
        { "first on the vertex", { { 200, 100 }, { 200, 100 }, { 200, 200 } }, 2 },
    };
    for (const Case &c : cases) {
        // State 3 is the one a completed object has, so the arc and label must be missing because
        // of the points, not because the object is still being placed.
        unfinished(c.points)->setState(3);
        const QVector<RecordedFigure> figures = recordPaint(paintTool, view.get());
        EXPECT_TRUE(arcRects(figures).isEmpty()) << c.name;
        EXPECT_TRUE(recordedTexts(figures).isEmpty()) << c.name;
        int longLines = 0;
        for (const RecordedFigure &figure : figures) {
            for (const QLineF &line : figure.lines)
                longLines += line.length() > 10.0 ? 1 : 0;
        }
        EXPECT_EQ(longLines, c.longLines) << c.name;
        clearObjects();
    }
    // The first point lies on the vertex, so that leg has no direction and the angle is NaN rather
    // than 0.
    EXPECT_TRUE(std::isnan(cornerAngleDegrees({ 1, 1 }, { 1, 1 }, { 5, 5 })));
}
