#include "DicomUtils.h"

#include "DcmtkGuard.h"
#include "DicomCharacterSet.h"
#include "DicomObject.h"
#include "DicomValueText.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace {

// The whole stored value, backslashes included; empty when the attribute is
// missing.
QByteArray rawText(DcmItem *item, const DcmTagKey &tag)
{
    OFString text;
    if (!item || item->findAndGetOFStringArray(tag, text).bad())
        return QByteArray();
    return valueBytes(text);
}

QString plainText(DcmItem *item, const DcmTagKey &tag)
{
    return QString::fromLatin1(rawText(item, tag));
}

QString codecText(DcmItem *item, const DcmTagKey &tag, QTextCodec *codec)
{
    return codec->toUnicode(rawText(item, tag));
}

QTextCodec *datasetCodec(DcmItem *dataset)
{
    const QByteArray term = rawText(dataset, DCM_SpecificCharacterSet);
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

bool readUid(DcmItem *item, const DcmTagKey &tag, QString *uid)
{
    OFString text;
    if (item->findAndGetOFString(tag, text).bad() || text.empty())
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

void applyStudyAttributes(DcmItem *dataset, Study *study, QTextCodec *codec, bool replace)
{
    if (!dataset || !study)
        return;
    if (!codec)
        codec = datasetCodec(dataset);
    // Replacing, a field the file no longer holds is emptied.
    const auto apply = [study, replace](QString (Study::*get)() const, void (Study::*set)(const QString &),
                                        const QString &value) {
        if (replace)
            (study->*set)(value);
        else
            fillEmpty(study, get, set, value);
    };
    apply(&Study::patientId, &Study::setPatientId,
          codecText(dataset, DCM_PatientID, codec));
    apply(&Study::patientName, &Study::setPatientName,
          decodePersonName(codec, rawText(dataset, DCM_PatientName)));
    apply(&Study::patientSex, &Study::setPatientSex,
          codecText(dataset, DCM_PatientSex, codec));
    apply(&Study::patientBirthDate, &Study::setPatientBirthDate,
          plainText(dataset, DCM_PatientBirthDate));
    apply(&Study::patientAge, &Study::setPatientAge,
          plainText(dataset, DCM_PatientAge));
    apply(&Study::accessionNumber, &Study::setAccessionNumber,
          codecText(dataset, DCM_AccessionNumber, codec));
    // A study's modalities come from all its series, not from one file.
    fillEmpty(study, &Study::modality, &Study::setModality, plainText(dataset, DCM_Modality));
    apply(&Study::bodyPartExamined, &Study::setBodyPartExamined,
          codecText(dataset, DCM_BodyPartExamined, codec));
    apply(&Study::studyDate, &Study::setStudyDate, plainText(dataset, DCM_StudyDate));
    apply(&Study::studyTime, &Study::setStudyTime, plainText(dataset, DCM_StudyTime));
    apply(&Study::studyDescription, &Study::setStudyDescription,
          codecText(dataset, DCM_StudyDescription, codec));
    apply(&Study::institutionName, &Study::setInstitutionName,
          codecText(dataset, DCM_InstitutionName, codec));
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
    if (!codec)
        codec = datasetCodec(dataset);
    if (series->seriesType() == 0) {
        OFString description;
        series->setSeriesDescription(
            dataset->findAndGetOFStringArray(DCM_SeriesDescription, description).good()
                ? codec->toUnicode(valueBytes(description))
                : tr("No Data"));
    }
    fillEmpty(series, &Series::seriesDate, &Series::setSeriesDate,
              plainText(dataset, DCM_SeriesDate));
    fillEmpty(series, &Series::seriesTime, &Series::setSeriesTime,
              plainText(dataset, DCM_SeriesTime));
    fillEmpty(series, &Series::seriesNumber, &Series::setSeriesNumber,
              plainText(dataset, DCM_SeriesNumber));
    fillEmpty(series, &Series::modality, &Series::setModality, plainText(dataset, DCM_Modality));
    fillEmpty(series, &Series::bodyPartExamined, &Series::setBodyPartExamined,
              plainText(dataset, DCM_BodyPartExamined));
}

std::unique_ptr<DcmFileFormat> DicomUtils::readFolderFile(const QString &path)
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
            return nullptr;
    }
    auto header = std::make_unique<DcmFileFormat>();
    if (loadFileHeader(header.get(), path).bad() || !header->getDataset())
        return nullptr;
    // Without a meta header the file is refused below either way (it stands
    // before the dataset, so the whole read would find none either).
    if (!header->getMetaInfo() || header->getMetaInfo()->card() == 0)
        return nullptr;
    // A DICOMDIR holds no pixels to stop at, and no UIDs of its own.
    OFString mediaClass;
    if (header->getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, mediaClass).good()
        && mediaClass == UID_MediaStorageDirectoryStorage)
        return nullptr;
    QString uid;
    Sint32 frames = 1;
    if (!readUid(header->getDataset(), DCM_StudyInstanceUID, &uid)
        || !readUid(header->getDataset(), DCM_SeriesInstanceUID, &uid)
        || !readUid(header->getDataset(), DCM_SOPInstanceUID, &uid)
        || (header->getDataset()->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1)) {
        auto whole = std::make_unique<DcmFileFormat>();
        if (loadFile(whole.get(), path, EXS_Unknown).bad())
            return nullptr;
        return whole;
    }
    return header;
}

bool DicomUtils::addFolderFileToCollection(const QString &path, StudyCollection *collection)
{
    if (!collection)
        return false;
    const std::unique_ptr<DcmFileFormat> file = readFolderFile(path);
    return addFolderFileToCollection(path, file.get(), collection);
}

bool DicomUtils::addFolderFileToCollection(const QString &path, DcmFileFormat *file, StudyCollection *collection)
{
    if (!collection || !file)
        return false;
    DcmDataset *dataset = file->getDataset();
    DcmMetaInfo *metaInfo = file->getMetaInfo();
    // DCMTK gives every file format a meta information object; a file that
    // carried no meta header leaves it empty, and without its transfer syntax
    // the object could be listed but never decoded.
    if (!dataset || !metaInfo || metaInfo->card() == 0)
        return false;

    QString studyUid;
    if (!readUid(dataset, DCM_StudyInstanceUID, &studyUid))
        return false;
    const QSharedPointer<Study> study = collection->findOrCreateStudy(studyUid);
    if (!study)
        return false;

    QString sopClassUid;
    readUid(dataset, DCM_SOPClassUID, &sopClassUid);
    const int kind = objectKindBySopClass(sopClassUid);
    QTextCodec *codec = datasetCodec(dataset);
    if (fillsAttributes(kind))
        fillStudyAttributes(dataset, study.data(), codec);

    QString seriesUid;
    if (!readUid(dataset, DCM_SeriesInstanceUID, &seriesUid))
        return false;
    const QSharedPointer<Series> series = Study::getOrCreateSeries(study, seriesUid);
    if (!series)
        return false;
    series->setSourceKind(1);
    if (fillsAttributes(kind))
        fillSeriesAttributes(dataset, series.data(), codec);

    QString instanceUid;
    if (!readUid(dataset, DCM_SOPInstanceUID, &instanceUid))
        return false;
    DicomObject *object = series->findOrCreateObject(instanceUid, kind);
    if (!object)
        return false;

    object->setSopClassUid(sopClassUid);
    OFString transferSyntax;
    if (metaInfo->findAndGetOFString(DCM_TransferSyntaxUID, transferSyntax).good())
        object->setTransferSyntaxUid(QString::fromLatin1(transferSyntax.c_str()));
    object->setImageDate(plainText(dataset, DCM_ContentDate));
    object->setImageTime(plainText(dataset, DCM_ContentTime));
    object->setImageNumber(plainText(dataset, DCM_InstanceNumber));
    // Paths stay native in memory; the index writer converts them.
    object->setFilePath(path);

    // A header that fails here is read again when it is first needed.
    if (kind == 1)
        loadObject(object, dataset);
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
