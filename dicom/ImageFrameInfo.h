#pragma once

#include "DicomFrameAttributes.h"

#include <QPoint>
#include <QSize>

struct ImagePixelInfo;

// The description of one frame for display: its size and pixel format, its
// geometry and values, and the few acquisition values views print.
struct ImageFrameInfo
{
    QSize size;                   // invalid when the description has no columns or rows
    DicomFrameAttributes attributes;
    int samplesPerPixel = 0;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int pixelRepresentation = 0;  // 0 unsigned, 1 signed
    bool monochrome1 = false;     // grey with its lowest values shown white
    int instanceNumber = -1;
    float echoTime = 0.0f;
    float repetitionTime = 0.0f;
    float sliceLocation;          // NaN when the description has none
    int frameCount = 0;
    float frameTime = 0.0f;       // ms
    int frameTimingKind = 0;      // 1 when the frame increment pointer names Frame Time
    QSize overlaySize;            // invalid when the frame has no overlay
    QPoint overlayOrigin;
    bool windowCoversStoredRange = false; // see ImagePixelInfo

    ImageFrameInfo();
    ImageFrameInfo(const DicomFrameAttributes &frameAttributes, const ImagePixelInfo &pixelInfo,
                   int instanceNumber);
};
