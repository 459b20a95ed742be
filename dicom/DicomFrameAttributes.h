#pragma once

#include "Vector3d.h"

#include <QPointF>
#include <QVector3D>

#include <array>

// Image Orientation (Patient) as its six values: row direction, then column
// direction. Valid when both are unit vectors and so is their cross product,
// within 1e-4 on the squared lengths, in single precision; NaN, infinite and
// all-zero orientations are invalid.
bool isValidOrientation(const Vector3d &rowDirection, const Vector3d &columnDirection);
bool isValidOrientation(const std::array<double, 6> &orientation);

// The geometry and values of one frame, passed around by value. Pixel
// coordinates: x along the row direction (column index), y along the column
// direction (row index), z along the normal, all in pixels.
struct DicomFrameAttributes
{
    Vector3d position;
    Vector3d rowDirection;
    Vector3d columnDirection;
    float windowCenter = 0.0f;
    float windowWidth = 0.0f;       // 0 or less: the frame has no window
    float pixelSpacing = 0.0f;      // 0: absent; adjacent row spacing, along y
    float pixelSpacingX = 0.0f;     // adjacent column spacing, along x; 0: as pixelSpacing
    float pixelAspectRatio = 0.0f;  // (0028,0034) vertical / horizontal; 0: absent
    float sliceThickness = -1.0f;   // 0 or less: absent
    float diffusionBValue = -1.0f;  // below 0: absent

    DicomFrameAttributes() = default;

    bool isValid() const;
    double sliceLocation() const;

    // A stored slope of 0 means no rescale: slope 1, and the intercept is
    // dropped with it.
    float rescaleSlope() const;
    float rescaleIntercept() const;
    float storedRescaleSlope() const { return m_rescaleSlope; }
    void setRescale(float slope, float intercept);

    // Pixels need not be square: x is scaled by the spacing along x, y and z
    // by pixelSpacing.
    float spacingAlongX() const { return pixelSpacingX > 0.0f ? pixelSpacingX : pixelSpacing; }
    // A pixel's height over its width as drawn: from two different spacings,
    // else from the aspect ratio; 1 for square pixels.
    double pixelHeightOverWidth() const;
    QVector3D toPatient(const QVector3D &pixel) const;
    QVector3D fromPatient(const QVector3D &patient) const;
    QPointF inPlaneOrigin() const;

private:
    float m_rescaleIntercept = 0.0f;
    float m_rescaleSlope = 0.0f;
};
