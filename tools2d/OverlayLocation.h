#pragma once

#include "DicomFrameRef.h"

#include <QVector3D>

#include <cmath>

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

    static OverlayLocation forPlane(const QVector3D &normal, float distance, float tolerance, int mode,
                                    float modeParameter)
    {
        OverlayLocation location;
        location.kind = 1;
        location.normal = normal;
        location.distance = distance;
        location.tolerance = tolerance;
        location.mode = mode;
        location.modeParameter = modeParameter;
        return location;
    }

    // Whether both show the same image content, whatever the display mode.
    // This location's tolerance applies, so the view's location goes left.
    bool isSamePlace(const OverlayLocation &other) const
    {
        if (kind != other.kind)
            return false;
        if (kind == 0)
            return frame == other.frame;
        if (kind != 1)
            return false;
        // A flipped view shows the mirrored plane: opposite normals differ.
        const float alignment = QVector3D::dotProduct(normal, other.normal);
        const float difference = distance - other.distance;
        return std::fabs(1.0f - alignment) < 0.001f
            && std::fabs(difference) <= tolerance;
    }

    // The same place shown with the same values.
    bool operator==(const OverlayLocation &other) const
    {
        if (!isSamePlace(other) || mode != other.mode)
            return false;
        return kind != 1 || modeParameter == other.modeParameter;
    }
    bool operator!=(const OverlayLocation &other) const { return !(*this == other); }
};
