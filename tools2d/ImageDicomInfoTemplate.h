#pragma once

#include "DicomInfoTemplate.h"

// The corner texts of plain images (radiography, angiography and the like):
// below the descriptions, the image number, the size and the field of view.
class ImageDicomInfoTemplate : public DicomInfoTemplate
{
    Q_OBJECT

public:
    explicit ImageDicomInfoTemplate(QObject *parent = nullptr);

    QStringList bottomLeftLines(Series *series, const ImageFrameInfo &info) override;
};
