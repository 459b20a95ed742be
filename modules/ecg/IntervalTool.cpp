/*
 * Measures a time span on the chart view with two vertical lines. IntervalTool turns mouse events
 * into bounds and states on IntervalPaintTool, which draws the lines and the duration label. The
 * bounds are ticks of the recording, converted to x at each paint and hit test, so they stay on
 * the same part of the curve when the window scrolls or the tape speed changes. The first click
 * fixes one bound, the second the other, and later presses can grab a bound or the band between.
 * Releases after the first click announce the span.
 */
#include "IntervalTool.h"

#include "EcgColorSchema.h"
#include "MultiEcgModel.h"
#include "MultiElectrocardiogramView.h"
#include "OverlayPainter.h"
#include "ResourceIcons.h"
#include "ViewportInfo.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

IntervalPaintTool::IntervalPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString IntervalPaintTool::id() const
{
    return IntervalTool::toolId();
}

bool IntervalPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

MultiElectrocardiogramView *IntervalPaintTool::chartView() const
{
    return dynamic_cast<MultiElectrocardiogramView *>(view());
}

// The reach of 2 is in pixels, so it is the same at any tape speed. With bounds at x 200 and 300,
// 201 gives 1, 299 gives 2, 250 gives 3 and 320 gives 4. Without a model there is no time axis and
// nothing is hit.
int IntervalPaintTool::hitTest(const QPoint &point) const
{
    MultiElectrocardiogramView *v = chartView();
    if (!v || !v->model())
        return 4;
    const ViewportInfo info = v->viewportInfo();
    const double x1 = v->xAtTime(info, m_firstBound);
    const double x2 = v->xAtTime(info, m_secondBound);
    if (std::fabs(point.x() - x1) < 2)
        return 1;
    if (std::fabs(point.x() - x2) < 2)
        return 2;
    if (point.x() > std::min(x1, x2) && point.x() < std::max(x1, x2))
        return 3;
    return 4;
}

void IntervalPaintTool::grab(const QPoint &point)
{
    const int hit = hitTest(point);
    if (hit != m_state)
        m_state = hit;
}

bool IntervalPaintTool::bounds(qint64 *from, qint64 *to) const
{
    // from and to are left untouched here, so a caller has to check the result or preset them.
    if (m_state == 0)
        return false;
    *from = std::min(m_firstBound, m_secondBound);
    *to = std::max(m_firstBound, m_secondBound);
    return true;
}

QString IntervalPaintTool::labelText() const
{
    MultiElectrocardiogramView *v = chartView();
    if (!v || !v->model())
        return QString();
    // The bounds may lie in either order, since one can be dragged past the other.
    const qint64 difference = m_secondBound > m_firstBound ? m_secondBound - m_firstBound
                                                           : m_firstBound - m_secondBound;
    return v->model()->formatTime(difference, m_labelMode, true);
}

bool IntervalPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    auto *v = dynamic_cast<MultiElectrocardiogramView *>(info.view());
    if (!v || !v->model() || !painter)
        return false;
    if (const EcgColorSchema *schema = v->colorSchema()) {
        if (schema->legendTextColor().isValid())
            m_textColor = schema->legendTextColor();
        if (schema->intervalBoundsColor().isValid())
            m_lineColor = schema->intervalBoundsColor();
    }
    painter->save();
    painter->setPen(QPen(m_lineColor, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    const int height = info.height();
    const double x1 = v->xAtTime(info, m_firstBound);
    const double x2 = v->xAtTime(info, m_secondBound);
    painter->drawLine(QPoint(int(x1), 0), QPoint(int(x1), height));
    // In state 0 the second bound is not placed yet, so only the first line is drawn.
    if (m_state == 0) {
        painter->restore();
        return false;
    }
    painter->drawLine(QPoint(int(x2), 0), QPoint(int(x2), height));
    painter->drawLine(QPoint(int(x1), m_connectorPos.y()), QPoint(int(x2), m_connectorPos.y()));
    // Band and label start at the smaller x, as x2 lies left of x1 once the bounds have crossed.
    const double left = std::min(x1, x2);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_bandColor);
    painter->drawRect(QRect(int(left), 0, int(std::fabs(x2 - x1)), height));

    const QString label = labelText();
    QFont font = painter->font();
    font.setBold(true);
    font.setWeight(75);
    font.setFamily(QStringLiteral("Arial"));
    font.setPointSize(qMax(1, int(info.dpiX() / 25.4 * 3.0)));
    painter->setFont(font);
    painter->setPen(m_textColor);
    const QFontMetrics metrics = painter->fontMetrics();
    drawOutlinedTextInRect(painter,
                           QRect(int(left + 5.0), m_connectorPos.y() + 5, metrics.horizontalAdvance(label),
                                 metrics.height()),
                           Qt::AlignLeft, label, Qt::black, Qt::white);
    painter->restore();
    return false;
}

IntervalTool::IntervalTool(QObject *owner) : BaseControllerTool(owner) {}

QString IntervalTool::toolId()
{
    return QStringLiteral("7040B479-A39A-49F3-8C0F-84253689750A");
}

QString IntervalTool::id() const
{
    return toolId();
}

QString IntervalTool::name() const
{
    return tr("Interval");
}

QIcon IntervalTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/interval-24"));
}

BasePaintTool *IntervalTool::createPaintTool()
{
    auto *painter = new IntervalPaintTool;
    setCurrentPaintTool(painter);
    // The mode is copied at creation: a later setLabelMode on the tool does not reach a paint tool
    // already made.
    painter->setLabelMode(m_labelMode);
    // Listeners hear that the interval is gone when the paint tool is deleted.
    connect(painter, &QObject::destroyed, this, &IntervalTool::intervalDeselected);
    return painter;
}

IntervalPaintTool *IntervalTool::painter() const
{
    return qobject_cast<IntervalPaintTool *>(currentPaintTool());
}

bool IntervalTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    IntervalPaintTool *tool = painter();
    auto *chartView = dynamic_cast<MultiElectrocardiogramView *>(view);
    if (!tool || !chartView)
        return false;
    const QPointF pos = event->localPos();
    // In state 0 the first bound still follows the pointer and must not be grabbed: grab() would
    // leave state 0, and the release would then skip setting up the second bound.
    if (tool->state() != 0)
        tool->grab(pos.toPoint());
    m_lastPos = pos;
    const int hit = tool->hitTest(pos.toPoint());
    if (hit == 4)
        return false;
    chartView->setCursor(hit == 3 ? Qt::ClosedHandCursor : Qt::SizeHorCursor);
    return true;
}

bool IntervalTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    IntervalPaintTool *tool = painter();
    auto *chartView = dynamic_cast<MultiElectrocardiogramView *>(view);
    if (!tool || !chartView)
        return false;
    if (this->view() != view)
        setView(view);
    const ViewportInfo info = chartView->viewportInfo();
    const QPointF pos = event->localPos();
    const int state = tool->state();
    bool handled = false;
    if (state == 1 || state == 2)
        tool->setConnectorPos(pos.toPoint());
    if (state == 0 || state == 1) {
        tool->setFirstBound(chartView->timeAt(info, pos));
        handled = true;
    } else if (state == 2) {
        tool->setSecondBound(chartView->timeAt(info, pos));
        handled = true;
    } else if (state == 3) {
        // Both positions are read in the same window, so its start cancels out: at 5 ticks per
        // pixel, 10 pixels to the right add 50 to both bounds. bounds() orders the pair, so the
        // first bound becomes the earlier one.
        const qint64 dt = chartView->timeAt(info, pos) - chartView->timeAt(info, m_lastPos);
        qint64 from = 0;
        qint64 to = 0;
        tool->bounds(&from, &to);
        tool->setFirstBound(from + dt);
        tool->setSecondBound(to + dt);
        handled = true;
    }
    m_lastPos = pos;
    if (state == 3) {
        chartView->setCursor(Qt::ClosedHandCursor);
    } else {
        const int hit = tool->hitTest(pos.toPoint());
        if (hit != 4) {
            chartView->setCursor(hit == 3 ? Qt::OpenHandCursor : Qt::SizeHorCursor);
            handled = true;
        }
    }
    chartView->update();
    return handled;
}

bool IntervalTool::mouseReleaseEvent(BaseToolView *view, QMouseEvent *event)
{
    IntervalPaintTool *tool = painter();
    auto *chartView = dynamic_cast<MultiElectrocardiogramView *>(view);
    if (!tool || !chartView)
        return false;
    const QPointF pos = event->localPos();
    if (tool->state() == 0) {
        tool->setConnectorPos(pos.toPoint());
        // The interval begins with length zero at the click; otherwise the band would reach to the
        // initial tick 0. In state 2 the second bound then follows the pointer with no button
        // held.
        tool->setSecondBound(tool->firstBound());
        tool->setState(2);
    } else {
        tool->setState(4);
        qint64 from = 0;
        qint64 to = 0;
        tool->bounds(&from, &to);
        // Also emitted after a click beside the interval that moved nothing.
        emit intervalSelected(from, to);
    }
    const int hit = tool->hitTest(pos.toPoint());
    if (hit == 4)
        return false;
    chartView->setCursor(hit == 3 ? Qt::OpenHandCursor : Qt::SizeHorCursor);
    return true;
}
