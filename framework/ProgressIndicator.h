#pragma once

#include <QWidget>

// A circular busy mark of twelve spokes, turned by a timer.
class ProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressIndicator(QWidget *parent = nullptr);
    ~ProgressIndicator() override;

    int animationDelay() const { return m_delay; }
    bool isAnimated() const { return m_timerId != -1; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    // The fraction of a spoke's length that makes its thickness; small marks get fatter spokes.
    static double spokeThicknessFactor(int side);

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_angle = 0;
    int m_timerId = -1;
    int m_delay = 120;
};
