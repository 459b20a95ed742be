// A frame of a DICOM file rendered with its overlay plane into a picture of
// a given size.
#include "DicomOverlayRender.h"

#include "DicomFrameDecoder.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomRasterImage.h"
#include "ImagePixelInfo.h"
#include "OverlayPlane.h"
#include "PixelDataCache.h"
#include "RasterImageRendering.h"
#include "RenderConfig.h"
#include "RenderConfigPresets.h"
#include "SeriesObjectFacts.h"
#include "WindowLevel.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QBitmap>
#include <QImage>
#include <QPainter>

namespace {

// The picture when nothing can be drawn: of the size asked, transparent.
QImage undrawn(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A width or height of zero or less, or a failed allocation, gives a null image, which is
    // returned as it is.
    if (!image.isNull())
        image.fill(0);
    return image;
}

} // namespace

// Failures before the canvas exists give a transparent picture; a frame that then fails to decode
// or render gives the opaque black canvas. *success is false in both cases.
void DicomUtils::renderFrameWithOverlay(QImage *result, DcmFileFormat *fileFormat, int frame,
                                        int width, int height, bool *success)
{
    bool drawn = false;
    if (success)
        *success = false;
    if (!result)
        return;

    OFString uid;
    DcmDataset *dataset = fileFormat ? fileFormat->getDataset() : nullptr;
    // The record below is built from this UID, so a dataset without one is not drawn.
    if (!dataset || dataset->findAndGetOFString(DCM_SOPInstanceUID, uid).bad() || uid.empty()) {
        *result = undrawn(width, height);
        return;
    }
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache) {
        *result = undrawn(width, height);
        return;
    }

    // A record of its own, without a file: the frame decodes from the given
    // file format into the entry a viewer of the same object would use.
    DicomObject record(QString::fromLatin1(uid.c_str()), 0);
    PixelDataHandle handle = cache->lock(record.framePixelDataKey(frame));
    if (!handle.entry()) {
        *result = undrawn(width, height);
        return;
    }
    // Pixels already in the entry skip the decode.
    drawn = true;
    if (!handle.data())
        drawn = loadFramePixelData(&handle, frame, &record, fileFormat);
    // After a cache hit the new record still lacks its header. It has no file to load one from, so
    // the header must come from fileFormat before renderSeriesFrame needs it.
    if (drawn && !record.isLoaded())
        drawn = loadObjectHeader(&record, fileFormat, false, nullptr);

    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        // The entry was obtained above, so this early return ends its loading as the normal path
        // does.
        cache->endLoading(handle.entry());
        *result = canvas;
        return;
    }
    canvas.fill(0xff000000u);

    QImage scaled;
    QBitmap overlay;
    ImagePixelInfo info;
    if (drawn) {
        static const RenderConfig grey = createGreyLevelConfig(false);
        const QImage rendered = renderSeriesFrame(&record, frame, QSize(), QTransform(), 0,
                                                  WindowLevel(0.0f, 0.0f, 0.0f), grey);
        if (!rendered.isNull())
            scaled = rendered.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        info = SeriesObjectFacts::pixelInfo(&record);
        if (info.overlayRows != 0 && info.overlayColumns != 0) {
            overlay = OverlayPlane::bitmapOfEntry(handle, QSize(info.columns, info.rows),
                                                  info.bitsAllocated, info.samplesPerPixel,
                                                  QSize(info.overlayColumns, info.overlayRows));
        }
    }
    // The overlay bitmap was the last use of the entry; the painting below works on scaled,
    // overlay and info.
    cache->endLoading(handle.entry());

    if (drawn && !scaled.isNull()) {
        // A 512 x 256 image fitted into 256 x 256 becomes 256 x 128, so dx is 0 and dy is 64.
        const int dx = (width - scaled.width()) / 2;
        const int dy = (height - scaled.height()) / 2;
        QPainter painter(&canvas);
        painter.translate(dx, dy);
        painter.drawImage(0, 0, scaled);
        if (!overlay.isNull() && info.columns > 0) {
            const double s = double(scaled.width()) / double(info.columns);
            // setTransform replaces the translation above, so dx and dy are applied again. The
            // leftmost factor acts first: the origin, in image pixels, is scaled and then moved.
            // In the example above s is 0.5, and an origin of (10, 20) lands at (5, 74).
            painter.setTransform(QTransform::fromTranslate(info.overlayOrigin.x(), info.overlayOrigin.y())
                                 * QTransform::fromScale(s, s) * QTransform::fromTranslate(dx, dy));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.setPen(Qt::white);
            // A QBitmap paints its set bits in the pen colour; transparent mode leaves the frame
            // visible under the clear ones.
            painter.setBackgroundMode(Qt::TransparentMode);
            painter.drawPixmap(0, 0, overlay);
        }
    } else {
        drawn = false;
    }
    *result = canvas;
    if (success)
        *success = drawn;
}
