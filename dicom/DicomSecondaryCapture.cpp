/*
 * Builds a Secondary Capture dataset in memory from a raster image and the study and series it
 * joins, and makes a DicomObject record from such a dataset. Building checks its inputs first,
 * then inserts identity, geometry, spacing and pixels, and hands the dataset to a new file object.
 * The record is made from what the dataset holds, so it depends on the SOP Instance and SOP Class
 * UIDs inserted during building. Neither function adds its result to the series or study.
 */
#include "DicomSecondaryCapture.h"

#include "DicomAttributes.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "DicomUids.h"
#include "Logger.h"
#include "RasterImage.h"
#include "Series.h"
#include "Study.h"
#include "Vector3d.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDateTime>
#include <QVector3D>

#include <cmath>
#include <memory>

namespace {

// A failed insertion leaves that element out; the rest is still written.
void putText(DcmDataset *dataset, const DcmTagKey &tag, const QString &value)
{
    // The text goes in as UTF-8, so a dataset filled through here must declare that character set,
    // as CreateDicomObjectByImage does with its first insertion.
    dataset->putAndInsertString(tag, value.toUtf8().constData());
}

// Six significant digits, independent of the locale: 123.456789 becomes "123.457". This also hides
// the noise of a float widened to double, so 0.7f is written as "0.7".
QString decimalText(double value)
{
    return QString::number(value, 'g', 6);
}

bool isFinite(const Vector3d &v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The finite check comes first because a NaN length would also compare as different from 0. Only a
// vector of exactly zero length is refused besides; the length is not brought to 1.
bool isUsableDirection(const Vector3d &v)
{
    return isFinite(v) && v.lengthSquared() != 0.0;
}

// Image Position, Image Orientation and Slice Location together, or none of
// them: a plane without a finite position and two real directions has no
// geometry to describe.
void putGeometry(DcmDataset *dataset, const QVector3D *position, const QVector3D *directions)
{
    // The directions pointer must lead to two vectors, since both entries are read below.
    if (!position || !directions)
        return;
    const Vector3d origin(*position);
    const Vector3d row(directions[0]);
    const Vector3d column(directions[1]);
    if (!isFinite(origin) || !isUsableDirection(row) || !isUsableDirection(column))
        return;
    putText(dataset, DCM_ImagePositionPatient,
            QStringLiteral("%1\\%2\\%3")
                .arg(decimalText(origin.x), decimalText(origin.y), decimalText(origin.z)));
    putText(dataset, DCM_ImageOrientationPatient,
            QStringLiteral("%1\\%2\\%3\\%4\\%5\\%6")
                .arg(decimalText(row.x), decimalText(row.y), decimalText(row.z), decimalText(column.x),
                     decimalText(column.y), decimalText(column.z)));
    // Slice Location is the position projected on the plane's normal: row (1,0,0) and column
    // (0,1,0) give the normal (0,0,1), so position (10,20,30) yields 30. It is a true distance
    // only when the two directions are perpendicular and of unit length.
    const Vector3d normal = Vector3d::crossProduct(row, column);
    putText(dataset, DCM_SliceLocation,
            decimalText(origin.x * normal.x + origin.y * normal.y + origin.z * normal.z));
}

} // namespace

DcmFileFormat *CreateDicomObjectByImage(Series *series, const QSharedPointer<Study> &study,
                                        const QVector3D *position, const QVector3D *directions,
                                        float pixelSpacing, const RasterImage *image)
{
    // The three checks run before anything is allocated, and the first that fails is the one
    // logged.
    if (!image || !image->isValid()) {
        Logger::error() << "CreateDicomObjectByImage: Pixel data is not valid";
        return nullptr;
    }
    if (!study) {
        Logger::error() << "CreateDicomObjectByImage: Study is empty";
        return nullptr;
    }
    if (!series) {
        Logger::error() << "CreateDicomObjectByImage: Series is empty";
        return nullptr;
    }

    // The clock is read once, so date and time belong to the same moment even around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString contentDate = now.toString(QStringLiteral("yyyyMMdd"));
    const QString contentTime = now.toString(QStringLiteral("hhmmss"));
    const QString instanceUid = DicomUtils::createInstanceUid();
    // Derived from the count at this moment: 4 images give number 5. A second call before the
    // first result has joined the series gets the same number, though its UID is new.
    const QString instanceNumber = QString::number(series->imageObjectCount() + 1);

    // The smart pointer owns the dataset until release() below, while ds is only a shorthand for
    // the insertions.
    std::unique_ptr<DcmDataset> dataset(new DcmDataset);
    DcmDataset *ds = dataset.get();
    putText(ds, DCM_SpecificCharacterSet, DicomUtils::utf8CharacterSet());
    ds->putAndInsertString(DCM_ImageType, "DERIVED\\SECONDARY");
    putText(ds, DCM_PatientName, study->patientName());
    putText(ds, DCM_PatientID, study->patientId());
    putText(ds, DCM_PatientBirthDate, study->patientBirthDate());
    putText(ds, DCM_PatientSex, study->patientSex());
    putText(ds, DCM_StudyInstanceUID, study->studyInstanceUid());
    putText(ds, DCM_StudyDate, study->studyDate());
    putText(ds, DCM_StudyTime, study->studyTime());
    putText(ds, DCM_AccessionNumber, study->accessionNumber());
    putText(ds, DCM_StudyDescription, study->studyDescription());
    putText(ds, DCM_SeriesDescription, series->seriesDescription());
    putText(ds, DCM_Modality, series->modality());
    putText(ds, DCM_SeriesInstanceUID, series->seriesInstanceUid());
    putText(ds, DCM_SeriesNumber, QString::number(study->seriesCount() + 1));
    // WSD is the DICOM term for an image converted on a workstation.
    ds->putAndInsertString(DCM_ConversionType, "WSD");
    putText(ds, DCM_SeriesDate, series->seriesDate());
    putText(ds, DCM_SeriesTime, series->seriesTime());
    putText(ds, DCM_ContentDate, contentDate);
    putText(ds, DCM_ContentTime, contentTime);
    putText(ds, DCM_SOPInstanceUID, instanceUid);
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_TransferSyntaxUID, UID_LittleEndianExplicitTransferSyntax);
    putText(ds, DCM_InstanceNumber, instanceNumber);
    putGeometry(ds, position, directions);
    // A spacing that is not a finite number has no text a reader could parse.
    if (pixelSpacing != 0.0f && std::isfinite(pixelSpacing)) {
        // One value serves both row and column spacing, so pixels are declared square: 0.5 becomes
        // "0.5\0.5". A spacing of 0 means none is known and leaves the element out.
        putText(ds, DCM_PixelSpacing,
                QStringLiteral("%1\\%2").arg(decimalText(pixelSpacing), decimalText(pixelSpacing)));
    }
    DicomRasterImage::writeToDataset(*image, ds);

    // The file object takes the dataset over: its pixels are not copied.
    return new DcmFileFormat(dataset.release(), OFFalse);
}

// Only reads the file format, which stays with its owner; the record returned is a new object the
// caller has to take charge of. Both UIDs are checked before it is allocated, so the early returns
// have nothing to free.
DicomObject *DicomUtils::createObjectFromFileFormat(DcmFileFormat *fileFormat)
{
    DcmDataset *dataset = fileFormat ? fileFormat->getDataset() : nullptr;
    if (!dataset)
        return nullptr;
    OFString instanceUid;
    // An element can be present without a value, in which case the lookup succeeds with an empty
    // text; hence both tests.
    if (dataset->findAndGetOFString(DCM_SOPInstanceUID, instanceUid).bad() || instanceUid.empty())
        return nullptr;
    OFString sopClassUid;
    if (dataset->findAndGetOFString(DCM_SOPClassUID, sopClassUid).bad() || sopClassUid.empty())
        return nullptr;

    DicomObject *object = new DicomObject(QString::fromLatin1(instanceUid.c_str()), 1);
    object->setSopClassUid(QString::fromLatin1(sopClassUid.c_str()));
    // One buffer serves the three optional attributes. Each is used only after its own successful
    // lookup, so a missing one cannot pick up the text of the one before, and its field is left as
    // constructed.
    OFString text;
    if (dataset->findAndGetOFString(DCM_ContentDate, text).good() && !text.empty())
        object->setImageDate(QString::fromLatin1(text.c_str()));
    if (dataset->findAndGetOFString(DCM_ContentTime, text).good() && !text.empty())
        object->setImageTime(QString::fromLatin1(text.c_str()));
    if (dataset->findAndGetOFString(DCM_InstanceNumber, text).good() && !text.empty())
        object->setImageNumber(QString::fromLatin1(text.c_str()));
    // Just the identifiers, date, time and number were taken over; the pixel description has not
    // been read, so the record must not pass for loaded.
    object->setLoaded(false);
    return object;
}
