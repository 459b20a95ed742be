/*
 * Draws ramp charts and common charts over a labelled axis and finds which chart element lies
 * under the mouse. Each mouse move runs updateHighlight, which tests in screen pixels, stores the
 * result and reports it by signal; edits arrive as pixel positions or distances and are converted
 * to axis units. Hit tests and painting both depend on m_offset and m_span, so their formulas must
 * stay in step. The widget owns the charts it holds and deletes them on replacement, clearing and
 * destruction. The methods that edit ramp chart points do not call update() themselves.
 */
#include "ChartWidget.h"

#include "RampChart.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Full scale is 1.1 times the top value, which leaves a gap above it: in a plot 110 pixels high, a
// value of 1.0 lands 10 pixels below the top.
constexpr double OpacityHeadroom = 1.1;
// The hit limits and the margin below are screen pixels, so they feel the same at every zoom.
constexpr double PointHitRadius = 4.0;
constexpr double LineHitDistance = 2.0;
constexpr double CommonPointHitDistance = 2.0;
constexpr double AreaMargin = 5.0;

// Projects p onto the line through a and b and clamps the foot to the segment. For a = (0,0), b =
// (10,0), p = (13,4), t is 1.3 and becomes 1, so the distance is measured to b and is 5.
double distanceToSegment(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    double t = 0.0;
    // Two equal end points leave t at 0, which gives the distance to a and avoids a division by
    // zero.
    if (lengthSquared > 0.0)
        t = qBound(0.0, QPointF::dotProduct(p - a, ab) / lengthSquared, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

// Mixes the RGB channels linearly and drops both alphas: the result is opaque, and the caller sets
// the alpha it needs afterwards. The fraction should lie in 0 to 1.
QColor interpolate(const QColor &a, const QColor &b, double fraction)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * fraction,
                            a.greenF() + (b.greenF() - a.greenF()) * fraction,
                            a.blueF() + (b.blueF() - a.blueF()) * fraction);
}

} // namespace

ChartWidget::ChartWidget(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would
    // highlight nothing.
    setAttribute(Qt::WA_MouseTracking);
}

ChartWidget::~ChartWidget()
{
    qDeleteAll(m_commonCharts);
    qDeleteAll(m_rampCharts);
}

// Takes ownership of the chart and deletes the one it replaces; passing the pointer already stored
// is harmless because of the comparison. The class is written ::RampChart since inside ChartWidget
// the plain name is a highlight kind.
void ChartWidget::setRampChart(const QString &name, ::RampChart *chart)
{
    ::RampChart *old = m_rampCharts.value(name, nullptr);
    if (old != chart)
        delete old;
    m_rampCharts.insert(name, chart);
}

// Moves the chart to the new name, deleting a chart that already had it, and makes the new name
// the filter that passesFilter applies. An unknown old name or an unchanged name leaves everything
// as it was.
void ChartWidget::renameRampChart(const QString &oldName, const QString &newName)
{
    if (!m_rampCharts.contains(oldName) || oldName == newName)
        return;
    ::RampChart *chart = m_rampCharts.take(oldName);
    delete m_rampCharts.take(newName);
    m_rampCharts.insert(newName, chart);
    m_activeChart = newName;
}

void ChartWidget::clearRampCharts()
{
    // The charts must be deleted before the container is cleared, as clearing it drops the
    // pointers but not the objects.
    qDeleteAll(m_rampCharts);
    m_rampCharts.clear();
    // What was under the mouse is gone: the next move reports afresh, even
    // over a new chart of the same name.
    if (m_highlight != CommonChartPoint) {
        m_highlight = None;
        m_highlightedName.clear();
        m_highlightedPoint = -1;
    }
    update();
}

// Sets the flag on the chart itself, which is separate from the name filter in m_activeChart. An
// unknown name is ignored.
void ChartWidget::setRampChartActive(const QString &name, bool active)
{
    if (::RampChart *chart = rampChart(name))
        chart->setActive(active);
}

bool ChartWidget::isRampChartActive(const QString &name) const
{
    const ::RampChart *chart = rampChart(name);
    return chart && chart->isActive();
}

// Uses just the x of the position; height and colour come from the curve, so the insertion does
// not change its shape. Between (0, 0) and (100, 1), x = 25 gives y = 0.25 and a colour of three
// quarters left and one quarter right neighbour. Returns the new index, or -1 for an unknown
// chart.
int ChartWidget::insertRampChartPointAt(const QString &name, const QPointF &position)
{
    ::RampChart *chart = rampChart(name);
    if (!chart)
        return -1;
    const double x = screenToChart(position).x();
    const Segment segment = findSegment(*chart, x);
    const QPointF &a = segment.left;
    const QPointF &b = segment.right;
    // On the drawn segment (or its flat continuation to the view's edges).
    const double y = b.x() != a.x() ? a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()) : b.y();

    QColor color = Qt::white;
    if (chart->pointCount() > 0) {
        // Beyond the first or last point one neighbour is missing, and the nearest end point's
        // colour stands in for it.
        const QColor ca = chart->pointStyle(segment.leftIndex < 0 ? 0 : segment.leftIndex).color;
        const QColor cb = chart->pointStyle(segment.rightIndex < 0 ? chart->pointCount() - 1 : segment.rightIndex).color;
        if (a.x() != b.x()) {
            const double wb = (x - a.x()) / (b.x() - a.x());
            const double wa = (b.x() - x) / (b.x() - a.x());
            color = QColor(int(cb.red() * wb + ca.red() * wa), int(cb.green() * wb + ca.green() * wa),
                           int(cb.blue() * wb + ca.blue() * wa), 255);
        } else {
            color = cb;
        }
    }
    // One past the left neighbour keeps the points in order of x; beyond the last point this
    // equals the old count and appends.
    const int index = segment.leftIndex + 1;
    chart->insertPoint(index, QPointF(x, y));
    // The style can be set only after the insertion, when the index refers to the new point.
    chart->pointStyle(index).color = color;
    return index;
}

void ChartWidget::removeRampChartPoint(const QString &name, int index)
{
    if (::RampChart *chart = rampChart(name))
        chart->removePoint(index);
}

// Limits x by the neighbouring points, or by the visible edges for the first and last point,
// because locateSegment and findSegment scan the points in ascending x. With neighbours at 100 and
// 200, a target of 90 becomes 101 and 210 becomes 199. The height is clamped to 0 to 1.
void ChartWidget::moveRampChartPoint(const QString &name, int index, const QPointF &position)
{
    ::RampChart *chart = rampChart(name);
    if (!chart || index < 0 || index >= chart->pointCount())
        return;
    const QPointF previous = index > 0 ? chart->point(index - 1) : QPointF(m_offset, 0.0);
    const QPointF next = index < chart->pointCount() - 1 ? chart->point(index + 1) : QPointF(m_offset + m_span, 0.0);
    const QPointF target = screenToChart(position);
    double x = target.x();
    if (x < previous.x())
        x = previous.x() + 1.0;
    else if (x > next.x())
        x = next.x() - 1.0;
    chart->setPoint(index, QPointF(x, qBound(0.0, target.y(), 1.0)));
}

// Takes a distance in pixels: at width 400 and span 2000 one unit is 0.2 pixels, so dx = 10 moves
// each point by 50 units. Order and gaps are kept, and points may leave the visible range.
void ChartWidget::shiftRampChart(const QString &name, double dx)
{
    ::RampChart *chart = rampChart(name);
    if (!chart || m_span == 0.0 || width() == 0)
        return;
    const double shift = dx / (width() / m_span);
    for (int i = 0; i < chart->pointCount(); ++i)
        chart->setPoint(i, chart->point(i) + QPointF(shift, 0.0));
}

// Takes ownership, and a null chart empties the slot. A negative slot is ignored, in which case
// the chart stays with the caller.
void ChartWidget::setCommonChart(int slot, ::RampChart *chart)
{
    if (slot < 0)
        return;
    // Growing the list leaves null in the slots between, which is why the loops over it skip null
    // entries.
    if (slot >= m_commonCharts.size())
        m_commonCharts.resize(slot + 1);
    if (m_commonCharts[slot] != chart)
        delete m_commonCharts[slot];
    m_commonCharts[slot] = chart;
    update();
}

::RampChart *ChartWidget::commonChart(int slot) const
{
    return slot >= 0 && slot < m_commonCharts.size() ? m_commonCharts[slot] : nullptr;
}

// Counts filled slots, not the highest slot: with slots 0 and 2 in use it returns 2, so it cannot
// serve as the bound of a loop over slots.
int ChartWidget::commonChartCount() const
{
    int count = 0;
    for (const ::RampChart *chart : m_commonCharts)
        count += chart ? 1 : 0;
    return count;
}

void ChartWidget::clearCommonCharts()
{
    // The reference lets the loop write null back into the list. The slots themselves remain, so
    // the list is not empty afterwards and draw() goes on painting the ramp charts.
    for (::RampChart *&chart : m_commonCharts) {
        delete chart;
        chart = nullptr;
    }
    update();
}

// The value serves as a divisor for charts with their own vertical scale, so zero becomes 1 and a
// negative value loses its sign.
void ChartWidget::setVerticalMaximum(double maximum)
{
    m_verticalMaximum = maximum == 0.0 ? 1.0 : std::fabs(maximum);
}

// Makes the axis run in percent of the given range: for 200 to 1200 the scale is 0.1, and the
// value 700 maps to (700 - 200) * 0.1 = 50.
void ChartWidget::setScaledValueRange(double min, double max)
{
    // Written as a negation so that NaN is caught along with empty and reversed ranges.
    if (!(max > min)) {
        resetScaledValueRange();
        return;
    }
    m_valueMinimum = min;
    m_valueScale = 100.0 / (max - min);
    m_hasScaledValueRange = true;
}

void ChartWidget::resetScaledValueRange()
{
    // Scale 1 and minimum 0 turn the value mapping into the identity, so common charts are placed
    // by their raw x.
    m_valueScale = 1.0;
    m_valueMinimum = 0.0;
    m_hasScaledValueRange = false;
}

// Screen y grows downwards, hence the subtraction from the baseline. With offset 100, span 400 and
// width 800, x = 300 lands at pixel 400. The span and yScale must not be zero.
QPointF ChartWidget::toScreen(const QSize &size, double x, double y, double yScale) const
{
    const double h = plotHeight(size);
    return QPointF((x - m_offset) * size.width() / m_span, h - y * h / yScale);
}

QPointF ChartWidget::rampChartToScreen(const QPointF &point) const
{
    return toScreen(size(), point.x(), point.y(), OpacityHeadroom);
}

// Common chart points hold raw values and go through the value mapping first, whereas ramp chart
// points are already in axis units. With its own vertical scale, a chart's point at
// m_verticalMaximum lands as high as opacity 1.
QPointF ChartWidget::commonChartToScreen(const ::RampChart &chart, const QPointF &point) const
{
    double yScale = OpacityHeadroom;
    if (chart.hasOwnVerticalScale())
        yScale = m_verticalMaximum == 0.0 ? 1.0 : m_verticalMaximum * OpacityHeadroom;
    return toScreen(size(), (point.x() - m_valueMinimum) * m_valueScale, point.y(), yScale);
}

// The inverse of rampChartToScreen. The result is not clamped: a position above the top value
// gives more than 1, and one below the baseline is negative.
QPointF ChartWidget::screenToChart(const QPointF &position) const
{
    const double h = plotHeight(size());
    return QPointF(position.x() / (width() / m_span) + m_offset, (h - position.y()) / (h / OpacityHeadroom));
}

// An empty filter lets every chart through. It governs the hit tests; draw() paints the charts
// without asking it.
bool ChartWidget::passesFilter(const QString &name) const
{
    return m_activeChart.isEmpty() || m_activeChart == name;
}

// Finds the two points around x and how far x lies between them; with points at 0, 100 and 200, x
// = 150 gives left 1, right 2 and fraction 0.5. Outside the points both indices name the same end
// point, which keeps the curve flat there.
ChartWidget::Location ChartWidget::locateSegment(const ::RampChart &chart, double x) const
{
    Location location;
    const int count = chart.pointCount();
    if (count == 0)
        return location;
    location.fraction = 0.0;
    if (x <= chart.point(0).x()) {
        location.left = location.right = 0;
        return location;
    }
    if (x >= chart.point(count - 1).x()) {
        location.left = location.right = count - 1;
        return location;
    }
    for (int i = 1; i < count; ++i) {
        if (x <= chart.point(i).x()) {
            const QPointF a = chart.point(i - 1);
            const QPointF b = chart.point(i);
            location.left = i - 1;
            location.right = i;
            location.fraction = b.x() != a.x() ? (x - a.x()) / (b.x() - a.x()) : 0.0;
            break;
        }
    }
    return location;
}

// Like locateSegment, but returns the end points themselves and reaches to the visible edges, so
// the flat parts can be hit too. An end that is a visible edge leaves its index unset. A chart
// without points counts as a level line at 0.5, just as drawRampChart paints it.
ChartWidget::Segment ChartWidget::findSegment(const ::RampChart &chart, double x) const
{
    Segment segment;
    segment.left = QPointF(m_offset, 0.5);
    segment.right = QPointF(m_offset + m_span, 0.5);
    const int count = chart.pointCount();
    if (count == 0)
        return segment;
    const QPointF first = chart.point(0);
    const QPointF last = chart.point(count - 1);
    if (x <= first.x()) {
        segment.left = QPointF(m_offset, first.y());
        segment.right = first;
        segment.rightIndex = 0;
    } else if (x >= last.x()) {
        segment.left = last;
        segment.leftIndex = count - 1;
        segment.right = QPointF(m_offset + m_span, last.y());
    } else {
        for (int i = 1; i < count; ++i) {
            if (x <= chart.point(i).x()) {
                segment.left = chart.point(i - 1);
                segment.right = chart.point(i);
                segment.leftIndex = i - 1;
                segment.rightIndex = i;
                break;
            }
        }
    }
    return segment;
}

// Tests in order of priority: ramp points, ramp lines, common chart points, then the area under a
// ramp line. Each stage runs only while nothing has been found, so a point wins over the line
// through it.
void ChartWidget::updateHighlight(const QPointF &position)
{
    HighlightKind kind = None;
    QString name;
    int index = -1;
    int slot = -1;

    // Without a span nothing is drawn, so nothing can be under the mouse.
    if (m_span != 0.0 && width() > 0) {
        for (auto it = m_rampCharts.cbegin(); kind == None && it != m_rampCharts.cend(); ++it) {
            if (!it.value() || !passesFilter(it.key()))
                continue;
            // The loop runs on after a hit, so of overlapping points the last one wins, which is
            // also the one painted on top.
            for (int i = 0; i < it.value()->pointCount(); ++i) {
                const QPointF d = rampChartToScreen(it.value()->point(i)) - position;
                if (std::hypot(d.x(), d.y()) <= PointHitRadius) {
                    kind = RampChartPoint;
                    name = it.key();
                    index = i;
                }
            }
        }
        const double x = screenToChart(position).x();
        for (auto it = m_rampCharts.cbegin(); kind == None && it != m_rampCharts.cend(); ++it) {
            if (!it.value() || !passesFilter(it.key()))
                continue;
            const Segment segment = findSegment(*it.value(), x);
            if (distanceToSegment(position, rampChartToScreen(segment.left), rampChartToScreen(segment.right))
                <= LineHitDistance) {
                kind = RampChartLine;
                name = it.key();
            }
        }
        if (kind == None) {
            // Starts at the largest accepted distance and shrinks to the nearest point so far. A
            // point at exactly 2 pixels still counts while no slot is chosen; later ties keep the
            // earlier point.
            double best = CommonPointHitDistance;
            for (int s = 0; s < m_commonCharts.size(); ++s) {
                const ::RampChart *chart = m_commonCharts[s];
                if (!chart)
                    continue;
                for (int i = 0; i < chart->pointCount(); ++i) {
                    const QPointF d = commonChartToScreen(*chart, chart->point(i)) - position;
                    // A cheap box test that spares the square root for most points of a large
                    // histogram.
                    if (std::fabs(d.x()) > best || std::fabs(d.y()) > best)
                        continue;
                    const double distance = std::hypot(d.x(), d.y());
                    if (distance < best || (distance == best && slot < 0)) {
                        best = distance;
                        kind = CommonChartPoint;
                        slot = s;
                        index = i;
                    }
                }
            }
        }
        const double baseline = plotHeight(size());
        for (auto it = m_rampCharts.cbegin(); kind == None && it != m_rampCharts.cend(); ++it) {
            if (!it.value() || !passesFilter(it.key()))
                continue;
            const Segment segment = findSegment(*it.value(), x);
            const QPointF a = rampChartToScreen(segment.left);
            const QPointF b = rampChartToScreen(segment.right);
            const double lineY = b.x() != a.x() ? a.y() + (b.y() - a.y()) * (position.x() - a.x()) / (b.x() - a.x()) : a.y();
            // The area begins 5 pixels below the line: with the line at 40, a mouse at 46 is in
            // the area, while 43 is outside both the area and the reach of the line.
            if (position.y() > lineY + AreaMargin && position.y() < baseline) {
                kind = RampChart;
                name = it.key();
            }
        }
    }

    // The comparison with the last result has to come before the fields are overwritten below.
    const HighlightKind previous = m_highlight;
    const bool samePoint = previous == RampChartPoint && m_highlightedName == name && m_highlightedPoint == index;
    const bool sameCommonPoint = previous == CommonChartPoint && m_highlightedCommonSlot == slot
        && m_highlightedCommonPoint == index;
    m_highlight = kind;
    // The fields are stored before each signal goes out, so a slot that calls reemitHighlight gets
    // the new state. Point signals are sent when the point changes, whereas the area signal
    // repeats on every move.
    switch (kind) {
    case RampChartPoint:
        m_highlightedName = name;
        m_highlightedPoint = index;
        if (!samePoint)
            emit highlightedRampChartPoint(name, index);
        break;
    case RampChartLine:
        m_highlightedName = name;
        if (previous != RampChartLine)
            emit highlightedRampChartLine(name);
        break;
    case CommonChartPoint:
        m_highlightedCommonSlot = slot;
        m_highlightedCommonPoint = index;
        if (!sameCommonPoint)
            emit highlightedCommonChartPoint(slot, index);
        break;
    case RampChart:
        m_highlightedName = name;
        emit highlightedRampChart(name);
        break;
    case None:
        if (previous != None)
            emit highlightedNone();
        break;
    }
}

// Repeats the stored result without a new hit test, for a receiver that has to rebuild its own
// state while the mouse rests.
void ChartWidget::reemitHighlight()
{
    switch (m_highlight) {
    case RampChartPoint: emit highlightedRampChartPoint(m_highlightedName, m_highlightedPoint); break;
    case RampChartLine: emit highlightedRampChartLine(m_highlightedName); break;
    case CommonChartPoint: emit highlightedCommonChartPoint(m_highlightedCommonSlot, m_highlightedCommonPoint); break;
    case RampChart: emit highlightedRampChart(m_highlightedName); break;
    case None: emit highlightedNone(); break;
    }
}

void ChartWidget::mouseMoveEvent(QMouseEvent *event)
{
    updateHighlight(event->localPos());
    // The view around us drags and pans on the same moves.
    event->ignore();
}

void ChartWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(m_background, Qt::SolidPattern));
    painter.drawRect(rect());
    draw(painter, size());
}

// Common charts come before ramp charts, so ramp lines and points stay on top, and both cover the
// legend. Sizes come from the argument, not the widget, so the painter may target another surface.
void ChartWidget::draw(QPainter &painter, const QSize &size, double scale, bool labels) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (scale != 1.0) {
        QFont font = painter.font();
        // Text grows with the square root of the scale: a scale of 4 doubles the font size.
        font.setPointSizeF(font.pointSizeF() * std::sqrt(scale));
        painter.setFont(font);
    }
    drawAxis(painter, size, labels);
    drawLegend(painter);
    // The charts divide by the span, so a zero span leaves only the axis line. Ramp charts also
    // wait until a common chart slot exists.
    if (m_commonCharts.isEmpty() || m_span == 0.0)
        return;
    for (const ::RampChart *chart : m_commonCharts) {
        if (chart)
            drawCommonChart(painter, size, *chart);
    }
    for (const ::RampChart *chart : m_rampCharts) {
        if (chart)
            drawRampChart(painter, size, *chart);
    }
}

// Divides the width into ten parts with eleven ticks; with offset 100 and span 400, the tick for i
// = 5 is labelled 300.
void ChartWidget::drawAxis(QPainter &painter, const QSize &size, bool labels) const
{
    const int w = size.width();
    const double h = plotHeight(size);
    painter.setPen(QPen(QBrush(palette().color(QPalette::Active, QPalette::WindowText)), 0, Qt::SolidLine,
                        Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(QPointF(0, h), QPointF(w, h));
    if (m_span == 0.0)
        return;
    const int fontHeight = painter.fontMetrics().height();
    for (int i = 0; i <= 10; ++i) {
        const int x = i == 10 ? w : (i * w) / 10;
        painter.drawLine(QPointF(x, h - 2), QPointF(x, h + 2));
        if (!labels)
            continue;
        const QString text = axisLabel(m_offset + m_span * i / 10.0);
        const int textWidth = painter.fontMetrics().horizontalAdvance(text);
        QRectF box(0, h + 3, textWidth, fontHeight);
        Qt::Alignment alignment = Qt::AlignHCenter;
        // The first and last labels are aligned inwards, since centring them on their ticks would
        // cut them off at the edges.
        if (i == 0) {
            box.moveLeft(3);
            alignment = Qt::AlignLeft;
        } else if (i == 10) {
            box.moveRight(w);
            alignment = Qt::AlignRight;
        } else {
            box.moveLeft(x - textWidth / 2.0);
        }
        painter.drawText(box, int(alignment | Qt::AlignTop), text);
    }
}

QString ChartWidget::axisLabel(double v) const
{
    if (!m_hasScaledValueRange)
        return QString::number(qRound(v));
    // Undoes the value mapping to show raw value and percent: with minimum 200 and scale 0.1, v =
    // 50 becomes "700 (50%)". The last percent sign has no digit after it, so arg() leaves it
    // alone.
    return QStringLiteral("%1 (%2%)").arg(qRound(v / m_valueScale + m_valueMinimum)).arg(qRound(v));
}

// Gives each filled slot a row, 16 pixels apart; a null slot takes no space.
void ChartWidget::drawLegend(QPainter &painter) const
{
    if (m_commonCharts.isEmpty() || m_span == 0.0)
        return;
    int y = 10;
    for (const ::RampChart *chart : m_commonCharts) {
        if (!chart)
            continue;
        QPen pen = chart->pen();
        pen.setWidth(2);
        painter.setPen(pen);
        const int lineY = int(y + 6);
        painter.drawLine(5, lineY, 25, lineY);
        painter.drawText(QRectF(30, y, 105, 12), int(Qt::AlignLeft | Qt::AlignVCenter), chart->name());
        y += 16;
    }
}

void ChartWidget::drawCommonChart(QPainter &painter, const QSize &size, const ::RampChart &chart) const
{
    // An empty chart would leave outline and envelope empty, and first() and last() below need at
    // least one element.
    if (chart.pointCount() == 0)
        return;
    const double h = plotHeight(size);
    double yScale = OpacityHeadroom;
    if (chart.hasOwnVerticalScale())
        yScale = m_verticalMaximum == 0.0 ? 1.0 : m_verticalMaximum * OpacityHeadroom;
    const double xScale = size.width() / m_span;

    // A 16-bit histogram puts dozens of points into one pixel column, and Qt's
    // rasteriser takes half a second for such a zigzag path. Per column the
    // outline keeps its first, lowest, highest and last point (the same
    // pixels), and the area is filled up to the column's highest point.
    const QVector<QPointF> &points = chart.points();
    QVector<QPointF> outline;
    QVector<QPointF> envelope;
    // Up to four outline points and two envelope points per column, so a huge histogram does not
    // reserve its full size.
    outline.reserve(qMin(points.size(), 4 * (size.width() + 2) + 16));
    envelope.reserve(qMin(points.size(), 2 * (size.width() + 2) + 16));
    QPointF first;
    QPointF last;
    QPointF lowest;
    QPointF highest;
    int lowestAt = 0;
    int highestAt = 0;
    int inColumn = 0;
    double column = 0.0;
    auto flushColumn = [&]() {
        if (inColumn == 0)
            return;
        outline.append(first);
        if (inColumn > 1) {
            // The extremes are added in the order they occurred, so the line runs in the same
            // direction as the data. For screen heights 50, 80, 20, 60 the four points are kept in
            // that order.
            if (lowestAt < highestAt) {
                // An extreme that is also the first or last point of the column is skipped here,
                // as it is added anyway. A level column thus yields just its first and last point.
                if (lowestAt > 0)
                    outline.append(lowest);
                if (highestAt < inColumn - 1)
                    outline.append(highest);
            } else {
                if (highestAt > 0)
                    outline.append(highest);
                if (lowestAt < inColumn - 1 && lowestAt != highestAt)
                    outline.append(lowest);
            }
            outline.append(last);
            envelope.append(QPointF(first.x(), highest.y()));
            envelope.append(QPointF(last.x(), highest.y()));
        } else {
            envelope.append(first);
        }
        inColumn = 0;
    };
    for (const QPointF &p : points) {
        // Must match commonChartToScreen, or the mouse would find points beside the drawn ones.
        const QPointF s((((p.x() - m_valueMinimum) * m_valueScale) - m_offset) * xScale, h - p.y() * h / yScale);
        // Rounding down keeps columns one pixel wide left of the widget too: -0.5 belongs to
        // column -1, where truncation would merge it with column 0.
        const double c = std::floor(s.x());
        if (inColumn > 0 && c != column)
            flushColumn();
        if (inColumn == 0) {
            column = c;
            first = lowest = highest = s;
            lowestAt = highestAt = 0;
        } else if (s.y() > lowest.y()) {
            lowest = s;
            lowestAt = inColumn;
        } else if (s.y() < highest.y()) {
            highest = s;
            highestAt = inColumn;
        }
        last = s;
        ++inColumn;
    }
    // The loop flushes a column when the next one starts, so the last column needs this extra
    // call.
    flushColumn();

    QPainterPath area;
    area.moveTo(envelope.first().x(), h);
    for (const QPointF &p : envelope)
        area.lineTo(p);
    area.lineTo(envelope.last().x(), h);
    QPainterPath path;
    path.moveTo(outline.first().x(), h);
    for (const QPointF &p : outline)
        path.lineTo(p);
    path.lineTo(outline.last().x(), h);

    // The colour is changed on a copy of the brush, which keeps the chart's fill pattern while
    // applying its own alpha.
    QColor fill = chart.brushColor();
    fill.setAlpha(chart.fillAlpha());
    QBrush brush = chart.brush();
    brush.setColor(fill);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(area, brush);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(chart.pen());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void ChartWidget::drawRampChart(QPainter &painter, const QSize &size, const ::RampChart &chart) const
{
    const double h = plotHeight(size);
    const double xScale = size.width() / m_span;
    // The shape reaches 5 pixels past both sides, which puts its vertical edges outside the
    // widget. At width 800 and span 400 this is 2.5 units on each side.
    const double left = m_offset - 5.0 / xScale;
    const double right = (size.width() + 5.0) / xScale + m_offset;

    // Gives height and colour where the curve crosses an edge, so a segment that starts outside
    // the view enters at the right height.
    auto valueAt = [&](double x, QColor *color) {
        const Location location = locateSegment(chart, x);
        if (location.left < 0) {
            *color = Qt::white;
            return 0.5;
        }
        const QPointF a = chart.point(location.left);
        const QPointF b = chart.point(location.right);
        *color = interpolate(chart.pointStyle(location.left).color, chart.pointStyle(location.right).color,
                             location.fraction);
        return a.y() + (b.y() - a.y()) * location.fraction;
    };
    auto screen = [&](double x, double y) { return QPointF((x - m_offset) * xScale, h - y * h / OpacityHeadroom); };

    QColor leftColor;
    QColor rightColor;
    const double leftValue = valueAt(left, &leftColor);
    const double rightValue = valueAt(right, &rightColor);

    QLinearGradient gradient(0, 0, 1, 0);
    // Stops are fractions of the shape's bounding box, which spans left to right exactly; that is
    // why they are computed from those two and not from the widget's width.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    const int alpha = chart.fillAlpha();
    auto stop = [&](double at, QColor color) {
        color.setAlpha(alpha);
        gradient.setColorAt(at, color);
    };

    QPainterPath path;
    path.moveTo(screen(left, 0.0));
    path.lineTo(screen(left, leftValue));
    stop(0.0, leftColor);
    for (int i = 0; i < chart.pointCount(); ++i) {
        const QPointF p = chart.point(i);
        // Points outside are skipped because their stops would fall outside 0 to 1; the edge
        // values already account for them.
        if (p.x() < left || p.x() > right)
            continue;
        path.lineTo(screen(p.x(), p.y()));
        stop((p.x() - left) / (right - left), chart.pointStyle(i).color);
    }
    path.lineTo(screen(right, rightValue));
    path.lineTo(screen(right, 0.0));
    stop(1.0, rightColor);

    // Pen, brush and render hints are restored at the end, so one chart's settings do not leak
    // into the next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(path, gradient);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(chart.pen());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    for (int i = 0; i < chart.pointCount(); ++i) {
        const ::RampChartPoint &style = chart.pointStyle(i);
        painter.setBrush(QBrush(style.color, Qt::SolidPattern));
        painter.setPen(QPen(Qt::white, style.outlineWidth));
        const QPointF p = chart.point(i);
        // Drawn after the line so the points cover it. The drawn radius comes from the style,
        // while the hit test uses the fixed PointHitRadius, so a bigger circle is no easier to
        // hit.
        painter.drawEllipse(screen(p.x(), p.y()), style.radius, style.radius);
    }
    painter.restore();
}
