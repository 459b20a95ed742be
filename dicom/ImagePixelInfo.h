#pragma once

#include "DicomFrameAttributes.h"
#include "Vector3d.h"

#include <QPoint>
#include <QVector>
#include <QtGlobal>

#include <array>
#include <limits>

// The pixel description of a record once its header is read. Plain value
// type, no lock of its own: callers hold the record's lock or read a
// description that is final (the record is loaded).
struct ImagePixelInfo
{
    quint16 columns = 0;
    quint16 rows = 0;
    qint32 numberOfFrames = 0;
    double frameTime = 0.0;              // ms
    float pixelSpacing = 0.0f;           // along y
    float pixelSpacingX = 0.0f;          // along x; 0: as pixelSpacing
    float pixelAspectRatio = 0.0f;       // (0028,0034) vertical / horizontal; 0: absent
    float sliceThickness = 0.0f;
    quint16 bitsAllocated = 0;
    quint16 bitsStored = 0;
    quint16 samplesPerPixel = 0;
    qint32 pixelRepresentation = 0;      // 0 unsigned, otherwise signed
    bool monochrome1 = false;            // grey with its lowest values shown white
    float sliceLocation = 0.0f;
    qint32 instanceNumber = -1;
    double slicePosition = -1.0;         // position along the plane normal
    double echoTime = 0.0;
    double repetitionTime = 0.0;
    qint32 frameTimingKind = 0;          // 1: Frame Time names the increment
    bool hasSliceLocation = false;
    bool hasInstanceNumber = false;
    bool hasGeometry = false;
    bool isLocalizer = false;
    bool hasPixelSpacing = false;
    bool hasContrast = false;
    double spacingBetweenFrames = std::numeric_limits<double>::quiet_NaN();
    float diffusionBValue = 0.0f;
    quint16 overlayRows = 0;
    quint16 overlayColumns = 0;
    quint16 overlayFrames = 1;
    qint32 overlayFirstFrame = 0;        // 0-based
    QPoint overlayOrigin;                // 0-based column, row
    QVector<DicomFrameAttributes> frames; // per-frame functional groups, in item order
    Vector3d position;
    Vector3d rowDirection;
    Vector3d columnDirection;
    float rescaleIntercept = 0.0f;
    float rescaleSlope = 1.0f;           // 0 counts as 1
    float windowCenter = 0.0f;
    float windowWidth = 0.0f;
    // The file holds no window: the one above spans the whole stored value
    // range, and whoever has the pixels takes the window from their values.
    bool windowCoversStoredRange = false;

    // The frame entry's orientation when it has a valid one, else the object's.
    std::array<double, 6> frameOrientation(int frame) const;
    bool hasValidOrientation(int frame) const;
    // A multi-frame object without entries stacks its frames one slice
    // thickness apart, against the normal.
    Vector3d framePosition(int frame) const;
    double frameSliceLocation(int frame) const;
    // The signed distance between consecutive frame entries along the normal
    // of the first, when it is the same for every pair.
    bool computeFrameSpacing(double &spacing) const;

private:
    bool hasEntry(int frame) const { return frame >= 0 && frame < frames.size(); }
    bool entryIsValid(int frame) const { return hasEntry(frame) && frames.at(frame).isValid(); }
};
