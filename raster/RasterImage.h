#pragma once

#include <QSize>
#include <QVector>

// The system's 2-D image, in the form the series needs so far: an invalid
// image when a frame has no pixels.
class RasterImage
{
public:
    RasterImage() = default;

    bool isValid() const { return !m_pixels.isEmpty(); }
    QSize size() const { return m_size; }
    int format() const { return m_format; }

private:
    QSize m_size;
    int m_format = 0;
    QVector<uchar> m_pixels;
};
