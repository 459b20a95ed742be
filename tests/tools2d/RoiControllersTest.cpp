/*
 * Drives the region and point value controllers with hand-made mouse events on a view holding a
 * synthetic image, then inspects what their painters store and draw. A controller creates its
 * painter, the view keeps it under the id both share, and the painter holds the Points2DModel
 * objects, whose attachment 0 carries the statistics or the point's value. The painter has to be
 * in the view and the tool activated before events are sent. Events and label boxes are in screen
 * pixels while points are in image pixels, so expected numbers are converted by the view's scale,
 * 2 unless a test changes it.
 */
#include "DialogRunner.h"
#include "HotkeySettings.h"
#include "Points2DModel.h"
#include "PointValuePaintTool.h"
#include "PointValueTool.h"
#include "ROIEllipsePaintTool.h"
#include "ROIEllipseTool.h"
#include "ROIPolygonPaintTool.h"
#include "ROIPolygonTool.h"
#include "ROIRectanglePaintTool.h"
#include "ROIRectangleTool.h"
#include "RecordingPaintDevice.h"
#include "RoiStatistics.h"
#include "RoiTestView.h"
#include "SettingsStore.h"
#include "PostedDeletes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include <functional>
#include <memory>

// The tools' icons live in the image viewer module's resource tree.
static void loadToolIcons()
{
    // This macro cannot be used inside a namespace, so the helper stands at file scope, ahead of
    // the anonymous namespace.
    Q_INIT_RESOURCE(BaseImageViewerModule);
}

namespace {

bool send(BaseControllerTool *tool, BaseToolView *view, QEvent::Type type, const QPointF &position,
          Qt::MouseButton button = Qt::LeftButton)
{
    // As in real Qt events, a move names no button of its own. It also reports none as held here,
    // so the drags below rest on the preceding press and not on buttons(). The handler is called
    // directly, without the event queue, and its result is returned.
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
    // The first press starts the object, the move carries its open point along, and the second
    // press fixes it. Both clicks are complete with a release, so no button is left down for the
    // next gesture.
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
        // Stored settings would outlast a test run, so a saved colour or custom key could change
        // the results. They are removed before loadHotkeys(), which then finds only the defaults
        // that the identity test expects.
        SettingsStore::instance()->remove(QStringLiteral("Tools/Roi_tool/Color"));
        SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
        HotkeySettings::instance()->loadHotkeys();
        // No menu may block a test.
        DialogRunner::setMenuRunner([](QMenu *, const QPoint &) { return static_cast<QAction *>(nullptr); });
        view = std::make_unique<RoiTestView>();
        // Pixel (x, y) of the ramp holds 100 * y + x, as the expected values below show: (2, 3) is
        // 302 and (4, 5) is 504. A value thus tells which pixel it was read from.
        view->setLayers({ { rampImage(QSize(20, 10)), QStringLiteral("HU"), QPointF() } });
        // Two screen pixels per image pixel.
        view->setWorldToScreen(QTransform::fromScale(2, 2));
    }
    void TearDown() override
    {
        // The view goes first, so that deletions posted while it is torn down are carried out by
        // the flush within the same test. The menu runner is a global setting and is put back for
        // the tests that follow.
        view.reset();
        flushDeletes();
        DialogRunner::setMenuRunner(nullptr);
    }

    std::unique_ptr<RoiTestView> view;
};

} // namespace

TEST_F(RoiControllerTest, IdentitiesPairControllerAndPainter)
{
    struct Identity
    {
        // A factory instead of an instance: each tool is built only when its row is reached, and
        // the loop owns it.
        std::function<OverlayControllerTool *()> make;
        bool isRoi;
        const char *id;
        const char *name;
        // The name under which HotkeySettings files the key sequence. It is matched letter for
        // letter, so its spelling has to stay the same as in the settings.
        const char *hotkey;
        const char *key;
    };
    // The two rectangle variants share one hotkey name and so one key, whereas the ellipse and
    // polygon variants have a name and key each. The point value tool has a single form, which
    // counts as a ROI.
    const Identity identities[] = {
        { [] { return new ROIRectangleTool(nullptr, true); }, true, "3669E81C-5C1A-4408-9626-757AED79DA43",
          "ROI rectangle tool", "roi_rectangle_tool", "L" },
        { [] { return new ROIRectangleTool(nullptr, false); }, false, "5BD39645-EB8F-476E-A44E-B3598CDE495D",
          "Rectangle tool", "roi_rectangle_tool", "L" },
        { [] { return new ROIEllipseTool(nullptr, true); }, true, "47A54763-9DC6-4C45-9B66-76C1830F45EF",
          "ROI ellipse tool", "roi_ellipce_tool", "Q" },
        { [] { return new ROIEllipseTool(nullptr, false); }, false, "2D9B77B7-B16E-454C-BA97-C80E9EC4809E",
          "Ellipse tool", "ellipse_tool", "E" },
        { [] { return new ROIPolygonTool(nullptr, true); }, true, "27AAC550-DF43-4AE5-851A-8D539A214252",
          "ROI polygon tool", "roi_polygon_tool", "G" },
        { [] { return new ROIPolygonTool(nullptr, false); }, false, "4AEDB9AE-47DB-478D-A531-099D1B543EA5",
          "Polygon tool", "polygon_tool", "O" },
        { [] { return new PointValueTool(nullptr); }, true, "9C058863-0D91-438F-8ABB-B03B2E44D3C5", "Point value",
          "point_value_tool", "P" },
    };
    loadToolIcons();
    for (const Identity &identity : identities) {
        // Declared before the paint tool and therefore destroyed after it, so the controller is
        // still alive when the painter it refers to goes.
        std::unique_ptr<OverlayControllerTool> tool(identity.make());
        EXPECT_FALSE(tool->icon().availableSizes().isEmpty()) << identity.name;
        EXPECT_EQ(tool->id(), QLatin1String(identity.id));
        EXPECT_EQ(tool->name(), QLatin1String(identity.name));
        // Comparing with the settings alone would also pass if both sides were empty; the next
        // check pins the sequence to the literal default key.
        EXPECT_EQ(tool->shortcut(), HotkeySettings::instance()->keySequence(QLatin1String(identity.hotkey)))
            << identity.name;
        EXPECT_EQ(tool->shortcut(), QKeySequence(QLatin1String(identity.key))) << identity.name;
        std::unique_ptr<BasePaintTool> paintTool(tool->createPaintTool());
        EXPECT_EQ(paintTool->id(), tool->id());
        EXPECT_EQ(tool->currentPaintTool(), paintTool.get());
        auto *roiTool = qobject_cast<BaseROITool *>(paintTool.get());
        ASSERT_NE(roiTool, nullptr) << identity.name;
        EXPECT_EQ(roiTool->isRoi(), identity.isRoi) << identity.name;
    }
}

TEST_F(RoiControllerTest, RectangleDrawnWithTheMouse)
{

    ROIRectangleTool tool(nullptr, true);
    int finished = 0;
    QObject::connect(&tool, &BaseControllerTool::finished, [&finished] { ++finished; });
    view->addPaintTool(tool.createPaintTool());
    tool.activate();
    auto *paintTool = static_cast<ROIRectanglePaintTool *>(view->paintTool(tool.id()));
    // At two screen pixels per image pixel, (4, 6) and (9, 11) become (2, 3) and (4.5, 5.5). The
    // half pixels are kept and not rounded.
    clickMoveClick(&tool, view.get(), { 4, 6 }, { 9, 11 });
    ASSERT_EQ(paintTool->objectCount(), 1);
    Points2DModel *object = paintTool->objects().first().object;
    EXPECT_EQ(object->state(), 3);
    EXPECT_EQ(object->points(), QVector<QPointF>({ { 2, 3 }, { 4.5, 5.5 } }));
    const auto *statistics = dynamic_cast<const RoiStatistics *>(object->attachment(0));
    ASSERT_NE(statistics, nullptr);
    // Columns 2 to 4 and rows 3 to 5 lie inside, which gives 302 at the first pixel and 504 at the
    // last.
    EXPECT_EQ(statistics->values[RoiStatistics::Minimum], 302);
    EXPECT_EQ(statistics->values[RoiStatistics::Maximum], 504);
    // The area comes from the drawn sides, 6.25, and not from the nine pixels that were sampled.
    EXPECT_DOUBLE_EQ(statistics->values[RoiStatistics::Area], 2.5 * 2.5);

    // A drag of a corner ends with fresh statistics.
    send(&tool, view.get(), QEvent::MouseButtonPress, { 9, 11 });
    // The corner moves to (6.5, 6.5) in the image, so pixel (6, 6) comes in and raises the maximum
    // to 606.
    send(&tool, view.get(), QEvent::MouseMove, { 13, 13 });
    send(&tool, view.get(), QEvent::MouseButtonRelease, { 13, 13 });
    // Fetched again because the update may have put a new attachment in place of the one read
    // before the drag.
    statistics = dynamic_cast<const RoiStatistics *>(object->attachment(0));
    EXPECT_EQ(statistics->values[RoiStatistics::Maximum], 606);
}

TEST_F(RoiControllerTest, EllipseAndPolygonDrawnWithTheMouse)
{
    ROIEllipseTool ellipseTool(nullptr, true);
    view->addPaintTool(ellipseTool.createPaintTool());
    ellipseTool.activate();
    // The bounding box is (0, 0) to (10, 10) in image pixels, a circle of radius 5, hence the area
    // of 25 * pi below.
    clickMoveClick(&ellipseTool, view.get(), { 0, 0 }, { 20, 20 });
    auto *ellipses = static_cast<BaseROITool *>(view->paintTool(ellipseTool.id()));
    ASSERT_EQ(ellipses->objectCount(), 1);
    const auto *circle = dynamic_cast<const RoiStatistics *>(ellipses->objects().first().object->attachment(0));
    ASSERT_NE(circle, nullptr);
    EXPECT_NEAR(circle->values[RoiStatistics::Area], 25 * M_PI, 1e-9);
    // The first row, above the curve, holds the centre column: pixel (5, 0).
    EXPECT_EQ(circle->values[RoiStatistics::Minimum], 5);
    // A press near a corner of the bounding box picks the ellipse though the
    // corner lies off its outline; one in the middle picks nothing.
    EXPECT_EQ(ellipses->objectAt({ 21, 21 }), ellipses->objects().first().object);
    EXPECT_EQ(ellipses->objectAt({ 10, 10 }), nullptr);
    ellipseTool.setState(BaseControllerTool::Inactive);

    ROIPolygonTool polygonTool(nullptr, true);
    int finished = 0;
    QObject::connect(&polygonTool, &BaseControllerTool::finished, [&finished] { ++finished; });
    view->addPaintTool(polygonTool.createPaintTool());
    polygonTool.activate();
    // Vertices at (2, 2), (12, 2), (12, 6), (2, 6); a right press closes.
    view->setWorldToScreen(QTransform::fromScale(4, 4));
    const QPointF vertices[] = { { 8, 8 }, { 48, 8 }, { 48, 24 }, { 8, 24 } };
    for (const QPointF &vertex : vertices) {
        send(&polygonTool, view.get(), QEvent::MouseMove, vertex);
        send(&polygonTool, view.get(), QEvent::MouseButtonPress, vertex);
        send(&polygonTool, view.get(), QEvent::MouseButtonRelease, vertex);
    }
    // The right press lands where the last vertex already is and must not add another; a stray
    // vertex elsewhere would alter the area and perimeter checked below.
    send(&polygonTool, view.get(), QEvent::MouseButtonPress, vertices[3], Qt::RightButton);
    auto *polygons = static_cast<BaseROITool *>(view->paintTool(polygonTool.id()));
    ASSERT_EQ(polygons->objectCount(), 1);
    Points2DModel *polygon = polygons->objects().first().object;
    EXPECT_EQ(polygon->state(), 3);
    const auto *s = dynamic_cast<const RoiStatistics *>(polygon->attachment(0));
    ASSERT_NE(s, nullptr);
    // The polygon is 10 by 4 image pixels: the area is 10 * 4 = 40 and the perimeter 2 * (10 + 4)
    // = 28.
    EXPECT_DOUBLE_EQ(s->values[RoiStatistics::Area], 40.0);
    EXPECT_DOUBLE_EQ(s->values[RoiStatistics::Perimeter], 28.0);
    // Its box stands above the middle of its top, 10 pixels up (to the
    // label's rounding to whole image pixels, four screen pixels here).
    {
        // Painting lays out the label, so it has to come before labelBox() is read. The inner
        // scope ends the painter before its device is destroyed.
        RecordingPaintDevice device;
        QPainter painter(&device);
        polygons->paint(view->viewportInfo(), &painter);
    }
    EXPECT_NEAR(polygons->labelBox(polygon).center().x(), 28.0, 4.0);
    EXPECT_NEAR(polygons->labelBox(polygon).bottom() + 1, 8 - 10, 4.0);
    // The inside is no hit, the outline is.
    EXPECT_EQ(polygons->objectAt({ 28, 16 }), nullptr);
    EXPECT_EQ(polygons->objectAt({ 28, 9 }), polygon);

    // A vertex inserted on the top edge where the mouse last was.
    send(&polygonTool, view.get(), QEvent::MouseButtonPress, { 28, 9 }, Qt::RightButton);
    const int before = polygon->pointCount();
    // Closing the polygon may already have raised the counter, so it is reset to count the
    // insertion alone. The menu runner of the fixture picks no entry, which is why insertPoint()
    // is called directly after the right press.
    finished = 0;
    polygonTool.insertPoint();
    EXPECT_EQ(polygon->pointCount(), before + 1);
    EXPECT_EQ(finished, 1);
}

TEST_F(RoiControllerTest, PointValueClickLabelAndCapture)
{
    // The second layer has no unit and is shifted by (2, 1), so its values appear without a suffix
    // and come from another pixel than those of layer 0.
    view->addLayer({ rampImage(QSize(20, 10)), QString(), QPointF(2, 1) });
    PointValueTool tool;
    QList<BaseControllerTool *> finished;
    // Keeps the sender as well as the number of signals, so the test can check that the tool
    // passes itself along.
    QObject::connect(&tool, &BaseControllerTool::finished, [&finished](BaseControllerTool *t) { finished << t; });
    view->addPaintTool(tool.createPaintTool());
    tool.activate();
    auto *values = static_cast<PointValuePaintTool *>(view->paintTool(tool.id()));
    struct Click
    {
        QPointF screen;
        QString label;
    };
    // Divided by the scale of 2, the clicks fall on (50, 50), outside both layers, on (1, 0),
    // inside layer 0 only, and on (7, 5). The last is 507 in layer 0 and, less the shift, pixel
    // (5, 4) with 405 in layer 1.
    const Click clicks[] = {
        { { 100, 100 }, QStringLiteral("undefined, undefined") },
        // Beyond layer 1, which starts at (2, 1) of layer 0.
        { { 2, 0 }, QStringLiteral("1.00 HU, undefined") },
        { { 14, 10 }, QStringLiteral("507.00 HU, 405.00") },
    };
    for (const Click &click : clicks) {
        // Leaves only the object of the current click, so that first() below cannot return the one
        // from the previous round.
        values->removeAllObjects();
        send(&tool, view.get(), QEvent::MouseButtonPress, click.screen);
        send(&tool, view.get(), QEvent::MouseButtonRelease, click.screen);
        ASSERT_EQ(values->objectCount(), 1);
        Points2DModel *object = values->objects().first().object;
        EXPECT_EQ(object->state(), 3);

        RecordingPaintDevice device;
        {
            QPainter painter(&device);
            values->paint(view->viewportInfo(), &painter);
        }
        QStringList texts;
        for (const RecordedFigure &figure : device.figures())
            if (figure.kind == RecordedFigure::Text)
                texts << figure.text;
        EXPECT_TRUE(texts.contains(click.label)) << qPrintable(texts.join(QLatin1Char('|')));
        // Centred on the point, its bottom 10 pixels above it (to the
        // label's rounding to whole image pixels, two screen pixels here).
        const QRect box = values->labelBox(object);
        EXPECT_NEAR(box.center().x(), click.screen.x(), 2.0);
        EXPECT_NEAR(box.bottom() + 1, click.screen.y() - 10, 1.0);
    }
    EXPECT_EQ(finished.size(), 3);
    EXPECT_EQ(finished.first(), &tool);

    // A layer added after the point was placed has no value there.
    view->addLayer({ rampImage(QSize(20, 10)), QStringLiteral("HU"), QPointF() });
    RecordingPaintDevice device;
    {
        QPainter painter(&device);
        values->paint(view->viewportInfo(), &painter);
    }
    bool undefinedLast = false;
    for (const RecordedFigure &figure : device.figures())
        undefinedLast = undefinedLast || figure.text == QLatin1String("507.00 HU, 405.00, undefined");
    EXPECT_TRUE(undefinedLast);

    // A capture shows the dot, never the label.
    RecordingPaintDevice capture;
    {
        QPainter painter(&capture);
        // A copy, so the offscreen flag affects this one paint and not the view.
        ViewportInfo info = view->viewportInfo();
        info.setOffscreen(true);
        values->paint(info, &painter);
    }
    bool dot = false;
    for (const RecordedFigure &figure : capture.figures()) {
        EXPECT_NE(figure.kind, RecordedFigure::Text);
        dot = dot || figure.kind != RecordedFigure::Text;
    }
    EXPECT_TRUE(dot);
}

TEST_F(RoiControllerTest, BoxLinesForTwoLayersAndRegionsOfAnotherDisplayMode)
{
    view->addLayer({ rampImage(QSize(20, 10)), QString(), QPointF(1, 0) });
    view->setSpacing(0.5);
    ROIRectangleTool tool(nullptr, true);
    view->addPaintTool(tool.createPaintTool());
    tool.activate();
    auto *rectangles = static_cast<BaseROITool *>(view->paintTool(tool.id()));
    clickMoveClick(&tool, view.get(), { 4, 6 }, { 8, 10 });

    // Paints once and returns the distinct texts in the order they were first drawn, together with
    // the number of figures that are not text. A text drawn several times is listed once, so the
    // list can be compared as a whole.
    auto drawn = [this, rectangles] {
        RecordingPaintDevice device;
        {
            QPainter painter(&device);
            rectangles->paint(view->viewportInfo(), &painter);
        }
        QStringList texts;
        int figures = 0;
        for (const RecordedFigure &figure : device.figures()) {
            if (figure.kind != RecordedFigure::Text)
                ++figures;
            else if (!texts.contains(figure.text))
                texts << figure.text;
        }
        return qMakePair(texts, figures);
    };
    // Pixels (2..4, 3..5) of layer 0 and (1..3, 3..5) of layer 1.
    const QStringList expected = { QStringLiteral("Min: 302.00 HU, 301.00"), QStringLiteral("Max: 504.00 HU, 503.00"),
                                   QStringLiteral("M: 403.00 HU, 402.00"), QStringLiteral("D: 81.65 HU, 81.65"),
                                   QStringLiteral("P: 4.00 mm"), QString::fromUtf8("S: 1.00 mm\u00b2") };
    // The deviation divides by all nine pixels: the columns contribute 2/3 and the rows 10000 *
    // 2/3 to the variance, and the root of 6667.33 is 81.65. The sides are 2 by 2 pixels, so at
    // 0.5 mm the perimeter is 8 * 0.5 = 4 mm and the area 4 * 0.25 = 1 mm².
    EXPECT_EQ(drawn().first, expected);
    Points2DModel *object = rectangles->objects().first().object;
    // A spacing that is no number reads as none.
    view->setSpacing(std::nan(""));
    // Skips the first four lines, the pixel values, which do not depend on spacing.
    EXPECT_EQ(drawn().first.mid(4), QStringList({ QStringLiteral("P: 8.00 px"), QString::fromUtf8("S: 4.00 px\u00b2") }));
    view->setSpacing(0.5);
    // The box's bottom centre 10 pixels above the middle of the upper edge.
    const QRect box = rectangles->labelBox(object);
    EXPECT_NEAR(box.center().x(), 6.0, 1.0);
    EXPECT_EQ(box.bottom() + 1, 6 - 10);

    // Drawn on the DSA display: on the normal one neither drawn, hit nor counted.
    const OverlayLocation normal = view->currentLocation();
    OverlayLocation dsa = normal;
    dsa.mode = 1;
    // The rectangle keeps the location under which it was placed, so it has to disappear once the
    // view moves to mode 1 and come back with the normal location.
    view->setLocation(dsa);
    EXPECT_EQ(drawn().second, 0);
    EXPECT_EQ(rectangles->objectAt({ 4, 8 }), nullptr);
    int bins[1] = { -1 };
    // Pixel (2, 3) with 302 lies inside the rectangle and would be counted if the region still
    // took part. The bin starts at -1, so a 0 shows that it was really written, and the call
    // succeeds although nothing was counted.
    EXPECT_TRUE(rectangles->computeHistogram(302, 302, bins));
    EXPECT_EQ(bins[0], 0);
    view->setLocation(normal);
    EXPECT_GT(drawn().second, 0);
    EXPECT_EQ(rectangles->objectAt({ 4, 8 }), object);

    // Inside a rectangle, away from its edges and box, nothing is picked.
    clickMoveClick(&tool, view.get(), { 100, 100 }, { 160, 160 });
    Points2DModel *large = rectangles->objects().last().object;
    EXPECT_EQ(rectangles->objectAt({ 130, 130 }), nullptr);
    // One screen pixel inside the right edge at x = 160, which is near enough to count as a hit on
    // the outline.
    EXPECT_EQ(rectangles->objectAt({ 159, 130 }), large);
}
