#pragma once

#include <QFrame>
#include <QImage>

// The row of monitors the Monitor page draws: one per screen in use, the
// outer two marked as left and right from three on.
class MonitorPainterWidget : public QFrame
{
    Q_OBJECT

public:
    explicit MonitorPainterWidget(QWidget *parent);

    int monitorCount() const { return m_monitorCount; }
    void setMonitorCount(int count);

    // The resource name of each image drawn, left to right.
    static QStringList imageNames(int count);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_monitorCount = 0;
    QImage m_monitor;
    QImage m_monitorLeft;
    QImage m_monitorRight;
};
