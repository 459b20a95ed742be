// The operations of a series that reach pixel data, and the description of
// one frame for display.
#include "Series.h"

#include "DicomObject.h"
#include "Logger.h"
#include "PixelDataHandle.h"
#include "RasterImage.h"
#include "SeriesObjectFacts.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

std::atomic<Series::HistogramProvider> s_histogramProvider{nullptr};

ImageFrameInfo noFrameInfo()
{
    return ImageFrameInfo(DicomFrameAttributes(), ImagePixelInfo(), -1);
}

} // namespace

void Series::setHistogramProvider(HistogramProvider provider)
{
    s_histogramProvider.store(provider, std::memory_order_release);
}

ImageFrameInfo Series::frameInfo(int kind, int index, int group, int frame) const
{
    Guard g(m_mutex);
    const DicomFrameEntry entry = frameEntry(kind, index, group);
    if (entry.objectUid.isEmpty() || !entry.object)
        return noFrameInfo();
    if (entry.frame >= 0 && frame != 0)
        return noFrameInfo();
    const int frameNumber = entry.frame >= 0 ? entry.frame : frame;
    int instanceNumber = -1;
    if (entry.frame >= 0) {
        instanceNumber = entry.frame + 1;
    } else {
        const QString text = entry.object->imageNumber();
        if (!text.isEmpty())
            instanceNumber = text.toInt();
    }
    const DicomFrameAttributes attributes = entry.object->frameAttributes(frameNumber);
    ImageFrameInfo info(attributes, SeriesObjectFacts::pixelInfo(entry.object), instanceNumber);
    if (entry.frame >= 0)
        info.frameCount = 1;
    return info;
}

PixelDataHandle Series::lockFramePixelData(int kind, int index, int group, int frame) const
{
    // Held while the cache waits for another thread decoding this frame, as
    // views rely on: the series cannot change under the frame they show.
    Guard g(m_mutex);
    const DicomFrameEntry entry = frameEntry(kind, index, group);
    if (entry.objectUid.isEmpty() || !entry.object)
        return PixelDataHandle();
    if (entry.frame >= 0 && frame != 0)
        return PixelDataHandle();
    return entry.object->lockFramePixelData(entry.frame >= 0 ? entry.frame : frame);
}

QList<PixelDataHandle> Series::lockFramesPixelData(int kind, int index, int group,
                                                   int frame) const
{
    QList<PixelDataHandle> handles;
    handles.append(lockFramePixelData(kind, index, group, frame));
    return handles;
}

void Series::valueRange(int &minimum, int &maximum) const
{
    Guard g(m_mutex);
    if (!m_imageObjects.isEmpty() && m_imageObjects.first()->storedValueRange(minimum, maximum))
        return;
    if (m_modality == QLatin1String("CT")) {
        minimum = -1024;
        maximum = 3071;
    } else if (m_modality == QLatin1String("SC")) {
        minimum = -1024;
        maximum = 4095;
    } else if (m_modality == QLatin1String("MR")) {
        minimum = 0;
        maximum = 4095;
    } else {
        minimum = 0;
        maximum = 32767;
    }
}

bool Series::frameHistogram(int *counts, int low, int high, bool fromObject,
                            const QString &objectUid)
{
    Guard g(m_mutex);
    if (!fromObject) {
        const HistogramProvider provider = s_histogramProvider.load(std::memory_order_acquire);
        return provider ? provider(this, counts, low, high) : false;
    }
    Logger::error() << "Series::frameHistogram() - no histogram of object " << objectUid
                    << ": frame histograms are not available in this build";
    return false;
}

RasterImage Series::frameImage(int, int, int, int) const
{
    return RasterImage();
}

QBitmap Series::frameOverlay(int, int, int, int) const
{
    return QBitmap();
}

bool Series::loadFramesPixelData(const QVector<DicomFrameRef> &, bool, MethodController *)
{
    Logger::error() << "Series::loadFramesPixelData() - series " << m_seriesInstanceUid
                    << ": frame loading is not available in this build";
    return false;
}

bool Series::createThumbnail(const DicomFrameRef &reference, const QSize &size)
{
    return createThumbnailImage(reference, size.width(), size.height(), 0);
}

bool Series::createThumbnailImage(const DicomFrameRef &, int, int, int)
{
    return false;
}
