#include "DicomUtils.h"

#include "DcmtkGuard.h"
#include "DicomCharacterSet.h"
#include "DicomHeaderIndex.h"
#include "DicomObject.h"
#include "DicomValueText.h"
#include "FolderFile.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcfilefo.h>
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
QByteArray rawText(const DicomHeaderIndex &header, const DcmTagKey &tag)
{
    OFString text;
    if (!header.findAndGetOFStringArray(tag, text).good())
        return QByteArray();
    return valueBytes(text);
}

QString plainText(const DicomHeaderIndex &header, const DcmTagKey &tag)
{
    return QString::fromLatin1(rawText(header, tag));
}

QString codecText(const DicomHeaderIndex &header, const DcmTagKey &tag, QTextCodec *codec)
{
    return codec->toUnicode(rawText(header, tag));
}

QTextCodec *datasetCodec(const DicomHeaderIndex &header)
{
    const QByteArray term = rawText(header, DCM_SpecificCharacterSet);
    return DicomUtils::codecForCharacterSet(term.isEmpty() ? nullptr : term.constData());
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
    FolderStudyTexts texts;
    texts.patientId = codecText(header, DCM_PatientID, codec);
    texts.patientName = decodePersonName(codec, rawText(header, DCM_PatientName));
    texts.patientSex = codecText(header, DCM_PatientSex, codec);
    texts.patientBirthDate = plainText(header, DCM_PatientBirthDate);
    texts.patientAge = plainText(header, DCM_PatientAge);
    texts.accessionNumber = codecText(header, DCM_AccessionNumber, codec);
    texts.modality = plainText(header, DCM_Modality);
    texts.bodyPartExamined = codecText(header, DCM_BodyPartExamined, codec);
    texts.studyDate = plainText(header, DCM_StudyDate);
    texts.studyTime = plainText(header, DCM_StudyTime);
    texts.studyDescription = codecText(header, DCM_StudyDescription, codec);
    texts.institutionName = codecText(header, DCM_InstitutionName, codec);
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
    FolderSeriesTexts texts;
    OFString description;
    texts.description = header.findAndGetOFStringArray(DCM_SeriesDescription, description).good()
        ? codec->toUnicode(valueBytes(description))
        : DicomUtils::tr("No Data");
    texts.date = plainText(header, DCM_SeriesDate);
    texts.time = plainText(header, DCM_SeriesTime);
    texts.number = plainText(header, DCM_SeriesNumber);
    texts.modality = plainText(header, DCM_Modality);
    texts.bodyPartExamined = plainText(header, DCM_BodyPartExamined);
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
                      const DicomHeaderIndex &header, DcmMetaInfo *metaInfo)
{
    object->setSopClassUid(sopClassUid);
    OFString transferSyntax;
    if (metaInfo->findAndGetOFString(DCM_TransferSyntaxUID, transferSyntax).good())
        object->setTransferSyntaxUid(QString::fromLatin1(transferSyntax.c_str()));
    object->setImageDate(plainText(header, DCM_ContentDate));
    object->setImageTime(plainText(header, DCM_ContentTime));
    object->setImageNumber(plainText(header, DCM_InstanceNumber));
    // Paths stay native in memory; the index writer converts them.
    object->setFilePath(path);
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

// The file as a scan needs it, with the index of its dataset.
struct FolderHeader
{
    std::unique_ptr<DcmFileFormat> file;
    std::optional<DicomHeaderIndex> index;
};

// The file's header, or all of it where the header is not enough; no file
// for one that cannot become an object.
FolderHeader readFolderHeader(const QString &path)
{
    // The attributes a scan lists stand before the Pixel Data, so parsing
    // stops there. The whole file is read where that is not enough: a UID
    // stored out of order after the pixels, or a declared frame count, which
    // is checked against the pixel data.
    // A DICOMDIR is told by its meta header alone; its thousands of records
    // would otherwise be parsed only to be passed over.
    const QFileInfo info(path);
    if (info.fileName().compare(QLatin1String("DICOMDIR"), Qt::CaseInsensitive) == 0 && info.isFile()) {
        DcmMetaInfo meta;
        OFString mediaClass;
        const QByteArray encoded = QFile::encodeName(path);
        if (DcmtkGuard::runCondition("loadFile", path, [&] { return meta.loadFile(OFFilename(encoded.constData())); })
                .good()
            && meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, mediaClass).good()
            && mediaClass == UID_MediaStorageDirectoryStorage)
            return {};
    }
    auto header = std::make_unique<DcmFileFormat>();
    if (DicomUtils::loadFileHeader(header.get(), path).bad() || !header->getDataset())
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
    FolderHeader read;
    read.index.emplace(header->getDataset());
    const DicomHeaderIndex &index = *read.index;
    QString uid;
    Sint32 frames = 1;
    if (readUid(index, DCM_StudyInstanceUID, &uid) && readUid(index, DCM_SeriesInstanceUID, &uid)
        && readUid(index, DCM_SOPInstanceUID, &uid) && !(index.findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1))
    {
        read.file = std::move(header);
        return read;
    }
    auto whole = std::make_unique<DcmFileFormat>();
    if (DicomUtils::loadFile(whole.get(), path, EXS_Unknown).bad() || !whole->getDataset() || !whole->getMetaInfo()
        || whole->getMetaInfo()->card() == 0)
        return {};
    read.index.emplace(whole->getDataset());
    read.file = std::move(whole);
    return read;
}

} // namespace

std::unique_ptr<FolderFile> DicomUtils::readFolderFile(const QString &path)
{
    const FolderHeader header = readFolderHeader(path);
    if (!header.file)
        return nullptr;
    const DicomHeaderIndex &index = *header.index;
    auto folderFile = std::make_unique<FolderFile>();
    folderFile->path = path;
    readUid(index, DCM_StudyInstanceUID, &folderFile->studyUid);
    readUid(index, DCM_SeriesInstanceUID, &folderFile->seriesUid);
    readUid(index, DCM_SOPInstanceUID, &folderFile->instanceUid);
    QString sopClassUid;
    readUid(index, DCM_SOPClassUID, &sopClassUid);
    folderFile->kind = objectKindBySopClass(sopClassUid);
    if (fillsAttributes(folderFile->kind)) {
        QTextCodec *codec = datasetCodec(index);
        folderFile->study = readStudyTexts(index, codec);
        folderFile->series = readSeriesTexts(index, codec);
    }
    if (!folderFile->instanceUid.isEmpty()) {
        folderFile->object = std::make_unique<DicomObject>(folderFile->instanceUid, folderFile->kind);
        fillFolderObject(folderFile->object.get(), path, sopClassUid, index, header.file->getMetaInfo());
        // A header that fails here is read again when it is first needed.
        if (folderFile->kind == 1)
            loadObject(folderFile->object.get(), index);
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
    fillFolderObject(object, file->path, sopClassUid, index, header.file->getMetaInfo());
    if (file->kind == 1)
        loadObject(object, index);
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
