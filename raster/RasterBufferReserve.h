#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Memory for the two buffers an image view renders into (its resampled
// pixels and its coloured image), made on a worker thread ahead of time.
// Fresh memory costs a page fault on the first touch of each page: for a
// screen-sized view that is tens of milliseconds on the GUI thread in its
// first paint. A view that takes its buffers from here finds them touched;
// one given back when its view is done serves the next view as it is, and a
// buffer taken and not given back soon is made again in the background.
// Thread-safe; a take before the buffers are ready simply finds none.
class RasterBufferReserve
{
public:
    // Starts keeping buffers for a view of at most the given size. Only the
    // first call after start-up (or after clear()) counts.
    static void prepareForView(const QSize &largest);
    // A buffer of exactly bytes bytes, contents unspecified, from a ready
    // one that it fills at least half of; null when none does.
    static QByteArray take(qint64 bytes);
    // Scratch memory for a caller that gives it back before it returns: any
    // ready buffer of at least bytes bytes, the smallest first; null when
    // none is ready.
    static QByteArray borrow(qint64 bytes);
    // An ARGB32 premultiplied image of the size over such a buffer (its
    // pixels unspecified), or null. The buffer is given back with the image.
    static QImage takeImage(const QSize &size);
    // Keeps a buffer that came from take() for the next view when none of
    // its kind is ready; any other buffer is simply released.
    static void giveBack(QByteArray buffer);
    // Drops the ready buffers and keeps none until the next prepareForView().
    static void clear();
};
