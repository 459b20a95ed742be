#include "DicomUtils.h"

#include "DicomObject.h"
#include "DicomValueText.h"
#include "Logger.h"
#include "MediaFileLocator.h"
#include "MethodController.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <QDir>
#include <QSharedPointer>

namespace {

// The whole value of an attribute of the record itself, multi-valued texts
// with their "\" separators. Directory records are read as UTF-8 whatever
// character set the DICOMDIR declares; invalid bytes become replacement
// characters.
bool recordValue(DcmItem *record, const DcmTagKey &tag, QString *value)
{
    OFString text;
    if (record->findAndGetOFStringArray(tag, text, false).bad())
        return false;
    *value = QString::fromUtf8(valueBytes(text));
    return true;
}

// Empty when the record has no such attribute.
QString recordText(DcmItem *record, const DcmTagKey &tag)
{
    QString value;
    recordValue(record, tag, &value);
    return value;
}

bool recordUid(DcmItem *record, const DcmTagKey &tag, QString *uid)
{
    return recordValue(record, tag, uid) && !uid->isEmpty();
}

void copyPatient(DcmItem *patient, Study *study)
{
    study->setPatientId(recordText(patient, DCM_PatientID));
    study->setPatientName(recordText(patient, DCM_PatientName));
    study->setPatientSex(recordText(patient, DCM_PatientSex));
    study->setPatientBirthDate(recordText(patient, DCM_PatientBirthDate));
    study->setPatientAge(recordText(patient, DCM_PatientAge));
}

void copyStudy(DcmItem *record, Study *study)
{
    study->setAccessionNumber(recordText(record, DCM_AccessionNumber));
    study->setModality(recordText(record, DCM_Modality));
    study->setBodyPartExamined(recordText(record, DCM_BodyPartExamined));
    study->setStudyDate(recordText(record, DCM_StudyDate));
    study->setStudyTime(recordText(record, DCM_StudyTime));
    study->setStudyDescription(recordText(record, DCM_StudyDescription));
}

void copySeries(DcmItem *record, Series *series)
{
    QString description;
    if (!recordValue(record, DCM_SeriesDescription, &description))
        description = QObject::tr("No Data");
    series->setSeriesDescription(description);
    series->setSeriesDate(recordText(record, DCM_SeriesDate));
    series->setSeriesTime(recordText(record, DCM_SeriesTime));
    series->setSeriesNumber(recordText(record, DCM_SeriesNumber));
    series->setModality(recordText(record, DCM_Modality));
    series->setBodyPartExamined(recordText(record, DCM_BodyPartExamined));
}

// Series records carry what study records of many media lack.
void fillStudyFromSeries(DcmItem *record, Study *study)
{
    if (study->institutionName().isEmpty())
        study->setInstitutionName(recordText(record, DCM_InstitutionName));
    if (study->modality().isEmpty())
        study->setModality(recordText(record, DCM_Modality));
    if (study->bodyPartExamined().isEmpty())
        study->setBodyPartExamined(recordText(record, DCM_BodyPartExamined));
}

void copyObject(DcmItem *record, DicomObject *object, MediaFileLocator *locator)
{
    object->setSopClassUid(recordText(record, DCM_ReferencedSOPClassUIDInFile));
    object->setTransferSyntaxUid(recordText(record, DCM_ReferencedTransferSyntaxUIDInFile));
    object->setImageDate(recordText(record, DCM_ContentDate));
    object->setImageTime(recordText(record, DCM_ContentTime));
    object->setImageNumber(recordText(record, DCM_InstanceNumber));

    const QString fileId = recordText(record, DCM_ReferencedFileID);
    QString path;
    if (!locator->resolve(fileId, &path)) {
        // The record stays, known by its UIDs, but nothing outside the
        // medium's folder is ever read on its behalf.
        Logger::warn() << "DicomUtils::createStudyListByDicomDir() - Referenced File ID "
                          "outside the DICOMDIR folder, record without file: "
                       << fileId;
    }
    object->setFilePath(path);
}

// The record sequence of a DICOMDIR dataset, or null.
DcmSequenceOfItems *directoryRecords(DcmDataset *dataset)
{
    DcmStack stack;
    if (dataset->search(DCM_DirectoryRecordSequence, stack, ESM_fromHere, false) != EC_Normal)
        return nullptr;
    DcmObject *found = stack.top();
    if (!found || found->ident() != EVR_SQ)
        return nullptr;
    return static_cast<DcmSequenceOfItems *>(found);
}

} // namespace

bool DicomUtils::createStudyListByDicomDir(const QString &folder, StudyCollection *collection,
                                           MethodController *controller)
{
    if (controller)
        controller->notifyTotalCount(0, QObject::tr("Opening DICOMDIR..."));
    if (!collection)
        return false;

    MediaFileLocator locator(folder);
    const QString name = locator.findInRoot(QStringLiteral("DICOMDIR"));
    if (name.isEmpty())
        return false;
    // loadFile opens regular files only: a FIFO under that name would block
    // the reading thread until someone writes to it.
    const QString path = QDir::cleanPath(folder) + QLatin1Char('/') + name;
    DcmFileFormat fileFormat;
    if (loadFile(&fileFormat, path, EXS_Unknown).bad())
        return false;
    DcmDataset *dataset = fileFormat.getDataset();
    if (!dataset)
        return false;
    DcmSequenceOfItems *records = directoryRecords(dataset);
    if (!records)
        return false;

    if (controller && controller->isStopped())
        return false;
    const int count = int(records->card());
    if (controller)
        controller->notifyTotalCount(count, QObject::tr("Processing records..."));

    // The hierarchy comes from the stored order alone; the records' own
    // links are not followed.
    DcmItem *patient = nullptr;
    QSharedPointer<Study> study;
    QSharedPointer<Series> series;
    // Walked from item to item: getItem(i) seeks from the first item each
    // time, quadratic over the thousands of records of a large medium.
    DcmObject *item = nullptr;
    for (int i = 0; i < count; ++i) {
        if (controller && controller->isStopped())
            return false;
        item = records->nextInContainer(item);
        if (!item || item->ident() != EVR_dirRecord)
            return false;
        DcmDirectoryRecord *record = static_cast<DcmDirectoryRecord *>(item);

        switch (record->getRecordType()) {
        case ERT_Patient:
            patient = record;
            break;
        case ERT_Study: {
            QString uid;
            if (!recordUid(record, DCM_StudyInstanceUID, &uid))
                break;
            study = collection->findOrCreateStudy(uid);
            if (!study)
                return true;
            if (patient)
                copyPatient(patient, study.data());
            copyStudy(record, study.data());
            break;
        }
        case ERT_Series: {
            QString uid;
            if (!recordUid(record, DCM_SeriesInstanceUID, &uid))
                break;
            if (!study)
                return true;
            series = Study::getOrCreateSeries(study, uid);
            if (!series)
                return true;
            series->setSourceKind(2);
            copySeries(record, series.data());
            fillStudyFromSeries(record, study.data());
            break;
        }
        case ERT_Image:
        case ERT_SRDocument: {
            QString uid;
            if (!recordUid(record, DCM_ReferencedSOPInstanceUIDInFile, &uid))
                break;
            if (!series)
                return true;
            const int kind = objectKindBySopClass(
                recordText(record, DCM_ReferencedSOPClassUIDInFile));
            DicomObject *object = series->findOrCreateObject(uid, kind);
            if (!object)
                return true;
            copyObject(record, object, &locator);
            break;
        }
        default:
            break;
        }

        if (controller)
            controller->notifyCurrentStep(i + 1);
    }
    return true;
}
