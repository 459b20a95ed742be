/*
 * Leaves the top-left corner empty and reduces the bottom-left one to the basic lines plus the
 * image size.
 */
#include "USImageDicomInfoTemplate.h"

#include "ImageFrameInfo.h"

USImageDicomInfoTemplate::USImageDicomInfoTemplate(QObject *parent) : ImageDicomInfoTemplate(parent) {}

QStringList USImageDicomInfoTemplate::topLeftLines(Series *, const ImageFrameInfo &)
{
    return QStringList();
}

QStringList USImageDicomInfoTemplate::bottomLeftLines(Series *series, const ImageFrameInfo &info)
{
    // Calls the more distant base on purpose, passing over the lines ImageDicomInfoTemplate would
    // add.
    QStringList lines = DicomInfoTemplate::bottomLeftLines(series, info);
    if (info.size.width() > 0 && info.size.height() > 0)
        lines.append(tr("Image size: %1x%2").arg(info.size.width()).arg(info.size.height()));
    return lines;
}
