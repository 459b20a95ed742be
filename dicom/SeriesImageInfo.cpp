#include "SeriesImageInfo.h"

#include "Rescale.h"

// Defined beside the series summary: the render-configuration model declares
// the constructor but knows nothing of DICOM series.
Rescale::Rescale(const SeriesImageInfo &info)
    : Rescale(info.rescaleSlope, info.rescaleIntercept)
{
}
