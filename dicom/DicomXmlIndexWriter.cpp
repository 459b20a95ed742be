/*
 * Turns a study collection into an XML index with QXmlStreamWriter, in two forms that share the
 * same patient, study and series helpers. One form groups the studies by patient ID and gives each
 * image a UID and a shortened path; the other puts every study under one patient and gives each
 * image a fuller entry. The start helpers leave their element open, so the calling loop nests the
 * children inside and then closes it. Null studies, series and objects met in the loops are
 * skipped, and both forms end in finishDocument, whose result is theirs.
 */
#include "DicomXmlIndexWriter.h"

#include "DicomAttributes.h"
#include "DicomObject.h"
#include "DicomTranslate.h"
#include "MethodController.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <QFileInfo>
#include <QMultiHash>
#include <QSaveFile>
#include <QXmlStreamWriter>

// Both writers go through a temporary file that replaces the target only once
// it is complete, so a full disk or a write error never leaves a truncated
// index behind, nor destroys the previous one.

namespace {

// Leaves the DicomInfo root open: whatever is written next lands inside it, and finishDocument
// closes it.
void startDocument(QXmlStreamWriter &xml)
{
    xml.setCodec("UTF-8");
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("DicomInfo"));
}

// The last buffered write fails only when flushed: commit() would rename
// the short file into place all the same. Uncommitted, the file is dropped.
bool finishDocument(QXmlStreamWriter &xml, QSaveFile &file)
{
    // Closes every element still open, which is how the root gets its end tag, as neither writer
    // ends it itself.
    xml.writeEndDocument();
    return !xml.hasError() && file.flush() && file.error() == QFileDevice::NoError && file.commit();
}

// PatientInfo stays open so that the studies nest in it; the caller writes its end. The name is a
// parameter because one writer passes the formatted name and the other the name as the study holds
// it.
void writePatient(QXmlStreamWriter &xml, const Study &study, const QString &fullName)
{
    xml.writeStartElement(QStringLiteral("PatientInfo"));
    xml.writeTextElement(QStringLiteral("FullName"), fullName);
    xml.writeTextElement(QStringLiteral("PID"), study.patientId());
    xml.writeTextElement(QStringLiteral("Sex"), study.patientSex());
    xml.writeTextElement(QStringLiteral("Birthday"), study.patientBirthDate());
}

// The UID has to come before the text elements: QXmlStreamWriter accepts attributes only straight
// after the start element. The caller ends the element once its series are written.
void startStudy(QXmlStreamWriter &xml, const Study &study)
{
    xml.writeStartElement(QStringLiteral("Study"));
    xml.writeAttribute(QStringLiteral("UID"), study.studyInstanceUid());
    xml.writeTextElement(QStringLiteral("Date"), study.studyDate());
    xml.writeTextElement(QStringLiteral("Time"), study.studyTime());
    xml.writeTextElement(QStringLiteral("Description"), study.studyDescription());
}

// Same pattern as startStudy: attribute first, then texts, with the element left open for the
// Image entries.
void startSeries(QXmlStreamWriter &xml, const Series &series)
{
    xml.writeStartElement(QStringLiteral("Series"));
    xml.writeAttribute(QStringLiteral("UID"), series.seriesInstanceUid());
    xml.writeTextElement(QStringLiteral("Description"), series.seriesDescription());
    xml.writeTextElement(QStringLiteral("Date"), series.seriesDate());
    xml.writeTextElement(QStringLiteral("Time"), series.seriesTime());
    xml.writeTextElement(QStringLiteral("Modality"), series.modality());
}

// Takes the path by value, so the replacement changes only this copy: /IMG/1 becomes \IMG\1.
QString backslashed(QString path)
{
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

} // namespace

bool DicomUtils::createXmlByStudyList(const QString &fileName,
                                      const QSharedPointer<StudyCollection> &collection,
                                      MethodController *controller)
{
    QSaveFile file(fileName);
    // Nothing has been written at this point, so a null collection or a target that can't be
    // opened leaves an existing index as it was.
    if (!collection || !file.open(QIODevice::WriteOnly))
        return false;
    // The total counts objects, not studies, because the steps reported below advance once per
    // image written. Null objects are skipped without a step.
    if (controller)
        controller->notifyTotalCount(collection->objectCount(), tr("Rebuild DICOM XML..."));

    QXmlStreamWriter xml(&file);
    startDocument(xml);

    // Studies that share a patient ID must be gathered before writing, since they may lie anywhere
    // in the collection and the stream can't return to a closed PatientInfo. Studies with an empty
    // ID fall into one group together.
    QMultiHash<QString, QSharedPointer<Study>> studiesByPatient;
    for (int i = 0; i < collection->count(); ++i) {
        if (const QSharedPointer<Study> study = collection->studyAt(i))
            studiesByPatient.insert(study->patientId(), study);
    }

    int written = 0;
    // The keys come in hash order, so the order of patients in the file is not that of the
    // collection.
    for (const QString &patientId : studiesByPatient.uniqueKeys()) {
        // QMultiHash returns the values of a key latest insertion first: with studies A and B of
        // one patient inserted in that order, B is written before A and supplies the patient's
        // details. The list has at least one entry, because its key was taken from the same hash.
        const QList<QSharedPointer<Study>> studies = studiesByPatient.values(patientId);
        const Study &first = *studies.first();
        writePatient(xml, first, first.formattedPatientName());
        for (const QSharedPointer<Study> &study : studies) {
            startStudy(xml, *study);
            for (int s = 0; s < study->seriesCount(); ++s) {
                const QSharedPointer<Series> series = study->seriesAt(s);
                if (!series)
                    continue;
                startSeries(xml, *series);
                for (int k = 0; k < series->objectCount(); ++k) {
                    const DicomObject *object = series->objectAt(k);
                    if (!object)
                        continue;
                    xml.writeStartElement(QStringLiteral("Image"));
                    xml.writeAttribute(QStringLiteral("UID"), object->sopInstanceUid());
                    xml.writeTextElement(QStringLiteral("Path"),
                                         mediaPathTail(object->filePath()));
                    xml.writeEndElement();
                    if (controller)
                        controller->notifyCurrentStep(++written);
                }
                xml.writeEndElement(); // Series
            }
            xml.writeEndElement(); // Study
        }
        xml.writeEndElement(); // PatientInfo
    }
    return finishDocument(xml, file);
}

// Does no grouping by patient ID: the details of the study at index 0 stand for the whole
// collection.
bool DicomUtils::createPatientXmlByStudyList(const QString &fileName, StudyCollection *collection)
{
    if (!collection || collection->count() == 0)
        return false;
    const QSharedPointer<Study> first = collection->studyAt(0);
    // Without the first study there is no patient to write, so a null one fails the call, while a
    // null one further on is merely skipped.
    if (!first)
        return false;
    // Only the file to open is made absolute; the prefix cut from the image paths is measured on
    // the name as given.
    QSaveFile file(QFileInfo(fileName).absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Paths are written relative to the folder as the caller named it: its
    // text up to the last separator.
    const int baseLength = qMax(0, fileName.lastIndexOf(QLatin1Char('/')));

    QXmlStreamWriter xml(&file);
    startDocument(xml);
    writePatient(xml, *first, first->patientName());
    for (int i = 0; i < collection->count(); ++i) {
        const QSharedPointer<Study> study = collection->studyAt(i);
        if (!study)
            continue;
        startStudy(xml, *study);
        for (int s = 0; s < study->seriesCount(); ++s) {
            const QSharedPointer<Series> series = study->seriesAt(s);
            if (!series)
                continue;
            startSeries(xml, *series);
            for (int k = 0; k < series->objectCount(); ++k) {
                const DicomObject *object = series->objectAt(k);
                if (!object)
                    continue;
                xml.writeStartElement(QStringLiteral("Image"));
                xml.writeAttribute(QStringLiteral("UID"), object->sopInstanceUid());
                // The cut is by length alone, so it gives a relative path only when the object's
                // path begins with the same folder text as fileName. The separator itself is kept:
                // for /cd/index.xml the length is 3, and /cd/IMG/1 is written as \IMG\1. A
                // fileName without a separator gives 0 and the whole path is written.
                xml.writeTextElement(QStringLiteral("Path"),
                                     backslashed(object->filePath().mid(baseLength)));
                xml.writeTextElement(QStringLiteral("SopClassUID"), object->sopClassUid());
                xml.writeTextElement(QStringLiteral("TransferSyntax"),
                                     object->transferSyntaxUid());
                xml.writeTextElement(QStringLiteral("ImageDate"), object->imageDate());
                xml.writeTextElement(QStringLiteral("ImageTime"), object->imageTime());
                xml.writeTextElement(QStringLiteral("ImageNumber"), object->imageNumber());
                xml.writeEndElement();
            }
            xml.writeEndElement(); // Series
        }
        xml.writeEndElement(); // Study
    }
    xml.writeEndElement(); // PatientInfo
    return finishDocument(xml, file);
}
