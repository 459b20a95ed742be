/*
 * Turns list files into series of the study collection. The lines of all lists are first gathered
 * under a series UID each, and the lists are deleted at that stage, before any image is opened.
 * Then the lines of one series at a time are split into path and frame, each distinct path is
 * loaded once through addListFileEntry(), and the frames become the series' key frames. The
 * current study is carried from entry to entry, so that a file of another study is noticed and
 * ends the import.
 */
#include "DicomListFileImport.h"

#include "DicomAttributes.h"
#include "DicomFrameRef.h"
#include "DicomKinds.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomTranslate.h"
#include "DicomUids.h"
#include "DicomValueText.h"
#include "Logger.h"
#include "MethodController.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMultiMap>
#include <QTextCodec>
#include <QTextStream>
#include <QVector>

// A list file is a one-time hand-off from another program: each names the
// image files (and frames) of one series, and is deleted once read.

namespace {

QString latin1(const OFString &text)
{
    return valueLatin1(text);
}

// Empty when the attribute is missing.
QString plainText(DcmItem *item, const DcmTagKey &tag)
{
    OFString text;
    if (!item || item->findAndGetOFStringArray(tag, text).bad())
        return QString();
    return latin1(text);
}

// Leaves the decoding to the caller, since the codec is known only once the character set
// attribute has itself been read this way.
QByteArray rawText(DcmItem *item, const DcmTagKey &tag)
{
    OFString text;
    if (!item || item->findAndGetOFStringArray(tag, text).bad())
        return QByteArray();
    return valueBytes(text);
}

// Log texts name paths in the local 8-bit code page.
QByteArray logPath(const QString &path)
{
    return QDir::toNativeSeparators(path).toLocal8Bit();
}

// Reads every line of one list file; false when it is missing or cannot be
// read. Only regular files are opened: a FIFO would block the import and a
// folder cannot be read as text.
bool readListFile(const QString &path, QStringList *lines)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        Logger::warn() << "File " << logPath(path) << " is not exists";
        return false;
    }
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Logger::warn() << "File " << logPath(path) << " can not be read and will be skipped";
        return false;
    }
    QTextStream stream(&file);
    // List files are read in the locale's 8-bit encoding, not as UTF-8 by rule, so paths with
    // other characters depend on the locale of this process.
    stream.setCodec(QTextCodec::codecForLocale());
    // Blank lines are kept here and count towards the progress total; splitEntry() refuses them
    // later.
    while (!stream.atEnd())
        lines->append(stream.readLine());
    file.close();
    // The lines are already in memory, so a failed removal costs only a warning and the import
    // goes on with them.
    if (!file.remove()) {
        Logger::warn() << "File " << logPath(path) << " was read but could not be deleted: "
                       << file.errorString();
    }
    return true;
}

// "path" or "path^frame"; false for any other form or an empty part.
bool splitEntry(const QString &line, QString *path, int *frame)
{
    // Empty parts are kept so that "a.dcm^" shows up as two parts and is refused, instead of
    // passing as a path without a frame. "a.dcm^3" gives frame 3, "a.dcm" frame 0, and "a^1^2" is
    // refused for its three parts.
    const QStringList parts = line.split(QLatin1Char('^'), Qt::KeepEmptyParts);
    if (parts.size() > 2 || parts.first().isEmpty())
        return false;
    if (parts.size() == 2 && parts.at(1).isEmpty())
        return false;
    *path = parts.first();
    *frame = parts.size() == 2 ? parts.at(1).toInt() : 0;
    return true;
}

} // namespace

bool DicomUtils::addListFileEntry(const QString &path, const QString &seriesUid,
                                  StudyCollection *collection, QSharedPointer<Study> &study,
                                  QString &objectUid)
{
    if (!collection)
        return false;
    DcmFileFormat fileFormat;
    FileIdentity identity;
    const OFCondition status = loadFile(&fileFormat, path, EXS_Unknown, &identity);
    if (status.bad()) {
        Logger::error() << "Can not load dicom file " << logPath(path) << " : " << status.text();
        return false;
    }
    DcmDataset *dataset = fileFormat.getDataset();
    DcmMetaInfo *metaInfo = fileFormat.getMetaInfo();
    if (!dataset || !metaInfo) {
        Logger::error() << "Dicom file " << logPath(path) << " has wrong format or corrupted";
        return false;
    }

    // The kind is tested before the collection is touched, so a file that is not an image leaves
    // no study or series behind.
    const QString sopClassUid = plainText(dataset, DCM_SOPClassUID);
    const int kind = objectKindBySopClass(sopClassUid);
    if (kind != 1) {
        Logger::error() << "File " << logPath(path) << " is not image. File type is " << kind;
        return false;
    }

    // A missing character set is passed on as null, not as an empty text.
    const QByteArray characterSet = rawText(dataset, DCM_SpecificCharacterSet);
    QTextCodec *codec =
        codecForCharacterSet(characterSet.isEmpty() ? nullptr : characterSet.constData());
    const QString studyUid = codec->toUnicode(rawText(dataset, DCM_StudyInstanceUID));
    // study belongs to the caller and is replaced here, before the steps that can still fail.
    // After a failure the caller finds in it the study to remove.
    if (!study || study->studyInstanceUid() != studyUid) {
        QSharedPointer<Study> found = collection->findStudy(studyUid);
        study = found ? found : collection->findOrCreateStudy(studyUid);
    }
    if (!study)
        return false;
    fillStudyAttributes(dataset, study.data(), codec);

    // The series UID is the list's, not the file's own Series Instance UID: images from several
    // series of a study come together in the one series of their list.
    const QSharedPointer<Series> series = Study::getOrCreateSeries(study, seriesUid);
    if (!series)
        return false;
    series->setSourceKind(1);
    fillSeriesAttributes(dataset, series.data(), codec);

    OFString instanceUid;
    if (dataset->findAndGetOFString(DCM_SOPInstanceUID, instanceUid).bad())
        return false;
    DicomObject *object = series->findOrCreateObject(latin1(instanceUid), 1);
    if (!object)
        return false;

    object->setSopClassUid(sopClassUid);
    OFString transferSyntax;
    // The syntax stands in the file's meta header, not in the dataset. When it is missing the
    // object keeps the value it had.
    if (metaInfo->findAndGetOFString(DCM_TransferSyntaxUID, transferSyntax).good())
        object->setTransferSyntaxUid(latin1(transferSyntax));
    object->setImageDate(plainText(dataset, DCM_ContentDate));
    object->setImageTime(plainText(dataset, DCM_ContentTime));
    object->setImageNumber(plainText(dataset, DCM_InstanceNumber));
    object->setFilePath(QDir::toNativeSeparators(path));

    if (!loadObject(object, dataset, identity)) {
        Logger::error() << "Object info for file " << logPath(path) << " was not loaded";
        return false;
    }
    // Set on success only; after any false return the caller's text is unchanged.
    objectUid = object->sopInstanceUid();
    return true;
}

bool DicomUtils::createStudyListByListFiles(const QStringList &listFiles,
                                            StudyCollection *collection,
                                            MethodController *controller)
{
    // The number of lines is not known until the lists are read, so the total starts at 0 and is
    // announced again below. The controller may be null throughout.
    if (controller)
        controller->notifyTotalCount(0, tr("Reading files list..."));
    if (!collection)
        return false;

    // Several list files are several series; a single one keeps the empty UID.
    QMultiMap<QString, QString> linesBySeries;
    // A list that cannot be read is left out without failing the import.
    for (const QString &listFile : listFiles) {
        QStringList lines;
        if (!readListFile(listFile, &lines))
            continue;
        // The number of lists passed in decides, not the number read: of two lists with one
        // unreadable, the other still gets a created UID.
        const QString seriesUid = listFiles.size() > 1 ? createSeriesUid() : QString();
        for (const QString &line : lines)
            linesBySeries.insert(seriesUid, line);
    }
    if (controller)
        controller->notifyTotalCount(linesBySeries.size(), tr("Processing files..."));

    // Runs on across the series and counts malformed lines too, to match the announced total:
    // lists of 3 and 2 lines give steps 1 to 5.
    int step = 0;
    // Series are handled in the order of their UIDs, not in the order of the list files.
    for (const QString &seriesUid : linesBySeries.uniqueKeys()) {
        // Starts empty for each series: two lists may belong to different studies, the files of
        // one list may not.
        QSharedPointer<Study> currentStudy;
        QHash<QString, QString> objectUidByPath;
        QVector<DicomFrameRef> frames;
        // The map yields the lines of one key from the last read to the first.
        for (const QString &line : linesBySeries.values(seriesUid)) {
            if (controller) {
                controller->notifyCurrentStep(++step);
                // A stop returns at once; what has been added to the collection by then stays
                // there.
                if (controller->isStopped()) {
                    Logger::info() << "Creating study list by lists file has been stopped";
                    return false;
                }
            }
            QString path;
            int frame = 0;
            if (!splitEntry(line, &path, &frame)) {
                Logger::warn() << "String has wrong format and will be skipped";
                continue;
            }

            QString objectUid = objectUidByPath.value(path);
            // The lines "a.dcm^0" and "a.dcm^1" load the file once and give two references with
            // the same object UID. The test is on the key, as value() answers an unknown path with
            // an empty text.
            if (!objectUidByPath.contains(path)) {
                const QSharedPointer<Study> before = currentStudy;
                if (!addListFileEntry(path, seriesUid, collection, currentStudy, objectUid)) {
                    if (currentStudy)
                        collection->removeStudy(currentStudy);
                    Logger::error() << "Error while creating study list";
                    return false;
                }
                // before is null for the first file of a series, so that one sets the study; each
                // later file must leave it as it was.
                if (before && currentStudy != before) {
                    Logger::error() << "Different studies for series";
                    return false;
                }
                objectUidByPath.insert(path, objectUid);
            }
            // Key frames take the order of the loop: lines a, b, c of a list give c, b, a.
            frames.append(DicomFrameRef(objectUid, frame));
        }
        // No study is set when every line of the series was malformed; there is then no series to
        // give frames to.
        if (currentStudy) {
            if (const QSharedPointer<Series> series = currentStudy->series(seriesUid))
                series->setKeyFrames(frames);
        }
    }
    return true;
}
