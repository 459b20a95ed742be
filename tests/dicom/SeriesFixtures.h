/*
 * Builds image records in memory, so that series code can be tested without a file. A test picks a
 * Plane, often through axialAt, and imageObject copies it into the pixel description of a new
 * object and marks that object loaded. multiFrameObject starts from such a record and appends a
 * position for each frame. No pixel bytes are made here; a test that needs them stores them in the
 * cache itself.
 */
#pragma once

#include "DicomObject.h"
#include "Series.h"
#include "Vector3d.h"

#include <QString>

// Records filled in memory as a header reader would leave them: loaded, with
// a pixel description and plane geometry.
namespace SeriesFixtures {

struct Plane
{
    Vector3d position;
    Vector3d row{1.0, 0.0, 0.0};
    Vector3d column{0.0, 1.0, 0.0};
    float pixelSpacing = 0.5f;   // between rows, along y
    float pixelSpacingX = 0.0f;  // between columns, along x; 0: as pixelSpacing
};

// The 64 pixels of imageObject at 0.5 mm span 32 mm, so a corner at -16 centres the picture about
// the z axis.
inline Plane axialAt(double z)
{
    Plane plane;
    plane.position = Vector3d(-16.0, -16.0, z);
    return plane;
}

// The plane's offset along its own normal, row x column. For axialAt(5) the normal is (0, 0, 1)
// and the result is 5.
inline double along(const Plane &plane)
{
    const Vector3d n = Vector3d::crossProduct(plane.row, plane.column);
    return plane.position.x * n.x + plane.position.y * n.y + plane.position.z * n.z;
}

inline DicomObject *imageObject(const QString &uid, const Plane &plane, int instanceNumber = 1,
                                int frames = 1)
{
    DicomObject *object = new DicomObject(uid, 1);
    ImagePixelInfo &pixels = object->imagePixelInfo();
    pixels.columns = 64;
    pixels.rows = 64;
    pixels.numberOfFrames = frames;
    pixels.bitsAllocated = 16;
    pixels.bitsStored = 12;
    pixels.samplesPerPixel = 1;
    pixels.position = plane.position;
    pixels.rowDirection = plane.row;
    pixels.columnDirection = plane.column;
    pixels.hasGeometry = true;
    pixels.slicePosition = along(plane);
    pixels.pixelSpacing = plane.pixelSpacing;
    pixels.pixelSpacingX = plane.pixelSpacingX;
    // A Plane with pixelSpacing 0 thus gives a record that counts as having no spacing.
    pixels.hasPixelSpacing = plane.pixelSpacing != 0.0f;
    pixels.sliceThickness = 1.0f;
    pixels.instanceNumber = instanceNumber;
    pixels.hasInstanceNumber = true;
    object->setImageNumber(QString::number(instanceNumber));
    object->setLoaded(true);
    return object;
}

// One object whose frames each carry their own position, one millimetre
// apart along z.
inline DicomObject *multiFrameObject(const QString &uid, int frames)
{
    // The frame count passed here has to match the number of attributes appended below.
    DicomObject *object = imageObject(uid, axialAt(0.0), 1, frames);
    ImagePixelInfo &pixels = object->imagePixelInfo();
    for (int f = 0; f < frames; ++f) {
        DicomFrameAttributes attributes;
        attributes.position = Vector3d(-16.0, -16.0, double(f));
        attributes.rowDirection = Vector3d(1.0, 0.0, 0.0);
        attributes.columnDirection = Vector3d(0.0, 1.0, 0.0);
        attributes.pixelSpacing = 0.5f;
        pixels.frames.append(attributes);
    }
    return object;
}

inline QString uidOf(const Series &series, int kind, int index, int group)
{
    return series.frameEntry(kind, index, group).objectUid;
}

} // namespace SeriesFixtures
