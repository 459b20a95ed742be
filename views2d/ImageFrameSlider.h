#pragma once

#include <QSlider>

// The frame slider of a series cell. Rolling the wheel towards the user goes
// to the next frame; with Alt held the slider's own direction applies.
class ImageFrameSlider : public QSlider
{
    Q_OBJECT

public:
    explicit ImageFrameSlider(QWidget *parent = nullptr);
    ~ImageFrameSlider() override;

protected:
    void wheelEvent(QWheelEvent *event) override;
};
