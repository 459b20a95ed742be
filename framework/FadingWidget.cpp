/*
 * Fades a picture by lowering the alpha of its own pixels over a black ground while a blur effect
 * grows. A timer drives it: odd ticks change alpha and blur, even ticks only repaint. stopFading
 * also drops the picture, so setImage has to come before the next fade.
 */
#include "FadingWidget.h"

#include <QGraphicsBlurEffect>
#include <QPainter>
#include <QTimerEvent>

namespace {

const int kFadeInterval = 20;
const int kAlphaStep = 4;
const int kLastAlpha = 150;
const double kBlurStep = 0.1;

} // namespace

FadingWidget::FadingWidget(QWidget *parent)
    : QWidget(parent)
{
    m_blurEffect = new QGraphicsBlurEffect;
    m_blurEffect->setBlurRadius(0.0);
    setGraphicsEffect(m_blurEffect); // the widget takes ownership
}

FadingWidget::~FadingWidget() = default;

QSize FadingWidget::sizeHint() const
{
    // Takes all the room its layout offers.
    return QSize(10000, 10000);
}

void FadingWidget::setImage(const QImage &image)
{
    m_alpha = 255;
    m_blurRadius = 0.0;
    m_image = image.convertToFormat(QImage::Format_ARGB32);
    updateGeometry();
    update();
}

void FadingWidget::startFading()
{
    m_alpha = 255;
    m_blurRadius = 0.0;
    m_timerId = startTimer(kFadeInterval, Qt::CoarseTimer);
    m_tick = 0;
}

void FadingWidget::stopFading()
{
    m_alpha = 255;
    m_blurRadius = 0.0;
    if (m_timerId >= 0)
        killTimer(m_timerId);
    m_timerId = -1;
    m_tick = 0;
    m_image = QImage();
}

// Writes the alpha byte of each pixel and keeps its colour: with alpha 251 the pixel 0xff204060
// becomes 0xfb204060. The value replaces the old one, so a second fade of the same picture starts
// bright again.
void FadingWidget::setImageAlpha(int alpha)
{
    if (m_image.isNull())
        return;
    const int rows = m_image.height();
    const int columns = m_image.width();
    for (int y = 0; y < rows; ++y) {
        auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(y));
        for (int x = 0; x < columns; ++x)
            line[x] = (line[x] & 0x00ffffffu) | (static_cast<QRgb>(alpha) << 24);
    }
}

void FadingWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    ++m_tick;
    if (m_tick % 2 == 0) {
        update();
        return;
    }
    m_alpha -= kAlphaStep;
    setImageAlpha(m_alpha);
    m_blurRadius += kBlurStep;
    m_blurEffect->setBlurRadius(m_blurRadius);
    // Alpha runs 251, 247 and on to 151, still above 150, then 147 after 27 steps, where it ends.
    // That is tick 53, about 1.06 seconds in, with a blur radius of 2.7.
    if (m_alpha > kLastAlpha)
        return;
    killTimer(m_timerId);
    m_timerId = -1;
    // No even tick follows to paint the last step.
    update();
}

void FadingWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.fillRect(geometry(), Qt::black);
    painter.drawImage(0, 0, m_image);
}
