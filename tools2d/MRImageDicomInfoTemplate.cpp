/*
 * Puts a line with the echo and repetition times before the inherited top-left lines, provided
 * that neither is zero; one time alone is not printed.
 */
#include "MRImageDicomInfoTemplate.h"

#include "ImageFrameInfo.h"

MRImageDicomInfoTemplate::MRImageDicomInfoTemplate(QObject *parent) : TomographyImageDicomInfoTemplate(parent) {}

QStringList MRImageDicomInfoTemplate::topLeftLines(Series *series, const ImageFrameInfo &info)
{
    QStringList lines;
    if (info.echoTime != 0.0f && info.repetitionTime != 0.0f)
        lines.append(tr("TE: %1   TR: %2").arg(double(info.echoTime)).arg(double(info.repetitionTime)));
    lines.append(TomographyImageDicomInfoTemplate::topLeftLines(series, info));
    return lines;
}
