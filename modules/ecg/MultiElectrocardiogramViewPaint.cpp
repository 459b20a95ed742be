// The paint event of the chart view: paper, traces, labels, overlays.
#include "MultiElectrocardiogramView.h"

#include "BasePaintTool.h"
#include "EcgColorSchema.h"
#include "EcgModel.h"
#include "EcgSamples.h"
#include "EcgSource.h"
#include "MultiEcgModel.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {

QPen tracePen(const QColor &color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

// A schema's colour wins over each chart's own. Without schema or chart the result is an invalid
// QColor, which drawCharts replaces with red.
QColor MultiElectrocardiogramView::chartColor(const EcgModel *chart) const
{
    if (m_colorSchema)
        return m_colorSchema->commonGraphicColor();
    return chart ? chart->color() : QColor();
}

// Layers go down in call order: the tools' drawGL, the traces, the labels, then the tools' draw.
// Moving a step changes what covers what.
void MultiElectrocardiogramView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::NoBrush);
    const ViewportInfo info = viewportInfo();

    for (int i = 0; i < paintToolCount(); ++i)
        paintTool(i)->drawGL(nullptr, &painter);
    // Without a model there is nothing but the paper to show.
    if (!m_model)
        return;

    const quint64 timestamp = m_model->currentTimestamp();
    if (timestamp != m_lastPaintedTimestamp) {
        // Stored before the signal, so a slot that leads back into painting does not announce the
        // same time again.
        m_lastPaintedTimestamp = timestamp;
        emit paintTimestampChanged(timestamp);
    }

    // The sweep must update m_cache before the loop below copies from it. That loop goes by
    // whether m_cache exists, not by m_repaintType, so a cache left over in another mode would
    // still be shown.
    if (m_repaintType == 1)
        renderSweep(info);
    else
        painter.fillRect(rect(), m_backgroundColor);

    for (const QRect &r : event->region()) {
        if (m_cache.isNull()) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            drawRange(info, &painter, width(), height(), r.x(), r.x() + r.width());
        } else {
            painter.drawImage(r, m_cache, r);
        }
    }

    // Labels go on the widget and not into the cache, so the sweep's erasing does not touch them.
    drawLabels(&painter);

    for (int i = 0; i < paintToolCount(); ++i)
        paintTool(i)->draw(nullptr, &painter);
}

// Maps pixel columns to ticks, with the window's end at the right edge. The start is worked out in
// double because it drops below zero when the end is smaller than the duration, where unsigned
// arithmetic would wrap.
void MultiElectrocardiogramView::drawRange(const ViewportInfo &info, QPainter *painter, int, int, int x0, int x1)
{
    const quint64 duration = visibleDuration(info);
    if (duration == 0 || info.width() <= 0)
        return;
    const double ticksPerPixel = double(duration) / info.width();
    // The sweep is drawn through its cache only.
    // A time position near the largest tick keeps every tick in range.
    const double start = double(m_model->windowEnd(duration)) - double(duration);
    const qint64 from = clampTicks(start + x0 * ticksPerPixel);
    const qint64 to = clampTicks(start + x1 * ticksPerPixel);
    drawCharts(info, painter, x0, from, to);
}

void MultiElectrocardiogramView::drawCharts(const ViewportInfo &info, QPainter *painter, double x0, qint64 from,
                                            qint64 to)
{
    const quint64 duration = visibleDuration(info);
    if (duration == 0 || !m_model)
        return;
    const double p = info.width() / double(duration);
    EcgModel *current = m_model->currentChart();
    for (EcgModel *chart : m_model->charts()) {
        QColor color = chart == current ? QColor(Qt::darkCyan) : chartColor(chart);
        if (!color.isValid())
            color = Qt::red;
        painter->setPen(tracePen(color, m_penWidth));

        // Only the request is held at 0; from keeps its sign for the x positions. With from at
        // -200 and p at 0.1, the sample at tick 0 lands 20 pixels right of x0. This loop owns the
        // block and deletes it on both paths.
        BaseEcgSamples *block = chart->samples(quint64(std::max<qint64>(from, 0)), quint64(std::max<qint64>(to, 0)));
        if (!block)
            continue;
        if (block->count() == 0) {
            delete block;
            continue;
        }
        const double mean = chart->meanLevel();
        const double w = double(block->samplePeriod()) * p;
        const double level = chart->level();
        const double s = pixelScale(*chart->source());
        // The mean sits on the chart's level and larger values go up: with level 100, mean 0.5 and
        // s 40, a value of 1.0 gives y 80.
        const auto yOf = [&](float value) { return level - (double(value) - mean) * s; };
        painter->setRenderHint(QPainter::Antialiasing, true);

        bool firstChunk = true;
        QPointF last;
        // Each column's segments continue from the last point drawn; a chunk's
        // segments go to the painter in one call.
        QVector<QPointF> points;
        QVector<QLineF> segments;
        while (block->count() != 0) {
            const int n = block->count();
            double x = x0 + (double(block->startTimestamp()) - double(from)) * p;
            double y = yOf(block->value(0));
            points.clear();
            // Chunks are joined only when less than two sample steps apart; a longer pause stays
            // an open gap in the trace.
            if (!firstChunk && std::fabs(x - last.x()) < 2 * w)
                points.append(last);
            // One column keeps its highest and lowest point, in their order in time.
            double column = std::floor(x);
            points.append(QPointF(x, y));
            QPointF top(x, y);
            QPointF bottom(x, y);
            // The sample that opens a new column still counts towards the old column's extremes
            // and then seeds the next, so neighbouring columns connect. The last sample flushes
            // whatever is pending.
            for (int k = 1; k < n; ++k) {
                x += w;
                y = yOf(block->value(k));
                if (y < top.y())
                    top = QPointF(x, y);
                if (y > bottom.y())
                    bottom = QPointF(x, y);
                const double next = std::floor(x);
                if (next == column && k != n - 1)
                    continue;
                if (bottom.x() > top.x()) {
                    points.append(top);
                    points.append(bottom);
                } else {
                    points.append(bottom);
                    points.append(top);
                }
                top = bottom = QPointF(x, y);
                column = next;
            }
            points.append(QPointF(x, y));
            segments.resize(points.size() - 1);
            for (int i = 0; i + 1 < points.size(); ++i)
                segments[i] = QLineF(points[i], points[i + 1]);
            // A chunk of one sample is a dot.
            if (segments.isEmpty())
                segments.append(QLineF(points[0], points[0]));
            painter->drawLines(segments.constData(), segments.size());
            last = QPointF(x, y);
            firstChunk = false;
            block->next();
        }
        delete block;
    }
}

// Clamping lets callers pass a right edge equal to the width, as renderSweep does.
void MultiElectrocardiogramView::fillCacheRect(const QRect &rect)
{
    if (m_cache.isNull())
        return;
    QRect r = rect;
    r.setLeft(std::max(r.left(), 0));
    r.setTop(std::max(r.top(), 0));
    r.setRight(std::min(r.right(), m_cache.width() - 1));
    r.setBottom(std::min(r.bottom(), m_cache.height() - 1));
    if (r.isEmpty())
        return;
    QPainter painter(&m_cache);
    // Source mode replaces alpha too; blending a translucent background would leave the old trace
    // showing through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(r, m_backgroundColor);
}

// Column x1 is included, since a QRect built from two points contains both corners. renderSweep
// calls this while painting; the paint that follows schedules nothing more if the timestamp is
// unchanged.
void MultiElectrocardiogramView::scheduleColumns(int x0, int x1)
{
    update(QRect(QPoint(x0, 0), QPoint(x1, height() - 1)));
}

// Uses the cache as a ring one visible duration wide, where time t sits at column (t % duration) *
// p. Each call erases ahead of the write position first, then draws the piece since the last call.
void MultiElectrocardiogramView::renderSweep(const ViewportInfo &info)
{
    if (m_cache.isNull() || m_cache.size() != info.size()) {
        m_sweepDrawnUntil = 0;
        m_sweepX = 0;
        m_cache = QImage(info.size(), QImage::Format_ARGB32);
        m_cache.fill(m_backgroundColor);
        update();
    }
    const quint64 t = m_model->currentTimestamp();
    // This also keeps the unsigned t - m_sweepDrawnUntil further down from wrapping.
    if (t <= m_sweepDrawnUntil)
        return;
    const quint64 duration = visibleDuration(info);
    const int width = info.width();
    // Without a visible time there is no sweep position to take T modulo.
    if (duration == 0 || width <= 0)
        return;
    const quint64 r = t % duration;
    const double p = width / double(duration);
    const double n = double(duration) / width;
    const int h = info.height();

    // The erased edge runs m_sweepGap pixels ahead and wraps: with width 1000, gap 10 and r * p at
    // 995, e is 5, so columns 0 to 5 and those from the old edge to the right border are cleared.
    const int e = int(m_sweepGap + r * p) % width;
    if (e < m_sweepX) {
        fillCacheRect(QRect(QPoint(0, 0), QPoint(e, h - 1)));
        fillCacheRect(QRect(QPoint(m_sweepX, 0), QPoint(width, h - 1)));
        scheduleColumns(0, e);
        scheduleColumns(m_sweepX, width);
    } else {
        fillCacheRect(QRect(QPoint(m_sweepX, 0), QPoint(e, h - 1)));
        scheduleColumns(m_sweepX, e);
    }
    m_sweepX = e;

    // At most one sweep less the gap is drawn. With duration 10000, width 1000 and gap 10, screen
    // is 9900, so a fresh cache at t 52500 starts from 42600.
    const double screen = double(duration) - m_sweepGap * n;
    double from;
    if (double(t - m_sweepDrawnUntil) >= screen)
        from = double(t) - screen;
    else
        from = double(m_sweepDrawnUntil) - n;
    if (from < 0.0)
        from = 0.0;
    const quint64 first = quint64(from);
    m_sweepDrawnUntil = first;

    QPainter painter(&m_cache);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const quint64 rFrom = first % duration;
    // A piece that crosses the right border is drawn in two parts. In the example above, ticks
    // 50000 to 52500 go to x 0 to 250 and 42600 to 50000 to x 260 to 1000, leaving the gap between
    // them.
    if (r > rFrom) {
        drawCharts(info, &painter, rFrom * p, qint64(first), qint64(t));
        scheduleColumns(int(rFrom * p - 1.0), int(r * p + 1.0));
    } else {
        drawCharts(info, &painter, 0.0, qint64(t - r), qint64(t));
        scheduleColumns(0, int(r * p + 1.0));
        drawCharts(info, &painter, rFrom * p, qint64(first), qint64(t - r));
        scheduleColumns(int(rFrom * p - 1.0), width);
    }
    m_sweepDrawnUntil = t;
}

// For level 100 and a font height of 14, the box is 18 high from y 91 and the baseline is 104.
QRect MultiElectrocardiogramView::labelBox(double level, const QString &text, const QFontMetrics &metrics,
                                           int *baseline)
{
    const double y = level + 2.0;
    const int h = metrics.height() + 4;
    if (baseline)
        *baseline = int(y + 2.0);
    return QRect(2, int(y - h / 2 - 2.0), metrics.horizontalAdvance(text) + 4, h);
}

void MultiElectrocardiogramView::drawLabels(QPainter *painter)
{
    EcgModel *current = m_model->currentChart();
    QColor box(Qt::gray);
    box.setAlphaF(0.7);
    for (EcgModel *chart : m_model->charts()) {
        const QString text = chart->source() ? chart->source()->displayName() : QString();
        int baseline = 0;
        const QRect r = labelBox(chart->level(), text, painter->fontMetrics(), &baseline);
        painter->fillRect(r, box);
        painter->setRenderHint(QPainter::Antialiasing, false);
        const QColor color = chart == current ? QColor(Qt::darkCyan) : chartColor(chart);
        painter->setPen(tracePen(color, 1.0));
        painter->drawText(5, baseline, text);
        painter->setRenderHint(QPainter::Antialiasing, true);
    }
}
