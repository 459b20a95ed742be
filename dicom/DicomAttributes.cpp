#include "DicomAttributes.h"

#include "DcmtkGuard.h"
#include "DicomCharacterSet.h"
#include "DicomHeaderIndex.h"
#include "DicomKinds.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomTranslate.h"
#include "DicomValueText.h"
#include "FolderFile.h"
#include "HeaderValueMemo.h"
#include "Series.h"
#include "ParseBoundedInputStream.h"
#include "Study.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <optional>

namespace {

// The whole stored value, backslashes included; empty when the attribute is
// missing.
QByteArray rawOf(bool found, const OFString &text)
{
    return found ? valueBytes(text) : QByteArray();
}

using TextMemo = HeaderValueMemo<QString>;

// The whole stored value as the header's character set reads it, or taken
// byte for byte as Latin-1 (numbers, codes, dates) where no codec is given.
const QString &memoText(TextMemo &memo, const DicomHeaderIndex &header, const DcmTagKey &tag,
                        QTextCodec *codec)
{
    const bool found = header.findAndGetOFStringArray(tag, memo.bytes()).good();
    return memo.value(found, codec, [codec](bool present, const OFString &text) {
        return codec ? codec->toUnicode(rawOf(present, text)) : QString::fromLatin1(rawOf(present, text));
    });
}

const QString &memoPlain(TextMemo &memo, const DicomHeaderIndex &header, const DcmTagKey &tag)
{
    return memoText(memo, header, tag, nullptr);
}

QTextCodec *datasetCodec(const DicomHeaderIndex &header)
{
    thread_local HeaderValueMemo<QTextCodec *> memo;
    const bool found = header.findAndGetOFStringArray(DCM_SpecificCharacterSet, memo.bytes()).good();
    return memo.value(found, nullptr, [](bool present, const OFString &text) {
        const QByteArray term = rawOf(present, text);
        return DicomUtils::codecForCharacterSet(term.isEmpty() ? nullptr : term.constData());
    });
}

// Fills a field only while it is empty; an empty value changes nothing.
template <typename Record>
void fillEmpty(Record *record, QString (Record::*get)() const,
               void (Record::*set)(const QString &), const QString &value)
{
    if (!value.isEmpty() && (record->*get)().isEmpty())
        (record->*set)(value);
}

bool readUid(const DicomHeaderIndex &header, const DcmTagKey &tag, QString *uid)
{
    OFString text;
    if (!header.findAndGetOFString(tag, text).good() || text.empty())
        return false;
    *uid = QString::fromLatin1(text.c_str(), int(text.length()));
    return true;
}

// The same for a UID that files repeat (their study's, series', class).
bool readUid(const DicomHeaderIndex &header, const DcmTagKey &tag, QString *uid, TextMemo &memo)
{
    const bool found = header.findAndGetOFString(tag, memo.bytes()).good() && !memo.bytes().empty();
    const QString &text = memo.value(found, nullptr, [](bool present, const OFString &value) {
        return present ? QString::fromLatin1(value.c_str(), int(value.length())) : QString();
    });
    if (found)
        *uid = text;
    return found;
}

// Objects of a class this viewer does not show (kind 0: segmentations and the
// like) still name their patient, study and series: without them their rows
// stay blank. Presentation states and key object documents (kinds 2, 3)
// leave the attributes to the images they refer to.
bool fillsAttributes(int kind)
{
    return kind == 0 || kind == 1 || kind == 4 || kind == 5;
}

FolderStudyTexts readStudyTexts(const DicomHeaderIndex &header, QTextCodec *codec)
{
    struct Memos
    {
        TextMemo patientId, patientName, patientSex, patientBirthDate, patientAge, accessionNumber, modality,
            bodyPartExamined, studyDate, studyTime, studyDescription, institutionName;
    };
    thread_local Memos memo;
    FolderStudyTexts texts;
    texts.patientId = memoText(memo.patientId, header, DCM_PatientID, codec);
    const bool named = header.findAndGetOFStringArray(DCM_PatientName, memo.patientName.bytes()).good();
    texts.patientName = memo.patientName.value(named, codec, [codec](bool found, const OFString &text) {
        return decodePersonName(codec, rawOf(found, text));
    });
    texts.patientSex = memoText(memo.patientSex, header, DCM_PatientSex, codec);
    texts.patientBirthDate = memoPlain(memo.patientBirthDate, header, DCM_PatientBirthDate);
    texts.patientAge = memoPlain(memo.patientAge, header, DCM_PatientAge);
    texts.accessionNumber = memoText(memo.accessionNumber, header, DCM_AccessionNumber, codec);
    texts.modality = memoPlain(memo.modality, header, DCM_Modality);
    texts.bodyPartExamined = memoText(memo.bodyPartExamined, header, DCM_BodyPartExamined, codec);
    texts.studyDate = memoPlain(memo.studyDate, header, DCM_StudyDate);
    texts.studyTime = memoPlain(memo.studyTime, header, DCM_StudyTime);
    texts.studyDescription = memoText(memo.studyDescription, header, DCM_StudyDescription, codec);
    texts.institutionName = memoText(memo.institutionName, header, DCM_InstitutionName, codec);
    return texts;
}

void applyStudyTexts(const FolderStudyTexts &texts, Study *study, bool replace)
{
    // Replacing, a field the file no longer holds is emptied.
    const auto apply = [study, replace](QString (Study::*get)() const, void (Study::*set)(const QString &),
                                        const QString &value) {
        if (replace)
            (study->*set)(value);
        else
            fillEmpty(study, get, set, value);
    };
    apply(&Study::patientId, &Study::setPatientId, texts.patientId);
    apply(&Study::patientName, &Study::setPatientName, texts.patientName);
    apply(&Study::patientSex, &Study::setPatientSex, texts.patientSex);
    apply(&Study::patientBirthDate, &Study::setPatientBirthDate, texts.patientBirthDate);
    apply(&Study::patientAge, &Study::setPatientAge, texts.patientAge);
    apply(&Study::accessionNumber, &Study::setAccessionNumber, texts.accessionNumber);
    // A study's modalities come from all its series, not from one file.
    fillEmpty(study, &Study::modality, &Study::setModality, texts.modality);
    apply(&Study::bodyPartExamined, &Study::setBodyPartExamined, texts.bodyPartExamined);
    apply(&Study::studyDate, &Study::setStudyDate, texts.studyDate);
    apply(&Study::studyTime, &Study::setStudyTime, texts.studyTime);
    apply(&Study::studyDescription, &Study::setStudyDescription, texts.studyDescription);
    apply(&Study::institutionName, &Study::setInstitutionName, texts.institutionName);
}

void applyStudyAttributes(DcmItem *dataset, Study *study, QTextCodec *codec, bool replace)
{
    if (!dataset || !study)
        return;
    const DicomHeaderIndex header(dataset);
    applyStudyTexts(readStudyTexts(header, codec ? codec : datasetCodec(header)), study, replace);
}

FolderSeriesTexts readSeriesTexts(const DicomHeaderIndex &header, QTextCodec *codec)
{
    struct Memos
    {
        TextMemo description, date, time, number, modality, bodyPartExamined;
    };
    thread_local Memos memo;
    FolderSeriesTexts texts;
    // The stand-in for a missing description is translated each time: the
    // language may have changed since the last file.
    if (header.findAndGetOFStringArray(DCM_SeriesDescription, memo.description.bytes()).good()) {
        texts.description = memo.description.value(true, codec, [codec](bool, const OFString &text) {
            return codec->toUnicode(valueBytes(text));
        });
    } else {
        texts.description = DicomUtils::tr("No Data");
    }
    texts.date = memoPlain(memo.date, header, DCM_SeriesDate);
    texts.time = memoPlain(memo.time, header, DCM_SeriesTime);
    texts.number = memoPlain(memo.number, header, DCM_SeriesNumber);
    texts.modality = memoPlain(memo.modality, header, DCM_Modality);
    texts.bodyPartExamined = memoPlain(memo.bodyPartExamined, header, DCM_BodyPartExamined);
    return texts;
}

void applySeriesTexts(const FolderSeriesTexts &texts, Series *series)
{
    if (series->seriesType() == 0)
        series->setSeriesDescription(texts.description);
    fillEmpty(series, &Series::seriesDate, &Series::setSeriesDate, texts.date);
    fillEmpty(series, &Series::seriesTime, &Series::setSeriesTime, texts.time);
    fillEmpty(series, &Series::seriesNumber, &Series::setSeriesNumber, texts.number);
    fillEmpty(series, &Series::modality, &Series::setModality, texts.modality);
    fillEmpty(series, &Series::bodyPartExamined, &Series::setBodyPartExamined, texts.bodyPartExamined);
}

// The fields a scan sets on the object of a file.
void fillFolderObject(DicomObject *object, const QString &path, const QString &sopClassUid,
                      const DicomHeaderIndex &header, DcmMetaInfo *metaInfo, const FileIdentity &identity)
{
    struct Memos
    {
        TextMemo transferSyntax, date, time, number;
    };
    thread_local Memos memo;
    object->setSopClassUid(sopClassUid);
    if (metaInfo->findAndGetOFString(DCM_TransferSyntaxUID, memo.transferSyntax.bytes()).good()) {
        object->setTransferSyntaxUid(memo.transferSyntax.value(true, nullptr, [](bool, const OFString &text) {
            return QString::fromLatin1(text.c_str());
        }));
    }
    object->setImageDate(memoPlain(memo.date, header, DCM_ContentDate));
    object->setImageTime(memoPlain(memo.time, header, DCM_ContentTime));
    object->setImageNumber(memoPlain(memo.number, header, DCM_InstanceNumber));
    // Paths stay native in memory; the index writer converts them.
    object->setFilePath(path);
    object->setListedIdentity(identity);
}

} // namespace

QTextCodec *DicomUtils::codecForCharacterSet(const char *term)
{
    if (!term || !*term)
        return QTextCodec::codecForLocale();
    if (qstrcmp(term, "ISO_IR 192") == 0) {
        if (QTextCodec *utf8 = QTextCodec::codecForName("UTF-8"))
            return utf8;
    }
    // Several values, or ISO 2022 terms, switch sets by escape sequences.
    if (QTextCodec *codec = codeExtensionCodec(QByteArray(term)))
        return codec;
    if (QTextCodec *codec = QTextCodec::codecForName(term))
        return codec;
    return QTextCodec::codecForLocale();
}

QString DicomUtils::utf8CharacterSet()
{
    return QStringLiteral("ISO_IR 192");
}

void DicomUtils::fillStudyAttributes(DcmItem *dataset, Study *study, QTextCodec *codec)
{
    applyStudyAttributes(dataset, study, codec, false);
}

bool DicomUtils::rereadStudyAttributes(const QString &path, Study *study)
{
    DcmFileFormat header;
    if (!study || loadFileHeader(&header, path).bad() || !header.getDataset())
        return false;
    applyStudyAttributes(header.getDataset(), study, nullptr, true);
    return true;
}

void DicomUtils::fillSeriesAttributes(DcmItem *dataset, Series *series, QTextCodec *codec)
{
    if (!dataset || !series)
        return;
    const DicomHeaderIndex header(dataset);
    applySeriesTexts(readSeriesTexts(header, codec ? codec : datasetCodec(header)), series);
}

FolderFile::FolderFile() = default;
FolderFile::~FolderFile() = default;

namespace {

// The file as a scan needs it, with the index of its dataset and the UIDs
// it names (empty where it has none).
struct FolderHeader
{
    std::unique_ptr<DcmFileFormat> file;
    std::optional<DicomHeaderIndex> index;
    // The file's identity as the read began.
    FileIdentity identity;
    QString studyUid;
    QString seriesUid;
    QString instanceUid;
};

bool isDicomDirName(const QString &path)
{
    static const QLatin1String name("DICOMDIR");
    return path.endsWith(name, Qt::CaseInsensitive)
        && (path.size() == name.size() || path.at(path.size() - name.size() - 1) == QLatin1Char('/'));
}

// The file's header, or all of it where the header is not enough; no file
// for one that cannot become an object. memoryShort, where given, tells
// whether a read was refused for the memory the machine had left.
FolderHeader readFolderHeader(const QString &path, bool *memoryShort = nullptr)
{
    if (memoryShort)
        *memoryShort = false;
    const auto failed = [memoryShort](const OFCondition &status) {
        if (memoryShort && status == StackBound::machineMemoryCondition())
            *memoryShort = true;
        return status.bad();
    };
    // The attributes a scan lists stand before the Pixel Data, so parsing
    // stops there. The whole file is read where that is not enough: a UID
    // stored out of order after the pixels, or a declared frame count, which
    // is checked against the pixel data.
    // A DICOMDIR is told by its meta header alone; its thousands of records
    // would otherwise be parsed only to be passed over.
    if (isDicomDirName(path) && QFileInfo(path).isFile()) {
        DcmMetaInfo meta;
        OFString mediaClass;
        const QByteArray encoded = QFile::encodeName(path);
        // As DcmMetaInfo::loadFile reads it, through a stream that bounds
        // how deep the parse may nest and what its elements may cost.
        const auto readMeta = [&] {
            ParseBoundedInputStream<DcmInputFileStream> stream(OFFilename(encoded.constData()));
            stream.setElementBudget(DicomFileRead::elementBudget(QFileInfo(path).size()));
            stream.setDiskBudgets(QFileInfo(path).size());
            OFCondition status = stream.status();
            if (status.good()) {
                meta.transferInit();
                status = meta.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
                meta.transferEnd();
            }
            return status;
        };
        if (DcmtkGuard::runCondition("loadFile", path, readMeta).good()
            && meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, mediaClass).good()
            && mediaClass == UID_MediaStorageDirectoryStorage)
            return {};
    }
    auto header = std::make_unique<DcmFileFormat>();
    FileIdentity identity;
    if (failed(DicomUtils::loadFileHeader(header.get(), path, nullptr, &identity)) || !header->getDataset())
        return {};
    // DCMTK gives every file format a meta information object; a file that
    // carried no meta header leaves it empty, and without its transfer syntax
    // the object could be listed but never decoded. It stands before the
    // dataset, so the whole read would find none either.
    if (!header->getMetaInfo() || header->getMetaInfo()->card() == 0)
        return {};
    // A DICOMDIR holds no pixels to stop at, and no UIDs of its own.
    OFString mediaClass;
    if (header->getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, mediaClass).good()
        && mediaClass == UID_MediaStorageDirectoryStorage)
        return {};
    // Files mostly repeat the study and series of the one before.
    struct Memos
    {
        TextMemo study, series;
    };
    thread_local Memos memo;
    FolderHeader read;
    read.index.emplace(header->getDataset());
    Sint32 frames = 1;
    if (readUid(*read.index, DCM_StudyInstanceUID, &read.studyUid, memo.study)
        && readUid(*read.index, DCM_SeriesInstanceUID, &read.seriesUid, memo.series)
        && readUid(*read.index, DCM_SOPInstanceUID, &read.instanceUid)
        && !(read.index->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1))
    {
        read.file = std::move(header);
        read.identity = std::move(identity);
        return read;
    }
    auto whole = std::make_unique<DcmFileFormat>();
    if (failed(DicomUtils::loadFileForDecoding(whole.get(), path, &read.identity)) || !whole->getDataset()
        || !whole->getMetaInfo()
        || whole->getMetaInfo()->card() == 0)
        return {};
    read.index.emplace(whole->getDataset());
    read.file = std::move(whole);
    read.studyUid.clear();
    read.seriesUid.clear();
    read.instanceUid.clear();
    readUid(*read.index, DCM_StudyInstanceUID, &read.studyUid, memo.study);
    readUid(*read.index, DCM_SeriesInstanceUID, &read.seriesUid, memo.series);
    readUid(*read.index, DCM_SOPInstanceUID, &read.instanceUid);
    return read;
}

} // namespace

std::unique_ptr<FolderFile> DicomUtils::readFolderFile(const QString &path, bool *memoryShort)
{
    FolderHeader header = readFolderHeader(path, memoryShort);
    if (!header.file)
        return nullptr;
    const DicomHeaderIndex &index = *header.index;
    auto folderFile = std::make_unique<FolderFile>();
    folderFile->path = path;
    folderFile->studyUid = std::move(header.studyUid);
    folderFile->seriesUid = std::move(header.seriesUid);
    folderFile->instanceUid = std::move(header.instanceUid);
    // A class and its kind, as the file before had them.
    struct ClassKind
    {
        QString uid;
        int kind = 0;
    };
    thread_local HeaderValueMemo<ClassKind> classMemo;
    const bool classed = index.findAndGetOFString(DCM_SOPClassUID, classMemo.bytes()).good()
        && !classMemo.bytes().empty();
    const ClassKind &sopClass = classMemo.value(classed, nullptr, [](bool found, const OFString &text) {
        ClassKind made;
        if (found)
            made.uid = QString::fromLatin1(text.c_str(), int(text.length()));
        made.kind = objectKindBySopClass(made.uid);
        return made;
    });
    const QString sopClassUid = sopClass.uid;
    folderFile->kind = sopClass.kind;
    if (fillsAttributes(folderFile->kind)) {
        QTextCodec *codec = datasetCodec(index);
        folderFile->study = readStudyTexts(index, codec);
        folderFile->series = readSeriesTexts(index, codec);
    }
    if (!folderFile->instanceUid.isEmpty()) {
        folderFile->object = std::make_unique<DicomObject>(folderFile->instanceUid, folderFile->kind);
        fillFolderObject(folderFile->object.get(), path, sopClassUid, index, header.file->getMetaInfo(), header.identity);
        // A header that fails here is read again when it is first needed.
        if (folderFile->kind == 1)
            loadObject(folderFile->object.get(), index, header.identity);
    }
    // The header goes here, on the thread that made it, while its memory is
    // still at hand for the next file's.
    return folderFile;
}

bool DicomUtils::addFolderFileToCollection(const QString &path, StudyCollection *collection)
{
    if (!collection)
        return false;
    const std::unique_ptr<FolderFile> file = readFolderFile(path);
    return addFolderFileToCollection(file.get(), collection);
}

bool DicomUtils::addFolderFileToCollection(FolderFile *file, StudyCollection *collection)
{
    if (!collection || !file)
        return false;
    if (file->studyUid.isEmpty())
        return false;
    const QSharedPointer<Study> study = collection->findOrCreateStudy(file->studyUid);
    if (!study)
        return false;
    const bool fills = fillsAttributes(file->kind);
    if (fills)
        applyStudyTexts(file->study, study.data(), false);

    if (file->seriesUid.isEmpty())
        return false;
    const QSharedPointer<Series> series = Study::getOrCreateSeries(study, file->seriesUid);
    if (!series)
        return false;
    series->setSourceKind(1);
    if (fills)
        applySeriesTexts(file->series, series.data());

    if (file->instanceUid.isEmpty())
        return false;
    if (!series->object(file->instanceUid) && file->object) {
        series->addObject(file->object.release());
        return true;
    }
    // An instance met before (a copy of a file, say): its object takes this
    // file's fields, as the last file listed wins. Rare enough to read the
    // header again.
    DicomObject *object = series->findOrCreateObject(file->instanceUid, file->kind);
    if (!object)
        return false;
    const FolderHeader header = readFolderHeader(file->path);
    if (!header.file)
        return true;
    const DicomHeaderIndex &index = *header.index;
    QString sopClassUid;
    readUid(index, DCM_SOPClassUID, &sopClassUid);
    fillFolderObject(object, file->path, sopClassUid, index, header.file->getMetaInfo(), header.identity);
    if (file->kind == 1)
        loadObject(object, index, header.identity);
    return true;
}

QString DicomUtils::mediaPathTail(const QString &path)
{
    QString text = path;
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // A separator in the last position does not count.
    int from = text.length() - 2;
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        // lastIndexOf treats a negative start as counted from the end.
        if (from < 0)
            return QString();
        found = text.lastIndexOf(QLatin1Char('\\'), from);
        if (found < 0)
            return QString();
        from = found - 1;
    }
    return text.mid(found);
}
