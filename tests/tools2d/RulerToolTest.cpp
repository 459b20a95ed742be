/*
 * Draws rulers with simulated mouse input and checks their label, handles and footnote anchor. A
 * label starts out centred on the segment; once it is dragged, or the whole ruler is moved, its
 * place is kept as two distances in the segment's own frame, along it from the first end and
 * across it. Label positions are read after a paint, so paintedTexts comes before those checks
 * even where its texts are ignored.
 */
#include "DistanceToolFixture.h"
#include "RulerPaintTool.h"
#include "RulerTool.h"

using RulerTest = DistanceToolTest<RulerTool, RulerPaintTool>;

TEST_F(RulerTest, LabelShowsMillimetresWithSpacingElsePixels)
{
    struct Case
    {
        const char *name;
        QPointF spacing;
        QPointF from;
        QPointF to;
        const char *label;
    };
    // A spacing that is not a positive number makes the label fall back to whole pixels, 37.4
    // giving 37. Otherwise each axis is scaled by its own spacing before the length is taken: the
    // oblique case is 60 * 0.8 = 48 by 80 * 0.5 = 40, and the root of 48² + 40² is 62.48.
    const Case cases[] = {
        { "spacing 0.5, 100 px", { 0.5, 0.5 }, { 10, 10 }, { 110, 10 }, "50.00 mm" },
        { "no spacing, 37.4 px", { -1, -1 }, { 10, 10 }, { 47.4, 10 }, "37 px" },
        { "zero spacing", { 0, 0 }, { 10, 10 }, { 47.4, 10 }, "37 px" },
        { "negative spacing", { -0.5, -0.5 }, { 10, 10 }, { 47.4, 10 }, "37 px" },
        { "NaN spacing", { kNaN, kNaN }, { 10, 10 }, { 47.4, 10 }, "37 px" },
        { "coincident points", { -1, -1 }, { 10, 10 }, { 10, 10 }, "0 px" },
        { "coincident points with spacing", { 0.5, 0.5 }, { 10, 10 }, { 10, 10 }, "0.00 mm" },
        { "outside the image", { 0.5, 0.5 }, { -50, -20 }, { -50, 80 }, "50.00 mm" },
        // Pixels 0.8 mm wide and 0.5 mm high.
        { "non-square, along a row", { 0.8, 0.5 }, { 10, 10 }, { 110, 10 }, "80.00 mm" },
        { "non-square, along a column", { 0.8, 0.5 }, { 10, 10 }, { 10, 110 }, "50.00 mm" },
        { "non-square, oblique", { 0.8, 0.5 }, { 10, 10 }, { 70, 90 }, "62.48 mm" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The painted texts are compared as a whole list, so a ruler left over from the previous
        // case would add its label to it.
        painter->erase();
        view->setSpacingXY(c.spacing);
        Points2DModel *ruler = drawRuler(c.from, c.to);
        ASSERT_NE(ruler, nullptr);
        EXPECT_EQ(ruler->state(), 3);
        EXPECT_EQ(ruler->points(), QVector<QPointF>({ c.from, c.to }));
        EXPECT_EQ(paintedTexts(), QStringList(QString::fromLatin1(c.label)));
    }
}

TEST_F(RulerTest, LabelIsCentredOnTheSegmentWhateverTheZoom)
{
    for (double zoom : { 1.0, 2.5, 0.4 }) {
        SCOPED_TRACE(zoom);
        painter->erase();
        // Points are scaled first and then shifted: at zoom 2.5 the middle (70, 60) lands on (2.5
        // * 70 + 13, 2.5 * 60 + 7) = (188, 157).
        view->setWorldToScreen(QTransform::fromTranslate(13, 7).scale(zoom, zoom));
        const QTransform toScreen = view->viewportInfo().transform();
        Points2DModel *ruler = drawRuler(toScreen.map(QPointF(20, 30)), toScreen.map(QPointF(120, 90)));
        ASSERT_NE(ruler, nullptr);
        paintedTexts();
        const QPointF middle = toScreen.map(QPointF(70, 60));
        const QRect box = painter->labelBox(ruler);
        ASSERT_FALSE(box.isEmpty());
        // The anchor is kept in whole image pixels: it may move by one of them.
        EXPECT_NEAR(box.center().x(), middle.x(), zoom + 1.0);
        EXPECT_NEAR(box.center().y(), middle.y(), zoom + 1.0);
        // NaN means that the label has no place of its own yet and is centred at each paint.
        EXPECT_TRUE(std::isnan(ruler->labelAlong()));
    }
}

TEST_F(RulerTest, DraggedLabelFollowsTheSegmentOnItsSide)
{
    Points2DModel *ruler = drawRuler(QPointF(100, 100), QPointF(200, 100));
    ASSERT_NE(ruler, nullptr);
    paintedTexts();
    const QRect box = painter->labelBox(ruler);
    const QPointF anchor = ruler->labelAnchor();
    drag(box.center(), box.center() + QPoint(10, -30));
    EXPECT_EQ(ruler->state(), 3);
    EXPECT_EQ(ruler->labelOffset(), QPointF(0, 0));
    const float along = ruler->labelAlong();
    const float across = ruler->labelAcross();
    // The segment runs along x from (100, 100), so along is the label's x less 100 and across its
    // y less 100. Across is negative above the line.
    EXPECT_NEAR(along, anchor.x() + 10 - 100, 1e-3);
    EXPECT_NEAR(across, anchor.y() - 30 - 100, 1e-3);
    EXPECT_LT(across, 0.0f);

    // The second end swings down: the label keeps its distances in the
    // segment's own frame, on the same side.
    drag(QPointF(200, 100), QPointF(100, 200));
    EXPECT_EQ(ruler->points(), QVector<QPointF>({ QPointF(100, 100), QPointF(100, 200) }));
    EXPECT_EQ(ruler->labelAlong(), along);
    EXPECT_EQ(ruler->labelAcross(), across);
    paintedTexts();
    // The segment now points down, which turns the across direction from down to left. With along
    // 60 and across -30 the label would stand at (130, 160).
    EXPECT_NEAR(ruler->labelAnchor().x(), 100 - across, 1.0);
    EXPECT_NEAR(ruler->labelAnchor().y(), 100 + along, 1.0);

    // Without a segment there is no frame to express a label in.
    Points2DModel single(OverlayRenderParams{});
    single.appendPoint(QPointF(1, 1));
    float a = 7.0f;
    EXPECT_FALSE(RulerPaintTool::computeLabelOffsets(QPointF(5, 5), &single, &a, &a));
    EXPECT_EQ(a, 7.0f);
}

TEST_F(RulerTest, MovingTheWholeRulerPinsItsLabel)
{
    Points2DModel *ruler = drawRuler(QPointF(100, 100), QPointF(200, 100));
    ASSERT_NE(ruler, nullptr);
    paintedTexts();
    const QPointF anchor = ruler->labelAnchor();
    // The press at (110, 100) must hit the line itself, clear of the label box and of the ends, or
    // it would not move the whole ruler.
    ASSERT_LT(painter->labelBox(ruler).left(), 150);
    ASSERT_GT(painter->labelBox(ruler).left(), 112);

    send('p', QPointF(110, 100));
    EXPECT_EQ(ruler->state(), 5);
    // First step: the label is pinned where it was drawn, against the moved segment.
    send('m', QPointF(110, 140));
    ASSERT_TRUE(std::isfinite(ruler->labelAlong()));
    ASSERT_TRUE(std::isfinite(ruler->labelAcross()));
    const QPointF pinned = RulerPaintTool::labelPoint(ruler, ruler->labelAlong(), ruler->labelAcross());
    EXPECT_NEAR(pinned.x(), anchor.x(), 1e-3);
    EXPECT_NEAR(pinned.y(), anchor.y(), 1e-3);
    // From then on it moves with the ruler.
    send('m', QPointF(110, 180));
    send('r', QPointF(110, 180));
    EXPECT_EQ(ruler->points(), QVector<QPointF>({ QPointF(100, 180), QPointF(200, 180) }));
    paintedTexts();
    EXPECT_NEAR(ruler->labelAnchor().x(), anchor.x(), 1.0);
    // The ruler moved by 80 in all, the label only by 40: the first step pinned it in place while
    // the segment moved away, and only the second carried it along.
    EXPECT_NEAR(ruler->labelAnchor().y(), anchor.y() + 40, 1.0);

    // Moving an end no longer re-centres the label.
    drag(QPointF(200, 180), QPointF(300, 180));
    paintedTexts();
    // The midpoint went from 150 to 200, but the label's distance is measured from the first end,
    // which stayed.
    EXPECT_NEAR(ruler->labelAnchor().x(), anchor.x(), 1.0);
}

TEST_F(RulerTest, EndsAlwaysShowCrossesAndCapturesShowNoHover)
{
    Points2DModel *ruler = drawRuler(QPointF(100, 100), QPointF(200, 100));
    ASSERT_NE(ruler, nullptr);
    painter->setCurrent(false);
    for (int index : { 0, 1 }) {
        int size = 0, penWidth = 0;
        bool visible = false;
        // The pointer is far from both ends and the tool is not current, yet the crosses have to
        // be visible.
        painter->pointHandle(ruler, QPointF(-100, -100), index, &size, &penWidth, &visible);
        EXPECT_TRUE(visible) << index;
        EXPECT_EQ(size, 4);
        EXPECT_EQ(penWidth, 2);
    }

    // Off-screen, with the paint tool current: both crosses, no dashed hover frame.
    painter->setCurrent(true);
    const QImage capture = view->renderOffscreen();
    // The crosses' vertical arms stand above the horizontal line.
    const auto reddish = [&capture](int x, int y) {
        const QColor c = capture.pixelColor(x, y);
        return c.red() > 120 && c.green() < 40 && c.blue() < 40;
    };
    EXPECT_TRUE(reddish(100, 97));
    EXPECT_TRUE(reddish(200, 97));
    EXPECT_FALSE(reddish(115, 97));
    RecordingPaintDevice device;
    {
        // The inner block ends the painter before the recorded figures are read.
        QPainter p(&device);
        ViewportInfo info = view->viewportInfo();
        info.setOffscreen(true);
        painter->paint(info, &p);
    }
    for (const RecordedFigure &figure : device.figures())
        EXPECT_NE(figure.pen.style(), Qt::DashLine);
}

TEST_F(RulerTest, FootnoteEndsOnTheSegment)
{
    Points2DModel *ruler = drawRuler(QPointF(100, 100), QPointF(200, 100));
    ASSERT_NE(ruler, nullptr);
    const ViewportInfo info = view->viewportInfo();
    // The anchor is the foot of the perpendicular from the given point, held to the segment: x =
    // 150 stays, 320 is cut to the end at 200 and 20 to the one at 100.
    EXPECT_EQ(painter->footnoteAnchor(info, ruler, QPointF(150, 60)), QPointF(150, 100));
    EXPECT_EQ(painter->footnoteAnchor(info, ruler, QPointF(320, 60)), QPointF(200, 100));
    EXPECT_EQ(painter->footnoteAnchor(info, ruler, QPointF(20, 160)), QPointF(100, 100));
}
