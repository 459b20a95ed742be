/*
 * Adds the slice location and thickness to the base class's bottom-left lines, each only when it
 * has a usable value.
 */
#include "TomographyImageDicomInfoTemplate.h"

#include "ImageFrameInfo.h"

#include <cmath>

TomographyImageDicomInfoTemplate::TomographyImageDicomInfoTemplate(QObject *parent)
    : ImageDicomInfoTemplate(parent)
{
}

QStringList TomographyImageDicomInfoTemplate::bottomLeftLines(Series *series, const ImageFrameInfo &info)
{
    QStringList lines = ImageDicomInfoTemplate::bottomLeftLines(series, info);
    if (std::isfinite(info.sliceLocation))
        lines.append(tr("Location: %1 mm").arg(double(info.sliceLocation)));
    const float thickness = info.attributes.sliceThickness;
    // False for NaN as well as for zero. Four decimals are fixed, so 1.25 shows as 1.2500.
    if (thickness > 0.0f)
        lines.append(tr("Thickness: %1").arg(QString::number(double(thickness), 'f', 4)));
    return lines;
}
