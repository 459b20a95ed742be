#include "DicomInfoTemplate.h"

#include "ImageDicomInfoTemplate.h"

DicomInfoTemplate::DicomInfoTemplate(QObject *parent) : QObject(parent) {}

void DicomInfoTemplate::setWindowLevel(int width, int center)
{
    m_windowWidth = width;
    m_windowCenter = center;
}

// The corner lines are not composed yet: every corner is empty.
QStringList DicomInfoTemplate::topLeftLines(Series *, const ImageFrameInfo &)
{
    return QStringList();
}

QStringList DicomInfoTemplate::topRightLines(Series *, const ImageFrameInfo &)
{
    return QStringList();
}

QStringList DicomInfoTemplate::bottomLeftLines(Series *, const ImageFrameInfo &)
{
    return QStringList();
}

QStringList DicomInfoTemplate::bottomRightLines(Series *, const ImageFrameInfo &)
{
    return QStringList();
}

DicomInfoTemplate *createDicomInfoTemplate(const QString &)
{
    return new ImageDicomInfoTemplate();
}
