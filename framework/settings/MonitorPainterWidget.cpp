/*
 * Draws a centred row of monitor pictures on a patterned background. The count starts from the
 * settings and is replaced through setMonitorCount(), which schedules a repaint. paintEvent()
 * takes the order of the pictures from imageNames() and maps each name to an image loaded once in
 * the constructor.
 */
#include "MonitorPainterWidget.h"

#include "SettingsStore.h"

#include <QPainter>

namespace {
const QString kMonitor = QStringLiteral(":/Common/images/monitor");
const QString kMonitorLeft = QStringLiteral(":/Common/images/monitor-left");
const QString kMonitorRight = QStringLiteral(":/Common/images/monitor-right");
constexpr int kGap = 5;
} // namespace

MonitorPainterWidget::MonitorPainterWidget(QWidget *parent)
    : QFrame(parent)
    , m_monitor(kMonitor)
    , m_monitorLeft(kMonitorLeft)
    , m_monitorRight(kMonitorRight)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setMinimumHeight(m_monitor.height());
    // Room for four monitors with their gaps.
    setFixedWidth(4 * m_monitor.width() + 25);
    m_monitorCount = SettingsStore::instance()->usedMonitorCount();
}

void MonitorPainterWidget::setMonitorCount(int count)
{
    m_monitorCount = count;
    update();
}

// Two monitors give two plain pictures; three give left, plain, right. Zero or a negative count
// gives an empty list.
QStringList MonitorPainterWidget::imageNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        if (count >= 3 && i == 0)
            names.append(kMonitorLeft);
        else if (count >= 3 && i == count - 1)
            names.append(kMonitorRight);
        else
            names.append(kMonitor);
    }
    return names;
}

void MonitorPainterWidget::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    const QRect inner(2, 2, width() - 4, height() - 4);
    painter.fillRect(inner, QBrush(QColor(41, 57, 85), Qt::SolidPattern));
    painter.fillRect(inner, QBrush(QColor(52, 72, 104), Qt::Dense2Pattern));

    const int n = m_monitorCount;
    const int w = m_monitor.width();
    // Centres the row, taking the plain picture's width for all. With pictures 100 wide the widget
    // is 425 wide, and two monitors start at 212 + 5 - 100 - 7 = 110 and end at 315, which leaves
    // 110 on each side.
    const int x0 = width() / 2 + kGap - (w / 2) * n - (kGap * (n + 1)) / 2;
    int x = x0;
    for (const QString &name : imageNames(n)) {
        const QImage &image = name == kMonitorLeft ? m_monitorLeft : name == kMonitorRight ? m_monitorRight : m_monitor;
        painter.drawImage(QPoint(x, 0), image);
        x += image.width() + kGap;
    }
    painter.end();
    updateGeometry();
}
