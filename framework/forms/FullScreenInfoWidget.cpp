/*
 * Runs a notice on two timers in turn: a wait of 2000 ms, then a 20 ms tick that moves the widget
 * up until it is out of its parent. An id of -1 means that timer is not running. Showing restarts
 * the wait, and hiding stops whichever timer runs.
 */
#include "FullScreenInfoWidget.h"

#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

FullScreenInfoWidget::FullScreenInfoWidget(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("FullScreenInfoWidget"));
    setFocusPolicy(Qt::NoFocus);
    m_titleLabel = new QLabel(tr("You entered the full-screen mode"), this);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_hintLabel = new QLabel(tr("Press <b>F11</b> or <b>ESC</b> to exit the full-screen"), this);
    m_hintLabel->setTextFormat(Qt::RichText);
    m_hintLabel->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_hintLabel);
}

FullScreenInfoWidget::~FullScreenInfoWidget() = default;

void FullScreenInfoWidget::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // A notice shown again starts its two still seconds afresh.
    if (m_slideTimerId != -1) {
        killTimer(m_slideTimerId);
        m_slideTimerId = -1;
    }
    if (m_showTimerId != -1)
        killTimer(m_showTimerId);
    m_showTimerId = startTimer(2000, Qt::CoarseTimer);
}

void FullScreenInfoWidget::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    if (m_showTimerId != -1) {
        killTimer(m_showTimerId);
        m_showTimerId = -1;
    }
    if (m_slideTimerId != -1) {
        killTimer(m_slideTimerId);
        m_slideTimerId = -1;
    }
}

void FullScreenInfoWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_showTimerId) {
        // Timers repeat, so the wait is ended at its first tick; otherwise a further slide timer
        // would start every two seconds and overwrite the id of the one before.
        killTimer(m_showTimerId);
        m_showTimerId = -1;
        m_slideTimerId = startTimer(20, Qt::CoarseTimer);
    } else if (event->timerId() == m_slideTimerId) {
        // A notice 60 pixels high at y 0 has its bottom at 59; after 20 moves of 3 it is at -1,
        // and the next tick hides it. hideEvent() then stops this timer.
        if (geometry().bottom() < 0)
            hide();
        else
            move(x(), y() - 3);
    } else {
        QFrame::timerEvent(event);
    }
}

void FullScreenInfoWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette palette = m_titleLabel->palette();
    painter.setBrush(palette.color(QPalette::Active, QPalette::Window));
    painter.setPen(palette.color(QPalette::Active, QPalette::Text));
    // One pixel less each way keeps the right and bottom outline inside the widget.
    painter.drawRoundedRect(QRect(0, 0, width() - 1, height() - 1), 10, 10);
}
