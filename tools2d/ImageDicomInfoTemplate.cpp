/*
 * Adds the image number, pixel size and field of view to the base class's description lines,
 * leaving out whichever the frame has no values for.
 */
#include "ImageDicomInfoTemplate.h"

#include "ImageFrameInfo.h"
#include "Series.h"

ImageDicomInfoTemplate::ImageDicomInfoTemplate(QObject *parent) : DicomInfoTemplate(parent) {}

QStringList ImageDicomInfoTemplate::bottomLeftLines(Series *series, const ImageFrameInfo &info)
{
    QStringList lines = DicomInfoTemplate::bottomLeftLines(series, info);
    // A negative number means there is none, while 0 is printed. The total is left out when the
    // series is null or empty.
    if (info.instanceNumber >= 0) {
        const int count = series ? series->imageCount() : 0;
        lines.append(count > 0 ? tr("Image No.: %1/%2").arg(info.instanceNumber).arg(count)
                               : tr("Image No.: %1").arg(info.instanceNumber));
    }
    const int w = info.size.width();
    const int h = info.size.height();
    if (w > 0 && h > 0)
        lines.append(tr("Image size: %1x%2").arg(w).arg(h));
    // Pixels need not be square: each side takes its own spacing.
    const float alongX = info.attributes.spacingAlongX();
    const float alongY = info.attributes.pixelSpacing;
    if (alongX > 0.0f && alongY > 0.0f && w > 0 && h > 0) {
        // Spacing times pixel count: 512 pixels at 0.5 mm give 256 mm.
        const float fovX = alongX * float(w);
        const float fovY = alongY * float(h);
        lines.append(tr("FOV: %1x%2 mm").arg(double(fovX)).arg(double(fovY)));
    }
    return lines;
}
