#pragma once

#include <QDialog>

class QPushButton;
class QSlider;

// "Render settings": the static and dynamic target frame rates of a 3-D
// view's adaptive quality, on log-scale sliders (value -100 log10(rate):
// right is fewer frames per second and a finer picture). One at a time.
class RenderSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    RenderSettingsDialog(int renderDeviceType, float staticRate, float dynamicRate, QWidget *parent = nullptr);
    ~RenderSettingsDialog() override;

    static bool isOpen();

    // The slider value of a rate, truncated and clamped to [minimum, maximum];
    // and the rate of a slider value.
    static int sliderValue(float rate, int minimum, int maximum);
    static float sliderRate(int value);

    QSlider *staticSlider() const { return m_staticSlider; }
    QSlider *dynamicSlider() const { return m_dynamicSlider; }
    QPushButton *closeButton() const { return m_closeButton; }

signals:
    void staticQualityChanged(float rate);
    void dynamicQualityChanged(float rate);

public slots:
    void onStaticQualityChanged(int value);
    void onDynamicQualityChanged(int value);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls(int renderDeviceType, float staticRate, float dynamicRate);

    QSlider *m_staticSlider = nullptr;
    QSlider *m_dynamicSlider = nullptr;
    QPushButton *m_closeButton = nullptr;
};
