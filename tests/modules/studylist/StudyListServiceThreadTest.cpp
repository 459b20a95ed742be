/*
 * Runs StudyListServiceThread on good, damaged and missing media and checks its error text, how
 * many studies arrive and which thread owns them. Tests set operation, path and collection before
 * handing the thread to runServiceOperation, then read the collection afterwards; load() wraps
 * that sequence for runs expected to end without an error. The last tests call stop() during a
 * scan and before one starts.
 */
#include "ServiceThreadRun.h"
#include "StudyListMedia.h"

#include "Study.h"
#include "Series.h"
#include "StudyCollection.h"
#include "StudyListServiceThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

// A failed run is recorded by a non-fatal check, so the collection is still returned, whatever it
// holds, and the caller's own checks go on.
QSharedPointer<StudyCollection> load(int operation, const QString &path)
{
    auto collection = QSharedPointer<StudyCollection>::create();
    StudyListServiceThread thread(QThread::currentThread());
    thread.setOperation(operation);
    thread.setSourcePath(path);
    thread.setStudyCollection(collection);
    EXPECT_EQ(runServiceOperation(thread), QString()) << path.toStdString();
    return collection;
}

// Every study and series of the collection belongs to the calling thread.
bool ownedByThisThread(const StudyCollection &collection)
{
    // Thread ownership matters because a QObject belongs to the thread that created it, and its
    // queued events need that thread's event loop. An empty collection passes, so callers check
    // the count separately.
    for (int i = 0; i < collection.count(); ++i) {
        const QSharedPointer<Study> study = collection.studyAt(i);
        if (study->thread() != QThread::currentThread())
            return false;
        for (int s = 0; s < study->seriesCount(); ++s) {
            if (study->seriesAt(s)->thread() != QThread::currentThread())
                return false;
        }
    }
    return true;
}

} // namespace

TEST(StudyListServiceThreadTest, OperationsAndParameters)
{
    struct Case
    {
        const char *what;
        int operation; // -1: never set
        QString path;
        bool withCollection;
        QString error;
    };
    // An unset operation and 0 are refused, while the unknown value 5 ends with no error. A
    // missing collection is an error, but an empty or missing path is not: it just yields no
    // studies.
    const Case cases[] = {
        {"no operation", -1, dicomDirSample(), true, "Invalid async operation"},
        {"operation 0", 0, dicomDirSample(), true, "Invalid async operation"},
        {"unknown operation", 5, dicomDirSample(), true, ""},
        {"DICOMDIR without a collection", 1, dicomDirSample(), false, "Invalid thread parameters"},
        {"scan without a collection", 2, dicomDirSample(), false, "Invalid thread parameters"},
        {"DICOMDIR with an empty path", 1, QString(), true, ""},
        {"scan with an empty path", 2, QString(), true, ""},
        {"missing folder", 2, QStringLiteral("/nonexistent/orbilux"), true, ""},
    };
    for (const Case &c : cases) {
        StudyListServiceThread thread(QThread::currentThread());
        if (c.operation >= 0)
            thread.setOperation(c.operation);
        thread.setSourcePath(c.path);
        // Created in every case but handed over only when the case asks for it, so the count check
        // below says something only for the cases that pass it.
        auto collection = QSharedPointer<StudyCollection>::create();
        if (c.withCollection)
            thread.setStudyCollection(collection);
        EXPECT_EQ(runServiceOperation(thread), c.error) << c.what;
        EXPECT_EQ(collection->count(), 0) << c.what;
    }
}

TEST(StudyListServiceThreadTest, ReadsDicomDirMediaIntoStudiesOfTheGuiThread)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString sample = dicomDirSample();
    const int studies = dcmdumpStudyRecords(sample + QStringLiteral("/DICOMDIR"));
    // Pins the sample's size, since the case table uses this count as its bounds and a dump that
    // found nothing would make them meaningless.
    ASSERT_EQ(studies, 6);

    // The same media under a Cyrillic folder name.
    const QString cyrillic = temp.filePath(QStringLiteral("Снимки КТ"));
    ASSERT_TRUE(copyTree(sample, cyrillic));

    // Bad media: each gives a list, perhaps empty, and no error.
    const QString noDicomDir = temp.filePath(QStringLiteral("empty"));
    QDir().mkpath(noDicomDir);
    // The file is closed and flushed when the lambda returns, so the load that follows sees all
    // the bytes.
    auto writeDicomDir = [&](const QString &name, const QByteArray &bytes) {
        const QString folder = temp.filePath(name);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/DICOMDIR"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return folder;
    };
    QFile original(sample + QStringLiteral("/DICOMDIR"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray dicomDir = original.readAll();
    const QString notDicom = writeDicomDir(QStringLiteral("text"), QByteArray("not a DICOM file\n").repeated(50));
    const QString truncated = writeDicomDir(QStringLiteral("truncated"), dicomDir.left(dicomDir.size() / 2));
    QByteArray scrambled = dicomDir;
    // Flips bits in every seventh byte from offset 400 on. The 128-byte preamble and the DICM
    // prefix stay intact, so the file still starts like DICOM and the damage lies further in.
    for (int i = 400; i < scrambled.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x5a);
    const QString corrupt = writeDicomDir(QStringLiteral("corrupt"), scrambled);
    // The records point at image files that are not there.
    const QString missingFiles = writeDicomDir(QStringLiteral("records-only"), dicomDir);

    struct Case
    {
        QString path;
        int minimum;
        int maximum;
    };
    // Equal bounds demand an exact count. The truncated and scrambled files may give anything from
    // 0 to 6 studies, because how many records survive the damage is left open; what counts is
    // that the load ends without an error.
    const Case cases[] = {
        {sample, studies, studies},
        {sample + QStringLiteral("/TINY_ALPHA"), 1, 1},
        {cyrillic, studies, studies},
        {missingFiles, studies, studies},
        {noDicomDir, 0, 0},
        {notDicom, 0, 0},
        {truncated, 0, studies},
        {corrupt, 0, studies},
    };
    for (const Case &c : cases) {
        const QSharedPointer<StudyCollection> collection = load(StudyListServiceThread::ReadDicomDir, c.path);
        EXPECT_GE(collection->count(), c.minimum) << c.path.toStdString();
        EXPECT_LE(collection->count(), c.maximum) << c.path.toStdString();
        EXPECT_TRUE(ownedByThisThread(*collection)) << c.path.toStdString();
    }
}

TEST(StudyListServiceThreadTest, ScansAFolderOfMixedFiles)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString copy = temp.filePath(QStringLiteral("test_files"));
    ASSERT_TRUE(copyTree(pydicomDataPath(QStringLiteral("test_files")), copy));

    const QSharedPointer<StudyCollection> collection = load(StudyListServiceThread::ScanFolder, copy);
    EXPECT_GT(collection->count(), 10);
    EXPECT_TRUE(ownedByThisThread(*collection));
}

class StudyListStopTest : public WithDerivedCtTree<>
{
};

TEST_F(StudyListStopTest, AStopMidScanKeepsTheStudiesFoundSoFar)
{
    ASSERT_TRUE(s_made);
    auto collection = QSharedPointer<StudyCollection>::create();
    StudyListServiceThread thread(QThread::currentThread());
    thread.setOperation(StudyListServiceThread::ScanFolder);
    thread.setSourcePath(s_tree);
    thread.setStudyCollection(collection);

    int total = 0;
    int lastStep = 0;
    bool stopRequested = false;
    QObject::connect(&thread, &FormThread::reportTotalCount, [&](int count, const QString &) { total = count; });
    // Connected without a context object, the lambda runs directly in the emitting thread, so
    // stop() is called before the scan gets past the reported step.
    QObject::connect(&thread, &FormThread::reportCurrentStep, [&](int step) {
        lastStep = step;
        // Waiting for step 100 lets some of the 2000 files be read first, and the flag keeps later
        // reports from calling stop() again.
        if (step >= 100 && !stopRequested) {
            stopRequested = true;
            thread.stop();
        }
    });
    EXPECT_EQ(runServiceOperation(thread), QString());

    EXPECT_TRUE(stopRequested);
    EXPECT_EQ(total, 2000);
    // The scan has to end short of the total, yet keep what it had: at least one object and one
    // study, but not all 2000 objects.
    EXPECT_LT(lastStep, 2000);
    EXPECT_GT(collection->objectCount(), 0);
    EXPECT_LT(collection->objectCount(), 2000);
    EXPECT_GE(collection->count(), 1);
    EXPECT_LT(collection->count(), 20);
    EXPECT_TRUE(ownedByThisThread(*collection));
}

TEST_F(StudyListStopTest, AStopBeforeTheStartScansNothing)
{
    ASSERT_TRUE(s_made);
    auto collection = QSharedPointer<StudyCollection>::create();
    StudyListServiceThread thread(QThread::currentThread());
    thread.setOperation(StudyListServiceThread::ScanFolder);
    thread.setSourcePath(s_tree);
    thread.setStudyCollection(collection);
    // The request comes before the run begins, so it must not be lost when the thread starts;
    // otherwise the scan would fill the collection.
    thread.stop();
    EXPECT_EQ(runServiceOperation(thread), QString());
    EXPECT_EQ(collection->count(), 0);
}
