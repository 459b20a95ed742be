#pragma once

#include "ImageDicomInfoTemplate.h"

// The corner texts of ultrasound images: no patient data over the picture,
// and below the descriptions only the image size.
class USImageDicomInfoTemplate : public ImageDicomInfoTemplate
{
    Q_OBJECT

public:
    explicit USImageDicomInfoTemplate(QObject *parent = nullptr);

    QStringList topLeftLines(Series *series, const ImageFrameInfo &info) override;
    QStringList bottomLeftLines(Series *series, const ImageFrameInfo &info) override;
};
