#pragma once

#include "ImageDicomInfoTemplate.h"

// The corner texts of cross-sectional images: the plain image lines, then the
// slice location and thickness.
class TomographyImageDicomInfoTemplate : public ImageDicomInfoTemplate
{
    Q_OBJECT

public:
    explicit TomographyImageDicomInfoTemplate(QObject *parent = nullptr);

    QStringList bottomLeftLines(Series *series, const ImageFrameInfo &info) override;
};
