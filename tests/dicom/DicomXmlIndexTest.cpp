/*
 * Checks the XML index of a DICOM medium in both directions: reading an index into a
 * StudyCollection and writing one from it. The reader tests write small XML texts into a temporary
 * folder, run createStudyListByXml and compare the studies, series and objects, and in places the
 * reported progress and log lines. The writer round trips fill a collection from a DICOMDIR, write
 * it with one of the two writers, then read the result back or look into its XML. The reader
 * appends to the collection it is given, so exact counts depend on starting from an empty one.
 * Reads that might block or run very long go through withinSeconds, and those that might end the
 * process run in a child.
 */
#include "StudyListFixtures.h"
#include "TestFiles.h"
#include "ScratchDisk.h"

#include "DicomDirReader.h"
#include "DicomXmlIndexReader.h"
#include "DicomXmlIndexWriter.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Linear search that returns the first study with the UID. A collection can hold the same UID
// twice, since the reader does not merge studies, so a second match stays hidden here.
QSharedPointer<Study> studyByUid(const StudyCollection &collection, const QString &uid)
{
    for (int i = 0; i < collection.count(); ++i) {
        if (collection.studyAt(i)->studyInstanceUid() == uid)
            return collection.studyAt(i);
    }
    // No match gives a null pointer, which callers can test with ASSERT_TRUE before they look into
    // the study.
    return {};
}

// Two patients: the first with a CT study whose own date is missing, a
// duplicated series and a series of SR documents without SOP classes; the
// second with no study at all.
const char *const SampleIndex = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<DicomInfo>
  <PatientInfo>
    <FullName>Doe^Jane</FullName>
    <PID>P1</PID>
    <Sex>F</Sex>
    <Birthday>19700101</Birthday>
    <Study UID="1.1">
      <Time>101500</Time>
      <Description>Chest</Description>
      <Institution>General</Institution>
      <Series UID="1.1.1">
        <Description>Axial</Description>
        <Date>20200202</Date>
        <Time>101600</Time>
        <Modality>CT</Modality>
        <Region>CHEST</Region>
        <Image UID="1.1.1.1">
          <Path>\DICOM\IM1</Path>
          <SopClassUID>1.2.840.10008.5.1.4.1.1.2</SopClassUID>
          <TransferSyntax>1.2.840.10008.1.2.1</TransferSyntax>
          <ImageDate>20200202</ImageDate>
          <ImageTime>101700</ImageTime>
          <ImageNumber>7</ImageNumber>
        </Image>
        <Image UID="1.1.1.2"><Path>/DICOM/IM2</Path></Image>
        <Image UID="1.1.1.3"><Path>\DICOM\IM3</Path></Image>
      </Series>
      <Series UID="1.1.1">
        <Modality>CT</Modality>
        <Image UID="1.1.1.99"><Path>\DICOM\IM99</Path></Image>
      </Series>
      <Series UID="1.1.2">
        <Modality>SR</Modality>
        <Region>ABDOMEN</Region>
        <Image UID="1.1.2.1"><Path>\DICOM\SR1</Path></Image>
      </Series>
    </Study>
  </PatientInfo>
  <PatientInfo>
    <FullName>Roe^Richard</FullName>
    <PID>P2</PID>
  </PatientInfo>
</DicomInfo>
)XML";

// Reads SampleIndex once and checks each level from study down to image, then the progress
// reported on the way. The expectations depend on the exact order and number of elements in that
// text, so a change there has to be carried through here.
TEST(DicomXmlIndexReader, TakesThePartsOfTheIndexAsItHoldsThem)
{
    QTemporaryDir dir;
    // The index lies in a subfolder, which shows that its paths are resolved against the folder of
    // the index and not against the temporary folder itself.
    const QString index = dir.filePath(QStringLiteral("cd/index.xml"));
    writeTestFile(index, SampleIndex);
    // IM1 is the one image that exists on disk. IM2 and IM3 are not created, yet their paths are
    // expected below as root plus the stored path: a missing file inside the folder still gets its
    // full name.
    writeTestFile(dir.filePath(QStringLiteral("cd/DICOM/IM1")), "x");

    StudyCollection collection;
    MethodController controller;
    // Attached to the controller before the read, as the totals and steps it records are reported
    // during the call.
    ProgressRecorder progress(&controller);
    ASSERT_TRUE(DicomUtils::createStudyListByXml(index, &collection, &controller));

    // The patient without a study gives nothing.
    ASSERT_EQ(collection.count(), 1);
    const QSharedPointer<Study> study = collection.studyAt(0);
    EXPECT_EQ(study->studyInstanceUid(), QStringLiteral("1.1"));
    EXPECT_EQ(study->patientName(), QStringLiteral("Doe^Jane"));
    EXPECT_EQ(study->patientId(), QStringLiteral("P1"));
    EXPECT_EQ(study->patientSex(), QStringLiteral("F"));
    EXPECT_EQ(study->patientBirthDate(), QStringLiteral("19700101"));
    // Without its own date the study takes that of its first series.
    EXPECT_EQ(study->studyDate(), QStringLiteral("20200202"));
    EXPECT_EQ(study->studyTime(), QStringLiteral("101500"));
    EXPECT_EQ(study->studyDescription(), QStringLiteral("Chest"));
    EXPECT_EQ(study->institutionName(), QStringLiteral("General"));
    // Modality and body part of the last series read.
    EXPECT_EQ(study->modality(), QStringLiteral("SR"));
    EXPECT_EQ(study->bodyPartExamined(), QStringLiteral("ABDOMEN"));

    // The second series of a UID is dropped with its images.
    ASSERT_EQ(study->seriesCount(), 2);
    const QSharedPointer<Series> ct = study->series(QStringLiteral("1.1.1"));
    ASSERT_TRUE(ct);
    EXPECT_EQ(ct->sourceKind(), 2);
    EXPECT_EQ(ct->seriesDescription(), QStringLiteral("Axial"));
    EXPECT_EQ(ct->seriesTime(), QStringLiteral("101600"));
    EXPECT_EQ(ct->bodyPartExamined(), QStringLiteral("CHEST"));
    ASSERT_EQ(ct->objectCount(), 3);
    EXPECT_FALSE(ct->object(QStringLiteral("1.1.1.99")));

    // Cleaned so that it compares equal, as a string, with the paths the reader builds.
    const QString root = QDir::cleanPath(dir.filePath(QStringLiteral("cd")));
    DicomObject *first = ct->objectAt(0);
    EXPECT_EQ(first->filePath(), root + QStringLiteral("/DICOM/IM1"));
    EXPECT_EQ(first->kind(), 1);
    EXPECT_EQ(first->sopClassUid(), QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
    EXPECT_EQ(first->transferSyntaxUid(), QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_EQ(first->imageDate(), QStringLiteral("20200202"));
    EXPECT_EQ(first->imageTime(), QStringLiteral("101700"));
    EXPECT_EQ(first->imageNumber(), QStringLiteral("7"));
    // "/" is accepted as well as "\"; missing numbers count from 1 in the series.
    EXPECT_EQ(ct->objectAt(1)->filePath(), root + QStringLiteral("/DICOM/IM2"));
    // The number is the image's position in its series, not a count of the images lacking one: the
    // first image has its own number 7, and the second and third still get 2 and 3.
    EXPECT_EQ(ct->objectAt(1)->imageNumber(), QStringLiteral("2"));
    EXPECT_EQ(ct->objectAt(2)->imageNumber(), QStringLiteral("3"));
    EXPECT_EQ(ct->objectAt(2)->sopClassUid(), QString());

    // No SOP class: the kind follows the series' modality.
    const QSharedPointer<Series> sr = study->series(QStringLiteral("1.1.2"));
    ASSERT_TRUE(sr);
    ASSERT_EQ(sr->objectCount(), 1);
    EXPECT_EQ(sr->objectAt(0)->kind(), 4);
    // The CT image without a SOP class ends up with the same kind, 1, as the first image that
    // states one, while the SR document above gets 4.
    EXPECT_EQ(ct->objectAt(1)->kind(), 1);

    ASSERT_FALSE(progress.totals.isEmpty());
    // The total counts Image elements, not objects kept: three in the first series 1.1.1, one in
    // its dropped repeat and one in 1.1.2 make 5, although the study holds 4 objects. The dropped
    // image also reports its step, so the steps still run up to the total.
    EXPECT_EQ(progress.totals.first(), qMakePair(5, QStringLiteral("Searching DICOM files...")));
    EXPECT_EQ(progress.steps, (QList<int>{1, 2, 3, 4, 5}));
}

// The reader adds to the collection without looking for a study of the same UID. Whoever reads an
// index again into a filled collection has to clear it first or accept the doubles.
TEST(DicomXmlIndexReader, ReadingTwiceDoublesEveryStudy)
{
    QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("index.xml"));
    writeTestFile(index, SampleIndex);
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByXml(index, &collection, nullptr));
    ASSERT_TRUE(DicomUtils::createStudyListByXml(index, &collection, nullptr));
    ASSERT_EQ(collection.count(), 2);
    EXPECT_EQ(collection.studyAt(0)->studyInstanceUid(), collection.studyAt(1)->studyInstanceUid());
    // Two separate Study instances, not one shared pointer added twice.
    EXPECT_NE(collection.studyAt(0), collection.studyAt(1));
    // Each read keeps 4 objects, three CT images and one SR document, so two reads give 8. The
    // image of the repeated series is missing from both.
    EXPECT_EQ(collection.objectCount(), 8);
}

// Paths of a medium mounted by Linux may differ in case; a path leaving the
// index's folder, by its components or through a link, names no file.
TEST(DicomXmlIndexReader, PathsResolveInsideTheIndexFolderOnly)
{
    QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("cd/index.xml"));
    writeTestFile(dir.filePath(QStringLiteral("cd/dicom/im1")), "x");
    writeTestFile(dir.filePath(QStringLiteral("secret")), "x");
    // The link's text is relative to the folder that holds the link: from cd/dicom, two steps up
    // lead to the file secret beside cd. The path \DICOM\IM2 has no ".." of its own, so checking
    // its components alone would let it pass.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../secret"), dir.filePath(QStringLiteral("cd/dicom/im2"))));
    // The four images cover, in order, a path that differs from the disk in case, one that climbs
    // out with "..", an empty one, and one that leaves through the link.
    writeTestFile(index, R"XML(<DicomInfo><PatientInfo><Study UID="1"><Series UID="2">
        <Image UID="3"><Path>\DICOM\IM1</Path></Image>
        <Image UID="4"><Path>\..\secret</Path></Image>
        <Image UID="5"><Path></Path></Image>
        <Image UID="6"><Path>\DICOM\IM2</Path></Image>
        </Series></Study></PatientInfo></DicomInfo>)XML");
    CapturedLog log;
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByXml(index, &collection, nullptr));
    const QSharedPointer<Series> series = collection.studyAt(0)->seriesAt(0);
    ASSERT_EQ(series->objectCount(), 4);
    // The expected path carries the lower-case names found on disk, not the upper-case ones stored
    // in the index.
    EXPECT_EQ(series->objectAt(0)->filePath(),
              QDir::cleanPath(dir.filePath(QStringLiteral("cd/dicom/im1"))));
    // A path that cannot be accepted costs the image its file, not its place: the objects stay in
    // the series with an empty path, so the count above remains 4.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(series->objectAt(i)->filePath(), QString()) << i;
    // One line for the ".." path and one for the link. The empty path also names no file but is
    // not logged as leaving the folder.
    EXPECT_EQ(log.lines(QStringLiteral("outside the index folder")).size(), 2);
}

// Goes through two sorts of refusal: input that is no readable regular file is turned down without
// a log line, while a regular file with bad XML logs exactly one error with its position. In
// neither case does the collection receive anything.
TEST(DicomXmlIndexReader, RefusesWhatIsNoIndex)
{
    QTemporaryDir dir;
    CapturedLog log;
    StudyCollection collection;

    // Missing file, null collection, a folder and a FIFO: false, silently,
    // and nothing is opened that could block.
    EXPECT_FALSE(DicomUtils::createStudyListByXml(dir.filePath(QStringLiteral("none.xml")),
                                                  &collection, nullptr));
    const QString index = dir.filePath(QStringLiteral("index.xml"));
    writeTestFile(index, SampleIndex);
    // The index itself is valid here, so the null collection is the one cause for refusal.
    EXPECT_FALSE(DicomUtils::createStudyListByXml(index, nullptr, nullptr));
    EXPECT_FALSE(DicomUtils::createStudyListByXml(dir.path(), &collection, nullptr));
    const QString fifo = dir.filePath(QStringLiteral("fifo.xml"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for reading waits until some process opens it for writing, and none does
    // here. The time limit turns such a wait into a failure instead of a test run that hangs.
    EXPECT_FALSE(withinSeconds<bool>(
        10, [&] { return DicomUtils::createStudyListByXml(fifo, &collection, nullptr); }));
    // "Xml file" opens the message that malformed files produce below, so an empty result shows
    // that none of the four refusals above logged it.
    EXPECT_TRUE(log.lines(QStringLiteral("Xml file")).isEmpty());

    // Malformed: the parser's message with its line and column.
    const struct
    {
        const char *name;
        QByteArray text;
        // Text the logged position has to contain, or null where just the general form of the
        // message is checked. In the mismatched case the wrong closing tag stands on the third
        // line, hence " at 3:" with the column left open.
        const char *position;
    } cases[] = {
        {"empty", QByteArray(), nullptr},
        {"truncated", QByteArray(SampleIndex).left(300), nullptr},
        {"mismatched", "<DicomInfo>\n  <PatientInfo>\n</DicomInfo>\n", " at 3:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".xml"));
        writeTestFile(path, c.text);
        // The log gathers lines over all cases, so each case compares with the count before it and
        // then looks at the last line, which is its own.
        const int before = log.lines(QStringLiteral("ERROR")).size();
        EXPECT_FALSE(DicomUtils::createStudyListByXml(path, &collection, nullptr));
        const QStringList errors = log.lines(QStringLiteral("ERROR"));
        ASSERT_EQ(errors.size(), before + 1);
        // Static, so the pattern is compiled once and not for each case. The ".+" demands some
        // parser text between the fixed prefix and the closing line and column.
        static const QRegularExpression form(
            QStringLiteral("ERROR : Xml file does not exist or have wrong format:.+ at \\d+:\\d+$"));
        EXPECT_TRUE(form.match(errors.last()).hasMatch()) << qPrintable(errors.last());
        if (c.position) {
            EXPECT_TRUE(errors.last().contains(QLatin1String(c.position)));
        }
    }
    EXPECT_EQ(collection.count(), 0);
}

// Qt's parser refuses an entity expansion bomb and leaves external entities
// unexpanded: an index cannot exhaust memory or read another file.
TEST(DicomXmlIndexReader, EntitiesCannotExplodeOrReachOutside)
{
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("secret.txt")), "SECRET-CONTENT");
    // Entity a0 is 10 characters long and each further one repeats the one before it ten times: a1
    // stands for 100 characters, a2 for 1,000, and a9 for 10 to the power of 10. A few hundred
    // bytes of text would thus expand to about 10 GB.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE DicomInfo [\n<!ENTITY a0 \"xxxxxxxxxx\">\n";
    for (int i = 1; i <= 9; ++i)
        bomb += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">\n")
                    .arg(i)
                    .arg(i - 1)
                    .toLatin1();
    // The expansion is triggered by the reference in the patient's name, a field the reader takes
    // into the study. Without a reference the declarations alone would expand nothing.
    bomb += "]>\n<DicomInfo><PatientInfo><FullName>&a9;</FullName><Study UID=\"1\"/>"
            "</PatientInfo></DicomInfo>\n";
    const QString external = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE DicomInfo [\n<!ENTITY ext SYSTEM \"file://%1\">\n]>\n"
        "<DicomInfo><PatientInfo><FullName>&ext;</FullName><Study UID=\"1\"/>"
        "</PatientInfo></DicomInfo>\n").arg(dir.filePath(QStringLiteral("secret.txt")));

    CapturedLog log;
    StudyCollection collection;
    const QString bombPath = dir.filePath(QStringLiteral("bomb.xml"));
    writeTestFile(bombPath, bomb);
    EXPECT_FALSE(withinSeconds<bool>(
        60, [&] { return DicomUtils::createStudyListByXml(bombPath, &collection, nullptr); }));
    EXPECT_EQ(log.lines(QStringLiteral("wrong format")).size(), 1);

    const QString externalPath = dir.filePath(QStringLiteral("external.xml"));
    writeTestFile(externalPath, external.toUtf8());
    // The return value is left unchecked on purpose of the rule being tested: a refusal and a read
    // that leaves the entity unexpanded are both acceptable, as long as no study carries the
    // content of secret.txt.
    DicomUtils::createStudyListByXml(externalPath, &collection, nullptr);
    for (int i = 0; i < collection.count(); ++i)
        EXPECT_FALSE(collection.studyAt(i)->patientName().contains(QLatin1String("SECRET")));
}

// A stop between studies keeps those already read; the study being read is
// not added.
TEST(DicomXmlIndexReader, XmlIndexTakesStudiesSeriesAndImagesWhereTheFormatPutsThem)
{
    // Levels nested and left open made each element take every deeper one of
    // its kind: cubic time and memory. Only direct children count now.
    QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("index.xml"));
    // Each pass opens a Study and a Series and closes neither, so the next Study lies inside the
    // previous Series. With DicomInfo, PatientInfo and the innermost Image, 100 passes reach a
    // depth of 203, below the 256 levels the reader allows; many more passes would test the depth
    // limit instead.
    QByteArray text = "<DicomInfo><PatientInfo><PID>P1</PID>";
    for (int level = 0; level < 100; ++level) {
        text += QStringLiteral("<Study UID=\"1.%1\"><Series UID=\"1.%1.1\"><Image UID=\"1.%1.1.1\"/>")
                    .arg(level)
                    .toLatin1();
    }
    // Closes the 100 open pairs from the innermost outwards, which keeps the document well-formed,
    // so that the nesting alone is under test.
    text += QByteArray("</Series></Study>").repeated(100) + "</PatientInfo></DicomInfo>";
    writeTestFile(index, text);

    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    ASSERT_TRUE(withinSeconds<bool>(60, [&] {
        return DicomUtils::createStudyListByXml(index, &collection, &controller);
    }));
    ASSERT_EQ(collection.count(), 1);
    const QSharedPointer<Study> study = collection.studyAt(0);
    // Study 1.0 is the one direct child of the patient. Studies 1.1 to 1.99 lie inside its series
    // and are ignored with their series and images.
    EXPECT_EQ(study->studyInstanceUid(), QStringLiteral("1.0"));
    ASSERT_EQ(study->seriesCount(), 1);
    EXPECT_EQ(study->series(QStringLiteral("1.0.1"))->objectCount(), 1);
    ASSERT_FALSE(progress.totals.isEmpty());
    // The progress total follows the same rule as the reading: of the 100 Image elements it counts
    // the single one that will be read.
    EXPECT_EQ(progress.totals.first().first, 1);
}

// The patient's fields are its direct children, read once for all its
// studies: looked up below the patient once per study, a missing field cost a
// walk over every study, series and image of the patient per study (40 s for
// 2 000 studies). The time bound only guards a hang.
TEST(DicomXmlIndexReader, PatientFieldsAreReadOnceFromThePatientsOwnChildren)
{
    QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("index.xml"));
    const int studies = 2000;
    QByteArray text = "<DicomInfo><PatientInfo>";
    for (int i = 0; i < studies; ++i) {
        text += QStringLiteral("<Study UID=\"1.%1\"><Series UID=\"1.%1.1\"><Modality>CT</Modality>"
                               "<Image UID=\"1.%1.1.1\"><Path>\\I%1</Path></Image></Series></Study>")
                    .arg(i)
                    .toLatin1();
    }
    // A field of that name below a study is not the patient's.
    text += "<Study UID=\"2\"><Series UID=\"2.1\"><FullName>Deep^Name</FullName><Sex>M</Sex>"
            "</Series></Study></PatientInfo>"
            "<PatientInfo><Study UID=\"3\"/><FullName>Late^Name</FullName><PID>P3</PID>"
            "<Sex>O</Sex><Birthday>19800101</Birthday><FullName>Second^Name</FullName>"
            "</PatientInfo></DicomInfo>";
    writeTestFile(index, text);

    StudyCollection collection;
    ASSERT_TRUE(withinSeconds<bool>(60, [&] {
        return DicomUtils::createStudyListByXml(index, &collection, nullptr);
    }));
    // The 2000 generated studies, plus study 2 with the misplaced fields and study 3 of the second
    // patient.
    ASSERT_EQ(collection.count(), studies + 2);
    for (int i = 0; i < collection.count(); ++i) {
        const QSharedPointer<Study> study = collection.studyAt(i);
        if (study->studyInstanceUid() == QStringLiteral("3"))
            continue;
        // An ASSERT, so the first wrong study ends the test and names its UID instead of repeating
        // the message for some 2000 studies. Study 3 is skipped above because its patient does
        // have these fields.
        ASSERT_TRUE(study->patientName().isEmpty() && study->patientId().isEmpty()
                    && study->patientSex().isEmpty() && study->patientBirthDate().isEmpty())
            << study->studyInstanceUid().toStdString();
    }
    EXPECT_EQ(studyByUid(collection, QStringLiteral("1.0"))->modality(), QStringLiteral("CT"));
    // Studies 2 and 3 hold no Image element, so the object count equals the number of generated
    // studies, one image each.
    EXPECT_EQ(collection.objectCount(), studies);
    // The first of each field, wherever it stands among the patient's children.
    const QSharedPointer<Study> last = studyByUid(collection, QStringLiteral("3"));
    ASSERT_TRUE(last);
    // The patient has two FullName elements, both after the Study element. The first is taken, so
    // a reader that used fields only if they came before the study, or let later ones overwrite
    // earlier ones, would fail here.
    EXPECT_EQ(last->patientName(), QStringLiteral("Late^Name"));
    EXPECT_EQ(last->patientId(), QStringLiteral("P3"));
    EXPECT_EQ(last->patientSex(), QStringLiteral("O"));
    EXPECT_EQ(last->patientBirthDate(), QStringLiteral("19800101"));
}

TEST(DicomXmlIndexReader, DeepXmlIndexIsRefusedBeforeTheDomIsBuilt)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // With the "threadsafe" style set above, GoogleTest starts the test program anew for each
    // death test and runs this test up to the statement in question. The child therefore makes its
    // own folder and files.
    QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("index.xml"));
    // The prefixed form stops Qt's streaming reader at once but not its DOM
    // parser.
    const QByteArray deepFiles[] = {
        "<DicomInfo>" + QByteArray("<a>").repeated(25000),
        "<p:DicomInfo>" + QByteArray("<p:a>").repeated(25000) + QByteArray("</p:a>").repeated(25000)
            + "</p:DicomInfo>",
    };
    for (const QByteArray &deep : deepFiles) {
        writeTestFile(index, deep);
        // The read happens in a child process because running out of stack would kill the whole
        // test program. Exit code 0 stands for a refusal and 1 for an accepted index; a crash ends
        // the child by a signal and fails the expectation too.
        EXPECT_EXIT(
            {
                StudyCollection collection;
                std::_Exit(DicomUtils::createStudyListByXml(index, &collection, nullptr) ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << deep.left(40).toStdString();
    }

    // As deep as allowed still parses; one level more does not.
    for (int levels : {255, 256}) {
        // DicomInfo itself counts as a level: 255 nested elements make a depth of 256, which is
        // accepted, and 256 make 257, which is refused. The accepted text holds no patient at all,
        // so a read that finds nothing still returns true.
        writeTestFile(index, "<DicomInfo>" + QByteArray("<a>").repeated(levels)
                             + QByteArray("</a>").repeated(levels) + "</DicomInfo>");
        CapturedLog log;
        StudyCollection collection;
        EXPECT_EQ(DicomUtils::createStudyListByXml(index, &collection, nullptr), levels == 255)
            << levels;
        // Makes sure that the deeper text is refused for its depth and not for some other fault,
        // and that the allowed one logs no such complaint.
        EXPECT_EQ(log.lines(QStringLiteral("elements nested too deeply")).size(),
                  levels == 255 ? 0 : 1)
            << levels;
    }

    // Qt's parsers take time by the square of an element's attributes: an
    // element with more than any index holds is refused likewise.
    QByteArray wide = "<DicomInfo>\n<PatientInfo";
    // The names a0 to a999 all differ, since a repeated attribute name is an XML error in itself
    // and would hide the check on their number.
    for (int i = 0; i < 1000; ++i)
        wide += " a" + QByteArray::number(i) + "=\"1\"";
    writeTestFile(index, wide + "/></DicomInfo>");
    CapturedLog log;
    StudyCollection collection;
    EXPECT_FALSE(DicomUtils::createStudyListByXml(index, &collection, nullptr));
    EXPECT_EQ(log.lines(QStringLiteral("too many attributes on one element at 2:0")).size(), 1);
}

TEST(DicomXmlIndexReader, StopKeepsTheStudiesReadBefore)
{
    QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("index.xml"));
    writeTestFile(index, R"XML(<DicomInfo><PatientInfo>
        <Study UID="A"><Series UID="A1"><Image UID="a1"/><Image UID="a2"/></Series></Study>
        <Study UID="B"><Series UID="B1"><Image UID="b1"/><Image UID="b2"/></Series></Study>
        </PatientInfo></DicomInfo>)XML");
    // Steps count images over the whole index: a1 and a2 are 1 and 2, b1 and b2 are 3 and 4. A
    // stop at 2 comes with the last image of study A, which is still kept whole; a stop at 3 comes
    // in the middle of B, which is then dropped.
    for (int stopAt : {2, 3}) {
        SCOPED_TRACE(stopAt);
        StudyCollection collection;
        MethodController controller;
        // Connected without a receiver object, so the lambda runs directly inside the reader's
        // report of the step, and the stop is requested before the reader goes on to the next
        // image.
        QObject::connect(&controller, &MethodController::reportCurrentStep, [&](int step) {
            if (step == stopAt)
                controller.stopMethod();
        });
        // A stopped read returns false even though the collection now holds study A, so false does
        // not mean that nothing was added.
        EXPECT_FALSE(DicomUtils::createStudyListByXml(index, &collection, &controller));
        ASSERT_EQ(collection.count(), 1);
        EXPECT_EQ(collection.studyAt(0)->studyInstanceUid(), QStringLiteral("A"));
        EXPECT_EQ(collection.objectCount(), 2);
    }
}

// Everything below the copy's root; the paths the one-patient writer stores
// are relative to it.
TEST(DicomXmlIndexWriters, OnePatientIndexReadsBackAsTheDicomDirGaveIt)
{
    QTemporaryDir dir;
    // The patient folders and the DICOMDIR are copied side by side, so that the DICOMDIR finds its
    // files in the copy and the index can be written next to them without touching the test data.
    const QString root = dir.filePath(QStringLiteral("medium"));
    for (const char *patient : {"77654033", "98892001", "98892003"}) {
        const QString name = QString::fromLatin1(patient);
        ASSERT_TRUE(copyTree(dicomDirTests(name), root + QLatin1Char('/') + name));
    }
    ASSERT_TRUE(QFile::copy(dicomDirTests(QStringLiteral("DICOMDIR")), root + QStringLiteral("/DICOMDIR")));
    StudyCollection fromDicomDir;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &fromDicomDir, nullptr));
    ASSERT_EQ(fromDicomDir.objectCount(), 31);

    // Placed in the root the stored paths are relative to. In another folder the paths read back
    // would not lead to the same files.
    const QString index = root + QStringLiteral("/index.xml");
    ASSERT_TRUE(DicomUtils::createPatientXmlByStudyList(index, &fromDicomDir));
    StudyCollection fromIndex;
    ASSERT_TRUE(DicomUtils::createStudyListByXml(index, &fromIndex, nullptr));

    ASSERT_EQ(fromIndex.count(), fromDicomDir.count());
    // Objects are matched by UID, so the comparison does not depend on both collections listing
    // them in the same order.
    const QHash<QString, DicomObject *> expected = objectsByUid(fromDicomDir);
    const QHash<QString, DicomObject *> actual = objectsByUid(fromIndex);
    ASSERT_EQ(actual.size(), 31);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        SCOPED_TRACE(qPrintable(it.key()));
        const DicomObject *read = actual.value(it.key());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->filePath(), it.value()->filePath());
        EXPECT_TRUE(QFileInfo(read->filePath()).isFile());
        EXPECT_EQ(read->sopClassUid(), it.value()->sopClassUid());
        EXPECT_EQ(read->transferSyntaxUid(), it.value()->transferSyntaxUid());
        EXPECT_EQ(read->imageDate(), it.value()->imageDate());
        EXPECT_EQ(read->imageTime(), it.value()->imageTime());
        EXPECT_EQ(read->imageNumber(), it.value()->imageNumber());
    }
    for (int i = 0; i < fromDicomDir.count(); ++i) {
        const QSharedPointer<Study> original = fromDicomDir.studyAt(i);
        const QSharedPointer<Study> read = studyByUid(fromIndex, original->studyInstanceUid());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->studyDate(), original->studyDate());
        EXPECT_EQ(read->seriesCount(), original->seriesCount());
        // One patient: the first study's, as stored.
        EXPECT_EQ(read->patientName(), fromDicomDir.studyAt(0)->patientName());
        // The reader gives a study the modality of the last series it read, so the value is
        // compared with that series and not with the study from the DICOMDIR.
        const QSharedPointer<Series> last = read->seriesAt(read->seriesCount() - 1);
        EXPECT_EQ(read->modality(), last->modality());
    }

    QFile written(index);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // Stored paths begin with a backslash and use it between components, as the sample index does.
    // A path starting with "/" would mean that a file system path was written unchanged.
    EXPECT_TRUE(text.contains("<Path>\\77654033\\"));
    EXPECT_FALSE(text.contains("<Path>/"));
}

TEST(DicomXmlIndexWriters, PatientsGroupedWithFourComponentPaths)
{
    QTemporaryDir dir;
    StudyCollection source;
    const QString root = dir.filePath(QStringLiteral("medium"));
    for (const char *patient : {"77654033", "98892001", "98892003"}) {
        const QString name = QString::fromLatin1(patient);
        ASSERT_TRUE(copyTree(dicomDirTests(name), root + QLatin1Char('/') + name));
    }
    ASSERT_TRUE(QFile::copy(dicomDirTests(QStringLiteral("DICOMDIR")), root + QStringLiteral("/DICOMDIR")));
    const QSharedPointer<StudyCollection> collection(new StudyCollection);
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, collection.data(), nullptr));

    const QString index = dir.filePath(QStringLiteral("grouped.xml"));
    MethodController controller;
    ProgressRecorder progress(&controller);
    ASSERT_TRUE(DicomUtils::createXmlByStudyList(index, collection, &controller));
    // Using value(0) gives a default pair when no total was reported, so the expectation fails
    // cleanly instead of reading past the end of an empty list.
    EXPECT_EQ(progress.totals.value(0), qMakePair(31, QStringLiteral("Rebuild DICOM XML...")));
    EXPECT_EQ(progress.steps.size(), 31);

    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(&file));
    const QDomNodeList patients = document.elementsByTagName(QStringLiteral("PatientInfo"));
    // Three patient folders were copied, but their studies belong to two patients, so a writer
    // that made one entry per folder or per study would fail here.
    EXPECT_EQ(patients.size(), 2);
    EXPECT_EQ(document.elementsByTagName(QStringLiteral("Study")).size(), collection->count());

    const QHash<QString, DicomObject *> objects = objectsByUid(*collection);
    const QDomNodeList images = document.elementsByTagName(QStringLiteral("Image"));
    ASSERT_EQ(images.size(), 31);
    for (int i = 0; i < images.size(); ++i) {
        const QDomElement image = images.at(i).toElement();
        const DicomObject *object = objects.value(image.attribute(QStringLiteral("UID")));
        ASSERT_TRUE(object);
        // "\medium\<patient>\<series folder>\<file>"
        const QStringList parts = object->filePath().split(QLatin1Char('/'));
        // Keeps the last four components of the object's path and joins them with backslashes.
        // They start with "medium", the folder beside this index, whereas the one-patient index
        // above lies inside that folder and stores paths without it.
        EXPECT_EQ(image.firstChildElement(QStringLiteral("Path")).text(),
                  QLatin1Char('\\') + parts.mid(parts.size() - 4).join(QLatin1Char('\\')));
        // This writer leaves out the SOP class, unlike the one-patient writer, whose index gives
        // it back in the test above. firstChildElement returns a null element when there is no
        // such child.
        EXPECT_TRUE(image.firstChildElement(QStringLiteral("SopClassUID")).isNull());
    }
    // Display form of the name: "^" becomes a space.
    for (int i = 0; i < patients.size(); ++i) {
        EXPECT_FALSE(patients.at(i).firstChildElement(QStringLiteral("FullName")).text().contains(
            QLatin1Char('^')));
    }

    // Read back from elsewhere: the same UIDs.
    StudyCollection readBack;
    ASSERT_TRUE(DicomUtils::createStudyListByXml(index, &readBack, nullptr));
    // The keys of a QHash come in no defined order, so both lists are sorted before they are
    // compared.
    QStringList readUids = objectsByUid(readBack).keys();
    QStringList writtenUids = objects.keys();
    readUids.sort();
    writtenUids.sort();
    EXPECT_EQ(readUids, writtenUids);
}

TEST(DicomXmlIndexWriters, RefuseWhatCannotBeWritten)
{
    QTemporaryDir dir;
    StudyCollection empty;
    EXPECT_FALSE(DicomUtils::createPatientXmlByStudyList(dir.filePath(QStringLiteral("a.xml")), &empty));
    // The refusal has to come before the file is created; an empty index left behind would look
    // like a written one.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.xml"))));

    const QSharedPointer<StudyCollection> collection(new StudyCollection);
    // One study, so that the collection is not empty and the two refusals that follow are due to
    // the missing folder.
    collection->findOrCreateStudy(QStringLiteral("1.2"));
    const QString inMissingFolder = dir.filePath(QStringLiteral("missing/a.xml"));
    EXPECT_FALSE(DicomUtils::createXmlByStudyList(inMissingFolder, collection, nullptr));
    EXPECT_FALSE(DicomUtils::createPatientXmlByStudyList(inMissingFolder, collection.data()));
    EXPECT_FALSE(DicomUtils::createXmlByStudyList(dir.filePath(QStringLiteral("b.xml")),
                                                  QSharedPointer<StudyCollection>(), nullptr));
}

} // namespace

// On a full disk the last buffered write fails only when flushed: both
// writers refuse, and an index already there stays as it was.
TEST(DicomXmlIndexWriters, AFullDiskLeavesTheOldIndex)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("medium"));
    // One patient folder is enough here, as the test needs some content to write and not a full
    // medium. The collection is filled before the disk is, and its files lie outside that disk.
    ASSERT_TRUE(copyTree(dicomDirTests(QStringLiteral("77654033")), root + QStringLiteral("/77654033")));
    ASSERT_TRUE(QFile::copy(dicomDirTests(QStringLiteral("DICOMDIR")), root + QStringLiteral("/DICOMDIR")));
    const QSharedPointer<StudyCollection> collection(new StudyCollection);
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, collection.data(), nullptr));
    ASSERT_GT(collection->objectCount(), 0);
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("disk")));
    const QString index = disk + QStringLiteral("/index.xml");
    // The steps report by return code: 10 and 11 mean that the preparation failed, 20 and 21 that
    // a writer claimed success on the full disk, 22 that the old index changed, and 23 that the
    // folder holds an unexpected number of files.
    const int result = ScratchDisk::runOnTmpfs(disk, 1 << 20, [&] {
        QFile old(index);
        // Flushed while there is still room, so the three bytes have left QFile's buffer before
        // the disk is filled.
        if (!old.open(QIODevice::WriteOnly) || old.write("old") != 3 || !old.flush())
            return 10;
        old.close();
        if (!ScratchDisk::fillDisk(disk, 0))
            return 11;
        if (DicomUtils::createXmlByStudyList(index, collection, nullptr))
            return 20;
        if (DicomUtils::createPatientXmlByStudyList(index, collection.data()))
            return 21;
        if (!old.open(QIODevice::ReadOnly) || old.readAll() != "old")
            return 22;
        // The two files are the index and the one that fills the disk. A third would be a
        // temporary left by a refused write; hidden files are listed as well so that it cannot go
        // unnoticed.
        return QDir(disk).entryList(QDir::Files | QDir::Hidden).size() == 2 ? 0 : 23;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(result, 0);
}
