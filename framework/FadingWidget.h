#pragma once

#include <QImage>
#include <QWidget>

class QGraphicsBlurEffect;

// Shows a still picture and fades and blurs it towards black, so that a busy
// overlay comes in gradually.
class FadingWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FadingWidget(QWidget *parent = nullptr);
    ~FadingWidget() override;

    void setImage(const QImage &image);

    int alpha() const { return m_alpha; }
    double blurRadius() const { return m_blurRadius; }
    int tick() const { return m_tick; }
    bool isFading() const { return m_timerId != -1; }
    QImage image() const { return m_image; }

    QSize sizeHint() const override;

public slots:
    void startFading();
    void stopFading();

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setImageAlpha(int alpha);

    int m_timerId = -1;
    int m_alpha = 255;
    int m_tick = 0;
    QGraphicsBlurEffect *m_blurEffect = nullptr;
    double m_blurRadius = 0.0;
    QImage m_image;
};
