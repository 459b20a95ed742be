// A synthetic medium for the DICOMDIR benches: a DICOMDIR written by
// DcmDicomDir (one patient, 5 studies of 10 series) with an empty file behind
// every image record, so that every file ID resolves.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace DicomDirMedium {

// Builds the record tree in memory, top down, and creates each image's file just before its
// record. writeMedium links every new record to its parent at once, and the DICOMDIR itself is
// written only after the last one. The result is true only if that write succeeded and the number
// of records is the number asked for.
constexpr int Studies = 5;
constexpr int SeriesPerStudy = 10;

inline QByteArray uid(const char *root)
{
    // Room for a UID's 64 characters and the terminator; the QByteArray copies the text before the
    // buffer goes.
    char text[100];
    return QByteArray(dcmGenerateUniqueIdentifier(text, root));
}

// Only image records pass a file ID. The caller fills in the attributes and must insert the record
// into a parent, which then owns it.
inline DcmDirectoryRecord *record(E_DirRecType type, const char *fileId = nullptr)
{
    return new DcmDirectoryRecord(type, fileId, OFFilename());
}

// A medium of `images` image records below one patient, its folders and
// (empty) files made too.
inline bool writeMedium(const QString &root, int images)
{
    const QByteArray path = QFile::encodeName(root + QStringLiteral("/DICOMDIR"));
    DcmDicomDir dir(OFFilename(path.constData()), "BENCH");
    DcmDirectoryRecord *patient = record(ERT_Patient);
    patient->putAndInsertString(DCM_PatientID, "P1");
    patient->putAndInsertString(DCM_PatientName, "Bench^Patient");
    dir.getRootRecord().insertSub(patient);
    // Rounds down, so images must be a multiple of 50: 1000 gives 20 per series, but 1030 also
    // gives 20, and the final count of 1000 makes the call return false.
    const int perSeries = images / (Studies * SeriesPerStudy);
    int number = 0;
    for (int st = 0; st < Studies; ++st) {
        DcmDirectoryRecord *study = record(ERT_Study);
        study->putAndInsertString(DCM_StudyInstanceUID, uid(SITE_STUDY_UID_ROOT).constData());
        study->putAndInsertString(DCM_StudyDate, "20260101");
        study->putAndInsertString(DCM_StudyTime, "101010");
        study->putAndInsertString(DCM_StudyDescription, "Bench study");
        study->putAndInsertString(DCM_AccessionNumber, "A1");
        patient->insertSub(study);
        for (int se = 0; se < SeriesPerStudy; ++se) {
            DcmDirectoryRecord *series = record(ERT_Series);
            series->putAndInsertString(DCM_SeriesInstanceUID, uid(SITE_SERIES_UID_ROOT).constData());
            series->putAndInsertString(DCM_Modality, "MR");
            series->putAndInsertString(DCM_SeriesNumber, QByteArray::number(se + 1).constData());
            // Inserted before the first step that can fail, so an early return leaves the record
            // to be freed with dir.
            study->insertSub(series);
            // Study 2, series 7 becomes ST2/SE07.
            const QString folder = QStringLiteral("ST%1/SE%2").arg(st).arg(se, 2, 10, QLatin1Char('0'));
            if (!QDir(root).mkpath(folder))
                return false;
            for (int im = 0; im < perSeries; ++im, ++number) {
                const QString name = QStringLiteral("IM%1").arg(im, 4, 10, QLatin1Char('0'));
                QFile file(root + QLatin1Char('/') + folder + QLatin1Char('/') + name);
                // Opening for writing is enough to create the empty file; the destructor closes
                // it.
                if (!file.open(QIODevice::WriteOnly))
                    return false;
                QString id = folder + QLatin1Char('/') + name;
                // DICOM file IDs separate their components with backslashes, so ST2/SE07/IM0012 is
                // stored as ST2\SE07\IM0012. Each component must stay within eight characters.
                const QByteArray fileId = id.replace(QLatin1Char('/'), QLatin1Char('\\')).toLatin1();
                DcmDirectoryRecord *image = record(ERT_Image, fileId.constData());
                image->putAndInsertString(DCM_ReferencedSOPClassUIDInFile, UID_MRImageStorage);
                image->putAndInsertString(DCM_ReferencedSOPInstanceUIDInFile, uid(SITE_INSTANCE_UID_ROOT).constData());
                image->putAndInsertString(DCM_ReferencedTransferSyntaxUIDInFile, UID_LittleEndianExplicitTransferSyntax);
                // Instance numbers start at 1, file names at IM0000.
                image->putAndInsertString(DCM_InstanceNumber, QByteArray::number(im + 1).constData());
                series->insertSub(image);
            }
        }
    }
    // number runs on across all series, which is how a remainder lost in perSeries shows up here.
    return dir.write().good() && number == images;
}

} // namespace DicomDirMedium
