/*
 * Measures a vertical distance on the chart view with two horizontal lines and labels it as an
 * amplitude. HeightTool takes the mouse events and changes the lines and state kept in
 * HeightPaintTool, which draws them. In state 0 the first line follows the pointer; a press puts
 * down the second line, the release lets that one follow, and the next press and release end in
 * state 4. Later presses grab a line or the band between. The lines are kept in view pixels, so
 * they do not move with the chart when it scrolls.
 */
#include "HeightTool.h"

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

namespace {

// Bold "Arial" of 3 mm of screen.
QFont labelFont(const QFont &base, double pxPerMm)
{
    QFont font = base;
    font.setBold(true);
    font.setWeight(75);
    font.setFamily(QStringLiteral("Arial"));
    // Qt takes only point sizes above 0, hence the lower limit.
    font.setPointSize(qMax(1, int(pxPerMm * 3.0)));
    return font;
}

} // namespace

HeightPaintTool::HeightPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString HeightPaintTool::id() const
{
    return HeightTool::toolId();
}

bool HeightPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

// Only y counts, as the lines span the full width. With lines at 100 and 180, y 101 gives 1, 179
// gives 2, 140 gives 3 and 60 gives 4. The first line is tested first and wins where both lie
// together.
int HeightPaintTool::hitTest(const QPoint &point) const
{
    if (std::fabs(point.y() - m_firstLine.y()) < 2)
        return 1;
    if (std::fabs(point.y() - m_secondLine.y()) < 2)
        return 2;
    double upper = 0;
    double lower = 0;
    bounds(&upper, &lower);
    if (point.y() > upper && point.y() < lower)
        return 3;
    return 4;
}

void HeightPaintTool::grab(const QPoint &point)
{
    m_state = hitTest(point);
}

void HeightPaintTool::bounds(double *upper, double *lower) const
{
    *upper = std::min(m_firstLine.y(), m_secondLine.y());
    *lower = std::max(m_firstLine.y(), m_secondLine.y());
}

QString HeightPaintTool::labelText(const ViewportInfo &info) const
{
    auto *view = dynamic_cast<MultiElectrocardiogramView *>(info.view());
    if (!view || !view->model() || info.dpiY() <= 0)
        return QString();
    // dpi / 25.4 is pixels per millimetre: at 254 dpi, 50 pixels are 5 mm, which a chart at 10 mm
    // per mV shows as 500 µV.
    const double mm = std::fabs(m_firstLine.y() - m_secondLine.y()) / (info.dpiY() / 25.4);
    if (EcgModel *current = view->model()->currentChart())
        return view->chartAmplitudeLabel(current, mm);
    return view->amplitudeLabel(mm);
}

bool HeightPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    auto *view = dynamic_cast<MultiElectrocardiogramView *>(info.view());
    if (!view || !view->model() || !painter)
        return false;
    // A colour the schema leaves invalid keeps its last value.
    if (const EcgColorSchema *schema = view->colorSchema()) {
        if (schema->legendTextColor().isValid())
            m_textColor = schema->legendTextColor();
        if (schema->intervalBoundsColor().isValid())
            m_lineColor = schema->intervalBoundsColor();
    }
    painter->save();
    painter->setPen(QPen(m_lineColor, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    const int width = info.width();
    painter->drawLine(QPoint(0, int(m_firstLine.y())), QPoint(width, int(m_firstLine.y())));
    // Until the first click there is only one line to show; this early return needs its own
    // restore() to match the save().
    if (m_state == 0) {
        painter->restore();
        return false;
    }
    painter->drawLine(QPoint(0, int(m_secondLine.y())), QPoint(width, int(m_secondLine.y())));
    painter->drawLine(QPoint(m_connectorPos.x(), int(m_secondLine.y())),
                      QPoint(m_connectorPos.x(), int(m_firstLine.y())));
    double upper = 0;
    double lower = 0;
    bounds(&upper, &lower);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_bandColor);
    painter->drawRect(QRect(0, int(upper), width, int(std::fabs(m_firstLine.y() - m_secondLine.y()))));

    const QString label = labelText(info);
    if (!label.isEmpty()) {
        painter->setFont(labelFont(painter->font(), info.dpiY() / 25.4));
        painter->setPen(m_textColor);
        const QFontMetrics metrics = painter->fontMetrics();
        // Black on a white outline, readable on any paper.
        drawOutlinedTextInRect(painter,
                               QRect(m_connectorPos.x() + 5, int(upper), metrics.horizontalAdvance(label),
                                     metrics.height()),
                               Qt::AlignLeft, label, Qt::black, Qt::white);
    }
    painter->restore();
    return false;
}

HeightTool::HeightTool(QObject *owner) : BaseControllerTool(owner) {}

QString HeightTool::toolId()
{
    return QStringLiteral("2EAE8D6B-BA44-436A-9BB8-DB3359876E9D");
}

QString HeightTool::id() const
{
    return toolId();
}

QString HeightTool::name() const
{
    return tr("Values interval");
}

QIcon HeightTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/vertical-interval-24"));
}

BasePaintTool *HeightTool::createPaintTool()
{
    auto *painter = new HeightPaintTool;
    setCurrentPaintTool(painter);
    return painter;
}

HeightPaintTool *HeightTool::painter() const
{
    // Null while no paint tool is set or another kind is current, so the mouse handlers check it.
    return qobject_cast<HeightPaintTool *>(currentPaintTool());
}

bool HeightTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    HeightPaintTool *tool = painter();
    auto *chartView = dynamic_cast<MultiElectrocardiogramView *>(view);
    if (!tool || !chartView)
        return false;
    const QPointF pos = event->localPos();
    // Without this the second line would still be at its initial y of -1 when state 2 begins.
    if (tool->state() == 0)
        tool->setSecondLine(pos);
    else
        tool->grab(pos.toPoint());
    m_lastPos = pos;
    const int hit = tool->hitTest(pos.toPoint());
    // Not handled: the view may then start dragging the paper.
    if (hit == 4)
        return false;
    chartView->setCursor(hit == 3 ? Qt::ClosedHandCursor : Qt::SizeVerCursor);
    return true;
}

bool HeightTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    HeightPaintTool *tool = painter();
    auto *chartView = dynamic_cast<MultiElectrocardiogramView *>(view);
    if (!tool || !chartView)
        return false;
    if (this->view() != view)
        setView(view);
    const QPointF pos = event->localPos();
    const int state = tool->state();
    bool handled = false;
    // The connecting line and the label follow the pointer's x while a single line is moved.
    if (state == 1 || state == 2)
        tool->setConnectorPos(pos.toPoint());
    if (state == 0 || state == 1) {
        tool->setFirstLine(pos);
        handled = true;
    } else if (state == 2) {
        tool->setSecondLine(pos);
        handled = true;
    } else if (state == 3) {
        // The band moves by the pointer's way since the last event: lines at 100 and 180 moved by
        // 5 go to 105 and 185. The first line becomes the upper one, whichever it was before.
        const double dy = pos.y() - m_lastPos.y();
        double upper = 0;
        double lower = 0;
        tool->bounds(&upper, &lower);
        tool->setFirstLine(QPointF(0, upper + dy));
        tool->setSecondLine(QPointF(0, lower + dy));
        handled = true;
    }
    m_lastPos = pos;
    if (state == 3) {
        chartView->setCursor(Qt::ClosedHandCursor);
    } else {
        // In state 4 a move away from the lines stays unhandled, so the view sets its own cursor.
        const int hit = tool->hitTest(pos.toPoint());
        if (hit != 4) {
            chartView->setCursor(hit == 3 ? Qt::OpenHandCursor : Qt::SizeVerCursor);
            handled = true;
        }
    }
    chartView->update();
    return handled;
}

bool HeightTool::mouseReleaseEvent(BaseToolView *view, QMouseEvent *event)
{
    HeightPaintTool *tool = painter();
    auto *chartView = dynamic_cast<MultiElectrocardiogramView *>(view);
    if (!tool || !chartView)
        return false;
    const QPointF pos = event->localPos();
    if (tool->state() == 0) {
        tool->setConnectorPos(pos.toPoint());
        // State 2 begins with no button held: the second line follows the pointer until the next
        // press and release.
        tool->setState(2);
    } else {
        tool->setState(4);
    }
    const int hit = tool->hitTest(pos.toPoint());
    if (hit == 4)
        return false;
    chartView->setCursor(hit == 3 ? Qt::OpenHandCursor : Qt::SizeVerCursor);
    return true;
}
