/*
 * Checks which kind of form object the factory builds for a series and which values that object
 * carries. Real files are turned into a study with one series and one object, while hand-made
 * studies supply mixed, report and empty series. createSeriesFormObject finds the series by its
 * UID inside a study and fills in the object. createFormObjectForSeries only chooses the type from
 * the objects in the series. Both give null when there is nothing to show.
 */
#include "FrameworkFakes.h"

#include "DcmImageFormObject.h"
#include "DicomKinds.h"
#include "DicomObject.h"
#include "EcgFormObject.h"
#include "FormObjectFactory.h"
#include "Series.h"
#include "Study.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>

namespace {

// A missing tag gives an empty string, because the status is dropped and the value starts empty.
// Only the first value of a multi-valued element is read.
QString text(DcmDataset *dataset, const DcmTagKey &tag)
{
    OFString value;
    dataset->findAndGetOFString(tag, value);
    return QString::fromLatin1(value.c_str());
}

// The study of one real file, as a loader records it: one series, one object.
struct FileStudy
{
    QSharedPointer<Study> study;
    QString seriesUid;
    QString sopInstanceUid;
};

// When the file can't be loaded, the study stays null, so callers assert on it before using the
// UIDs.
FileStudy studyOfFile(const QString &path)
{
    FileStudy result;
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return result;
    DcmDataset *dataset = file.getDataset();
    result.seriesUid = text(dataset, DCM_SeriesInstanceUID);
    result.sopInstanceUid = text(dataset, DCM_SOPInstanceUID);
    // The strings from text() are copies, so the study stays valid after the DCMTK file object
    // goes out of scope.
    result.study.reset(new Study(text(dataset, DCM_StudyInstanceUID), nullptr));
    const QSharedPointer<Series> series = Study::getOrCreateSeries(result.study, result.seriesUid);
    // The kind comes from the SOP class, and the factory later chooses the form object by the
    // kinds in the series.
    DicomObject *object = series->findOrCreateObject(
        result.sopInstanceUid, DicomUtils::objectKindBySopClass(text(dataset, DCM_SOPClassUID)));
    object->setFilePath(path);
    return result;
}

} // namespace

TEST(FormObjectFactoryTest, ImageSeriesGivesAnImageObjectAtItsFirstFrame)
{
    const FileStudy ct = studyOfFile(pydicomTestFile("CT_small.dcm"));
    ASSERT_TRUE(ct.study);
    RecordingForm source;
    const auto object = createSeriesFormObject(ct.study, ct.seriesUid, 1, &source, QStringLiteral("DICOM CD/DVD"));
    auto *image = qobject_cast<DcmImageFormObject *>(object.data());
    // The cast gives null for any other type, so this must stop the test before the object is
    // read.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->typeName(), QStringLiteral("DCM_IMAGE_FORM_OBJECT"));
    // Frames count from zero, so a new image object points at frame 0 of the object.
    EXPECT_EQ(image->imageIdx(), DicomFrameRef(ct.sopInstanceUid, 0));
    EXPECT_EQ(image->objectIdx(), ct.sopInstanceUid);
    EXPECT_EQ(image->study(), ct.study);
    EXPECT_EQ(image->seriesUID(), ct.seriesUid);
    EXPECT_EQ(image->monitorIndex(), 1);
    EXPECT_EQ(image->sourceForm(), &source);
    EXPECT_EQ(image->sourceInfo(), QStringLiteral("DICOM CD/DVD"));
}

TEST(FormObjectFactoryTest, WaveformSeriesGivesAnEcgObject)
{
    const FileStudy ecg = studyOfFile(pydicomTestFile("waveform_ecg.dcm"));
    ASSERT_TRUE(ecg.study);
    // A null source form and an empty source text are valid input; only the study and the series
    // decide the result.
    const auto object = createSeriesFormObject(ecg.study, ecg.seriesUid, 0, nullptr, QString());
    auto *waveform = qobject_cast<EcgFormObject *>(object.data());
    ASSERT_NE(waveform, nullptr);
    EXPECT_EQ(waveform->objectIdx(), ecg.sopInstanceUid);
    // The list starts with the object's own type and ends with its base type.
    EXPECT_EQ(waveform->typeNames(), (QStringList{"ECG_FORM_OBJECT", "STUDY_FORM_OBJECT"}));
}

TEST(FormObjectFactoryTest, SeriesKindsDecideTheObject)
{
    // A series with an image gives an image object even when a waveform comes first.
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    const auto mixed = Study::getOrCreateSeries(study, QStringLiteral("1.2.3.1"));
    mixed->findOrCreateObject(QStringLiteral("1.2.3.1.1"), 5);
    mixed->findOrCreateObject(QStringLiteral("1.2.3.1.2"), 1);
    const auto report = Study::getOrCreateSeries(study, QStringLiteral("1.2.3.2"));
    report->findOrCreateObject(QStringLiteral("1.2.3.2.1"), 4);
    const auto empty = Study::getOrCreateSeries(study, QStringLiteral("1.2.3.3"));

    // createFormObjectForSeries returns a raw pointer that the caller has to delete.
    std::unique_ptr<BaseFormObject> fromMixed(createFormObjectForSeries(mixed.data()));
    ASSERT_NE(fromMixed, nullptr);
    EXPECT_EQ(fromMixed->typeName(), QStringLiteral("DCM_IMAGE_FORM_OBJECT"));
    std::unique_ptr<BaseFormObject> fromReport(createFormObjectForSeries(report.data()));
    ASSERT_NE(fromReport, nullptr);
    // A series with neither an image nor a waveform falls back to the plain study object.
    EXPECT_EQ(fromReport->typeName(), QStringLiteral("STUDY_FORM_OBJECT"));
    EXPECT_EQ(createFormObjectForSeries(empty.data()), nullptr);
    EXPECT_EQ(createFormObjectForSeries(nullptr), nullptr);

    // The first object of the series is the one meant.
    const auto first = createSeriesFormObject(study, QStringLiteral("1.2.3.1"), 0, nullptr, QString());
    ASSERT_TRUE(first);
    // Type and index can come from different objects: the image 1.2.3.1.2 decides the type, yet
    // the index names the waveform 1.2.3.1.1.
    EXPECT_EQ(qobject_cast<StudyFormObject *>(first.data())->objectIdx(), QStringLiteral("1.2.3.1.1"));
}

// Covers three separate failures: a UID the study doesn't hold, a series without objects, and a
// null study.
TEST(FormObjectFactoryTest, UnknownOrEmptySeriesGivesNull)
{
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    Study::getOrCreateSeries(study, QStringLiteral("1.2.3.3"));
    RecordingForm source;
    EXPECT_TRUE(createSeriesFormObject(study, QStringLiteral("9.9.9"), 2, &source, QStringLiteral("x")).isNull());
    EXPECT_TRUE(createSeriesFormObject(study, QStringLiteral("1.2.3.3"), 2, &source, QStringLiteral("x")).isNull());
    EXPECT_TRUE(createSeriesFormObject(QSharedPointer<Study>(), QStringLiteral("1.2.3.3"), 2, &source, QString()).isNull());
}
