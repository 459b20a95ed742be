#pragma once

#include <QBitmap>
#include <QSize>
#include <QtGlobal>

class PixelDataHandle;

// The overlay plane that a frame's cache entry holds behind the frame's
// pixels: byte-aligned rows, the first pixel in the lowest bit, starting at
// the pixel byte count rounded up to an even number.
namespace OverlayPlane {

// Byte offset of the plane for a frame of that size and layout.
quint64 planeOffset(const QSize &frameSize, int bitsAllocated, int samplesPerPixel);
quint64 planeBytes(const QSize &overlaySize);

// The plane as a one-bit bitmap (set bits are overlay pixels). Null when the
// overlay size is not valid or the entry is shorter than the frame and plane
// it promises: a header never makes it read past the block.
QBitmap bitmapOfEntry(const PixelDataHandle &handle, const QSize &frameSize, int bitsAllocated,
                      int samplesPerPixel, const QSize &overlaySize);

} // namespace OverlayPlane
