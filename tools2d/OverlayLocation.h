#pragma once

#include "DicomFrameRef.h"

#include <QVector3D>

// What a view showed when an overlay object was drawn on it: one frame of a
// series (kind 0) or one plane through a volume (kind 1), with the display
// mode that decided its values.
struct OverlayLocation
{
    int kind = 0;
    DicomFrameRef frame;
    QVector3D normal;
    float distance = 0.0f;
    float tolerance = 0.0f;
    int mode = 0;
    float modeParameter = 0.0f;

    static OverlayLocation forFrame(const DicomFrameRef &frame, int mode)
    {
        OverlayLocation location;
        location.kind = 0;
        location.frame = frame;
        location.mode = mode;
        return location;
    }
};
