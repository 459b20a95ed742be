#include "ImageDicomInfoTemplate.h"

ImageDicomInfoTemplate::ImageDicomInfoTemplate(QObject *parent) : DicomInfoTemplate(parent) {}

void ImageDicomInfoTemplate::setImageCount(int count)
{
    m_imageCount = count;
}
