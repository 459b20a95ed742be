/*
 * Adds mouse, menu, zoom and tooltip handling around a chart widget. The widget's highlight
 * signals set m_state to what lies under the pointer; a left press turns that into a drag state,
 * moves then edit a chart or pan the view, and the release goes back to the hover state. Charts
 * are remembered by name and points by index, not by pointer, and are looked up again before use,
 * so a stale reference can be noticed. The visible frame is m_offset and m_span, derived from the
 * data range and m_zoom. Edits are signalled after the chart widget has been changed.
 */
#include "ChartView.h"

#include "ChartWidget.h"
#include "RampChart.h"
#include "RenderConfigIcons.h"
#include "ResourceIcons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

// Checking a point changes its radius, while hovering changes an outline, a pen width or a fill,
// so a point can show both states at once and either can be undone alone.
constexpr int CheckedRadius = 4;
constexpr int PlainRadius = 3;
constexpr int HoveredOutline = 2;
constexpr int HoveredPenWidth = 3;
constexpr int PlainPenWidth = 2;
constexpr int HoveredFillAlpha = 150;
constexpr int PlainFillAlpha = 128;

// Accepts a null chart, so callers can pass the result of a name lookup directly. An index of -1,
// used for no point, is rejected too.
bool pointInRange(const RampChart *chart, int index)
{
    return chart && index >= 0 && index < chart->pointCount();
}

} // namespace

// m_zoomStep is the fiftieth root of 20: 50 slider steps away from the middle change the zoom by a
// factor of 20.
ChartView::ChartView(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , m_zoomStep(std::pow(20.0, 0.02))
{
    registerRenderConfigIcons();
    m_addPointAction = new QAction(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/add-10")), tr("Add point"), this);
    m_removePointAction =
        new QAction(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/remove-10")), tr("Remove point"), this);
    m_activeChartAction = new QAction(tr("Active chart"), this);
    m_activeChartAction->setCheckable(true);
    connect(m_addPointAction, &QAction::triggered, this, &ChartView::onInsertRampChartPoint);
    connect(m_removePointAction, &QAction::triggered, this, &ChartView::onRemoveRampChartPoint);
    connect(m_activeChartAction, &QAction::triggered, this, &ChartView::activateSelectedChart);
    buildWidgets();
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ChartView::onContextMenu);
}

ChartView::~ChartView() = default;

void ChartView::buildWidgets()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chartWidget = new ChartWidget(this);
    m_chartWidget->setCursor(Qt::OpenHandCursor);
    layout->addWidget(m_chartWidget, 2);

    auto *zoomRow = new QHBoxLayout;
    zoomRow->setSpacing(5);
    m_zoomSlider = new QSlider(Qt::Horizontal, this);
    m_zoomSlider->setRange(0, 2 * m_sliderHalfRange);
    // The middle of the range means zoom 1. The slider is connected only further down, because its
    // handler writes to m_zoomLabel, which does not exist yet at this point.
    m_zoomSlider->setValue(m_sliderHalfRange);
    m_zoomSlider->setPageStep(2);
    m_zoomSlider->setSingleStep(1);
    m_zoomSlider->setTickInterval(int(m_maximumZoom));
    m_zoomSlider->setTickPosition(QSlider::TicksBelow);
    m_zoomSlider->setEnabled(false);
    zoomRow->addWidget(m_zoomSlider, 0, Qt::AlignBottom);
    m_zoomLabel = new QLabel(tr("Zoom:") + QStringLiteral(" x") + QString::number(m_zoom, 'f', 1), this);
    zoomRow->addWidget(m_zoomLabel, 0, Qt::AlignRight);
    zoomRow->addSpacing(5);
    layout->addLayout(zoomRow);

    connect(m_zoomSlider, &QSlider::valueChanged, this, &ChartView::onZoomSliderValueChanged);
    connect(m_chartWidget, &ChartWidget::highlightedNone, this, &ChartView::onHighlightedNone);
    connect(m_chartWidget, &ChartWidget::highlightedRampChartLine, this, &ChartView::onHighlightedRampChartLine);
    connect(m_chartWidget, &ChartWidget::highlightedRampChartPoint, this, &ChartView::onHighlightedRampChartPoint);
    connect(m_chartWidget, &ChartWidget::highlightedRampChart, this, &ChartView::onHighlightedRampChart);
    connect(m_chartWidget, &ChartWidget::highlightedCommonChartPoint, this, &ChartView::onHighlightedCommonChartPoint);
}

RampChart *ChartView::addRampChart(const QString &name)
{
    auto *chart = new RampChart;
    chart->setName(name);
    chart->setPenWidth(PlainPenWidth);
    chart->setPenColor(Qt::white);
    chart->setFillAlpha(PlainFillAlpha);
    m_chartWidget->setRampChart(name, chart);
    return chart;
}

RampChart *ChartView::rampChart(const QString &name) const
{
    return m_chartWidget->rampChart(name);
}

void ChartView::renameRampChart(const QString &oldName, const QString &newName)
{
    m_chartWidget->renameRampChart(oldName, newName);
    // The checked point keeps pointing at its chart, so that the owner's
    // edits of it still find the chart under its new name.
    for (RampChartPointRef *point : {&m_checkedPoint, &m_highlightedPoint}) {
        if (point->name == oldName)
            point->name = newName;
    }
    if (m_contextChart == oldName)
        m_contextChart = newName;
}

void ChartView::clearRampCharts()
{
    // The hover references go together with the charts they name. The checked point is kept here;
    // resetInteraction() is what drops it.
    m_highlightedPoint = RampChartPointRef();
    m_contextChart.clear();
    m_chartWidget->clearRampCharts();
}

void ChartView::setActiveChart(const QString &name)
{
    m_chartWidget->setActiveChart(name);
}

void ChartView::setCommonChart(int slot, RampChart *chart)
{
    m_chartWidget->setCommonChart(slot, chart);
    // Zooming is offered only while at least one common chart is present.
    m_zoomSlider->setEnabled(m_chartWidget->commonChartCount() > 0);
}

RampChart *ChartView::commonChart(int slot) const
{
    return m_chartWidget->commonChart(slot);
}

int ChartView::commonChartCount() const
{
    return m_chartWidget->commonChartCount();
}

void ChartView::setVerticalMaximum(double maximum)
{
    m_chartWidget->setVerticalMaximum(maximum);
}

double ChartView::verticalMaximum() const
{
    return m_chartWidget->verticalMaximum();
}

void ChartView::setDataRange(double center, int width)
{
    m_dataMinimum = center - width / 2.0;
    m_dataMaximum = center + width / 2.0;
    // The current zoom is kept and the frame is centred on the new range: center 40, width 400 and
    // zoom 2 give a span of 200 and an offset of -60. No frameChanged is emitted from here.
    m_span = width / m_zoom;
    m_offset = center - m_span / 2.0;
    m_chartWidget->setHorizontalOffset(m_offset);
    m_chartWidget->setHorizontalSpan(m_span);
}

void ChartView::setScaledValueWindow(double center, int width)
{
    m_chartWidget->setScaledValueRange(center - width / 2.0, center + width / 2.0);
}

void ChartView::resetScaledValueRange()
{
    m_chartWidget->resetScaledValueRange();
}

void ChartView::resetInteraction()
{
    // Forgets state and references only: point styles, pen widths and fills stay as they are, and
    // no signal tells listeners that the checked point is gone.
    m_state = Idle;
    m_highlightedCommonSlot = m_highlightedCommonPoint = -1;
    m_highlightedPoint = RampChartPointRef();
    m_checkedPoint = RampChartPointRef();
    m_contextChart.clear();
}

void ChartView::onZoomSliderValueChanged(int value)
{
    // The zoom is exponential in the slider value, so each step multiplies it by the same factor:
    // the middle gives 1, ten steps to the right about 1.82, ten to the left about 0.55.
    m_zoom = std::pow(m_zoomStep, value - m_sliderHalfRange);
    updateZoom();
    emit frameChanged(m_offset, m_span);
}

void ChartView::updateZoom()
{
    const double span = (m_dataMaximum - m_dataMinimum) / m_zoom;
    // Moves the left edge so that the centre of the frame stays put: offset -160 and span 400,
    // zoomed to a span of 200, give -160 + 200 - 100 = -60, and the centre is 40 before and after.
    // This needs the old m_span, so m_span is overwritten only afterwards.
    m_offset = m_offset + m_span / 2.0 - span / 2.0;
    m_span = span;
    m_chartWidget->setHorizontalOffset(m_offset);
    m_chartWidget->setHorizontalSpan(m_span);
    m_chartWidget->update();
    m_zoomLabel->setText(tr("Zoom:") + QStringLiteral(" x") + QString::number(m_zoom, 'f', 2));
}

// Undoes the hover style that belongs to the current m_state. It has to run before a handler
// changes m_state, m_highlightedPoint or m_contextChart, since these tell which chart or point was
// styled; otherwise the old item would stay emphasised. In the drag states it does nothing, so a
// dragged item keeps its look.
void ChartView::clearHighlightStyle()
{
    RampChart *context = m_chartWidget->rampChart(m_contextChart);
    switch (m_state) {
    case OverPoint: {
        RampChart *chart = m_chartWidget->rampChart(m_highlightedPoint.name);
        if (pointInRange(chart, m_highlightedPoint.index))
            chart->pointStyle(m_highlightedPoint.index).outlineWidth = 0;
        break;
    }
    case OverLine:
        if (context)
            context->setPenWidth(PlainPenWidth);
        break;
    case OverChart:
        if (context)
            context->setFillAlpha(PlainFillAlpha);
        break;
    default:
        break;
    }
}

void ChartView::onHighlightedNone()
{
    clearHighlightStyle();
    // While busy, the state and references must survive highlight signals, because the running
    // mouse action still depends on them.
    if (isBusy())
        return;
    m_state = Idle;
    QToolTip::hideText();
    m_highlightedPoint = RampChartPointRef();
    m_highlightedCommonSlot = m_highlightedCommonPoint = -1;
    m_chartWidget->setCursor(Qt::OpenHandCursor);
    m_chartWidget->update();
}

void ChartView::onHighlightedRampChartLine(const QString &name)
{
    clearHighlightStyle();
    if (isBusy())
        return;
    m_contextChart = name;
    if (RampChart *chart = m_chartWidget->rampChart(name))
        chart->setPenWidth(HoveredPenWidth);
    m_state = OverLine;
    m_chartWidget->setCursor(Qt::PointingHandCursor);
    m_chartWidget->update();
}

void ChartView::onHighlightedRampChartPoint(const QString &name, int index)
{
    clearHighlightStyle();
    if (isBusy())
        return;
    // Both references are set: the point for removal, checking and the tooltip, the chart name for
    // actions that work on a whole chart.
    m_highlightedPoint = RampChartPointRef{name, index};
    m_contextChart = name;
    RampChart *chart = m_chartWidget->rampChart(name);
    if (pointInRange(chart, index))
        chart->pointStyle(index).outlineWidth = HoveredOutline;
    m_state = OverPoint;
    m_chartWidget->setCursor(Qt::PointingHandCursor);
    m_chartWidget->update();
}

void ChartView::onHighlightedRampChart(const QString &name)
{
    clearHighlightStyle();
    if (isBusy())
        return;
    m_contextChart = name;
    if (RampChart *chart = m_chartWidget->rampChart(name))
        chart->setFillAlpha(HoveredFillAlpha);
    m_state = OverChart;
    m_chartWidget->setCursor(Qt::OpenHandCursor);
    m_chartWidget->update();
}

void ChartView::onHighlightedCommonChartPoint(int slot, int index)
{
    clearHighlightStyle();
    if (isBusy())
        return;
    m_highlightedCommonSlot = slot;
    m_highlightedCommonPoint = index;
    // Common chart points get no hover style; the state and the two indexes serve the tooltip, and
    // a press in this state starts no drag.
    m_state = OverCommonPoint;
    m_chartWidget->setCursor(Qt::PointingHandCursor);
}

// Mouse and menu positions arrive relative to this view, while the chart widget expects positions
// relative to its own corner.
QPointF ChartView::toChartWidget(const QPointF &position) const
{
    return position - QPointF(m_chartWidget->pos());
}

void ChartView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Recorded before the switch, because inserting a point below reads its place from
    // m_lastPosition.
    m_lastPosition = event->localPos();
    switch (m_state) {
    case OverPoint:
        m_state = DraggingPoint;
        // Passing true keeps an already checked point checked, so that pressing it again to drag
        // it does not toggle it off. This happens in read-only mode as well; only the move itself
        // is blocked there.
        checkPoint(m_highlightedPoint, true);
        m_chartWidget->setCursor(Qt::PointingHandCursor);
        break;
    case OverChart:
        m_state = DraggingChart;
        m_chartWidget->setCursor(Qt::ClosedHandCursor);
        break;
    case OverLine:
        if ((event->modifiers() & Qt::ControlModifier) && !m_readOnly)
            onInsertRampChartPoint(false);
        break;
    case Idle:
        m_state = Panning;
        m_chartWidget->setCursor(Qt::ClosedHandCursor);
        break;
    default:
        break;
    }
}

void ChartView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF position = event->localPos();
    switch (m_state) {
    case DraggingPoint:
        if (!m_readOnly && m_chartWidget->rampChart(m_checkedPoint.name)) {
            // The drag follows the checked point, which the press has just set, and not the
            // highlighted one.
            m_chartWidget->moveRampChartPoint(m_checkedPoint.name, m_checkedPoint.index, toChartWidget(position));
            m_chartWidget->update();
            emit rampChartPointUpdated(m_checkedPoint.name, m_checkedPoint.index);
        }
        break;
    case DraggingChart:
        if (!m_readOnly && m_chartWidget->rampChart(m_contextChart)) {
            // Only the distance since the last event is passed on, so the position needs no
            // conversion to chart widget coordinates.
            m_chartWidget->shiftRampChart(m_contextChart, position.x() - m_lastPosition.x());
            m_chartWidget->update();
            emit rampChartUpdated(m_contextChart);
        }
        break;
    case Panning:
        // The divisor is pixels per density unit: 400 pixels over a span of 200 give 2, so
        // dragging 10 pixels to the right lowers the offset by 5. A widget width of 0 would make
        // the divisor 0 and ruin the offset.
        if (m_chartWidget->width() > 0 && m_span != 0.0) {
            m_offset += (m_lastPosition.x() - position.x()) / (m_chartWidget->width() / m_span);
            m_chartWidget->setHorizontalOffset(m_offset);
            m_chartWidget->update();
            emit frameChanged(m_offset, m_span);
        }
        break;
    default:
        break;
    }
    // Updated after every move, so that shifts and pans add up from small differences instead of
    // counting the whole distance again.
    m_lastPosition = position;
}

void ChartView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    switch (m_state) {
    case DraggingPoint:
        // The drag state is left before the highlight is emitted again, since the highlight
        // handlers return early while the view is busy. They can then pick up whatever lies under
        // the pointer now.
        m_state = OverPoint;
        m_chartWidget->setCursor(Qt::PointingHandCursor);
        m_chartWidget->reemitHighlight();
        break;
    case DraggingChart:
        m_state = OverChart;
        m_chartWidget->setCursor(Qt::OpenHandCursor);
        m_chartWidget->reemitHighlight();
        break;
    case Panning:
        m_state = Idle;
        m_chartWidget->setCursor(Qt::OpenHandCursor);
        break;
    default:
        break;
    }
}

void ChartView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // The exponent makes equal turns in opposite directions cancel out. A delta of 120 multiplies
    // the maximum by about 0.887, so the charts look taller; -120 multiplies it by about 1.127.
    m_chartWidget->setVerticalMaximum(m_chartWidget->verticalMaximum() * std::pow(1.001, -delta));
    m_chartWidget->update();
    event->accept();
}

// Makes the given point the checked one. If it is checked already, keep decides: true leaves it
// alone, false unchecks it and emits an empty name with -1. A point whose chart cannot be found
// changes nothing.
void ChartView::checkPoint(const RampChartPointRef &point, bool keep)
{
    RampChart *chart = m_chartWidget->rampChart(point.name);
    if (!chart)
        return;
    if (point == m_checkedPoint) {
        if (!keep) {
            if (pointInRange(chart, m_checkedPoint.index))
                chart->pointStyle(m_checkedPoint.index).radius = PlainRadius;
            m_checkedPoint = RampChartPointRef();
            emit rampChartPointChecked(QString(), -1);
        }
    } else {
        RampChart *previous = m_chartWidget->rampChart(m_checkedPoint.name);
        // The old chart may be gone or have fewer points by now, so its style is reset only if the
        // point still exists.
        if (pointInRange(previous, m_checkedPoint.index))
            previous->pointStyle(m_checkedPoint.index).radius = PlainRadius;
        m_checkedPoint = point;
        if (pointInRange(chart, point.index)) {
            chart->pointStyle(point.index).radius = CheckedRadius;
            emit rampChartPointChecked(point.name, point.index);
        }
    }
    m_chartWidget->update();
}

void ChartView::onContextMenu(const QPoint &position)
{
    // Refreshes the highlight for the click position first, because m_state selects the menu and
    // the actions work on the references set by the highlight handlers.
    m_chartWidget->updateHighlight(toChartWidget(position));
    const QPoint global = mapToGlobal(position);
    if (m_state == OverPoint && !m_readOnly) {
        QMenu menu(this);
        menu.addAction(m_removePointAction);
        menu.exec(global);
    } else if (m_state == OverLine && !m_readOnly) {
        // The add action carries no position of its own; onInsertRampChartPoint() takes it from
        // here.
        m_lastPosition = position;
        QMenu menu(this);
        menu.addAction(m_addPointAction);
        menu.exec(global);
    } else if (m_state == OverChart) {
        // setChecked() does not emit triggered, so bringing the check mark up to date does not run
        // activateSelectedChart().
        m_activeChartAction->setChecked(m_chartWidget->isRampChartActive(m_contextChart));
        QMenu menu(this);
        menu.addAction(m_activeChartAction);
        menu.exec(global);
    }
}

void ChartView::onInsertRampChartPoint(bool)
{
    if (!m_chartWidget->rampChart(m_contextChart))
        return;
    // Unchecked before the insertion, while its index still names the right point; a new point in
    // front of it would shift the index.
    checkPoint(m_checkedPoint, false);
    const int index = m_chartWidget->insertRampChartPointAt(m_contextChart, toChartWidget(m_lastPosition));
    m_highlightedPoint = RampChartPointRef{m_contextChart, index};
    // Listeners hear of the new point before checkPoint() reports it as checked, so they can add
    // it to their own data first.
    emit rampChartPointInserted(m_contextChart, index);
    checkPoint(m_highlightedPoint, true);
    onHighlightedRampChartPoint(m_contextChart, index);
}

void ChartView::onRemoveRampChartPoint(bool)
{
    // A copy, because onHighlightedNone() and slots connected to the signal can change
    // m_highlightedPoint.
    const RampChartPointRef removed = m_highlightedPoint;
    if (!pointInRange(m_chartWidget->rampChart(removed.name), removed.index))
        return;
    m_chartWidget->removeRampChartPoint(removed.name, removed.index);
    emit rampChartPointDeleted(removed.name, removed.index);
    // Keeps the checked index on the same point: with point 4 checked, removing point 2 makes it
    // 3. If the checked point itself is removed, the index becomes -1, which pointInRange()
    // rejects.
    if (m_checkedPoint.name == removed.name) {
        if (m_checkedPoint.index > removed.index)
            --m_checkedPoint.index;
        else if (m_checkedPoint.index == removed.index)
            m_checkedPoint.index = -1;
    }
    onHighlightedNone();
}

void ChartView::activateSelectedChart(bool checked)
{
    if (!m_chartWidget->rampChart(m_contextChart))
        return;
    m_chartWidget->setRampChartActive(m_contextChart, checked);
    m_chartWidget->update();
    emit rampChartActivated(m_contextChart, checked);
}

// Returns an empty string when there is nothing to show, also when a remembered index no longer
// fits its chart; event() then hides the tooltip.
QString ChartView::toolTipText() const
{
    if (m_state == OverCommonPoint) {
        const RampChart *chart = m_chartWidget->commonChart(m_highlightedCommonSlot);
        if (!chart || m_highlightedCommonPoint < 0 || m_highlightedCommonPoint >= chart->pointCount())
            return QString();
        const QPointF p = chart->point(m_highlightedCommonPoint);
        // The unit is filled in before the parts are joined, so that its %1 does not mix with the
        // numbered places of the full text.
        const QString density = tr("Density%1: ").arg(m_modality == QLatin1String("CT") ? QStringLiteral(" (HU)") : QString());
        return (QStringLiteral("<p style='white-space:pre'>") + tr("Chart: ") + QStringLiteral("<b>%1</b><br>") + density
                + QStringLiteral("<b>%2</b><br>") + tr("Value: ") + QStringLiteral("<b>%3</b><br>") + tr("Scaled value: ")
                + QStringLiteral("<b>%4</b>"))
            // All at once, so that a chart name holding "%2" stays as typed.
            .arg(chart->name(), QString::number(int(p.x())),
                 QString::number(chart->pointStyle(m_highlightedCommonPoint).value, 'f', 3),
                 QString::number(p.y(), 'g', 6));
    }
    if (m_state == OverPoint) {
        const RampChart *chart = m_chartWidget->rampChart(m_highlightedPoint.name);
        if (!pointInRange(chart, m_highlightedPoint.index))
            return QString();
        QString suffix;
        // With a scaled value range the densities are shown as percent, and this takes precedence
        // over the CT unit.
        if (m_chartWidget->hasScaledValueRange())
            suffix = QStringLiteral(" (%)");
        else if (m_modality == QLatin1String("CT"))
            suffix = QStringLiteral(" (HU)");
        const QPointF p = chart->point(m_highlightedPoint.index);
        // The density is cut toward zero for display, so -0.7 shows as 0; the opacity keeps three
        // decimals.
        return (QStringLiteral("<p style='white-space:pre'>") + tr("Density%1").arg(suffix) + QStringLiteral(" = <b>%1</b><br>")
                + tr("Opacity") + QStringLiteral(" = <b>%2</b>"))
            .arg(int(p.x()))
            .arg(p.y(), 0, 'f', 3);
    }
    return QString();
}

bool ChartView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString text = toolTipText();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, this);
        // Reported as handled even without a text, so the base class does not process the tooltip
        // event as well.
        return true;
    }
    return QWidget::event(event);
}
