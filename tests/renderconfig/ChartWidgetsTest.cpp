/*
 * Exercises a chart editor at three levels: the point list with its styles, the surface that
 * hit-tests, edits and paints charts, and the view that turns mouse, wheel, menu and tooltip
 * events into edits and signals. Surface tests call methods directly on a widget of fixed scale,
 * so expected pixels can be worked out by hand. View tests send synthetic events to the surface
 * inside a shown view and watch the result through signal spies. A view test hovers first where
 * the press or action depends on what is under the mouse.
 */
#include "ChartView.h"
#include "ChartWidget.h"
#include "RampChart.h"

#include "MouseEvents.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace {

// A 400 x 240 surface showing chart x 0..100: 4 px per unit, plot height 200.
constexpr int SurfaceWidth = 400;
constexpr int SurfaceHeight = 240;
// The lowest 40 px lie below the baseline, which leaves 200 px for the plot.
constexpr double PlotHeight = SurfaceHeight - 40;

// The top of the plot stands for opacity 1.1, so full opacity keeps some room above it: opacity 0
// gives y 200, 0.5 gives about 109.1 and 1 gives about 18.2.
double screenY(double opacity)
{
    return PlotHeight - opacity * PlotHeight / 1.1;
}

// A point's place in chart units together with its colour, which RampChart keeps apart as point
// and style.
struct PointSpec
{
    double x;
    double y;
    QColor color;
};

// Points go in before the colours, because a style can be reached only through the index of an
// existing point. The tests pass the returned chart to a widget or view and never delete it
// themselves.
RampChart *makeChart(const QString &name, const QVector<PointSpec> &points)
{
    auto *chart = new RampChart;
    chart->setName(name);
    QVector<QPointF> xy;
    for (const PointSpec &p : points)
        xy.append(QPointF(p.x, p.y));
    chart->setPoints(xy);
    for (int i = 0; i < points.size(); ++i)
        chart->pointStyle(i).color = points[i].color;
    return chart;
}

// Fixes the scale at 400 px for 100 units. Expected positions in the surface tests rely on it: x
// 50 is pixel 200, and 8 px are 2 units.
void prepareSurface(ChartWidget &widget)
{
    widget.resize(SurfaceWidth, SurfaceHeight);
    widget.setHorizontalOffset(0.0);
    widget.setHorizontalSpan(100.0);
}

// A move with no button held only changes what is highlighted. It must come before a press whose
// effect depends on the point, line or area under the mouse.
void hover(QWidget *widget, const QPointF &position)
{
    sendMouse(widget, QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton);
}

// A press, moves of at most 1 px as a hand makes them, and a release.
void drag(QWidget *widget, const QPointF &from, const QPointF &to)
{
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const QPointF d = to - from;
    // The longer axis sets the number of moves, so tests can count signals: a drag by (20, -20)
    // sends 20 moves and one by (4, 0) sends 4. At least one move is sent even when both ends are
    // equal.
    const int steps = std::max(1, int(std::ceil(std::max(std::fabs(d.x()), std::fabs(d.y())))));
    for (int i = 1; i <= steps; ++i)
        sendMouse(widget, QEvent::MouseMove, from + d * i / steps, Qt::NoButton, Qt::LeftButton);
    // In a release the button that changed is the left one, while the set of buttons still held is
    // already empty.
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace

// Inserting a point must also insert a default style at the same index and shift the later styles
// along with their points. Indices outside the list are clamped to its ends.
TEST(RampChartTest, KeepsPointsAndStylesTogether)
{
    struct Case
    {
        const char *what;
        int insertAt;
        QVector<double> expectedX;
    };
    const Case cases[] = {
        {"past the end appends", 5, {1, 2, 3, 9}},
        {"below zero prepends", -1, {9, 1, 2, 3}},
        {"in range inserts before", 1, {1, 9, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RampChart chart;
        chart.setPoints({{1, 0}, {2, 0}, {3, 0}});
        // Only the point at x 1 is marked. When the new point is put in front, that mark has to
        // move from index 0 to index 1.
        chart.pointStyle(0).color = Qt::red;
        chart.insertPoint(c.insertAt, QPointF(9, 0.5));
        // Fatal on a mismatch, because the loop below indexes expectedX by the chart's own point
        // count.
        ASSERT_EQ(chart.pointCount(), c.expectedX.size());
        for (int i = 0; i < chart.pointCount(); ++i) {
            EXPECT_EQ(chart.point(i).x(), c.expectedX[i]);
            if (chart.point(i).x() == 9) {
                EXPECT_EQ(chart.pointStyle(i).radius, 3);
                EXPECT_EQ(chart.pointStyle(i).outlineWidth, 0);
                EXPECT_EQ(chart.pointStyle(i).color, QColor(Qt::black));
            }
            if (chart.point(i).x() == 1) {
                EXPECT_EQ(chart.pointStyle(i).color, QColor(Qt::red)) << "a style moved away from its point";
            }
        }
    }
}

// The points are deliberately unsorted, so the extremes have to be found by x and cannot be taken
// from the ends of the list.
TEST(RampChartTest, EdgeCases)
{
    RampChart chart;
    chart.setPoints({{5, 0.1}, {1, 0.2}, {9, 0.3}, {1, 0.4}, {9, 0.5}});
    // Among equal x the last point is the extreme.
    EXPECT_EQ(chart.leftPoint(), QPointF(1, 0.4));
    EXPECT_EQ(chart.rightPoint(), QPointF(9, 0.5));

    // Clearing the points leaves the last known extremes in place, so both getters still return a
    // usable point for an empty chart.
    chart.setPoints({});
    EXPECT_EQ(chart.pointCount(), 0);
    EXPECT_EQ(chart.leftPoint(), QPointF(1, 0.4));
    EXPECT_EQ(chart.rightPoint(), QPointF(9, 0.5));

    chart.setPoints({{1, 1}, {2, 2}});
    // An index outside the list reads as (0, 0), and writing to or removing such an index does
    // nothing.
    EXPECT_EQ(chart.point(10), QPointF(0, 0));
    EXPECT_EQ(chart.point(-1), QPointF(0, 0));
    chart.setPoint(7, QPointF(4, 4));
    chart.removePoint(7);
    EXPECT_EQ(chart.pointCount(), 2);

    chart.setPen(QPen(Qt::red, 3));
    // Deactivating shows the chart in grey without losing its own pen: the red colour and width 3
    // are back after reactivation.
    chart.setActive(false);
    EXPECT_EQ(chart.pen().color(), QColor(Qt::lightGray));
    EXPECT_EQ(chart.color(), QColor(Qt::lightGray));
    chart.setActive(true);
    EXPECT_EQ(chart.pen().color(), QColor(Qt::red));
    EXPECT_EQ(chart.pen().width(), 3);
}

// Each case puts the mouse at one spot and expects one kind of highlight. Points are tried within
// a few pixels, then the line, then the area between line and baseline. Index -1 stands for kinds
// that have no point index and is not compared.
TEST(ChartWidgetTest, HitTestingFindsWhatIsUnderTheMouse)
{
    struct Case
    {
        const char *what;
        QVector<PointSpec> chartA;
        QVector<PointSpec> common;
        QString activeChart;
        QPointF mouse;
        ChartWidget::HighlightKind kind;
        int index;
    };
    const QVector<PointSpec> rising = {{0, 0.2, Qt::red}, {100, 0.8, Qt::red}};
    // With 4 px per unit, x 50 and 50.5 are pixels 200 and 202, so mouse x 201 is equally far from
    // both and the higher index wins. For common charts distance decides: 25 and 25.25 are pixels
    // 100 and 101, and 100.9 is nearer to the second.
    const Case cases[] = {
        {"two points within 4 px: the higher index", {{50, 0.5, Qt::red}, {50.5, 0.5, Qt::red}}, {}, {},
         {201, screenY(0.5)}, ChartWidget::RampChartPoint, 1},
        {"a point 5 px away is no point but its line", {{50, 0.5, Qt::red}}, {}, {}, {205, screenY(0.5)},
         ChartWidget::RampChartLine, -1},
        {"on the line", rising, {}, {}, {200, screenY(0.5) + 1}, ChartWidget::RampChartLine, -1},
        {"the flat continuation past the last point is a line", {{20, 0.3, Qt::red}}, {}, {},
         {380, screenY(0.3)}, ChartWidget::RampChartLine, -1},
        {"under the line", rising, {}, {}, {200, 150}, ChartWidget::RampChart, -1},
        {"just 5 px under the line is not yet the area", rising, {}, {}, {200, screenY(0.5) + 4.5},
         ChartWidget::None, -1},
        {"below the baseline", rising, {}, {}, {200, PlotHeight + 5}, ChartWidget::None, -1},
        {"another active chart hides A", rising, {}, QStringLiteral("B"), {200, 150}, ChartWidget::None, -1},
        {"a common chart's point", {}, {{25, 0.5, Qt::blue}, {26, 0.5, Qt::blue}}, {}, {101, screenY(0.5)},
         ChartWidget::CommonChartPoint, 0},
        {"the nearer common point", {}, {{25, 0.5, Qt::blue}, {25.25, 0.5, Qt::blue}}, {}, {100.9, screenY(0.5)},
         ChartWidget::CommonChartPoint, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChartWidget widget;
        prepareSurface(widget);
        // An empty list means that the chart is not installed at all, so that the common chart
        // cases meet no ramp chart under the mouse.
        if (!c.chartA.isEmpty())
            widget.setRampChart(QStringLiteral("A"), makeChart(QStringLiteral("A"), c.chartA));
        if (!c.common.isEmpty())
            widget.setCommonChart(0, makeChart(QStringLiteral("Volume"), c.common));
        // Set after the charts are installed, so that the case alone decides which chart is
        // active. An empty name leaves A open to hit testing, while the name B hides it.
        widget.setActiveChart(c.activeChart);
        // The spies have to exist before the highlight changes, since they record only what is
        // emitted after their construction.
        QSignalSpy points(&widget, &ChartWidget::highlightedRampChartPoint);
        QSignalSpy commonPoints(&widget, &ChartWidget::highlightedCommonChartPoint);
        widget.updateHighlight(c.mouse);
        EXPECT_EQ(widget.highlight(), c.kind);
        if (c.kind == ChartWidget::RampChartPoint) {
            // Fatal, because reading the first record of an empty spy would be out of range. The
            // second signal argument is the point index.
            ASSERT_EQ(points.count(), 1);
            EXPECT_EQ(points.at(0).at(1).toInt(), c.index);
        }
        if (c.kind == ChartWidget::CommonChartPoint) {
            ASSERT_EQ(commonPoints.count(), 1);
            EXPECT_EQ(commonPoints.at(0).at(1).toInt(), c.index);
        }
    }
}

// Line and none are reported only when the kind of highlight changes, whichever chart is hit; the
// area is reported on every move. Code that listens for the line signal therefore can't rely on it
// to learn of a switch from one chart's line to another's.
TEST(ChartWidgetTest, SignalsOnlyOnAChangeOfHighlight)
{
    ChartWidget widget;
    prepareSurface(widget);
    widget.setRampChart(QStringLiteral("A"), makeChart(QStringLiteral("A"), {{0, 0.5, Qt::red}, {100, 0.5, Qt::red}}));
    widget.setRampChart(QStringLiteral("B"), makeChart(QStringLiteral("B"), {{0, 0.51, Qt::red}, {100, 0.51, Qt::red}}));
    QSignalSpy lines(&widget, &ChartWidget::highlightedRampChartLine);
    QSignalSpy areas(&widget, &ChartWidget::highlightedRampChart);
    QSignalSpy nones(&widget, &ChartWidget::highlightedNone);

    widget.updateHighlight({200, 20});
    EXPECT_EQ(nones.count(), 0) << "None to None is no change";

    // Along A's line into B's, which lies 1.8 px above it.
    widget.updateHighlight({200, screenY(0.5)});
    // A's line lies at y 109.1 and B's at 107.3. This position, at 105.8, is nearer to B, yet the
    // kind stays a line, so the only signal is the first one, which names A.
    widget.updateHighlight({210, screenY(0.51) - 1.5});
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.at(0).at(0).toString(), QStringLiteral("A"));

    widget.updateHighlight({200, 150});
    widget.updateHighlight({201, 150});
    EXPECT_EQ(areas.count(), 2) << "the area is reported on every move";
    // A fresh spy counts only the repeated signal and not the two area signals from the moves
    // above.
    QSignalSpy reemitted(&widget, &ChartWidget::highlightedRampChart);
    widget.reemitHighlight();
    EXPECT_EQ(reemitted.count(), 1);

    widget.updateHighlight({200, 20});
    widget.updateHighlight({201, 20});
    EXPECT_EQ(nones.count(), 1);
}

// The new point takes its height and colour from the curve and not from the mouse: each case
// clicks at y 10, far from the expected height. Adding a point this way therefore leaves the drawn
// shape unchanged.
TEST(ChartWidgetTest, InsertedPointLiesOnTheDrawnCurve)
{
    struct Case
    {
        const char *what;
        QVector<PointSpec> points;
        double mouseX;
        int index;
        double y;
        QColor color;
    };
    // Pixel 160 is x 40, halfway from 20 to 60: the height is 0.4, and the channels 127.5 are cut
    // to 127. Pixel 400 is x 100, exactly on the last point of the final case, where the segment
    // has no width and a plain interpolation would divide by zero.
    const QVector<PointSpec> redToBlue = {{20, 0.2, QColor(255, 0, 0)}, {60, 0.6, QColor(0, 0, 255)}};
    const Case cases[] = {
        {"into an empty chart: the flat white line at 0.5", {}, 200, 0, 0.5, Qt::white},
        {"halfway between two points", redToBlue, 160, 1, 0.4, QColor(127, 0, 127)},
        {"before the first point: its height and colour", redToBlue, 40, 0, 0.2, QColor(255, 0, 0)},
        {"after the last point", redToBlue, 360, 2, 0.6, QColor(0, 0, 255)},
        {"on the last point at the view's edge: a segment of one x, the right colour",
         {{20, 0.2, QColor(255, 0, 0)}, {100, 0.6, QColor(0, 0, 255)}}, 400, 2, 0.6, QColor(0, 0, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChartWidget widget;
        prepareSurface(widget);
        widget.setRampChart(QStringLiteral("A"), makeChart(QStringLiteral("A"), c.points));
        const int index = widget.insertRampChartPointAt(QStringLiteral("A"), {c.mouseX, 10});
        // Fatal, because the returned index is used below to read the new point and its style.
        ASSERT_EQ(index, c.index);
        const RampChart *chart = widget.rampChart(QStringLiteral("A"));
        ASSERT_EQ(chart->pointCount(), c.points.size() + 1);
        EXPECT_DOUBLE_EQ(chart->point(index).x(), c.mouseX / 4.0);
        EXPECT_NEAR(chart->point(index).y(), c.y, 1e-9);
        EXPECT_EQ(chart->pointStyle(index).color, c.color);
    }
    ChartWidget widget;
    EXPECT_EQ(widget.insertRampChartPointAt(QStringLiteral("missing"), {10, 10}), -1);
}

// A dragged point stays at least one unit away from its neighbours and from the view's edges, and
// its opacity stays within 0 to 1. This keeps the points in order of x, so an index still names
// the same point during a drag.
TEST(ChartWidgetTest, MovedPointStaysBetweenItsNeighboursAndInsideOpacity)
{
    struct Case
    {
        const char *what;
        int index;
        QPointF mouse;
        QPointF expected;
    };
    // The expected heights invert screenY: mouse y 50 gives 150 / 181.8 = 0.825. Pixel 300 would
    // be x 75, which is past the neighbour at 60, so the point stops at 59. Pixel 420 would be x
    // 105 and stops at 0 + 100 - 1 = 99.
    const Case cases[] = {
        {"first point left of the view: offset + 1", 0, {-40, 50}, {1.0, (PlotHeight - 50) / (PlotHeight / 1.1)}},
        {"above the top: opacity 1", 0, {80, -100}, {20, 1.0}},
        {"below the baseline: opacity 0", 1, {200, 400}, {50, 0.0}},
        {"past the next point: one below it", 0, {300, 100}, {59, (PlotHeight - 100) / (PlotHeight / 1.1)}},
        {"last point past the view: offset + span - 1", 1, {420, 100}, {99, (PlotHeight - 100) / (PlotHeight / 1.1)}},
        {"an index outside the chart: nothing", 5, {200, 100}, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChartWidget widget;
        prepareSurface(widget);
        widget.setRampChart(QStringLiteral("A"), makeChart(QStringLiteral("A"), {{20, 0.2, Qt::red}, {60, 0.6, Qt::blue}}));
        widget.moveRampChartPoint(QStringLiteral("A"), c.index, c.mouse);
        const RampChart *chart = widget.rampChart(QStringLiteral("A"));
        // For an index outside the chart both points must be unchanged; the case's expected
        // position is not used.
        if (c.index >= chart->pointCount()) {
            EXPECT_EQ(chart->point(0), QPointF(20, 0.2));
            EXPECT_EQ(chart->point(1), QPointF(60, 0.6));
            continue;
        }
        EXPECT_NEAR(chart->point(c.index).x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(chart->point(c.index).y(), c.expected.y(), 1e-9);
    }
}

// Without a scaled range the label is a plain number. With one it shows the scaled value and the
// percentage: 50 in -1000..1000 gives -1000 + 0.5 * 2000 = 0.
TEST(ChartWidgetTest, AxisLabelsAndAnEmptyDensityRange)
{
    ChartWidget widget;
    prepareSurface(widget);
    EXPECT_EQ(widget.axisLabel(0), QStringLiteral("0"));
    widget.setScaledValueRange(-1000, 1000);
    EXPECT_TRUE(widget.hasScaledValueRange());
    EXPECT_EQ(widget.axisLabel(0), QStringLiteral("-1000 (0%)"));
    EXPECT_EQ(widget.axisLabel(100), QStringLiteral("1000 (100%)"));
    EXPECT_EQ(widget.axisLabel(50), QStringLiteral("0 (50%)"));

    // A viewer without an image reports the window (0, 0): no range at all,
    // rather than an infinite scale.
    for (const auto &range : {std::make_pair(0.0, 0.0), std::make_pair(50.0, 50.0), std::make_pair(60.0, 40.0),
                              std::make_pair(0.0, std::nan(""))}) {
        // A valid range is set again before each bad one, so the check below shows that the bad
        // range removes it and is not merely ignored.
        widget.setScaledValueRange(-1000, 1000);
        widget.setScaledValueRange(range.first, range.second);
        EXPECT_FALSE(widget.hasScaledValueRange()) << range.first << " " << range.second;
        for (int i = 0; i <= 10; ++i)
            EXPECT_FALSE(widget.axisLabel(i * 10).contains(QStringLiteral("nan"), Qt::CaseInsensitive));
    }

    // The view takes a centre and a width, not two limits: (50, 0) is the empty range 50..50, and
    // (0, 2000) becomes -1000..1000.
    ChartView view;
    view.setScaledValueWindow(50, 0);
    EXPECT_FALSE(view.chartWidget()->hasScaledValueRange());
    view.setScaledValueWindow(0, 2000);
    EXPECT_EQ(view.chartWidget()->axisLabel(0), QStringLiteral("-1000 (0%)"));
}

// Calls with a name, point index or slot that does not exist must neither crash nor touch the
// charts that do. The later steps cover shifting, renaming and the vertical maximum.
TEST(ChartWidgetTest, UnknownNamesAndIndicesChangeNothing)
{
    ChartWidget widget;
    prepareSurface(widget);
    widget.setRampChart(QStringLiteral("A"), makeChart(QStringLiteral("A"), {{20, 0.2, Qt::red}}));
    widget.removeRampChartPoint(QStringLiteral("A"), 3);
    widget.removeRampChartPoint(QStringLiteral("Z"), 0);
    widget.shiftRampChart(QStringLiteral("Z"), 10);
    widget.setRampChartActive(QStringLiteral("Z"), false);
    EXPECT_FALSE(widget.isRampChartActive(QStringLiteral("Z")));
    EXPECT_EQ(widget.rampChart(QStringLiteral("A"))->pointCount(), 1);
    EXPECT_EQ(widget.commonChart(7), nullptr);

    // The shift is given in pixels: 8 px at 4 px per unit move the point from 20 to 22.
    widget.shiftRampChart(QStringLiteral("A"), 8);
    EXPECT_DOUBLE_EQ(widget.rampChart(QStringLiteral("A"))->point(0).x(), 22.0);

    // Renaming changes the key under which the widget finds the chart, and the active name follows
    // it. The chart's own name is left as it was, so the two can differ afterwards.
    widget.renameRampChart(QStringLiteral("A"), QStringLiteral("Chart 2"));
    EXPECT_EQ(widget.rampChart(QStringLiteral("A")), nullptr);
    ASSERT_NE(widget.rampChart(QStringLiteral("Chart 2")), nullptr);
    EXPECT_EQ(widget.activeChart(), QStringLiteral("Chart 2"));
    EXPECT_EQ(widget.rampChart(QStringLiteral("Chart 2"))->name(), QStringLiteral("A"));

    // The sign is dropped and zero falls back to 1, which keeps the maximum positive for code that
    // scales by it.
    widget.setVerticalMaximum(-250);
    EXPECT_EQ(widget.verticalMaximum(), 250);
    widget.setVerticalMaximum(0);
    EXPECT_EQ(widget.verticalMaximum(), 1.0);
}

namespace {

// Paints straight into an image, so the widget need not be shown. The background is a parameter
// because a white chart can't be told from a white background.
QImage render(ChartWidget &widget, const QColor &background = Qt::white)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    widget.draw(painter, widget.size());
    return image;
}

} // namespace

// Two conditions guard the painting of ramp charts: a common slot must have been created, and the
// horizontal span must not be zero. The baseline is drawn in either case.
TEST(ChartWidgetTest, PaintsRampChartsOnlyOnceACommonSlotExistsAndASpanIsSet)
{
    ChartWidget widget;
    prepareSurface(widget);
    widget.setRampChart(QStringLiteral("A"), makeChart(QStringLiteral("A"), {{50, 0.5, Qt::red}}));
    // The probes are the point itself at (200, 109), a spot at half its height, a spot 5 px above
    // the baseline and the baseline.
    const QPoint point(200, qRound(screenY(0.5)));
    const QPoint underPoint(200, qRound(screenY(0.25)));
    const QPoint aboveBaseline(300, qRound(PlotHeight) - 5);
    const QPoint baseline(220, qRound(PlotHeight));

    QImage image = render(widget);
    EXPECT_EQ(image.pixelColor(point), QColor(Qt::white)) << "no common slot: axis only";
    EXPECT_EQ(image.pixelColor(underPoint), QColor(Qt::white));
    EXPECT_LT(qGray(image.pixel(baseline)), 200) << "the baseline is drawn";

    // Clearing the common charts again shows that the slot is what counts: ramp charts are painted
    // even though no common chart is left in it.
    widget.setCommonChart(2, makeChart(QStringLiteral("Volume"), {}));
    widget.clearCommonCharts();
    image = render(widget);
    EXPECT_GT(image.pixelColor(point).red(), 200);
    EXPECT_LT(image.pixelColor(point).green(), 60) << "the point's disc";
    EXPECT_GT(image.pixelColor(underPoint).red(), image.pixelColor(underPoint).green() + 60) << "the red fill";

    // With span 0 there is no scale from chart units to pixels, so nothing that needs one may be
    // drawn.
    widget.setHorizontalSpan(0);
    image = render(widget);
    EXPECT_EQ(image.pixelColor(point), QColor(Qt::white)) << "span 0: the baseline alone";
    EXPECT_EQ(image.pixelColor(aboveBaseline), QColor(Qt::white));
    EXPECT_LT(qGray(image.pixel(baseline)), 200);

    // An empty chart is a flat white line at 0.5 across the view.
    widget.setHorizontalSpan(100);
    // Setting a chart under a name already in use replaces the former one, so the red point is
    // gone from the next image.
    auto *empty = new RampChart;
    empty->setPenColor(Qt::white);
    widget.setRampChart(QStringLiteral("A"), empty);
    image = render(widget, Qt::black);
    EXPECT_EQ(image.pixelColor(300, qRound(PlotHeight) - 20), QColor(Qt::white)) << "white under the line";
    EXPECT_EQ(image.pixelColor(300, qRound(screenY(0.5)) - 3), QColor(Qt::black)) << "nothing above it";
}

TEST(ChartWidgetTest, DenseHistogramKeepsItsPeaks)
{
    // Ten points per pixel column: a one-point spike must still show.
    ChartWidget widget;
    prepareSurface(widget);
    QVector<QPointF> points;
    // Steps of 1/40 unit are 0.1 px wide. Point 2003 has x 50.075 and falls into pixel column 200,
    // where its nine neighbours are at 0.5; picking a single point per column would most likely
    // lose it.
    for (int i = 0; i < 4000; ++i)
        points.append(QPointF(i / 40.0, i == 2003 ? 1.0 : (i == 1203 ? 0.0 : 0.5)));
    auto *histogram = new RampChart;
    histogram->setPoints(points);
    histogram->setPenColor(Qt::blue);
    histogram->setBrushColor(Qt::blue);
    widget.setCommonChart(0, histogram);
    const QImage image = render(widget);
    // Thresholds instead of an exact colour leave room for antialiasing and blending at the edges.
    auto isBlue = [&](double x, double y) {
        const QColor c = image.pixelColor(qRound(x), qRound(y));
        return c.blue() > 200 && c.red() < 120;
    };
    // Opacity 0.95 is y 27.3, between the spike's top at 18.2 and the plateau at 109.1, so only
    // the spike can colour it. Column 100 has no spike and serves as the counter-check.
    EXPECT_TRUE(isBlue(200, screenY(0.95))) << "the spike's top";
    EXPECT_FALSE(isBlue(100, screenY(0.95)));
    EXPECT_TRUE(isBlue(100, screenY(0.5) + 5)) << "filled under the plateau";
}

// Looks at the surface as it appears in a shown view, with a histogram, an active and an inactive
// ramp chart together. Probes are placed by fractions of the real surface size, as the layout
// decides how much of the view the surface gets.
TEST(ChartViewTest, GrabShowsHistogramChartsAndBaseline)
{
    ChartView view;
    view.resize(400, 200);
    // Centre 50 and width 100 make x 0..100 visible, so x maps to pixel x * w / 100 below.
    view.setDataRange(50, 100);
    view.show();
    ChartWidget *surface = view.chartWidget();
    const int w = surface->width();
    const double h = surface->height() - 40;
    ASSERT_GT(h, 100);

    auto *histogram = makeChart(QStringLiteral("Volume"), {{0, 0.3, Qt::blue}, {5, 0.6, Qt::blue}, {10, 0.2, Qt::blue}});
    histogram->setPenColor(Qt::blue);
    histogram->setBrushColor(Qt::blue);
    // An opaque fill, so that the histogram remains visible through the ramp fills laid over it.
    histogram->setFillAlpha(255);
    view.setCommonChart(0, histogram);
    RampChart *a = view.addRampChart(QStringLiteral("A"));
    a->setPoints({{25, 1.0}, {75, 0.5}});
    a->pointStyle(0).color = Qt::red;
    a->pointStyle(1).color = Qt::green;
    RampChart *b = view.addRampChart(QStringLiteral("B"));
    b->setPoints({{40, 0.3}, {60, 0.3}});
    b->pointStyle(0).color = Qt::yellow;
    b->pointStyle(1).color = Qt::yellow;
    // Being inactive turns B grey, so its yellow points can't add colour to the probes.
    b->setActive(false);

    const QImage image = surface->grab().toImage();
    // Opacity 1 sits at the plot height / 1.1.
    const QColor disc = image.pixelColor(w / 4, qRound(h - h / 1.1));
    EXPECT_GT(disc.red(), 200);
    EXPECT_LT(disc.green(), 80);
    EXPECT_LT(disc.blue(), 80);
    // Under A's green point, above B's line: A's green gradient only.
    const QColor fill = image.pixelColor(w * 3 / 4, qRound(h - 0.4 * h / 1.1));
    EXPECT_GT(fill.green(), fill.red() + 60);
    EXPECT_GT(fill.green(), fill.blue() + 60);
    // The histogram at its peak's foot.
    const QColor bar = image.pixelColor(qRound(5 * w / 100.0), qRound(h - 0.1 * h / 1.1));
    const QColor noBar = image.pixelColor(qRound(15 * w / 100.0), qRound(h - 0.1 * h / 1.1));
    // Under both ramp fills the blue histogram shows as a darker band.
    EXPECT_LT(qGray(bar.rgb()), qGray(noBar.rgb()) - 30);
    // Compared with a pixel 30 px below the baseline and not with a fixed grey, so the check
    // doesn't depend on the background colour.
    const QColor axis = image.pixelColor(w / 2 + 10, qRound(h));
    EXPECT_LT(qGray(axis.rgb()), qGray(image.pixel(w / 2 + 10, qRound(h) + 30)) - 50);
}

namespace {

// A shown 400 x 200 view over chart x 0..100 with chart A (0: x 30, 1: x 70)
// and chart B, and a common chart so that it zooms.
struct ViewFixture
{
    ChartView view;
    // Points into the view above, which must therefore outlive it; set once the view is shown.
    ChartWidget *surface = nullptr;

    ViewFixture()
    {
        view.resize(400, 200);
        view.setDataRange(50, 100);
        view.show();
        surface = view.chartWidget();
        RampChart *a = view.addRampChart(QStringLiteral("A"));
        a->setPoints({{30, 0.2}, {70, 0.6}});
        RampChart *b = view.addRampChart(QStringLiteral("B"));
        // B runs high above A, and its points are 5 units apart, so each can be hit on its own.
        // Having seven of them allows removals below, at and above the checked index.
        b->setPoints({{10, 0.9}, {15, 0.9}, {20, 0.9}, {25, 0.9}, {80, 0.95}, {85, 0.95}, {90, 0.95}});
        view.setCommonChart(0, makeChart(QStringLiteral("Volume"), {{0, 0.1, Qt::blue}, {100, 0.1, Qt::blue}}));
    }
    // Reads the point's current place at each call, so after a drag it returns the new position.
    // The result is in surface coordinates, as the mouse helpers expect.
    QPointF at(const QString &chart, int index) const
    {
        return surface->rampChartToScreen(view.rampChart(chart)->point(index));
    }
    QPointF onLineA() const
    {
        // Halfway between A's points (30, 0.2) and (70, 0.6) the line is at 0.4, and no point is
        // near enough to be hit in its place.
        return surface->rampChartToScreen(QPointF(50, 0.4));
    }
};

} // namespace

// A press on a point checks it, each move with the button held reports one update, and the release
// ends the drag. Hover and check show in the style: the outline goes from 0 to 2 and the radius
// from 3 to 4.
TEST(ChartViewTest, DraggingAPointChecksMovesAndReports)
{
    ViewFixture f;
    QSignalSpy checked(&f.view, &ChartView::rampChartPointChecked);
    QSignalSpy updated(&f.view, &ChartView::rampChartPointUpdated);
    const QPointF from = f.at(QStringLiteral("A"), 0);
    hover(f.surface, from);
    EXPECT_EQ(f.view.state(), ChartView::OverPoint);
    EXPECT_EQ(f.view.rampChart(QStringLiteral("A"))->pointStyle(0).outlineWidth, 2);

    drag(f.surface, from, from + QPointF(20, -20));
    ASSERT_EQ(checked.count(), 1);
    EXPECT_EQ(checked.at(0).at(0).toString(), QStringLiteral("A"));
    EXPECT_EQ(checked.at(0).at(1).toInt(), 0);
    EXPECT_EQ(updated.count(), 20);
    EXPECT_EQ(f.view.rampChart(QStringLiteral("A"))->pointStyle(0).radius, 4);
    const QPointF moved = f.view.rampChart(QStringLiteral("A"))->point(0);
    // 20 px are converted with the surface's real width, because the layout may make it narrower
    // than the view.
    EXPECT_NEAR(moved.x(), 30 + 20 * 100.0 / f.surface->width(), 1e-6);
    EXPECT_GT(moved.y(), 0.2);
    EXPECT_EQ(f.view.state(), ChartView::OverPoint) << "the release re-synchronises with what is under the mouse";

    // Pressing the checked point again drags it without a second check.
    drag(f.surface, f.at(QStringLiteral("A"), 0), f.at(QStringLiteral("A"), 0) + QPointF(4, 0));
    EXPECT_EQ(checked.count(), 1);
    // The spy keeps counting over both drags: 20 moves from the first and 4 from the second.
    EXPECT_EQ(updated.count(), 24);
    EXPECT_EQ(f.view.checkedPoint(), (RampChartPointRef{QStringLiteral("A"), 0}));
}

// Read-only blocks what would change points, namely dragging, inserting and shifting, while
// checking a point, panning and zooming still work. Each gesture is tried on the target where it
// would otherwise take effect.
TEST(ChartViewTest, ReadOnlyViewLooksButChangesNoPoint)
{
    ViewFixture f;
    f.view.setReadOnly(true);
    // A copy taken before the gestures, to be compared with the chart's points at the end.
    const QVector<QPointF> before = f.view.rampChart(QStringLiteral("A"))->points();
    QSignalSpy checked(&f.view, &ChartView::rampChartPointChecked);
    QSignalSpy frames(&f.view, &ChartView::frameChanged);
    QSignalSpy changes(&f.view, &ChartView::rampChartPointUpdated);
    QSignalSpy inserted(&f.view, &ChartView::rampChartPointInserted);
    QSignalSpy shifted(&f.view, &ChartView::rampChartUpdated);

    hover(f.surface, f.at(QStringLiteral("A"), 1));
    drag(f.surface, f.at(QStringLiteral("A"), 1), f.at(QStringLiteral("A"), 1) + QPointF(30, 30));
    EXPECT_EQ(checked.count(), 1);

    hover(f.surface, f.onLineA());
    // Fatal, since a press that missed the line would change nothing anyway and the test would
    // pass without proving anything. The state checks further down serve the same purpose.
    ASSERT_EQ(f.view.state(), ChartView::OverLine);
    // On an editable view this same click inserts a point into the line.
    sendMouse(f.surface, QEvent::MouseButtonPress, f.onLineA(), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    sendMouse(f.surface, QEvent::MouseButtonRelease, f.onLineA(), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);

    const QPointF underA = f.surface->rampChartToScreen(QPointF(50, 0.1));
    hover(f.surface, underA);
    ASSERT_EQ(f.view.state(), ChartView::OverChart);
    drag(f.surface, underA, underA + QPointF(40, 0));

    // Near the top edge, above B's line, nothing is hit, so a drag pans the view: 40 px to the
    // left are 40 moves and as many frame signals.
    hover(f.surface, QPointF(200, 5));
    ASSERT_EQ(f.view.state(), ChartView::Idle);
    drag(f.surface, QPointF(200, 5), QPointF(160, 5));
    EXPECT_EQ(frames.count(), 40) << "panning still works";
    // Slider value 50 stands for zoom 1, so 60 must give more.
    f.view.zoomSlider()->setValue(60);
    EXPECT_GT(f.view.zoom(), 1.0);

    EXPECT_EQ(f.view.rampChart(QStringLiteral("A"))->points(), before);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(shifted.count(), 0);
}

TEST(ChartViewTest, ContextMenusOfferWhatTheStateAllows)
{
    struct Case
    {
        const char *what;
        bool readOnly;
        int target; // 0: a point, 1: a line, 2: an area
        QString offered;
    };
    const Case cases[] = {
        {"point", false, 0, QStringLiteral("Remove point")},
        {"line", false, 1, QStringLiteral("Add point")},
        {"area", false, 2, QStringLiteral("Active chart")},
        {"read-only point", true, 0, QString()},
        {"read-only line", true, 1, QString()},
        {"read-only area", true, 2, QStringLiteral("Active chart")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ViewFixture f;
        f.view.setReadOnly(c.readOnly);
        const QPointF targets[] = {f.at(QStringLiteral("A"), 0), f.onLineA(),
                                   f.surface->rampChartToScreen(QPointF(50, 0.1))};
        QString offered;
        // An open menu runs its own event loop and blocks the call below until it closes. The
        // timer fires inside that loop, notes the first action and closes the menu; without it the
        // test would hang.
        QTimer::singleShot(0, [&offered] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                offered = menu->actions().value(0)->text();
                menu->close();
            }
        });
        // The handler takes view coordinates, so the surface's position is added to the target. No
        // hover comes first: the target has to be found from the position passed in.
        f.view.onContextMenu((targets[c.target] + QPointF(f.surface->pos())).toPoint());
        // Let a timer that found no menu fire before the next case.
        QApplication::processEvents();
        EXPECT_EQ(offered, c.offered);
    }
}

// The insertion happens on the press, so no release is sent. The new point lies between x 30 and
// 70 and gets index 1, is checked at once and is what the mouse is now over.
TEST(ChartViewTest, CtrlClickOnALineInsertsAndChecksThePoint)
{
    ViewFixture f;
    QSignalSpy inserted(&f.view, &ChartView::rampChartPointInserted);
    QSignalSpy checked(&f.view, &ChartView::rampChartPointChecked);
    hover(f.surface, f.onLineA());
    sendMouse(f.surface, QEvent::MouseButtonPress, f.onLineA(), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    ASSERT_EQ(checked.count(), 1);
    EXPECT_EQ(f.view.checkedPoint(), (RampChartPointRef{QStringLiteral("A"), 1}));
    EXPECT_EQ(f.view.rampChart(QStringLiteral("A"))->pointCount(), 3);
    EXPECT_NEAR(f.view.rampChart(QStringLiteral("A"))->point(1).y(), 0.4, 0.01);
    EXPECT_EQ(f.view.state(), ChartView::OverPoint);
}

// The checked point is stored as chart name and index, so a removal in the same chart has to
// adjust it: a lower index moves it down by one, its own index turns it into -1, and a higher
// index or another chart leaves it alone.
TEST(ChartViewTest, RemovingAPointKeepsTheCheckedPointOnItsPoint)
{
    struct Case
    {
        const char *what;
        QString removedChart;
        int removedIndex;
        RampChartPointRef checkedAfter;
    };
    const Case cases[] = {
        {"another chart", QStringLiteral("A"), 1, {QStringLiteral("B"), 5}},
        {"below the checked one", QStringLiteral("B"), 2, {QStringLiteral("B"), 4}},
        {"the checked one", QStringLiteral("B"), 5, {QStringLiteral("B"), -1}},
        {"above the checked one", QStringLiteral("B"), 6, {QStringLiteral("B"), 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ViewFixture f;
        hover(f.surface, f.at(QStringLiteral("B"), 5));
        // Press and release without a move check the point but do not drag it, so every point
        // keeps its place.
        sendMouse(f.surface, QEvent::MouseButtonPress, f.at(QStringLiteral("B"), 5), Qt::LeftButton, Qt::LeftButton);
        sendMouse(f.surface, QEvent::MouseButtonRelease, f.at(QStringLiteral("B"), 5), Qt::LeftButton, Qt::NoButton);
        ASSERT_EQ(f.view.checkedPoint(), (RampChartPointRef{QStringLiteral("B"), 5}));

        QSignalSpy deleted(&f.view, &ChartView::rampChartPointDeleted);
        const int countBefore = f.view.rampChart(c.removedChart)->pointCount();
        // The remove action works on the point under the mouse and not on the checked one, which
        // is how the two can differ here.
        hover(f.surface, f.at(c.removedChart, c.removedIndex));
        ASSERT_EQ(f.view.state(), ChartView::OverPoint);
        f.view.removePointAction()->trigger();
        ASSERT_EQ(deleted.count(), 1);
        EXPECT_EQ(deleted.at(0).at(1).toInt(), c.removedIndex);
        EXPECT_EQ(f.view.rampChart(c.removedChart)->pointCount(), countBefore - 1);
        EXPECT_EQ(f.view.checkedPoint(), c.checkedAfter);
        // The mouse has not moved, but the highlighted point is gone, so the state falls back to
        // idle until the next move.
        EXPECT_EQ(f.view.state(), ChartView::Idle);
    }
    // Nothing under the mouse: nothing removed, no signal.
    ViewFixture f;
    QSignalSpy deleted(&f.view, &ChartView::rampChartPointDeleted);
    f.view.onRemoveRampChartPoint();
    EXPECT_EQ(deleted.count(), 0);
}

// Zooming needs a common chart: the slider is enabled when one is set and disabled again when it
// is taken away. The slider changes only the visible span and keeps the centre.
TEST(ChartViewTest, ZoomSliderWheelAndActiveChart)
{
    ChartView view;
    view.resize(400, 200);
    view.setDataRange(-1024.5, 65535);
    EXPECT_FALSE(view.zoomSlider()->isEnabled());
    EXPECT_EQ(view.zoomLabel()->text(), QStringLiteral("Zoom: x1.0"));
    view.setCommonChart(0, makeChart(QStringLiteral("Volume"), {{0, 1, Qt::blue}}));
    EXPECT_TRUE(view.zoomSlider()->isEnabled());

    QSignalSpy frames(&view, &ChartView::frameChanged);
    const double center = view.visibleCenter();
    view.zoomSlider()->setValue(0);
    // The scale is geometric: the values 0, 50 and 100 give 1/20, 1 and 20, which fits 20^((v -
    // 50) / 50). The visible span is the data width divided by the zoom, here 65535 * 20.
    EXPECT_NEAR(view.zoom(), 0.05, 1e-12);
    EXPECT_NEAR(view.visibleSpan(), 65535 * 20.0, 1e-6);
    EXPECT_NEAR(view.visibleCenter(), center, 1e-6);
    EXPECT_EQ(frames.count(), 1);
    view.zoomSlider()->setValue(100);
    EXPECT_NEAR(view.zoom(), 20.0, 1e-9);
    EXPECT_NEAR(view.visibleCenter(), center, 1e-6);
    view.zoomSlider()->setValue(50);
    EXPECT_EQ(view.zoomLabel()->text(), QStringLiteral("Zoom: x1.00"));

    view.setVerticalMaximum(1000);
    QWheelEvent notch(QPointF(10, 10), view.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &notch);
    // One wheel notch is 120 units and scales the maximum by 1.001^-120, about 0.887, so 1000
    // becomes roughly 887.
    EXPECT_NEAR(view.verticalMaximum(), 1000 * std::pow(1.001, -120), 1e-9);

    view.setCommonChart(0, nullptr);
    EXPECT_FALSE(view.zoomSlider()->isEnabled());

    // "Active chart" on the chart under the mouse.
    ViewFixture f;
    QSignalSpy activated(&f.view, &ChartView::rampChartActivated);
    // This spot lies under the lines of both A and B; the action is expected to pick A.
    hover(f.surface, f.surface->rampChartToScreen(QPointF(50, 0.1)));
    f.view.activeChartAction()->setChecked(false);
    // In Qt setChecked emits toggled but not triggered, so the signal a user's click would send is
    // emitted by hand.
    f.view.activeChartAction()->triggered(false);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("A"));
    EXPECT_FALSE(f.view.rampChart(QStringLiteral("A"))->isActive());
}

// Tooltips appear for points only. A common chart's point shows its name, value and scaled value,
// a ramp chart's point its density and opacity.
TEST(ChartViewTest, ToolTipsGiveThePointsValues)
{
    ViewFixture f;
    // Density 12.7 is expected as 12, so it is cut and not rounded, while the value 42 is shown
    // with three decimals.
    RampChart *histogram = makeChart(QStringLiteral("Volume"), {{0, 0.1, Qt::blue}, {12.7, 0.25, Qt::blue}});
    histogram->pointStyle(1).value = 42;
    f.view.setCommonChart(0, histogram);
    // The hover comes first because the text depends on the highlighted point. The help event then
    // asks for the tooltip as a resting mouse would, and an empty string means that none is
    // showing.
    auto toolTipAt = [&](const QPointF &position) {
        hover(f.surface, position);
        QHelpEvent help(QEvent::ToolTip, position.toPoint(), f.surface->mapToGlobal(position.toPoint()));
        QApplication::sendEvent(f.surface, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };

    f.view.setModality(QStringLiteral("CT"));
    const QPointF commonPoint = f.surface->commonChartToScreen(*histogram, histogram->point(1));
    EXPECT_EQ(toolTipAt(commonPoint), QStringLiteral("<p style='white-space:pre'>Chart: <b>Volume</b><br>Density (HU): "
                                                     "<b>12</b><br>Value: <b>42.000</b><br>Scaled value: <b>0.25</b>"));
    EXPECT_EQ(toolTipAt(f.at(QStringLiteral("A"), 1)),
              QStringLiteral("<p style='white-space:pre'>Density (HU) = <b>70</b><br>Opacity = <b>0.600</b>"));
    // The unit in the label follows the state: HU for modality CT, and % once a scaled range is
    // set.
    f.view.setScaledValueWindow(40, 80);
    EXPECT_EQ(toolTipAt(f.at(QStringLiteral("A"), 0)),
              QStringLiteral("<p style='white-space:pre'>Density (%) = <b>30</b><br>Opacity = <b>0.200</b>"));
    // Qt hides a tooltip after a short delay, so the test waits for it to vanish and ignores the
    // text returned right away.
    toolTipAt(QPointF(200, 5));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000)) << "hidden away from a point";
}
