#pragma once

#include <QDialog>

class QLabel;
class QRadioButton;
class QSlider;

// "Zoom settings": preset factors and a logarithmic slider from 0.1 to 10.
// Every choice is shown at once on the form's current series view; the
// caller applies the final factor to all target views on OK.
class ImageZoomDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kSliderMaximum = 94;

    explicit ImageZoomDialog(QWidget *form);
    ~ImageZoomDialog() override;

    // Both before createUi().
    void setRealSizeZoom(double zoom) { m_realSizeZoom = zoom; }
    void setInitialZoom(double zoom) { m_initialZoom = zoom; }
    void createUi();

    double zoom() const { return m_zoom; }
    void setZoom(double zoom);

    // The factor of a slider position and the position of a factor.
    static double sliderFactor(int position);
    static int sliderPosition(double zoom);

    QSlider *slider() const { return m_slider; }
    QLabel *valueLabel() const { return m_valueLabel; }
    QRadioButton *fitButton() const { return m_fitButton; }
    QRadioButton *trueSizeButton() const { return m_trueSizeButton; }
    QRadioButton *customButton() const { return m_customButton; }
    // x0.5, x1, x2, x3 and x4.
    QList<QRadioButton *> factorButtons() const;

public slots:
    void onSetx05(bool checked);
    void onSetx1(bool checked);
    void onSetx2(bool checked);
    void onSetx3(bool checked);
    void onSetx4(bool checked);
    void onSetFitWindow(bool checked);
    void onSetRealSize(bool checked);
    void onSetCustom(bool checked);
    void onZoomSliderMove(int position);

private:
    void choose(bool checked, double zoom);

    QSlider *m_slider = nullptr;
    QLabel *m_valueLabel = nullptr;
    bool m_sliderActive = true;
    double m_zoom = 1.0;
    double m_realSizeZoom = -1.0;
    double m_initialZoom = -1.0;
    QRadioButton *m_x05Button = nullptr;
    QRadioButton *m_x1Button = nullptr;
    QRadioButton *m_x2Button = nullptr;
    QRadioButton *m_x3Button = nullptr;
    QRadioButton *m_x4Button = nullptr;
    QRadioButton *m_fitButton = nullptr;
    QRadioButton *m_trueSizeButton = nullptr;
    QRadioButton *m_customButton = nullptr;
    bool m_showValue = false;
};
