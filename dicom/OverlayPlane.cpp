/*
 * Locates the overlay bits behind a frame's pixels in a cache entry and turns them into a bitmap.
 * The offset and length are worked out first and compared with the entry's size before any plane
 * byte is read.
 */
#include "OverlayPlane.h"

#include "Logger.h"
#include "PixelDataCacheEntry.h"
#include "PixelDataHandle.h"

#include <QImage>

namespace OverlayPlane {

quint64 planeOffset(const QSize &frameSize, int bitsAllocated, int samplesPerPixel)
{
    if (!frameSize.isValid() || bitsAllocated < 0 || samplesPerPixel < 0)
        return 0;
    const quint64 pixelBytes = quint64(frameSize.width()) * quint64(frameSize.height())
        * quint64(bitsAllocated) * quint64(samplesPerPixel) / 8;
    // 3 x 3 pixels of 8 bits are 9 bytes, so the plane starts at 10.
    return pixelBytes + (pixelBytes % 2);
}

quint64 planeBytes(const QSize &overlaySize)
{
    if (overlaySize.width() <= 0 || overlaySize.height() <= 0)
        return 0;
    // Rows round up to whole bytes: width 8 takes 1, width 10 takes 2.
    return quint64(overlaySize.height()) * ((quint64(overlaySize.width()) - 1) / 8 + 1);
}

QBitmap bitmapOfEntry(const PixelDataHandle &handle, const QSize &frameSize, int bitsAllocated,
                      int samplesPerPixel, const QSize &overlaySize)
{
    const PixelDataCacheEntry *entry = handle.entry();
    const uchar *data = static_cast<const uchar *>(handle.constData());
    const quint64 bytes = planeBytes(overlaySize);
    if (!entry || !data || bytes == 0)
        return QBitmap();
    const quint64 offset = planeOffset(frameSize, bitsAllocated, samplesPerPixel);
    if (offset + bytes > entry->size()) {
        Logger::warn() << "OverlayPlane::bitmapOfEntry() - the overlay of "
                       << entry->key().id() << " lies beyond its frame entry";
        return QBitmap();
    }
    // fromData() copies the bits, so the bitmap may outlive the handle.
    return QBitmap::fromData(overlaySize, data + offset, QImage::Format_MonoLSB);
}

} // namespace OverlayPlane
