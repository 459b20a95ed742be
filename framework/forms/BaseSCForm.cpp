/*
 * Supplies defaults for the optional part of the capture interface: empty results and handle 0. A
 * form without slices or an off-screen target can leave these alone and implement just the pure
 * virtual methods.
 */
#include "BaseSCForm.h"

#include "RasterImage.h"

BaseSCForm::BaseSCForm() = default;

BaseSCForm::~BaseSCForm() = default;

QVector<double> BaseSCForm::sliceOffsets(int, double, int)
{
    return QVector<double>();
}

QVector3D BaseSCForm::slicePosition(int, double, int)
{
    return QVector3D();
}

RasterImage BaseSCForm::grabSliceRasterImage(int, double, int)
{
    return RasterImage();
}

int BaseSCForm::createCaptureParams(const QSize &)
{
    return 0;
}

void BaseSCForm::destroyCaptureParams(int)
{
}

RasterImage BaseSCForm::renderRasterImage(int, int, double, bool, int)
{
    return RasterImage();
}
