#include "DicomXmlIndexReader.h"

#include "DicomKinds.h"
#include "DicomObject.h"
#include "DicomTranslate.h"
#include "Logger.h"
#include "MediaFileLocator.h"
#include "MethodController.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "XmlNesting.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSharedPointer>
#include <QVector>

// The index is a medium's own table of contents: like the DICOMDIR reader,
// the records carry only what the index holds and no image file is opened.

namespace {

// The next node after `node` in document order that still lies below `root`,
// children first.
QDomNode nextInSubtree(const QDomNode &node, const QDomNode &root)
{
    QDomNode child = node.firstChild();
    if (!child.isNull())
        return child;
    QDomNode current = node;
    while (!current.isNull() && current != root) {
        const QDomNode sibling = current.nextSibling();
        if (!sibling.isNull())
            return sibling;
        current = current.parentNode();
    }
    return QDomNode();
}

// The child elements of that name, in document order. Patients, studies,
// series and images are taken only where the format puts them: an element
// taking every deeper one of its kind made nested, unclosed levels cost
// cubic time and memory.
QVector<QDomElement> childElements(const QDomNode &parent, const QString &name)
{
    QVector<QDomElement> found;
    for (QDomElement child = parent.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        found.append(child);
    }
    return found;
}

QVector<QDomElement> patientsOf(const QDomDocument &document)
{
    return childElements(document.documentElement(), QStringLiteral("PatientInfo"));
}

int imageTotal(const QDomDocument &document)
{
    int total = 0;
    for (const QDomElement &patient : patientsOf(document)) {
        for (const QDomElement &study : childElements(patient, QStringLiteral("Study"))) {
            for (const QDomElement &series : childElements(study, QStringLiteral("Series")))
                total += childElements(series, QStringLiteral("Image")).size();
        }
    }
    return total;
}

// The text of the first element of that name below `root` in document order,
// so a study without its own "Date" takes that of its first series; empty when
// there is none. The walk stops at the first match.
QString childText(const QDomElement &root, const QString &name)
{
    for (QDomNode node = nextInSubtree(root, root); !node.isNull();
         node = nextInSubtree(node, root)) {
        if (node.isElement() && node.nodeName() == name)
            return node.toElement().text();
    }
    return QString();
}

int objectKind(const QString &sopClassUid, const QString &seriesModality)
{
    return sopClassUid.isEmpty() ? DicomUtils::objectKindByModality(seriesModality)
                                 : DicomUtils::objectKindBySopClass(sopClassUid);
}

// The index writes "\" between components and starts with one; "/" is
// accepted too. The path is resolved inside the index's folder only.
QString imageFilePath(const QString &pathText, MediaFileLocator *locator)
{
    QString fileId = pathText;
    fileId.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (fileId.startsWith(QLatin1Char('/')))
        fileId.remove(0, 1);
    if (fileId.isEmpty())
        return QString();
    QString path;
    if (!locator->resolve(fileId, &path)) {
        Logger::warn() << "DicomUtils::createStudyListByXml() - Path outside the index "
                          "folder or no regular file, record without file: "
                       << pathText;
        return QString();
    }
    return path;
}

struct ReadState
{
    MethodController *controller = nullptr;
    MediaFileLocator *locator = nullptr;
    int imagesTaken = 0;
};

// False on a stop or when an object cannot be created; the series is then
// not added to its study.
bool readImages(const QDomElement &seriesElement, Series *series, ReadState *state)
{
    const QVector<QDomElement> images = childElements(seriesElement, QStringLiteral("Image"));
    for (int j = 0; j < images.size(); ++j) {
        if (state->controller && state->controller->isStopped())
            return false;
        const QDomElement &image = images.at(j);
        const QString sopClassUid = childText(image, QStringLiteral("SopClassUID"));
        DicomObject *object = series->findOrCreateObject(
            image.attribute(QStringLiteral("UID")), objectKind(sopClassUid, series->modality()));
        if (!object)
            return false;

        object->setFilePath(
            imageFilePath(childText(image, QStringLiteral("Path")), state->locator));
        object->setSopClassUid(sopClassUid);
        object->setTransferSyntaxUid(childText(image, QStringLiteral("TransferSyntax")));
        object->setImageDate(childText(image, QStringLiteral("ImageDate")));
        object->setImageTime(childText(image, QStringLiteral("ImageTime")));
        QString number = childText(image, QStringLiteral("ImageNumber"));
        if (number.isEmpty())
            number = QString::number(j + 1);
        object->setImageNumber(number);

        ++state->imagesTaken;
        if (state->controller)
            state->controller->notifyCurrentStep(state->imagesTaken);
    }
    return true;
}

// The patient's own fields, read once for all its studies from its direct
// children, where the index puts them: looked up below the patient for every
// study, a missing field cost a walk over all the patient's studies, series
// and images per study, and an index of one patient with 2 000 studies
// without them took 40 s.
struct PatientFields
{
    QString name;
    QString id;
    QString sex;
    QString birthDate;
};

QString directChildText(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name).text();
}

PatientFields patientFields(const QDomElement &patient)
{
    PatientFields fields;
    fields.name = directChildText(patient, QStringLiteral("FullName"));
    fields.id = directChildText(patient, QStringLiteral("PID"));
    fields.sex = directChildText(patient, QStringLiteral("Sex"));
    fields.birthDate = directChildText(patient, QStringLiteral("Birthday"));
    return fields;
}

bool readStudy(const QDomElement &studyElement, const PatientFields &patient,
               StudyCollection *collection, ReadState *state)
{
    // Never merged into a study of the same UID: the index is taken as it is.
    const QSharedPointer<Study> study(
        new Study(studyElement.attribute(QStringLiteral("UID")), collection));
    study->setPatientName(patient.name);
    study->setPatientId(patient.id);
    study->setPatientSex(patient.sex);
    study->setPatientBirthDate(patient.birthDate);
    study->setStudyDate(childText(studyElement, QStringLiteral("Date")));
    study->setStudyTime(childText(studyElement, QStringLiteral("Time")));
    study->setStudyDescription(childText(studyElement, QStringLiteral("Description")));
    study->setInstitutionName(childText(studyElement, QStringLiteral("Institution")));

    for (const QDomElement &seriesElement : childElements(studyElement, QStringLiteral("Series"))) {
        const QSharedPointer<Series> series(
            new Series(seriesElement.attribute(QStringLiteral("UID")), study.toWeakRef()));
        const QString modality = childText(seriesElement, QStringLiteral("Modality"));
        const QString region = childText(seriesElement, QStringLiteral("Region"));
        series->setSourceKind(2);
        series->setSeriesDate(childText(seriesElement, QStringLiteral("Date")));
        series->setSeriesDescription(childText(seriesElement, QStringLiteral("Description")));
        series->setModality(modality);
        series->setSeriesTime(childText(seriesElement, QStringLiteral("Time")));
        series->setBodyPartExamined(region);
        // The study ends up with those of its last series.
        study->setModality(modality);
        study->setBodyPartExamined(region);

        if (!readImages(seriesElement, series.data(), state))
            return false;
        // A second series of the same UID is dropped with its images.
        Study::addSeries(study, series);
    }
    collection->addStudy(study);
    return true;
}

} // namespace

bool DicomUtils::createStudyListByXml(const QString &fileName, StudyCollection *collection,
                                      MethodController *controller)
{
    // Only a regular file is read: a FIFO would block the GUI thread, which
    // runs the start-up task.
    const QFileInfo info(fileName);
    if (!info.isFile() || !collection)
        return false;
    const QString baseFolder = info.absolutePath();

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    QFile file(info.absoluteFilePath());
    bool parsed = file.open(QIODevice::ReadOnly);
    if (!parsed) {
        message = file.errorString();
    } else {
        qint64 deepLine = 0;
        qint64 deepColumn = 0;
        const XmlNesting::Excess excess = XmlNesting::measure(&file, &deepLine, &deepColumn);
        parsed = excess == XmlNesting::Excess::None;
        if (!parsed) {
            message = XmlNesting::describe(excess);
            line = int(deepLine);
            column = int(deepColumn);
        } else {
            parsed = document.setContent(&file, false, &message, &line, &column);
        }
    }
    if (!parsed) {
        Logger::error() << "Xml file does not exist or have wrong format:" << message << " at "
                        << line << ":" << column;
        return false;
    }
    file.close();

    if (controller) {
        controller->notifyTotalCount(imageTotal(document), tr("Searching DICOM files..."));
    }

    MediaFileLocator locator(baseFolder);
    ReadState state;
    state.controller = controller;
    state.locator = &locator;
    for (const QDomElement &patient : patientsOf(document)) {
        const PatientFields fields = patientFields(patient);
        for (const QDomElement &study : childElements(patient, QStringLiteral("Study"))) {
            if (!readStudy(study, fields, collection, &state))
                return false;
        }
    }
    return true;
}
