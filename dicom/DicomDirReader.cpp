#include "DicomDirReader.h"

#include "DicomAttributes.h"
#include "DicomCharacterSet.h"
#include "DicomKinds.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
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
#include <QHash>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QTextCodec>
#include <QVector>

#include <cstring>

namespace {

// The element of that tag among the record's own. What findAndGet... would
// find, without the search stack it allocates per call, nor the search of
// the record's lower-level list a directory record adds on a miss (empty on
// a record read as an item): a walk asks each of thousands of records for up
// to eight attributes.
DcmElement *ownElement(DcmItem *record, const DcmTagKey &tag)
{
    for (DcmObject *object = record->nextInContainer(nullptr); object; object = record->nextInContainer(object)) {
        if (object->getTag() == tag)
            return static_cast<DcmElement *>(object);
    }
    return nullptr;
}

// The Specific Character Set that applies to a record: its own (DCMTK copies
// each file's into the records it makes), else the DICOMDIR's. Empty when
// neither declares one.
QByteArray declaredCharacterSet(DcmItem *record)
{
    DcmItem *holders[] = {record, record->getParentItem()};
    for (DcmItem *holder : holders) {
        OFString term;
        DcmElement *element = holder ? ownElement(holder, DCM_SpecificCharacterSet) : nullptr;
        if (element && element->getOFStringArray(term).good() && !term.empty())
            return QByteArray(term.c_str(), int(term.length()));
    }
    return QByteArray();
}

// Directory records are read as UTF-8. A text that is no UTF-8 (or switches
// sets by escape sequences) is read in the character set declared for its
// record instead: a name from a Latin-1 or ISO 2022 file would otherwise show
// replacement characters or escape codes where its letters are.
QString recordString(DcmItem *record, DcmElement *element, const char *text, int size)
{
    bool plain = true;
    for (int i = 0; i < size && plain; ++i)
        plain = quint8(text[i]) < 0x80 && text[i] != '\x1b';
    if (plain)
        return QString::fromLatin1(text, size);
    QTextCodec::ConverterState state;
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    const QString asUtf8 = utf8->toUnicode(text, size, &state);
    if (state.invalidChars == 0 && state.remainingChars == 0 && !memchr(text, '\x1b', size_t(size)))
        return asUtf8;
    const QByteArray term = declaredCharacterSet(record);
    if (term.isEmpty() || term == "ISO_IR 192")
        return QString::fromUtf8(text, size);
    QTextCodec *codec = DicomUtils::codecForCharacterSet(term.constData());
    const QByteArray bytes = QByteArray::fromRawData(text, size);
    return element->ident() == EVR_PN ? decodePersonName(codec, bytes) : codec->toUnicode(bytes);
}

// The whole value of an attribute of the record itself, multi-valued texts
// with their "\" separators.
bool recordValue(DcmItem *record, const DcmTagKey &tag, QString *value)
{
    DcmElement *element = ownElement(record, tag);
    OFString text;
    if (!element || element->getOFStringArray(text).bad())
        return false;
    const size_t length = valueLength(text.c_str(), text.length());
    *value = recordString(record, element, text.c_str(), int(qstrnlen(text.c_str(), uint(length))));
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

void copyObject(DcmItem *record, const QString &sopClassUid, DicomObject *object, MediaFileLocator *locator)
{
    object->setSopClassUid(sopClassUid);
    object->setTransferSyntaxUid(recordText(record, DCM_ReferencedTransferSyntaxUIDInFile));
    object->setImageDate(recordText(record, DCM_ContentDate));
    object->setImageTime(recordText(record, DCM_ContentTime));
    object->setImageNumber(recordText(record, DCM_InstanceNumber));

    const QString fileId = recordText(record, DCM_ReferencedFileID);
    QString path;
    if (!locator->resolve(fileId, &path)) {
        // The record stays, known by its UIDs, but nothing outside the
        // medium's folder, and nothing but a regular file, is ever read on
        // its behalf.
        Logger::warn() << "DicomUtils::createStudyListByDicomDir() - Referenced File ID "
                          "outside the DICOMDIR folder or no regular file, record without file: "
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

Uint32 offsetValue(DcmItem *item, const DcmTagKey &tag)
{
    DcmElement *element = ownElement(item, tag);
    Uint32 value = 0;
    return element && element->getUint32(value, 0).good() ? value : 0;
}

// Patient attributes carried by a record that is no patient record (a medium
// whose patient records have a type DCMTK does not know).
bool carriesPatient(DcmItem *record)
{
    return !recordText(record, DCM_PatientID).isEmpty()
        || !recordText(record, DCM_PatientName).isEmpty();
}

// Where a record stands in the hierarchy: the patient, study and series
// records above it.
struct Context
{
    DcmItem *patient = nullptr;
    QSharedPointer<Study> study;
    QSharedPointer<Series> series;
};

enum class Outcome { Done, EndWalk };

class DirectoryWalk
{
public:
    DirectoryWalk(const QString &folder, StudyCollection *collection)
        : m_collection(collection), m_locator(folder)
    {
    }

    // Applies one record to the collection within its context, and leaves in
    // the context what the records below it (or after it, in stored order)
    // stand under.
    Outcome apply(DcmDirectoryRecord *record, Context *context)
    {
        switch (record->getRecordType()) {
        case ERT_Patient:
            context->patient = record;
            break;
        case ERT_Study: {
            QString uid;
            if (!recordUid(record, DCM_StudyInstanceUID, &uid))
                break;
            context->study = m_collection->findOrCreateStudy(uid);
            if (!context->study)
                return Outcome::EndWalk;
            m_studies.insert(uid);
            if (context->patient)
                copyPatient(context->patient, context->study.data());
            copyStudy(record, context->study.data());
            break;
        }
        case ERT_Series: {
            QString uid;
            if (!recordUid(record, DCM_SeriesInstanceUID, &uid))
                break;
            if (!context->study)
                return Outcome::EndWalk;
            context->series = Study::getOrCreateSeries(context->study, uid);
            if (!context->series)
                return Outcome::EndWalk;
            context->series->setSourceKind(2);
            copySeries(record, context->series.data());
            fillStudyFromSeries(record, context->study.data());
            break;
        }
        // An ECG on a medium is listed by a WAVEFORM record; read as an
        // image record, it opens in the ECG viewer and is exported.
        case ERT_Image:
        case ERT_SRDocument:
        case ERT_Waveform: {
            QString uid;
            if (!recordUid(record, DCM_ReferencedSOPInstanceUIDInFile, &uid))
                break;
            if (!context->series)
                return Outcome::EndWalk;
            const QString sopClassUid = recordText(record, DCM_ReferencedSOPClassUIDInFile);
            // The images of a series mostly share their class.
            if (sopClassUid != m_lastSopClassUid) {
                m_lastKind = DicomUtils::objectKindBySopClass(sopClassUid);
                m_lastSopClassUid = sopClassUid;
            }
            DicomObject *object = context->series->findOrCreateObject(uid, m_lastKind);
            if (!object)
                return Outcome::EndWalk;
            copyObject(record, sopClassUid, object, &m_locator);
            break;
        }
        default:
            if (carriesPatient(record))
                context->patient = record;
            break;
        }
        return Outcome::Done;
    }

    int studyCount() const { return m_studies.size(); }

private:
    StudyCollection *m_collection;
    MediaFileLocator m_locator;
    QSet<QString> m_studies;
    QString m_lastSopClassUid;
    int m_lastKind = DicomUtils::objectKindBySopClass(QString());
};

// The records with their own links: the offset each was read from and the
// offsets of its next record and of its first lower-level record.
struct LinkedRecord
{
    DcmDirectoryRecord *record = nullptr;
    Uint32 next = 0;
    Uint32 lower = 0;
};

// The records in the order of their own links, each with the index of the
// record above it (-1 on the root level). The root level is made of the
// chains that start at records no link names: the one the root offset names
// first, then the others in stored order (a root offset pointing into a
// lower level, as on media whose patient records were retyped, must not hide
// the rest of the medium). Each record is taken once, by the first link that
// reaches it, so a link loop ends; records that no chain of the root level
// reaches (a ring of links) come after them, each ring entered at its first
// record in stored order.
QVector<QPair<int, int>> linkedOrder(const QVector<LinkedRecord> &records, Uint32 rootOffset,
                                     const QHash<Uint32, int> &byOffset)
{
    QVector<bool> taken(records.size(), false);
    auto chainFrom = [&](int index) {
        QVector<int> chain;
        for (int i = index; i >= 0 && !taken.at(i); i = byOffset.value(records.at(i).next, -1)) {
            taken[i] = true;
            chain.append(i);
        }
        return chain;
    };

    QSet<int> named;
    for (const LinkedRecord &record : records) {
        for (Uint32 link : {record.next, record.lower}) {
            if (byOffset.contains(link))
                named.insert(byOffset.value(link));
        }
    }
    QVector<int> rootLevel;
    const int root = byOffset.value(rootOffset, -1);
    if (root >= 0 && !named.contains(root))
        rootLevel = chainFrom(root);
    for (int i = 0; i < records.size(); ++i) {
        if (!named.contains(i))
            rootLevel += chainFrom(i);
    }

    // Depth first without recursion: a crafted medium may nest deeply.
    QVector<QPair<int, int>> order;
    QVector<QPair<int, int>> stack;
    auto walkBelow = [&](const QVector<int> &level) {
        for (int k = level.size() - 1; k >= 0; --k)
            stack.append({level.at(k), -1});
        while (!stack.isEmpty()) {
            const QPair<int, int> entry = stack.takeLast();
            order.append(entry);
            const QVector<int> lower = chainFrom(byOffset.value(records.at(entry.first).lower, -1));
            for (int k = lower.size() - 1; k >= 0; --k)
                stack.append({lower.at(k), entry.first});
        }
    };
    walkBelow(rootLevel);
    // A link that leads back up (an image naming its patient as its lower
    // level, a patient naming itself as its next) makes a ring that every
    // link of it names, so no root-level chain enters it: the first record
    // of the ring in stored order enters it instead, as the top of its part.
    for (int i = 0; i < records.size() && order.size() < records.size(); ++i) {
        if (!taken.at(i))
            walkBelow(chainFrom(i));
    }
    return order;
}

} // namespace

bool DicomUtils::createStudyListByDicomDir(const QString &folder, StudyCollection *collection,
                                           MethodController *controller, int *skippedRecords)
{
    if (skippedRecords)
        *skippedRecords = 0;
    if (controller)
        controller->notifyTotalCount(0, QObject::tr("Opening DICOMDIR..."));
    if (!collection)
        return false;

    MediaFileLocator locator(folder);
    const QString name = locator.findInRoot(QStringLiteral("DICOMDIR"));
    if (name.isEmpty())
        return false;
    // Read as a header, which opens regular files only (a FIFO under that
    // name would block the reading thread until someone writes to it) and
    // stops a deflated directory that inflates far past its file. A
    // directory has no pixel data, so the header is the whole file.
    const QString path = QDir::cleanPath(folder) + QLatin1Char('/') + name;
    DcmFileFormat fileFormat;
    if (loadFileHeader(&fileFormat, path).bad())
        return false;
    DcmDataset *dataset = fileFormat.getDataset();
    if (!dataset)
        return false;
    DcmSequenceOfItems *sequence = directoryRecords(dataset);
    if (!sequence)
        return false;

    if (controller && controller->isStopped())
        return false;
    const int count = int(sequence->card());
    if (controller)
        controller->notifyTotalCount(count, QObject::tr("Processing records..."));

    // Walked from item to item: getItem(i) seeks from the first item each
    // time, quadratic over the thousands of records of a large medium.
    QVector<LinkedRecord> records;
    records.reserve(count);
    QHash<Uint32, int> byOffset;
    DcmObject *item = nullptr;
    for (int i = 0; i < count; ++i) {
        item = sequence->nextInContainer(item);
        if (!item || item->ident() != EVR_dirRecord)
            return false;
        LinkedRecord linked;
        linked.record = static_cast<DcmDirectoryRecord *>(item);
        linked.next = offsetValue(linked.record, DCM_OffsetOfTheNextDirectoryRecord);
        linked.lower = offsetValue(linked.record, DCM_OffsetOfReferencedLowerLevelDirectoryEntity);
        if (const Uint32 offset = linked.record->getFileOffset())
            byOffset.insert(offset, i);
        records.append(linked);
    }

    // The records' own links give the hierarchy; their stored order need not
    // follow it. A DICOMDIR without links, or with a link that leads to no
    // record (rewritten by a tool that left the offsets as they were), is
    // read by its order.
    const Uint32 rootOffset =
        offsetValue(dataset, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity);
    bool anyLink = rootOffset != 0;
    bool allLinksLead = rootOffset == 0 || byOffset.contains(rootOffset);
    for (const LinkedRecord &record : records) {
        for (Uint32 link : {record.next, record.lower}) {
            anyLink = anyLink || link != 0;
            allLinksLead = allLinksLead && (link == 0 || byOffset.contains(link));
        }
    }
    const bool linked = anyLink && allLinksLead;

    DirectoryWalk walk(folder, collection);
    int step = 0;
    // Records whose images the list cannot show: out of place in the
    // hierarchy, or never reached by the walk.
    int outside = 0;
    if (linked) {
        const QVector<QPair<int, int>> order = linkedOrder(records, rootOffset, byOffset);
        QVector<Context> below(records.size());
        int skipped = 0;
        for (const QPair<int, int> &entry : order) {
            if (controller && controller->isStopped())
                return false;
            Context context = entry.second >= 0 ? below.at(entry.second) : Context();
            // A record out of its place (an image straight below the root)
            // is passed over; the rest of the medium still counts.
            if (walk.apply(records.at(entry.first).record, &context) == Outcome::EndWalk)
                ++skipped;
            below[entry.first] = context;
            if (controller)
                controller->notifyCurrentStep(++step);
        }
        outside = skipped + records.size() - order.size();
        if (controller && step < count)
            controller->notifyCurrentStep(count);
    } else {
        // The hierarchy comes from the stored order: a new patient record
        // does not clear the current study, nor a study record the series.
        Context context;
        for (const LinkedRecord &record : records) {
            if (controller && controller->isStopped())
                return false;
            if (walk.apply(record.record, &context) == Outcome::EndWalk)
                break;
            ++step;
            if (controller)
                controller->notifyCurrentStep(step);
        }
        // The record out of place and those after it are never read.
        outside = count - step;
    }
    if (outside > 0) {
        Logger::warn() << "DicomUtils::createStudyListByDicomDir() - " << outside << " of " << count
                       << " directory records in " << path
                       << " stand outside the patient, study and series hierarchy";
    }
    if (skippedRecords)
        *skippedRecords = outside;
    if (walk.studyCount() == 0)
        Logger::warn() << "DicomUtils::createStudyListByDicomDir() - the DICOMDIR " << path
                       << " lists no study";
    return true;
}
