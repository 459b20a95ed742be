#pragma once

#include "RasterImage.h"

#include <QSize>
#include <QTransform>

// The last drawing of one image through one transform, kept between paints:
// a repaint that only changes the window or the colour table colours the same
// drawn values again instead of resampling, and the drawn buffer is reused
// while the size stays.
class RasterResampleCache
{
public:
    RasterResampleCache() = default;
    RasterResampleCache(const RasterResampleCache &) = default;
    RasterResampleCache(RasterResampleCache &&) = default;
    RasterResampleCache &operator=(const RasterResampleCache &) = default;
    RasterResampleCache &operator=(RasterResampleCache &&) = default;
    ~RasterResampleCache();

    // The image drawn through the transform into a blank image of the given
    // size (the image's own size when it is not valid), as renderImage draws
    // it; invalid when the image is invalid or the size cannot be had.
    const RasterImage &resample(const RasterImage &image, const QSize &size, const QTransform &transform,
                                int interpolation);
    void clear();

private:
    bool isCurrent(const RasterImage &image, const QSize &size, const QTransform &transform,
                   int interpolation) const;

    // Holding the source keeps its pixel buffer alive, so that the same
    // buffer address means the same pixels.
    RasterImage m_source;
    QSize m_size;
    QTransform m_transform;
    int m_interpolation = -1;
    RasterImage m_result;
    bool m_current = false;
};
