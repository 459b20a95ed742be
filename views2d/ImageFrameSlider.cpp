/*
 * Turns the wheel's direction round for the length of one event, so keyboard steps keep the
 * slider's normal direction.
 */
#include "ImageFrameSlider.h"

#include <QWheelEvent>

ImageFrameSlider::ImageFrameSlider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
}

ImageFrameSlider::~ImageFrameSlider() = default;

void ImageFrameSlider::wheelEvent(QWheelEvent *event)
{
    setInvertedControls(!(event->modifiers() & Qt::AltModifier));
    QSlider::wheelEvent(event);
    setInvertedControls(false);
}
