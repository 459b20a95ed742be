/*
 * Exercises the import that turns text files of image paths into a study collection, where a list
 * becomes a series and a line, written as path or path^frame, becomes a key frame. The tests write
 * lists into a temporary directory, run the import, then inspect the collection, the captured log
 * and whether the list still exists. The import consumes the lists it reads, so a list has to be
 * written anew before each run. Expected orders follow from the lines being processed from last to
 * first.
 */
#include "StudyListFixtures.h"

#include "DicomListFileImport.h"
#include "DicomObjectLoad.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// MR images of one study, read where pydicom installed them.
QString mr(const char *name)
{
    return dicomDirTests(QStringLiteral("98892003/MR700/") + QString::fromLatin1(name));
}

// Uses EXPECT because the ASSERT macros return without a value and so compile only in void
// functions. The file is closed when it goes out of scope on return, which flushes the text before
// a caller hands the path to the import.
QString writeList(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// The terminator follows every entry, the last one included: two entries a and b give "a\nb\n" by
// default.
QByteArray lines(std::initializer_list<QString> entries, const char *end = "\n")
{
    QByteArray text;
    for (const QString &entry : entries)
        text += entry.toUtf8() + end;
    return text;
}

// Takes the expected UID from the image itself, so the tests hold no literal UIDs. EXS_Unknown
// leaves the transfer syntax to be detected while loading. If the tag is absent, the result is an
// empty string.
QString sopInstanceUid(const QString &path)
{
    DcmFileFormat fileFormat;
    EXPECT_TRUE(DicomUtils::loadFile(&fileFormat, path, EXS_Unknown).good());
    OFString uid;
    fileFormat.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// Flattens the frame entries into pairs of object UID and frame number in index order, so that one
// comparison checks order, repeats and frame numbers together.
QList<QPair<QString, int>> keyFrames(Series *series)
{
    QList<QPair<QString, int>> frames;
    for (int i = 0; i < series->frameCount(0, 0); ++i) {
        const DicomFrameEntry entry = series->frameEntry(0, i, 0);
        frames << qMakePair(entry.objectUid, entry.frame);
    }
    return frames;
}

TEST(DicomListFiles, LinesBecomeKeyFramesOfOneSeries)
{
    const QString a = mr("4467"), b = mr("4528"), c = mr("4558");
    QTemporaryDir dir;
    CapturedLog log;
    // CRLF lines; a three-part line, an empty frame and an empty path are
    // skipped; A listed again with another frame is read once.
    const QString list = writeList(
        dir, QStringLiteral("series.lst"),
        lines({a, b + QStringLiteral("^2"), a + QStringLiteral("^1^2"), a + QStringLiteral("^"),
               QStringLiteral("^3"), c, a + QStringLiteral("^4")},
              "\r\n"));

    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    ASSERT_TRUE(DicomUtils::createStudyListByListFiles({list}, &collection, &controller))
        << qPrintable(log.lines(QString()).join(QLatin1Char('\n')));
    EXPECT_FALSE(QFileInfo::exists(list));

    ASSERT_EQ(collection.count(), 1);
    const QSharedPointer<Study> study = collection.studyAt(0);
    EXPECT_FALSE(study->patientName().isEmpty());
    ASSERT_EQ(study->seriesCount(), 1);
    const QSharedPointer<Series> series = study->series(QString());
    ASSERT_TRUE(series);
    EXPECT_EQ(series->sourceKind(), 1);
    // Seven lines leave four key frames but three objects, because both frames of the first image
    // share one object.
    EXPECT_EQ(series->objectCount(), 3);

    // The last line read comes first.
    const QString uidA = sopInstanceUid(a), uidB = sopInstanceUid(b), uidC = sopInstanceUid(c);
    // Walking up from the end gives a^4, then c, then three skipped lines, then b^2, then a. A
    // path without a caret gets frame 0.
    EXPECT_EQ(keyFrames(series.data()),
              (QList<QPair<QString, int>>{{uidA, 4}, {uidC, 0}, {uidB, 2}, {uidA, 0}}));
    DicomObject *object = series->object(uidB);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->filePath(), b);
    EXPECT_TRUE(object->isLoaded());
    EXPECT_EQ(object->transferSyntaxUid().isEmpty(), false);

    EXPECT_EQ(log.lines(QStringLiteral("String has wrong format and will be skipped")).size(), 3);
    // The total is 0 while the list is read and 7 once its lines are known. Skipped lines count
    // too, so the steps run to 7 although four key frames result.
    EXPECT_EQ(progress.totals,
              (QList<QPair<int, QString>>{{0, QStringLiteral("Reading files list...")},
                                          {7, QStringLiteral("Processing files...")}}));
    EXPECT_EQ(progress.steps, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(DicomListFiles, EachListFileIsItsOwnSeries)
{
    QTemporaryDir dir;
    const QString first = writeList(dir, QStringLiteral("1.lst"), lines({mr("4467")}));
    const QString second = writeList(dir, QStringLiteral("2.lst"),
                                     lines({mr("4528"), mr("4558")}));
    StudyCollection collection;
    // A null controller is accepted: the import then runs without progress reports or a way to
    // stop it.
    ASSERT_TRUE(DicomUtils::createStudyListByListFiles({first, second}, &collection, nullptr));
    ASSERT_EQ(collection.count(), 1);
    const QSharedPointer<Study> study = collection.studyAt(0);
    // The split follows the list files, one image in the first and two in the second, while the
    // shared study keeps the collection at one entry. This is an ASSERT because the index 1 used
    // below needs a second series.
    ASSERT_EQ(study->seriesCount(), 2);
    EXPECT_FALSE(study->seriesUidAt(0).isEmpty());
    EXPECT_FALSE(study->seriesUidAt(1).isEmpty());
    EXPECT_NE(study->seriesUidAt(0), study->seriesUidAt(1));
    EXPECT_EQ(study->objectCount(), 3);
}

// Lists that cannot be read are passed over and left alone; every list read
// is deleted, whatever the import's result.
TEST(DicomListFiles, UnreadableListsAreSkippedAndLeftInPlace)
{
    QTemporaryDir dir;
    CapturedLog log;
    const QString folder = dir.filePath(QStringLiteral("folder.lst"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = dir.filePath(QStringLiteral("fifo.lst"));
    // Mode 0600 lets the owner read the FIFO, so it is its type and not its permissions that is
    // put to the test.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = dir.filePath(QStringLiteral("missing.lst"));
    const QString good = writeList(dir, QStringLiteral("good.lst"), lines({mr("4467")}));

    StudyCollection collection;
    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here,
    // hence the limit of ten seconds. The good list stands last, so it is reached only if the
    // three before it are passed over, and it alone is enough for a true result.
    EXPECT_TRUE(withinSeconds<bool>(10, [&] {
        return DicomUtils::createStudyListByListFiles({missing, folder, fifo, good}, &collection,
                                                      nullptr);
    }));
    EXPECT_EQ(collection.objectCount(), 1);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo::exists(fifo));
    EXPECT_FALSE(QFileInfo::exists(good));
    // The missing path has its own message; the folder and the FIFO share the other, which makes
    // two.
    EXPECT_EQ(log.lines(QStringLiteral("WARN : File ") + missing + QStringLiteral(" is not exists")).size(), 1);
    EXPECT_EQ(log.lines(QStringLiteral(" can not be read and will be skipped")).size(), 2);
}

TEST(DicomListFiles, AFileThatIsNoImageEndsTheImport)
{
    const QString sr = pydicomTestFile(QStringLiteral("test-SR.dcm"));
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The enclosing block closes the file, so its text is on disk before the import opens it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not DICOM");
    }
    // In the last row the MR image is read first and sets the study; the CT image then belongs to
    // a different one, which a single series cannot hold.
    const struct
    {
        const char *name;
        QByteArray list;
        const char *logged;
    } cases[] = {
        // Read last to first: the image first, so its study is removed again.
        {"structured report", lines({sr, mr("4467")}), "is not image. File type is 4"},
        {"not DICOM", lines({text}), "ERROR : Can not load dicom file "},
        {"two studies", lines({pydicomTestFile(QStringLiteral("CT_small.dcm")), mr("4467")}),
         "ERROR : Different studies for series"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row ties the expected count of one to that row's import.
        CapturedLog log;
        const QString list = writeList(dir, QStringLiteral("case.lst"), c.list);
        StudyCollection collection;
        EXPECT_FALSE(DicomUtils::createStudyListByListFiles({list}, &collection, nullptr));
        EXPECT_FALSE(QFileInfo::exists(list));
        EXPECT_EQ(log.lines(QString::fromLatin1(c.logged)).size(), 1);
        // These checks cover the rows stopped by a file that is no image. The row with two studies
        // is held only to the false result, the deleted list and its own message.
        if (qstrcmp(c.name, "two studies") != 0) {
            EXPECT_EQ(collection.count(), 0);
            EXPECT_EQ(log.lines(QStringLiteral("ERROR : Error while creating study list")).size(), 1);
        }
    }
    // With the report alone in the list, no study exists when the import fails. The full message
    // is matched here, path included, and its type 4 equals the kind that the SOP class lookup
    // gives for the same sample.
    CapturedLog log;
    const QString list = writeList(dir, QStringLiteral("sr.lst"), lines({sr}));
    StudyCollection collection;
    EXPECT_FALSE(DicomUtils::createStudyListByListFiles({list}, &collection, nullptr));
    EXPECT_EQ(log.lines(QStringLiteral("ERROR : File ") + sr
                        + QStringLiteral(" is not image. File type is 4")).size(), 1);
}

TEST(DicomListFiles, StopEndsTheImport)
{
    QTemporaryDir dir;
    CapturedLog log;
    const QString list = writeList(dir, QStringLiteral("a.lst"),
                                   lines({mr("4467"), mr("4528")}));
    StudyCollection collection;
    MethodController controller;
    // Stopping before the call makes the outcome independent of timing, with no second thread
    // needed. The import still takes the list and deletes it, returns false, and logs the stop as
    // information and not as an error.
    controller.stopMethod();
    EXPECT_FALSE(DicomUtils::createStudyListByListFiles({list}, &collection, &controller));
    EXPECT_FALSE(QFileInfo::exists(list));
    EXPECT_EQ(log.lines(QStringLiteral("INFO : Creating study list by lists file has been stopped")).size(), 1);
}

} // namespace
