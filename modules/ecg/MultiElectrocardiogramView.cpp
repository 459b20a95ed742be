/*
 * Shows the charts of a MultiEcgModel on one time axis and handles their scale, headers and
 * scrolling. Pixels and recording ticks are converted through visibleDuration() and the model's
 * window, values and pixels through m_pixelScales. Changes of data, speed, colours or size drop
 * the cached image before repainting, while a new timestamp only repaints; reset() also rebuilds
 * the headers. Mouse presses go to the form's active tool first and start dragging the paper only
 * if the tool leaves them.
 */
#include "MultiElectrocardiogramView.h"

#include "BaseControllerTool.h"
#include "EcgModel.h"
#include "EcgSamples.h"
#include "EcgSource.h"
#include "Form.h"
#include "MultiEcgModel.h"
#include "WidgetPointChart.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

MultiElectrocardiogramView::MultiElectrocardiogramView(QWidget *parent) : QWidget(parent)
{
    m_backgroundColor.setAlpha(0);
    // Without tracking, moves arrive only with a button held, and the tools need them for hovering
    // and for lines that follow the pointer.
    setMouseTracking(true);
}

MultiElectrocardiogramView::~MultiElectrocardiogramView()
{
    clearPixelScales();
}

QSize MultiElectrocardiogramView::sizeHint() const
{
    return QSize(200, 200);
}

ViewportInfo MultiElectrocardiogramView::viewportInfo() const
{
    // Tools get the view back through info.view() and change it, hence the const_cast. An override
    // of 0 or less means the physical DPI.
    return ViewportInfo(const_cast<MultiElectrocardiogramView *>(this), size(),
                        m_dpiOverrideX > 0 ? m_dpiOverrideX : physicalDpiX(),
                        m_dpiOverrideY > 0 ? m_dpiOverrideY : physicalDpiY(), QTransform());
}

void MultiElectrocardiogramView::setDpiOverride(int dpiX, int dpiY)
{
    m_dpiOverrideX = dpiX;
    m_dpiOverrideY = dpiY;
    rebuildPixelScales();
    dropCache();
    update();
}

void MultiElectrocardiogramView::setModel(MultiEcgModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    rebuildPixelScales();
    if (!m_model)
        return;
    connect(m_model, &MultiEcgModel::ecgTapeSpeedChanged, this, &MultiElectrocardiogramView::setLengthTime);
    connect(m_model, &MultiEcgModel::dataChanged, this, &MultiElectrocardiogramView::onDataChanged);
    connect(m_model, &MultiEcgModel::timestampChanged, this, &MultiElectrocardiogramView::onTimestampChanged);
    reset();
    // Connected after the direct call, so a dataReset emitted within that call would not run
    // reset() a second time.
    connect(m_model, &MultiEcgModel::dataReset, this, &MultiElectrocardiogramView::reset);
}

void MultiElectrocardiogramView::setColorSchema(const EcgColorSchema *schema)
{
    m_colorSchema = schema;
    dropCache();
    update();
}

quint64 MultiElectrocardiogramView::currentTimestamp() const
{
    return m_model ? m_model->currentTimestamp() : 0;
}

void MultiElectrocardiogramView::clearCache()
{
    m_cache = QImage();
    update();
}

void MultiElectrocardiogramView::dropCache()
{
    if (!m_cache.isNull())
        m_cache = QImage();
}

// ---- time axis -------------------------------------------------------------

quint64 MultiElectrocardiogramView::visibleDuration(const ViewportInfo &info) const
{
    if (!m_model || info.dpiX() <= 0)
        return 0;
    // Pixels to millimetres to seconds to ticks: 1000 px at 254 dpi are 100 mm, at 25 mm per
    // second 4 s, with 1000 ticks per second 4000. A speed of zero gives infinity or NaN, caught
    // below.
    const double ticks = info.width() / (info.dpiX() / 25.4) / m_ecgTapeSpeed * double(m_model->ticksPerSecond());
    // A window that no tick count holds shows nothing rather than an undefined time.
    if (!std::isfinite(ticks) || ticks < 0.0 || ticks >= 9.2e18)
        return 0;
    // The limit above is under 2^63, so callers can turn the result into a qint64.
    return quint64(ticks);
}

// With 4000 ticks over 800 px and a window start of 1000, x 200 is tick 2000. Without a visible
// window the result is -1; dragTo subtracts two results, so there it comes out as no movement.
qint64 MultiElectrocardiogramView::timeAt(const ViewportInfo &info, const QPointF &point) const
{
    const quint64 duration = visibleDuration(info);
    if (duration == 0 || info.width() <= 0)
        return -1;
    return clampTicks(point.x() * double(duration) / info.width() + double(m_model->windowStart(duration)));
}

// Converting a double outside the qint64 range is undefined, so the ends are tested first. The
// upper constant is the largest double below 2^63, as the maximum qint64 itself has no exact
// double.
qint64 MultiElectrocardiogramView::clampTicks(double ticks)
{
    if (std::isnan(ticks))
        return 0;
    if (ticks >= 9.2233720368547748e18)
        return std::numeric_limits<qint64>::max();
    if (ticks <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(ticks);
}

// Inverse of timeAt: with the same window, tick 2000 is x 200. Both ticks become doubles before
// the subtraction, which therefore cannot overflow a qint64. Ticks outside the window give an x
// below 0 or past the width.
double MultiElectrocardiogramView::xAtTime(const ViewportInfo &info, qint64 tick) const
{
    const quint64 duration = visibleDuration(info);
    if (duration == 0)
        return 0.0;
    return (double(tick) - double(m_model->windowStart(duration))) * info.width() / double(duration);
}

qint64 MultiElectrocardiogramView::windowStart(const ViewportInfo &info) const
{
    return m_model ? m_model->windowStart(visibleDuration(info)) : 0;
}

qint64 MultiElectrocardiogramView::windowEnd(const ViewportInfo &info) const
{
    return m_model ? m_model->windowEnd(visibleDuration(info)) : 0;
}

// Finds the curve's y at one tick by walking the sample blocks of the visible window until a
// sample lies on the tick or two neighbours enclose it. Without a chart y is -1; without a sample
// near the tick it is the chart's level.
QPointF MultiElectrocardiogramView::curvePoint(const ViewportInfo &info, qint64 tick, const EcgSource &source) const
{
    const double x = xAtTime(info, tick);
    EcgModel *chart = m_model ? m_model->findChart(source) : nullptr;
    if (!chart)
        return QPointF(x, -1.0);
    const quint64 duration = visibleDuration(info);
    // The window may begin before tick 0; the cast to quint64 below would turn a negative start
    // into a huge one.
    const qint64 start = std::max<qint64>(windowStart(info), 0);
    const qint64 end = std::max<qint64>(start + qint64(duration), 0);
    BaseEcgSamples *block = chart->samples(quint64(start), quint64(end));
    double y = chart->level();
    if (block) {
        const double s = pixelScale(source);
        bool havePrevious = false;
        double previousTime = 0.0;
        double previousValue = 0.0;
        bool found = false;
        while (block->count() != 0 && !found) {
            const double period = double(block->samplePeriod());
            for (int i = 0; i < block->count() && !found; ++i) {
                const double time = double(block->startTimestamp()) + i * period;
                const double value = block->value(i);
                if (time == double(tick)) {
                    // Screen y grows downwards, so a value above the mean is subtracted from the
                    // level.
                    y = chart->level() - (value - chart->meanLevel()) * s;
                    found = true;
                } else if (havePrevious && previousTime < tick && tick < time && time - previousTime < 2 * period) {
                    // Interpolates only between neighbours less than two periods apart; a wider
                    // distance is a gap. Samples 0 at tick 10 and 4 at tick 12 give 2 at tick 11.
                    const double f = (tick - previousTime) / (time - previousTime);
                    const double v = previousValue + f * (value - previousValue);
                    y = chart->level() - (v - chart->meanLevel()) * s;
                    found = true;
                }
                // Kept across next(), so a tick between the last sample of one block and the first
                // of the following is found too.
                havePrevious = true;
                previousTime = time;
                previousValue = value;
            }
            block->next();
        }
        delete block;
    }
    return QPointF(x, y);
}

// ---- scales and labels -----------------------------------------------------

bool MultiElectrocardiogramView::commonMmPerMv(double *value) const
{
    if (!m_model || m_model->chartCount() == 0)
        return false;
    // The first chart's value is handed out even if others turn out to differ, so only the
    // returned flag tells whether it holds for all.
    const double first = m_model->chart(0)->mmPerMv();
    if (value)
        *value = first;
    for (EcgModel *chart : m_model->charts()) {
        if (chart->mmPerMv() != first)
            return false;
    }
    return true;
}

bool MultiElectrocardiogramView::commonUnits(QString *units) const
{
    if (!m_model || m_model->chartCount() == 0)
        return false;
    const QString first = m_model->chart(0)->units();
    if (units)
        *units = first;
    for (EcgModel *chart : m_model->charts()) {
        if (chart->units() != first)
            return false;
    }
    return true;
}

QString MultiElectrocardiogramView::chartAmplitudeLabel(const EcgModel *chart, double mm) const
{
    if (!chart)
        return QString();
    return formatValueWithUnit(mm / chart->mmPerMv(), chart->units());
}

QString MultiElectrocardiogramView::amplitudeLabel(double mm) const
{
    double scale = 0.0;
    QString units;
    if (!commonMmPerMv(&scale) || !commonUnits(&units))
        return QString();
    return formatValueWithUnit(mm / scale, units);
}

QString formatValueWithUnit(double value, const QString &unit)
{
    QString shown = unit;
    // Small millivolt values are shown in microvolts: 0.5 mV becomes 500 µV. 0.9996 mV stays as it
    // is and reads 1 mV; in microvolts its three digits would read 1e+03.
    if (value < 0.99 && unit == QLatin1String("mV")) {
        value *= 1000.0;
        shown = QString(QChar(0x00B5)) + QLatin1Char('V');
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'g', 3, QLatin1Char(' ')).arg(shown);
}

// The keys are clones made by rebuildPixelScales() and belong to this view.
void MultiElectrocardiogramView::clearPixelScales()
{
    for (auto it = m_pixelScales.begin(); it != m_pixelScales.end(); ++it)
        delete it.key();
    m_pixelScales.clear();
}

// Has to run after a change of charts, of their scale or of the DPI: curvePoint reads the factors
// from here, not from the charts.
void MultiElectrocardiogramView::rebuildPixelScales()
{
    clearPixelScales();
    if (!m_model)
        return;
    const double pxPerMm = viewportInfo().dpiY() / 25.4;
    for (EcgModel *chart : m_model->charts())
        m_pixelScales.insert(chart->source()->clone(), chart->scale() * pxPerMm);
}

// The keys are pointers to clones, so a lookup by key would miss; equals() compares them one by
// one. An unknown source gives 0, which flattens its curve to the chart's level.
double MultiElectrocardiogramView::pixelScale(const EcgSource &source) const
{
    for (auto it = m_pixelScales.constBegin(); it != m_pixelScales.constEnd(); ++it) {
        if (it.key()->equals(source))
            return it.value();
    }
    return 0.0;
}

// ---- slots -----------------------------------------------------------------

void MultiElectrocardiogramView::changeRepaintType(int repaintType)
{
    m_repaintType = repaintType;
    dropCache();
    rebuildPixelScales();
    update();
}

void MultiElectrocardiogramView::onDataChanged()
{
    dropCache();
    rebuildPixelScales();
    update();
}

void MultiElectrocardiogramView::onTimestampChanged(quint64)
{
    update();
}

void MultiElectrocardiogramView::setLengthTime(float ecgTapeSpeed)
{
    m_ecgTapeSpeed = ecgTapeSpeed;
    m_cache = QImage();
    update();
}

void MultiElectrocardiogramView::reset()
{
    if (!m_model)
        return;
    m_ecgTapeSpeed = m_model->tapeSpeed();
    m_cache = QImage();
    update();
    // deleteLater, because the reset may come from a signal of one of these headers (removeChart);
    // hiding takes them off the screen until then.
    for (WidgetPointChart *header : qAsConst(m_headers)) {
        header->hide();
        header->deleteLater();
    }
    m_headers.clear();
    m_model->distributeLevels(height());
    if (m_headerParent) {
        for (EcgModel *chart : m_model->charts()) {
            auto *header = new WidgetPointChart(QString(), m_headerParent);
            m_headers.append(header);
            header->setChart(chart);
            connect(header, &WidgetPointChart::selectEcgChart, m_model, &MultiEcgModel::onCurrentChartChanged);
            connect(header, &WidgetPointChart::heightChanged, chart, &EcgModel::onHeightChanged);
            connect(header, &WidgetPointChart::setLevel, this, &MultiElectrocardiogramView::onSetChartLevel);
            connect(header, &WidgetPointChart::removeChart, this, &MultiElectrocardiogramView::onRemoveChart);
            // 20 high from level - 10, so the header is centred on its chart's level.
            header->setGeometry(0, int(chart->level() - 10.0), 25, 20);
            header->show();
        }
    }
    rebuildPixelScales();
    update();
}

void MultiElectrocardiogramView::onRemoveChart(const EcgSource &source)
{
    if (!m_model)
        return;
    // The source may belong to a chart about to be deleted.
    std::unique_ptr<EcgSource> copy(source.clone());
    m_model->removeChart(*copy);
    m_model->sortCharts();
    emit chartRemoved(*copy);
    reset();
}

void MultiElectrocardiogramView::onSetChartLevel()
{
    auto *header = qobject_cast<WidgetPointChart *>(sender());
    if (!header || !header->chart() || !m_model)
        return;
    const ViewportInfo info = viewportInfo();
    const quint64 duration = visibleDuration(info);
    const qint64 end = m_model->windowEnd(duration);
    const qint64 start = end - qint64(duration);
    header->chart()->computeLevel(quint64(std::max<qint64>(start, 0)), quint64(std::max<qint64>(end, 0)));
    dropCache();
    update();
}

void MultiElectrocardiogramView::layoutHeaders()
{
    const auto levelOf = [](const WidgetPointChart *header) {
        return header->chart() ? int(header->chart()->level()) : 0;
    };
    // std::sort may swap headers of equal level; skipping it for a sorted list keeps their order
    // from one resize to the next.
    if (!std::is_sorted(m_headers.begin(), m_headers.end(),
                        [&](const WidgetPointChart *a, const WidgetPointChart *b) { return levelOf(a) < levelOf(b); }))
        std::sort(m_headers.begin(), m_headers.end(),
                  [&](const WidgetPointChart *a, const WidgetPointChart *b) { return levelOf(a) < levelOf(b); });
    const int n = m_headers.size();
    for (int i = 0; i < n; ++i) {
        WidgetPointChart *header = m_headers[i];
        // Spreads the headers evenly: 3 in a height of 400 stand at 100, 200 and 300.
        // heightChanged hands the same y to the chart through the connection made in reset().
        const int y = height() * (i + 1) / (n + 1);
        header->move(0, y - header->height() / 2);
        emit header->heightChanged(y);
    }
}

// ---- events ----------------------------------------------------------------

void MultiElectrocardiogramView::mousePressEvent(QMouseEvent *event)
{
    // The tool comes first; a press it reports as handled does not start a drag.
    if (m_form && m_form->activeTool()) {
        const bool handled = m_form->activeTool()->mousePressEvent(this, event);
        update();
        if (handled)
            return;
    }
    if (event->button() == Qt::LeftButton && m_dragEnabled) {
        m_dragAnchor = event->localPos();
        setCursor(Qt::ClosedHandCursor);
        m_dragging = true;
        if (m_model)
            m_model->onCurrentChartChanged(nullptr);
    }
}

void MultiElectrocardiogramView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragEnabled && m_dragging) {
        dragTo(event->localPos());
        update();
        // The anchor moves along, so each step covers just the way since the last event.
        m_dragAnchor = event->localPos();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (m_form && m_form->activeTool() && m_form->activeTool()->mouseMoveEvent(this, event))
        return;
    if (m_dragEnabled)
        setCursor(Qt::OpenHandCursor);
}

void MultiElectrocardiogramView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragEnabled) {
        setCursor(Qt::OpenHandCursor);
        m_dragging = false;
    }
    if (m_form && m_form->activeTool()) {
        m_form->activeTool()->mouseReleaseEvent(this, event);
        update();
    }
}

void MultiElectrocardiogramView::dragTo(const QPointF &point)
{
    if (!m_model)
        return;
    const ViewportInfo info = viewportInfo();
    // Dragging right shows earlier times: 10 px at 5 ticks per pixel give a delta of -50.
    const qint64 delta = timeAt(info, m_dragAnchor) - timeAt(info, point);
    const quint64 now = m_model->currentTimestamp();
    // The paper stops at the recording's start instead of wrapping far past its end.
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    qint64 target;
    // -(delta + 1) + 1 takes the magnitude without negating the smallest qint64, which would
    // overflow. From 30, a delta of -50 stops at 0; from 100, a delta of -30 gives 70, as the
    // unsigned sum in the last branch wraps around.
    if (delta < 0 && quint64(-(delta + 1)) + 1 > now)
        target = 0;
    else if (delta > 0 && now > largest - quint64(delta))
        target = std::numeric_limits<qint64>::max();
    else
        target = qint64(now + quint64(delta));
    m_model->setCurrentTimestamp(target);
}

void MultiElectrocardiogramView::wheelEvent(QWheelEvent *event)
{
    // Without a current chart there is nothing to scale, and ignore() passes the wheel on to the
    // parent widget.
    if (!m_model || !m_model->currentChart()) {
        event->ignore();
        return;
    }
    m_model->stepCurrentChartScale(double(event->angleDelta().y()));
    event->accept();
}

void MultiElectrocardiogramView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_model)
        return;
    dropCache();
    m_ecgTapeSpeed = m_model->tapeSpeed();
    update();
    layoutHeaders();
}
