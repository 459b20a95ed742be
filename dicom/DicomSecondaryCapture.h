#pragma once

#include <QSharedPointer>

class DcmFileFormat;
class DicomObject;
class QVector3D;
class RasterImage;
class Series;
class Study;

// A Secondary Capture object of an image the system computed, as a new
// instance of an existing study and series: patient, study and series
// attributes, a new SOP Instance UID, the next instance and series numbers,
// the plane's geometry when it is valid, and the image-pixel module. Texts are
// UTF-8 and declared so. No file meta information is filled.
//
// `directions` points at the row and then the column direction. The caller
// owns the result; null (with an ERROR line) for an image without pixels or
// a null study or series.
DcmFileFormat *CreateDicomObjectByImage(Series *series, const QSharedPointer<Study> &study,
                                        const QVector3D *position, const QVector3D *directions,
                                        float pixelSpacing, const RasterImage *image);

namespace DicomUtils {

// A record for a dataset made in memory (no file yet); null without SOP
// Instance or SOP Class UID.
DicomObject *createObjectFromFileFormat(DcmFileFormat *fileFormat);

} // namespace DicomUtils
