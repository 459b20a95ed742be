#pragma once

#include <limits>

// The image format of a series, taken from frame 0 of its representative
// object.
struct SeriesImageInfo
{
    int columns = 0;
    int rows = 0;
    float windowCenter = 0.0f;
    float windowWidth = 0.0f;
    float rescaleIntercept = 0.0f;
    float rescaleSlope = 1.0f;
    float pixelSpacing = 0.0f;
    float sliceThickness = 0.0f;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int samplesPerPixel = 0;
    int pixelRepresentation = 0;
    bool hasContrast = false;
    float spacingBetweenFrames = std::numeric_limits<float>::quiet_NaN();
    bool valid = false;

    bool isValid() const { return valid; }
};
