/*
 * Draws twelve white spokes in a ring and turns them by stepping an angle on a timer. The timer id
 * is also the running state: -1 means stopped, and painting reads it to choose between a fading
 * tail and twelve opaque spokes. Timer ticks change only the angle and request a repaint, so all
 * drawing stays in paintEvent.
 */
#include "ProgressIndicator.h"

#include <QColor>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

ProgressIndicator::ProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

ProgressIndicator::~ProgressIndicator() = default;

QSize ProgressIndicator::sizeHint() const
{
    return QSize(20, 20);
}

int ProgressIndicator::heightForWidth(int width) const
{
    return width;
}

double ProgressIndicator::spokeThicknessFactor(int side)
{
    return side > 32 ? 0.23 : 0.35;
}

void ProgressIndicator::startAnimation()
{
    m_angle = 0;
    // A second start only resets the angle; another timer would overwrite the id and leave the
    // first one running.
    if (m_timerId == -1)
        m_timerId = startTimer(m_delay, Qt::CoarseTimer);
}

void ProgressIndicator::stopAnimation()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_timerId = -1;
    update();
}

void ProgressIndicator::setAnimationDelay(int delay)
{
    // A running timer keeps its interval, so it is replaced; the angle is kept.
    const bool running = m_timerId != -1;
    if (running)
        killTimer(m_timerId);
    m_timerId = -1;
    m_delay = delay;
    if (running)
        m_timerId = startTimer(m_delay, Qt::CoarseTimer);
}

void ProgressIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    // One spoke per tick: twelve ticks make a turn, about 1.44 s at the default delay of 120 ms.
    m_angle = (m_angle + 30) % 360;
    update();
}

void ProgressIndicator::paintEvent(QPaintEvent *)
{
    const int side = std::min(width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // For side 20: outer 9, inner 4, length 5, thickness 1, radius 0.
    const int outer = static_cast<int>((side - 1) * 0.5);
    const int inner = static_cast<int>((side - 1) * 0.5 * 0.45);
    const int length = outer - inner;
    const int thickness = static_cast<int>(length * spokeThicknessFactor(side));
    const int radius = thickness / 2;
    const bool running = m_timerId != -1;

    for (int i = 0; i < 12; ++i) {
        QColor colour;
        colour.setRgbF(1.0, 1.0, 1.0, running ? 1.0 - i / 12.0 : 1.0);
        painter.setBrush(colour);
        painter.save();
        painter.translate(rect().center());
        // Spoke 0 leads at full opacity; each later one lies 30 degrees behind and is fainter,
        // down to 1/12.
        painter.rotate(m_angle - 30 * i);
        painter.drawRoundedRect(static_cast<int>(-thickness * 0.5), -(inner + length), thickness, length,
                                radius, radius, Qt::AbsoluteSize);
        painter.restore();
    }
}
