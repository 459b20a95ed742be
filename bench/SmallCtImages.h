// Small CT images for the export benches: every value a DICOMDIR's
// patient, study, series and image records need, and little else.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

namespace SmallCtImages {

// Builds one-slice CT files in memory and saves them as DICOM, with fresh unique identifiers from
// DCMTK. The study and series UIDs come from the caller, so files written with the same pair
// belong to one series. The instance UID is made anew inside each write, so two calls with equal
// numbers still give two distinct images.
inline QByteArray uid(const char *root)
{
    // A DICOM UID has at most 64 characters, so the buffer leaves room for the terminator;
    // QByteArray copies the text before the buffer goes away.
    char text[100];
    return QByteArray(dcmGenerateUniqueIdentifier(text, root));
}

// A 16 × 16 CT slice with the values every record level needs.
inline bool writeImage(const QString &path, const QByteArray &study, const QByteArray &series, int seriesNumber,
                int instance)
{
    DcmFileFormat fileFormat;
    DcmDataset *data = fileFormat.getDataset();
    data->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, uid(SITE_INSTANCE_UID_ROOT).constData());
    data->putAndInsertString(DCM_PatientName, "Bench^Export");
    data->putAndInsertString(DCM_PatientID, "P1");
    data->putAndInsertString(DCM_StudyInstanceUID, study.constData());
    data->putAndInsertString(DCM_StudyDate, "20260101");
    data->putAndInsertString(DCM_StudyTime, "101010");
    data->putAndInsertString(DCM_StudyID, "1");
    data->putAndInsertString(DCM_AccessionNumber, "A1");
    data->putAndInsertString(DCM_Modality, "CT");
    data->putAndInsertString(DCM_SeriesInstanceUID, series.constData());
    data->putAndInsertString(DCM_SeriesNumber, QByteArray::number(seriesNumber).constData());
    data->putAndInsertString(DCM_InstanceNumber, QByteArray::number(instance).constData());
    data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data->putAndInsertUint16(DCM_Rows, 16);
    data->putAndInsertUint16(DCM_Columns, 16);
    data->putAndInsertUint16(DCM_BitsAllocated, 16);
    data->putAndInsertUint16(DCM_BitsStored, 12);
    data->putAndInsertUint16(DCM_HighBit, 11);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The mask keeps the value within the 12 stored bits: instance 5 fills the slice with 5,
    // instance 4097 with 1.
    const std::vector<Uint16> pixels(16 * 16, Uint16(instance & 0x0fff));
    // The length counts 16-bit values, not bytes: 256 for this slice.
    data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    return fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

} // namespace SmallCtImages
