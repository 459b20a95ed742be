/*
 * Keeps the result of the last resampling and hands it out again while the request that produced
 * it stays the same. resample() first asks isCurrent(); on a mismatch it records the new source,
 * size, transform and interpolation, lets m_result take the layout and draws into it. m_current is
 * true only between a finished drawing and the next change, so an abandoned attempt is never taken
 * for a hit. Pixel buffers go back to RasterBufferReserve when the cache is cleared or destroyed.
 */
#include "RasterResampleCache.h"

#include "RasterBufferReserve.h"

#include <cstring>

namespace {

// Scaled value and precision must both match, so equal numbers held at different precisions count
// as different; that costs a redraw but never returns a stale result.
bool sameWindow(const WindowLevel &a, const WindowLevel &b)
{
    return a.centerValue().scaledValue() == b.centerValue().scaledValue()
           && a.centerValue().precision() == b.centerValue().precision()
           && a.widthValue().scaledValue() == b.widthValue().scaledValue()
           && a.widthValue().precision() == b.widthValue().precision()
           && a.parameterValue().scaledValue() == b.parameterValue().scaledValue()
           && a.parameterValue().precision() == b.parameterValue().precision();
}

} // namespace

bool RasterResampleCache::isCurrent(const RasterImage &image, const QSize &size, const QTransform &transform,
                                    int interpolation) const
{
    // A write into a shared image detaches it, so pixels that changed never
    // keep the cached source's address.
    return m_current && image.constBits() == m_source.constBits() && image.size() == m_source.size()
           && image.format() == m_source.format() && size == m_size && transform == m_transform
           && interpolation == m_interpolation && image.rescaleSlope() == m_source.rescaleSlope()
           && image.rescaleIntercept() == m_source.rescaleIntercept()
           && image.isMonochrome1() == m_source.isMonochrome1()
           && sameWindow(image.windowLevel(), m_source.windowLevel());
}

const RasterImage &RasterResampleCache::resample(const RasterImage &image, const QSize &size,
                                                 const QTransform &transform, int interpolation)
{
    // Resolved before the comparison, because m_size holds the resolved size: an invalid size and
    // the image's own size then hit the same entry.
    const QSize target = size.isValid() ? size : image.size();
    if (!image.isValid()) {
        clear();
        return m_result;
    }
    if (isCurrent(image, target, transform, interpolation))
        return m_result;
    // Dropped before any key changes, so that the new key never vouches for the old pixels.
    m_current = false;
    m_source = image;
    m_size = target;
    m_transform = transform;
    m_interpolation = interpolation;
    if (!m_result.adoptLayout(target, image)) {
        clear();
        return m_result;
    }
    // A draw that covers nothing leaves the region empty: a transparent view.
    // One it refuses leaves the kept buffer as it was, so that is blanked first.
    if (!m_result.draw(image, transform, interpolation) && m_result.rowSpans().isEmpty())
        std::memset(m_result.bits(), 0, size_t(m_result.byteCount()));
    m_current = true;
    return m_result;
}

RasterResampleCache::~RasterResampleCache()
{
    RasterBufferReserve::giveBack(std::move(m_result.m_pixels));
}

void RasterResampleCache::clear()
{
    // Must come before m_result is reset, which would let go of the pixels.
    RasterBufferReserve::giveBack(std::move(m_result.m_pixels));
    m_source = RasterImage();
    m_result = RasterImage();
    m_current = false;
}
