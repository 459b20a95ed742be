#pragma once

#include "DicomInfoTemplate.h"

// The corner texts of plain images (radiography, angiography and the like).
class ImageDicomInfoTemplate : public DicomInfoTemplate
{
    Q_OBJECT

public:
    explicit ImageDicomInfoTemplate(QObject *parent = nullptr);

    // The image index of the cell the texts are for.
    void setImageCount(int count);
    int imageCount() const { return m_imageCount; }

private:
    int m_imageCount = 0;
};
