/*
 * Runs the worker operation that exports a study list into a numbered folder tree with its own
 * DICOMDIR, and checks what lands on disk, what is reported and what remains after a failure. The
 * export tests load a collection, call save(), which sets up a StudyListServiceThread and runs it,
 * and then compare error texts, hashes and modes, often by loading the result again. Hooks handed
 * to save() run in the worker between files, and there tests stop the export or change folders
 * under it. The full-disk tests start this same program again, so that limits and mounts touch
 * only the child. A few tests cover the folder numbering, the dialog and the undo alone.
 */
#include "ServiceThreadRun.h"
#include "StudyListMedia.h"

#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "EcgMedium.h"
#include "ExportFolderTree.h"
#include "ExportUndo.h"
#include "RealLocation.h"
#include "SaveStudyListToFolderDialog.h"
#include "Series.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyCollection.h"
#include "StudyListServiceThread.h"

#include "ScratchDisk.h"

#include "../../dicom/KilledSave.h"

#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the DICOMDIR of a folder through the service thread. A failed read is recorded as a test
// failure but does not end the test, and the collection is returned even then, so a caller that
// depends on its content checks a count first.
QSharedPointer<StudyCollection> loadDicomDir(const QString &folder)
{
    auto collection = QSharedPointer<StudyCollection>::create();
    StudyListServiceThread thread(QThread::currentThread());
    thread.setOperation(StudyListServiceThread::ReadDicomDir);
    thread.setSourcePath(folder);
    thread.setStudyCollection(collection);
    EXPECT_EQ(runServiceOperation(thread), QString());
    return collection;
}

// What one save reported. The error is empty after a full export and also after a stop, so a test
// that must tell the two apart looks at the steps and the files.
struct SaveResult
{
    QString error;
    QList<int> steps;
    QStringList messages;
};

// `duringCopy` runs in the worker as each step is reported, once that
// file is copied.
SaveResult save(const QSharedPointer<StudyCollection> &studies, const QString &folder, const QString &name,
                int stopAfterStep = 0, const std::function<void(int)> &duringCopy = {})
{
    // The slots below write into this local, and it is read only once runServiceOperation has
    // returned.
    SaveResult result;
    StudyListServiceThread thread(QThread::currentThread());
    thread.setOperation(StudyListServiceThread::SaveStudiesToFolder);
    thread.setStudyCollection(studies);
    thread.setTargetFolder(folder);
    thread.setTargetName(name);
    thread.setSourceKind(1);
    thread.setCompressFiles(false);
    QObject::connect(&thread, &FormThread::reportTotalCount, [&result](int, const QString &message) {
        result.messages << message;
    });
    // Connected without a receiver, so Qt calls the lambda directly in the thread that emits. The
    // steps therefore stand in the order they were reported, and each is noted before the hooks
    // connected further down run.
    QObject::connect(&thread, &FormThread::reportCurrentStep, [&result](int step) { result.steps << step; });
    if (stopAfterStep > 0) {
        // In the worker, as the step is reported: the next file is not begun.
        QObject::connect(
            &thread, &FormThread::reportCurrentStep, &thread,
            [&thread, stopAfterStep](int step) {
                if (step == stopAfterStep)
                    thread.stop();
            },
            Qt::DirectConnection);
    }
    // The thread object belongs to the thread that created it, so an automatic connection would
    // queue the hook there and it would run too late. A direct one runs in the worker before the
    // next file is begun. It comes after the stop hook, because Qt calls slots in the order they
    // were connected.
    if (duringCopy)
        QObject::connect(&thread, &FormThread::reportCurrentStep, &thread, duringCopy, Qt::DirectConnection);
    result.error = runServiceOperation(thread);
    return result;
}

// Lists the paths by study, then series, then object. The order depends only on the collection, so
// two calls on an unchanged list can be compared directly and a test can pick a file by its
// position.
QStringList filePathsOf(const StudyCollection &collection)
{
    QStringList paths;
    for (int i = 0; i < collection.count(); ++i) {
        const QSharedPointer<Study> study = collection.studyAt(i);
        for (int s = 0; s < study->seriesCount(); ++s) {
            const QSharedPointer<Series> series = study->seriesAt(s);
            for (int k = 0; k < series->objectCount(); ++k)
                paths << series->objectAt(k)->filePath();
        }
    }
    return paths;
}

// Gives the digest as hex text. A file that cannot be opened gives an empty array, which equals no
// real digest, so a vanished file shows up as a difference.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Every file below the folder by its path relative to it, with its hash.
QMap<QString, QByteArray> hashTree(const QString &folder)
{
    QMap<QString, QByteArray> hashes;
    // Dot files are included. Links to folders are not entered, since the iterator is not told to
    // follow them, and FIFOs and dangling links are left out because the System filter is not set.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        hashes.insert(QDir(folder).relativeFilePath(path), sha256(path));
    }
    return hashes;
}

// The relative paths come sorted, being the keys of a map. Folders do not appear, so an empty
// folder and one that does not exist both give an empty list.
QStringList filesBelow(const QString &folder)
{
    return hashTree(folder).keys();
}

// Gives the tool's standard output, or a null string when it cannot be started, does not end
// within a minute or exits with an error. The expectations on its output then fail, so a machine
// without the tool does not pass unnoticed.
QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Builds a study in memory, without files, for the numbering test. The collection is handed to the
// constructor, but the study is not added to it here; the caller's pointer is what keeps it.
QSharedPointer<Study> makeStudy(StudyCollection *collection, const QString &patientId, const QString &studyUid,
                                const QStringList &seriesUids)
{
    QSharedPointer<Study> study(new Study(studyUid, collection));
    study->setPatientId(patientId);
    for (const QString &uid : seriesUids)
        Study::getOrCreateSeries(study, uid);
    return study;
}

} // namespace

// Feeds studies of two patients in mixed order. P1's second study becomes ST000002, while the
// first study of P2 starts again at ST000001, so a number has a meaning only below its parent.
TEST(ExportFolderTreeTest, NumbersEachLevelWithinItsParent)
{
    StudyCollection collection;
    ExportFolderTree tree;
    tree.addStudy(makeStudy(&collection, "P1", "1.1", {"1.1.1", "1.1.2"}));
    tree.addStudy(makeStudy(&collection, "P1", "1.2", {"1.2.1"}));
    tree.addStudy(makeStudy(&collection, "P2", "2.1", {"2.1.1"}));
    tree.addStudy(makeStudy(&collection, "P1", "1.1", {"1.1.1", "1.1.2"})); // twice: nothing new
    // A null study is ignored: the patient count checked at the end stays at 2.
    tree.addStudy(QSharedPointer<Study>());

    struct Case
    {
        const char *patient, *study, *series, *path;
    };
    // The last three rows ask for IDs that are unknown or that exist under a different parent,
    // such as series 2.1.1 below study 1.1. A lookup has to match at each level and otherwise
    // gives an empty path.
    const Case cases[] = {
        {"P1", "1.1", "1.1.1", "PA000001/ST000001/SE000001"},
        {"P1", "1.1", "1.1.2", "PA000001/ST000001/SE000002"},
        {"P1", "1.2", "1.2.1", "PA000001/ST000002/SE000001"},
        {"P2", "2.1", "2.1.1", "PA000002/ST000001/SE000001"},
        {"P3", "2.1", "2.1.1", ""},
        {"P2", "1.1", "1.1.1", ""},
        {"P1", "1.1", "2.1.1", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tree.seriesPath(c.patient, c.study, c.series), QString(c.path)) << c.series;
    EXPECT_EQ(tree.studyPath("P1", "1.2"), QStringLiteral("PA000001/ST000002"));
    ASSERT_EQ(tree.patients().size(), 2);
    EXPECT_EQ(tree.patients()[0]->studies.size(), 2);
    EXPECT_EQ(tree.patients()[0]->studies[0]->series.size(), 2);
}

TEST(SaveStudyListToFolderDialogTest, ProposedNamesAreOneFolderName)
{
    // Names are joined with an underscore, and separators and control characters each become one.
    // "../x" may keep its dots as ".._x", but a name that is only "." or ".." would mean an
    // existing folder and becomes "_". In the last row the tab gives "tab_here", the joint adds
    // one underscore and the null character another, hence the two at the end.
    const struct
    {
        QStringList names;
        QString proposal;
    } cases[] = {
        {{"Doe^Archibald", "Doe^Peter"}, "Doe^Archibald_Doe^Peter"},
        {{"../x"}, ".._x"},
        {{".."}, "_"},
        {{"."}, "_"},
        {{"a\\b/c"}, "a_b_c"},
        {{QStringLiteral("tab\there"), QString(QChar(0))}, "tab_here__"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SaveStudyListToFolderDialog::proposedFolderName(c.names), c.proposal) << c.proposal.toStdString();
}

// Walks through one use of the dialog: the path it proposes at first, the state of OK as the
// fields change, and the path stored by accept(). The setting is global to the process, so it is
// cleared before and after.
TEST(SaveStudyListToFolderDialogTest, OkFollowsTheFieldsAndRemembersThePath)
{
    SettingsStore *settings = SettingsStore::instance();
    // With no stored value the setting falls back to the home folder, which the next check and the
    // dialog's first path rely on.
    settings->remove(QStringLiteral("StudyList/LastUsedPath"));
    EXPECT_EQ(settings->value(QStringLiteral("StudyList/LastUsedPath")).toString(), QDir::homePath());

    SaveStudyListToFolderDialog dialog(QString(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Saving studies list to the folder"));
    EXPECT_FALSE(dialog.compressFiles());
    QPushButton *ok = nullptr;
    // The button is found by its text, so the test depends on the label being exactly "OK".
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("OK"))
            ok = button;
    }
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isEnabled()) << "enabled on opening, whatever the fields hold";
    EXPECT_TRUE(ok->isDefault());
    const QList<QLineEdit *> edits = dialog.findChildren<QLineEdit *>();
    ASSERT_EQ(edits.size(), 2);
    // findChildren returns children in the order they were added, so the path field has to be
    // created before the name field for this pairing to hold.
    QLineEdit *path = edits[0], *name = edits[1];
    EXPECT_EQ(path->text(), QDir::homePath());

    const struct
    {
        const char *path, *name;
        bool enabled;
    } cases[] = {{"/tmp", "", false}, {"/tmp", "N", true}, {"", "N", false}, {"/srv", "export", true}};
    // OK needs both fields filled: "/tmp" with no name disables it, and so does a name with no
    // path. The last row leaves "/srv" in the path field, which is the value accept() stores
    // below.
    for (const auto &c : cases) {
        path->setText(c.path);
        name->setText(c.name);
        EXPECT_EQ(ok->isEnabled(), c.enabled) << c.path << " / " << c.name;
    }
    dialog.accept();
    EXPECT_EQ(settings->value(QStringLiteral("StudyList/LastUsedPath")).toString(), QStringLiteral("/srv"));
    EXPECT_EQ(SaveStudyListToFolderDialog(QString(), nullptr).targetPath(), QStringLiteral("/srv"));
    settings->remove(QStringLiteral("StudyList/LastUsedPath"));
}

// The main round trip: copies the sample, exports it below its own source folder, and checks the
// result with this program's reader, with dcmdump and with pydicom.
TEST(SaveStudiesToFolderTest, ExportsTheSampleAsMediaWithItsOwnDicomDir)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A private copy, since the export is written inside the source tree and must not touch the
    // shared sample.
    const QString source = temp.filePath("source");
    ASSERT_TRUE(copyTree(dicomDirSample(), source));
    const QSharedPointer<StudyCollection> studies = loadDicomDir(source);
    ASSERT_EQ(studies->count(), 6);
    const QStringList sources = filePathsOf(*studies);
    ASSERT_EQ(sources.size(), 31);
    // Taken before the export, so that a source changed by it shows as a different hash under the
    // same path.
    const QMap<QString, QByteArray> sourceHashes = hashTree(source);

    // Into a new folder inside the source's own folder.
    const QString exportPath = source + QStringLiteral("/T/N");
    const SaveResult result = save(studies, source + QStringLiteral("/T"), QStringLiteral("N"));
    ASSERT_EQ(result.error, QString());
    ASSERT_FALSE(result.messages.isEmpty());
    EXPECT_EQ(result.messages.first(), QStringLiteral("Copying files..."));
    QList<int> expectedSteps;
    for (int i = 1; i <= 31; ++i)
        expectedSteps << i;
    // One step for each of the 31 instances, counted from 1. Steps reported after the copying are
    // left out of the comparison.
    EXPECT_EQ(result.steps.mid(0, 31), expectedSteps);

    // The form's studies still point at their sources, which are unchanged.
    EXPECT_EQ(filePathsOf(*studies), sources);
    // This tree now holds the export as well, under T/N, so the loop goes over the old keys and
    // ignores what is new.
    QMap<QString, QByteArray> after = hashTree(source);
    for (auto it = sourceHashes.cbegin(); it != sourceHashes.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();

    // Every instance copied byte for byte, IM numbers per series in order.
    const QSharedPointer<StudyCollection> exported = loadDicomDir(exportPath);
    EXPECT_EQ(exported->count(), 6);
    const QStringList copies = filePathsOf(*exported);
    ASSERT_EQ(copies.size(), 31);
    // The copies have new names, so each is matched with a source by its content. A multimap also
    // keeps sources with equal content.
    QMultiMap<QByteArray, QString> sourceByHash;
    for (const QString &path : sources)
        sourceByHash.insert(sha256(path), path);
    for (const QString &copy : copies) {
        EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral("IM0000"))) << copy.toStdString();
        EXPECT_TRUE(sourceByHash.contains(sha256(copy))) << copy.toStdString();
        EXPECT_TRUE(QFileInfo(copy).permissions() & QFileDevice::WriteOwner);
    }
    EXPECT_TRUE(QFileInfo::exists(exportPath + "/PA000001/ST000001/SE000001/IM000001"));
    EXPECT_TRUE(QFileInfo::exists(exportPath + "/PA000002/ST000001/SE000001/IM000001"));

    // Prints just the file-set ID and the referenced file IDs. DICOM separates the parts of a file
    // ID with backslashes, hence the doubled ones in the check below.
    const QString dump = runTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0004,1130"),
                                                             QStringLiteral("+P"), QStringLiteral("0004,1500"),
                                                             exportPath + QStringLiteral("/DICOMDIR")});
    EXPECT_TRUE(dump.contains(QStringLiteral("TARVELON_MEDIA"))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("PA000001\\ST000001\\SE000001\\IM000001"))) << dump.toStdString();
    // pydicom opens the DICOMDIR as a file-set and counts its instances, which tests the result
    // with a reader independent of DCMTK.
    const QString fileSet = runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import sys; from pydicom.fileset import FileSet; "
                                              "print(len(FileSet(sys.argv[1])))"),
         exportPath + QStringLiteral("/DICOMDIR")});
    EXPECT_EQ(fileSet.trimmed(), QStringLiteral("31"));
}

// An ECG on a medium is exported as the CT beside it: its file copied and
// listed again by a WAVEFORM record of the new DICOMDIR.
TEST(SaveStudiesToFolderTest, AnEcgOnAMediumIsExportedWithItsRecord)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString medium = temp.filePath("medium");
    ASSERT_TRUE(makeEcgMedium(medium));
    const QSharedPointer<StudyCollection> studies = loadDicomDir(medium);
    ASSERT_EQ(studies->objectCount(), 2);

    const SaveResult result = save(studies, temp.path(), QStringLiteral("N"));
    ASSERT_EQ(result.error, QString());
    const QString exported = temp.filePath("N");
    QStringList hashes;
    // Compared by content and sorted on both sides, so the test does not fix which of the two
    // files gets which patient number. The DICOMDIR is left out because it is new.
    for (const QString &file : filesBelow(exported)) {
        if (file != QStringLiteral("DICOMDIR"))
            hashes << QString::fromLatin1(sha256(exported + QLatin1Char('/') + file));
    }
    hashes.sort();
    QStringList expected{QString::fromLatin1(sha256(medium + "/DATA/ECG1")),
                         QString::fromLatin1(sha256(medium + "/DATA/CT1"))};
    expected.sort();
    EXPECT_EQ(hashes, expected);
    // This attribute is the type of each directory record, so both kinds of record must appear in
    // the dump.
    const QString dump = runTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0004,1430"),
                                                             exported + QStringLiteral("/DICOMDIR")});
    EXPECT_TRUE(dump.contains(QStringLiteral("[WAVEFORM]"))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("[IMAGE]"))) << dump.toStdString();
    int ecgs = 0;
    const QSharedPointer<StudyCollection> back = loadDicomDir(exported);
    // Looks at the first object of each study, which is enough here, as the medium holds two
    // studies and two objects.
    for (int i = 0; i < back->count(); ++i)
        ecgs += back->studyAt(i)->seriesAt(0)->objectAt(0)->kind() == 5 ? 1 : 0;
    EXPECT_EQ(ecgs, 1);
}

namespace {

// A series shown over others (a fusion), which holds no object of its own.
class OverlaidSeries : public Series
{
public:
    using Series::Series;
    // Sets this series apart from a plain one without objects: the save names the plain one in its
    // error and says nothing of this one.
    int seriesType() const override { return 1; }
};

} // namespace

// Nothing copied is never reported as copied: a series without an object
// makes no folder and is named, whatever else the export holds; an export of
// nothing at all is refused and leaves nothing behind. A fused series is
// its source series' objects, exported with them.
TEST(SaveStudiesToFolderTest, SeriesWithNothingToCopyAreNamedAndMakeNoFolder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString medium = temp.filePath("medium");
    ASSERT_TRUE(makeEcgMedium(medium));
    const QSharedPointer<StudyCollection> studies = loadDicomDir(medium);
    ASSERT_EQ(studies->count(), 2);
    const QSharedPointer<Study> study = studies->studyAt(0);
    // The first study gets two more series without objects: this one, which must be named, and the
    // overlaid one, which must not. The medium's two real objects remain to be exported.
    const QSharedPointer<Series> empty = Study::getOrCreateSeries(study, QStringLiteral("1.2.3.9"));
    empty->setSeriesDescription(QStringLiteral("Unread"));
    Study::addSeries(study, QSharedPointer<Series>(new OverlaidSeries(QStringLiteral("1.2.3.8"), study)));

    const SaveResult result = save(studies, temp.path(), QStringLiteral("N"));
    // This save has worked and still returns a text, because something was left out. A non-empty
    // error alone therefore does not mean that the export was taken back.
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("Saved, except what has no file to copy:\n")))
        << result.error.toStdString();
    EXPECT_TRUE(result.error.contains(QStringLiteral("\"Unread\" (1.2.3.9)"))) << result.error.toStdString();
    EXPECT_FALSE(result.error.contains(QStringLiteral("1.2.3.8"))) << result.error.toStdString();
    const QString exported = temp.filePath("N");
    EXPECT_EQ(loadDicomDir(exported)->objectCount(), 2);
    // Goes through the folders at every depth, because a series without a copy could leave an
    // empty folder at the series, study or patient level.
    QDirIterator folders(exported, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        EXPECT_FALSE(filesBelow(folder).isEmpty()) << "empty folder " << folder.toStdString();
    }
    // Two copies and the DICOMDIR.
    EXPECT_EQ(filesBelow(exported).size(), 3);

    auto nothing = QSharedPointer<StudyCollection>::create();
    const QSharedPointer<Study> bare(new Study(QStringLiteral("1.2.4"), nothing.data()));
    bare->setStudyDescription(QStringLiteral("Bare"));
    Study::getOrCreateSeries(bare, QStringLiteral("1.2.4.1"));
    nothing->addStudy(bare);
    // Here the list holds one study whose one series is empty, so no file could be written. The
    // save then refuses, and not even the top folder may exist.
    const SaveResult refused = save(nothing, temp.path(), QStringLiteral("E"));
    EXPECT_TRUE(refused.error.startsWith(QStringLiteral("Nothing to copy of:\nseries ")))
        << refused.error.toStdString();
    EXPECT_TRUE(refused.error.contains(QStringLiteral("1.2.4.1"))) << refused.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("E")));
}

// Each block breaks the export at a different stage and checks the message and what remains:
// making the folder, checking the parameters, copying a file and adding a copy to the DICOMDIR.
// The blocks share one source tree, so a block that changes it puts the file back.
TEST(SaveStudiesToFolderTest, FailuresEndTheSaveWithTheirMessage)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString source = temp.filePath("source");
    ASSERT_TRUE(copyTree(dicomDirSample(), source));

    // A target whose path runs through a regular file.
    {
        QFile blocker(temp.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        // The blocker is a regular file used as the parent folder, so making "N" below it fails
        // with the system's "Not a directory".
        const SaveResult result = save(loadDicomDir(source), temp.filePath("blocker"), QStringLiteral("N"));
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Unable to create folder: ") + temp.filePath("blocker/N")))
            << result.error.toStdString();
        EXPECT_TRUE(result.error.endsWith(QStringLiteral(": Not a directory"))) << result.error.toStdString();
    }
    // No collection.
    EXPECT_EQ(save(QSharedPointer<StudyCollection>(), temp.path(), QStringLiteral("N")).error,
              QStringLiteral("Invalid thread parameters"));
    // A source file gone since loading.
    {
        const QSharedPointer<StudyCollection> studies = loadDicomDir(source);
        // The third file, so two copies already exist when the export fails and the take-back has
        // something to remove.
        const QString gone = filePathsOf(*studies).value(2);
        const QByteArray kept = sha256(gone);
        ASSERT_TRUE(QFile::rename(gone, gone + QStringLiteral(".away")));
        const SaveResult result = save(studies, temp.path(), QStringLiteral("gone"));
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Unable to copy file: Can't read the file: No such file or "
                                                           "directory\n")
                                            + gone + QStringLiteral("\ninto ")))
            << result.error.toStdString();
        // What follows "\ninto " in the message is the path of the copy that was being made.
        const QString target = result.error.section(QStringLiteral("\ninto "), 1);
        EXPECT_TRUE(target.startsWith(temp.filePath("gone/PA000001/ST000001/"))) << target.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_FALSE(QFileInfo::exists(temp.filePath("gone"))) << "what the failed export made is taken back";
        EXPECT_FALSE(QFileInfo::exists(temp.filePath("gone/DICOMDIR")));
        ASSERT_TRUE(QFile::rename(gone + QStringLiteral(".away"), gone));
        EXPECT_EQ(sha256(gone), kept);
    }
    // A source replaced by a text file: copied, then refused by the DICOMDIR.
    {
        const QSharedPointer<StudyCollection> studies = loadDicomDir(source);
        const QString replaced = filePathsOf(*studies).value(0);
        // Kept in memory so that the file can be written back at the end of the block.
        const QByteArray original = [&] {
            QFile f(replaced);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        {
            QFile f(replaced);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("not a DICOM file\n");
        }
        // Copying takes any bytes, so the text file gets through that stage and is found out only
        // when its copy is read for the DICOMDIR. The message must then lead back to the source,
        // since the copy itself is removed.
        const SaveResult result = save(studies, temp.path(), QStringLiteral("text"));
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Cannot add the file to DICOMDIR.\nStatus: ")))
            << result.error.toStdString();
        // Named: the copy, and the file it was copied from.
        EXPECT_TRUE(result.error.endsWith(QStringLiteral("\ncopied from ") + replaced)) << result.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(temp.filePath("text"))) << "what the failed export made is taken back";
        QFile f(replaced);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(original);
    }
}

// A save of a source that dies while the export waits for it (another
// viewer killed) leaves the file half written and its original kept beside
// the name it saved: the export refuses that file by name, with the note
// that names the kept original, whichever of the file's names the save went
// through, and takes back what it made.
TEST(SaveStudiesToFolderTest, AFileASaveDiedWritingIsRefusedByName)
{
    for (const bool otherName : {false, true}) {
        SCOPED_TRACE(otherName ? "saved through another name" : "saved through the exported name");
        QTemporaryDir temp;
        ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("source")));
        ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("saved")));
        const QString source = temp.filePath(QStringLiteral("source/IM1"));
        ASSERT_TRUE(SyntheticDicom::writeFile(source, KilledSave::image("2", false, KilledSave::uniqueInstanceUid())));
        const QString savedFolder = otherName ? temp.filePath(QStringLiteral("saved")) : temp.filePath(QStringLiteral("source"));
        if (otherName) {
            // A hard link gives the same file a second name in another folder. A save through that
            // name changes the file that is being exported, while the original it keeps lies in
            // the other folder.
            ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                             QFile::encodeName(savedFolder + QStringLiteral("/IM1")).constData()),
                      0);
        }
        auto studies = QSharedPointer<StudyCollection>::create();
        // Scanned before anything happens to the file, so the list knows it in its whole state.
        ASSERT_TRUE(DicomUtils::createStudyListByFolder(temp.filePath(QStringLiteral("source")), studies.data(), nullptr));
        ASSERT_EQ(studies->objectCount(), 1);

        // The save holds the file, writes half of it and dies, letting go.
        const int saving = ::open(QFile::encodeName(source).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(saving, 0);
        // The exclusive lock belongs to this open descriptor. The export has to wait for it, and
        // closing the descriptor in the thread below lets it go.
        ASSERT_EQ(::flock(saving, LOCK_EX), 0);
        KilledSave::Left left;
        bool marked = false;
        // The delay gives the export time to reach the locked file. The half-written state and its
        // mark are both put in place before the descriptor is closed, so the export cannot get the
        // file in between.
        std::thread saver([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            left = KilledSave::leave(savedFolder, QStringLiteral("IM1"), "2", QStringLiteral("Ab12Cz"), true);
            marked = KilledSave::mark(left);
            ::close(saving);
        });
        const SaveResult result = save(studies, temp.path(), QStringLiteral("E"));
        // The thread writes left and marked, so they may be read only after the join.
        saver.join();
        ASSERT_FALSE(left.file.isEmpty());
        // Saved through the other name, the kept original is not beside the exported file, and the
        // export can learn of it only from the mark, which needs user attributes. Saved under the
        // exported name, it lies in the same folder and the test goes on without the mark.
        if (otherName && !marked)
            GTEST_SKIP() << "the file system keeps no user attributes";
        // Put together from the paths the simulated save really used, so the message has to name
        // these files.
        const QString note = QStringLiteral("an unfinished save kept its original in ") + left.original
                             + QStringLiteral("; the new content it wrote is in ") + left.newContent
                             + KilledSave::putBackHint();
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Unable to copy file: The file may be damaged: ") + note
                                            + QLatin1Char('\n') + source + QStringLiteral("\ninto ")))
            << result.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("E"))));
    }
}

// The stop is requested while step 3 is being reported, so the fourth file is not begun. It is no
// failure: the error stays empty.
TEST(SaveStudiesToFolderTest, AStopAfterTheThirdFileEndsSilently)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const SaveResult result = save(loadDicomDir(dicomDirSample()), temp.path(), QStringLiteral("N"), 3);
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(result.steps, (QList<int>{1, 2, 3}));
    // Unlike a failed export, a stopped one keeps the copies it has made, but it writes no
    // DICOMDIR.
    EXPECT_EQ(filesBelow(temp.filePath("N")).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("N/DICOMDIR")));
}

// The child of the full-disk test: saves the sample under a file-size limit
// (SIGXFSZ ignored, so a write past it fails instead of killing the process).
TEST(SaveFullDisk, Child)
{
    // Holds the target folder and the limit in bytes, joined by a bar, such as "/tmp/x|8192". In
    // an ordinary run of the whole program it is unset and the test is skipped.
    const QString spec = qEnvironmentVariable("ORBILUX_SAVE_FULL_DISK_CHILD");
    if (spec.isEmpty())
        GTEST_SKIP() << "run by SaveFullDisk.AFullDiskLeavesNoHalfFile";
    const QStringList parts = spec.split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 2);
    // Loaded before the limit is set, so that only the export runs under it.
    const QSharedPointer<StudyCollection> studies = loadDicomDir(dicomDirSample());
    ASSERT_EQ(studies->objectCount(), 31);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // The hard limit is lowered too, and an ordinary process cannot raise that again. This is one
    // reason the test needs a process of its own.
    limit.rlim_cur = limit.rlim_max = rlim_t(parts[1].toInt());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const SaveResult result = save(studies, parts[0], QStringLiteral("N"));
    // Newlines become bars so that the whole error stands on one output line, which the parent
    // searches for a piece of text. replace() changes the string in place, hence the copy.
    std::printf("ERROR %s\n", qPrintable(QString(result.error).replace(QLatin1Char('\n'), QLatin1Char('|'))));
    std::fflush(stdout);
}

// Runs the child once per limit and reads its error from its output. Whichever stage fails, no
// file may remain in the export folder.
TEST(SaveFullDisk, AFullDiskLeavesNoHalfFile)
{
    // With 8192 bytes each copy fits and the larger DICOMDIR is what fails; with 2048 a copy is
    // already too large. So the first row fails after the copying and the second during it.
    const struct
    {
        int limit;
        const char *error;
        int files;
    } cases[] = {
        {8192, "ERROR Cannot save DICOMDIR.|Status: ", 0},
        {2048, "ERROR Unable to copy file: Can't write the copy: File too large|", 0},
    };
    for (const auto &c : cases) {
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORBILUX_SAVE_FULL_DISK_CHILD"),
                           temp.path() + QLatin1Char('|') + QString::number(c.limit));
        child.setProcessEnvironment(environment);
        // The filter makes the new process run the child test alone, since the variable is set for
        // the whole of it.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SaveFullDisk.Child")});
        ASSERT_TRUE(child.waitForFinished(240000)); // guards a hang only
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        // A child that skipped its test would also exit with 0. The ERROR text looked for below
        // shows that it did run.
        ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String(c.error))) << c.limit << ": " << output.toStdString();
        const QStringList files = filesBelow(temp.filePath("N"));
        EXPECT_EQ(files.size(), c.files) << c.limit << ": " << files.join(' ').toStdString();
        for (const QString &file : files)
            EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("IM"))) << file.toStdString();
    }
}

// The copies are the user's files as much as the ones the writer makes: they
// follow the umask, as cp's copies do, and stay writable by their owner. The
// folders the export makes are open to no one else's write while it goes by
// path through them, and get the umask's mode once it is done.
TEST(SaveStudiesToFolderTest, TheExportFollowsTheUmask)
{
    // New files start from 0666 and folders from 0777, less the umask: with 027 that gives 0640
    // and 0750. The third row has read-only sources of 0444 and still expects 0644, so the mode of
    // the source does not carry over to the copy.
    const struct
    {
        mode_t umask, source, file, folder, dicomDir;
    } cases[] = {
        {077, 0644, 0600, 0700, 0600},
        {027, 0664, 0640, 0750, 0640},
        {022, 0444, 0644, 0755, 0644},
        {002, 0664, 0664, 0775, 0664},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::number(c.umask, 8).toStdString());
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString source = temp.filePath("source");
        ASSERT_TRUE(copyTree(dicomDirSample(), source));
        const QSharedPointer<StudyCollection> studies = loadDicomDir(source);
        for (const QString &file : filePathsOf(*studies))
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.source), 0);

        // Each folder made, as each copy lands in it.
        QSet<QString> whileCopying;
        const auto look = [&](int) {
            for (const QString &folder : {QStringLiteral("N"), QStringLiteral("N/PA000001"),
                                          QStringLiteral("N/PA000001/ST000001/SE000001")}) {
                // Zeroed first, so a folder that does not exist at this moment adds "0" to the set
                // and fails the comparison, without leaving an undefined mode in it.
                struct stat status = {};
                ::lstat(QFile::encodeName(temp.filePath(folder)).constData(), &status);
                whileCopying << QString::number(status.st_mode & 07777, 8);
            }
        };
        // The umask belongs to the whole process, so the worker thread sees it too. It is put back
        // before the first check that could leave the test.
        const mode_t previous = ::umask(c.umask);
        const SaveResult result = save(studies, temp.path(), QStringLiteral("N"), 0, look);
        ::umask(previous);
        ASSERT_EQ(result.error, QString());
        // The set must hold a single mode for all three folders and all steps. For umask 002 the
        // final mode is 0775, and while copying it is 0775 & ~022 = 0755, without write access for
        // the group.
        EXPECT_EQ(whileCopying, QSet<QString>{QString::number(c.folder & ~022, 8)});

        // In octal, as ls and chmod write modes.
        const auto modeOf = [](const QString &path) {
            struct stat status = {};
            ::lstat(QFile::encodeName(path).constData(), &status);
            return QString::number(status.st_mode & 07777, 8).toStdString();
        };
        const auto octal = [](mode_t mode) { return QString::number(mode, 8).toStdString(); };
        const QString exported = temp.filePath("N");
        EXPECT_EQ(modeOf(exported), octal(c.folder));
        int images = 0;
        QDirIterator it(exported, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // Chooses the expected mode by what the entry is: a folder, the DICOMDIR, or else a
            // copy.
            const mode_t expected = info.isDir() ? c.folder : info.fileName() == "DICOMDIR" ? c.dicomDir : c.file;
            EXPECT_EQ(modeOf(path), octal(expected)) << path.toStdString();
            images += info.fileName().startsWith(QStringLiteral("IM")) ? 1 : 0;
        }
        // Shows that the loop did meet all the copies; over an empty export it would check nothing
        // and pass.
        EXPECT_EQ(images, 31);
    }
}

// The child of the full-disk export: runs in the parent's private mount
// namespace, where the folder it is given is a small tmpfs.
TEST(ExportFullDisk, Child)
{
    const QString disk = qEnvironmentVariable("ORBILUX_EXPORT_FULL_DISK_CHILD");
    if (disk.isEmpty())
        GTEST_SKIP() << "run by SaveStudiesToFolderTest.AFailedExportTakesBackWhatItMadeAndIsRetried";
    const QSharedPointer<StudyCollection> studies = loadDicomDir(dicomDirSample());
    ASSERT_EQ(studies->objectCount(), 31);
    // The size of all the images together, from which the free space is worked out below.
    qint64 total = 0;
    for (const QString &file : filePathsOf(*studies))
        total += QFileInfo(file).size();

    // What was there before the export: the target folder with a hidden
    // entry (which the form accepts), and a file beside it.
    const QString exported = disk + QStringLiteral("/N");
    ASSERT_TRUE(QDir().mkdir(exported));
    for (const QString &path : {exported + QStringLiteral("/.keep"), disk + QStringLiteral("/other")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("theirs"), 6);
    }
    // Based on half of the images' size, so that copying can start but not finish. The check that
    // steps were reported confirms that some files did fit.
    ASSERT_TRUE(ScratchDisk::fillDisk(disk, ScratchDisk::blocksFor(disk, total / 2)));

    const SaveResult full = save(studies, disk, QStringLiteral("N"));
    EXPECT_TRUE(full.error.startsWith(QStringLiteral("Unable to copy file: Can't write the copy: No space left on device\n")))
        << full.error.toStdString();
    const QString target = full.error.section(QStringLiteral("\ninto "), 1);
    EXPECT_TRUE(target.startsWith(exported + QStringLiteral("/PA0000"))) << full.error.toStdString();
    EXPECT_FALSE(full.steps.isEmpty()) << "some images were copied before the disk was full";
    // Hidden and system entries are listed as well, so a leftover temporary file of any kind would
    // be seen.
    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    };
    EXPECT_EQ(entries(exported), QStringList(QStringLiteral(".keep")));
    // The file "filler" comes from filling the disk. It and "other" must survive the take-back, as
    // must the folder "N", which was there before the export.
    EXPECT_EQ(entries(disk), QStringList({QStringLiteral("N"), QStringLiteral("filler"), QStringLiteral("other")}));
    // The form's check lets the same export run again there.
    EXPECT_TRUE(QDir(exported).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // Frees the space again; nothing else is changed, so the second export shows that the failed
    // one left nothing in its way.
    ASSERT_TRUE(QFile::remove(disk + QStringLiteral("/filler")));
    const SaveResult retried = save(studies, disk, QStringLiteral("N"));
    EXPECT_EQ(retried.error, QString());
    EXPECT_EQ(filesBelow(exported).size(), 33) << "31 images, the DICOMDIR and the hidden file";
    EXPECT_EQ(loadDicomDir(exported)->objectCount(), 31);
}

// Prepares the folder, then lets ScratchDisk mount a tmpfs on it and run the child there. The
// checks are in ExportFullDisk.Child; here only its exit code is judged.
TEST(SaveStudiesToFolderTest, AFailedExportTakesBackWhatItMadeAndIsRetried)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString disk = temp.filePath("disk");
    ASSERT_TRUE(QDir().mkdir(disk));
    // The child is this program again, started afresh inside the mount
    // namespace rather than forked with the threads of this one.
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray filter = "--gtest_filter=ExportFullDisk.Child";
    // Set before the child is started, because the new program inherits the environment that is
    // present at execv.
    qputenv("ORBILUX_EXPORT_FULL_DISK_CHILD", QFile::encodeName(disk));
    // 4 << 20 is 4 MiB, the size asked for the disk.
    const int result = ScratchDisk::runOnTmpfs(disk, 4 << 20, [&] {
        // execv wants an array of mutable pointers ending in null and does not change the strings.
        // Both byte arrays are locals of the test and outlive the call.
        char *const arguments[] = {const_cast<char *>(program.constData()), const_cast<char *>(filter.constData()),
                                   nullptr};
        ::execv(program.constData(), arguments);
        // Reached only when execv fails, as it does not return otherwise. The value is not 0, so
        // the check below fails.
        return 98;
    });
    // Removed at once, since ExportFullDisk.Child may also run in this process and would otherwise
    // take the folder for its disk.
    qunsetenv("ORBILUX_EXPORT_FULL_DISK_CHILD");
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(result, 0) << "see the child's failures above";
}

// A typed path through a linked folder: ".." is the linked folder's real
// parent, where the files are then written, not the parent the text shows;
// and undoing takes back only the folders made.
TEST(ExportUndoTest, FoldersAreMadeWhereTheSystemWritesTheFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("data/studies")));
    // The link is relative and sits beside "data". The system resolves "study/.." by going to
    // data/studies and from there up to data, so the export belongs in data/export; shortening the
    // text first would give "export" beside the link.
    ASSERT_EQ(::symlink("data/studies", QFile::encodeName(dir.filePath(QStringLiteral("study"))).constData()), 0);

    ExportUndo made;
    EXPECT_EQ(made.makeFolders(dir.filePath(QStringLiteral("study/../export/PA000001"))), QString());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("data/export/PA000001"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("export"))));

    // Only "export" and "PA000001" were made, so these go. The folders "data" and "data/studies"
    // existed before and stay.
    made.undo();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data/export"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("data/studies"))).isDir());
}

// Builds a folder with visible and hidden entries at two depths and a link that leads out of it,
// then empties it. What the link points to must be untouched.
TEST(SaveStudiesToFolderTest, RemoveFolderContentsKeepsTheFolderAndFollowsNoLink)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString folder = temp.filePath("staging");
    const QString outside = temp.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub/.hidden"));
    ASSERT_TRUE(QDir().mkpath(outside));
    for (const QString &path : {folder + "/a", folder + "/.b", folder + "/sub/c", folder + "/sub/.hidden/d",
                                outside + "/keep"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(outside, folder + "/link"));
    StudyListServiceThread thread(QThread::currentThread());
    // Called directly on the object; the thread is not started, so it runs here and has finished
    // when it returns.
    thread.removeFolderContents(folder);
    EXPECT_TRUE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep")) << "a link is not followed";
    // All files and subfolders are gone, hidden ones included, and the link itself is the one
    // entry left.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("link")});
}

// In a sticky world-writable folder (/tmp), the export follows a link only
// where a save would: another user's link planted there, as the folder
// chosen or as the export's name, must not lead root's export into a folder
// only root may write.
TEST(SaveStudiesToFolderTest, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user are made by root";
    const uid_t nobody = 65534;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString shared = temp.filePath("shared");
    const QString secret = temp.filePath("private");
    ASSERT_TRUE(QDir().mkdir(shared) && QDir().mkdir(secret));
    // mkdir is subject to the umask, so the exact mode is set in a second step. The leading 1 is
    // the sticky bit, as on /tmp.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const QSharedPointer<StudyCollection> studies = loadDicomDir(dicomDirSample());

    // An empty folder makes the shared folder itself the target, so the link is met as the
    // export's name; otherwise it is met as the chosen folder. A null last field means that the
    // export must be refused, and the third row shows that the owner of the link decides.
    const struct
    {
        const char *what;
        uid_t linkOwner;
        const char *folder;
        const char *name;
        const char *exported;
    } cases[] = {
        {"another user's link as the folder", nobody, "planted", "N", nullptr},
        {"another user's link as the name", nobody, "", "planted", nullptr},
        {"the exporter's own link", 0, "planted", "N", "N"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray link = QFile::encodeName(shared + QStringLiteral("/planted"));
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), link.constData()), 0);
        // lchown changes the owner of the link; chown would follow it and change the private
        // folder.
        ASSERT_EQ(::lchown(link.constData(), c.linkOwner, c.linkOwner), 0);
        const SaveResult result =
            save(studies, shared + QLatin1Char('/') + QLatin1String(c.folder), QString::fromLatin1(c.name));
        if (c.exported) {
            EXPECT_EQ(result.error, QString());
            EXPECT_EQ(loadDicomDir(secret + QLatin1Char('/') + QLatin1String(c.exported))->objectCount(), 31);
            // Removed so that the check after the branch, that the private folder is empty, can
            // hold for the accepted link as well.
            ASSERT_TRUE(QDir(secret + QLatin1Char('/') + QLatin1String(c.exported)).removeRecursively());
        } else {
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("Unable to create folder: ") + shared))
                << result.error.toStdString();
            EXPECT_TRUE(result.error.endsWith(QStringLiteral(": Permission denied"))) << result.error.toStdString();
        }
        EXPECT_EQ(QDir(secret).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // The path is the same in each round, and symlink fails where an entry already exists.
        ASSERT_EQ(::unlink(link.constData()), 0);
    }
}

// What another user planted in an empty shared folder before root exports
// into it (a sticky world-writable folder, which the form accepts): links
// and files named as DCMTK's own temporary DICOMDIR and as the DICOMDIR.
// None is followed or written through, and none hands its owner or mode to
// the new DICOMDIR, which is root's with the umask's mode; the same where
// the system has no /proc.
TEST(SaveStudiesToFolderTest, EntriesAnotherUserPlantedForTheDicomDirAreNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "entries of another user are made by root";
    const uid_t nobody = 65534;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString secret = temp.filePath("root-only");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("root's own"), 10);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    // Kept to show after each round that the content was not written through a link.
    const QByteArray secretBefore = sha256(secret);
    const QSharedPointer<StudyCollection> studies = loadDicomDir(dicomDirSample());
    // Fixed so that the mode expected of the new DICOMDIR is known: 0666 less 022 is 0644.
    const mode_t umaskBefore = ::umask(022);
    // A failed ASSERT leaves the test early. The guard still restores the umask and the descriptor
    // paths, which would otherwise affect the tests that follow.
    const auto restore = qScopeGuard([umaskBefore] {
        ::umask(umaskBefore);
        pretendNoDescriptorPaths(false);
    });

    enum Entry { None, LinkToSecret, OpenFile };
    // Each row says what is planted under the temporary name and under the final name; None leaves
    // that name free. The rows run twice, with and without the /proc paths, each time in a new
    // folder.
    const struct
    {
        const char *what;
        Entry temporary;
        Entry dicomDir;
    } cases[] = {
        {"a link as DCMTK's temporary", LinkToSecret, None},
        {"a link as DCMTK's temporary, and a DICOMDIR open to all", LinkToSecret, OpenFile},
        {"a file open to all as DCMTK's temporary", OpenFile, None},
        {"a DICOMDIR open to all", None, OpenFile},
        {"a link as the DICOMDIR", None, LinkToSecret},
    };
    int round = 0;
    for (const bool withProc : {true, false}) {
        pretendNoDescriptorPaths(!withProc);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withProc ? "" : ", without /proc"));
            const QString name = QStringLiteral("shared%1").arg(++round);
            const QString shared = temp.filePath(name);
            ASSERT_TRUE(QDir().mkdir(shared));
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
            // An ASSERT inside the lambda only leaves the lambda. The failure is still recorded,
            // but the round goes on.
            const auto plant = [&](const char *entryName, Entry entry) {
                const QByteArray path = QFile::encodeName(shared + QLatin1Char('/') + QLatin1String(entryName));
                if (entry == LinkToSecret) {
                    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), path.constData()), 0);
                } else if (entry == OpenFile) {
                    QFile file(QFile::decodeName(path));
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    // The file was created under umask 022 and would have mode 0644, so it is
                    // opened to all explicitly.
                    ASSERT_EQ(::fchmod(file.handle(), 0666), 0);
                }
                if (entry != None) {
                    // Done last and on the entry itself, so a planted link belongs to the other
                    // user while the file it points to stays root's.
                    ASSERT_EQ(::lchown(path.constData(), nobody, nobody), 0);
                }
            };
            plant("DICOMDIR.tmp", c.temporary);
            plant("DICOMDIR", c.dicomDir);

            // The planted folder is given as the export's name, so the export writes its DICOMDIR
            // straight into it.
            const SaveResult result = save(studies, temp.path(), name);
            EXPECT_EQ(result.error, QString());
            EXPECT_EQ(sha256(secret), secretBefore);
            struct stat status = {};
            ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &status), 0);
            // A followed link could change the mode or the owner without changing a byte, so these
            // are checked beside the hash.
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            EXPECT_EQ(status.st_uid, 0u);

            const QByteArray dicomDir = QFile::encodeName(shared + QStringLiteral("/DICOMDIR"));
            // lstat looks at the entry itself: a link left in place would fail the regular-file
            // check, where stat would describe its target.
            ASSERT_EQ(::lstat(dicomDir.constData(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_uid, 0u);
            EXPECT_EQ(status.st_gid, 0u);
            EXPECT_EQ(status.st_mode & 07777, 0644u);
            EXPECT_EQ(loadDicomDir(shared)->objectCount(), 31);
            // Theirs stays as they made it.
            struct stat temporary = {};
            const bool temporaryThere =
                ::lstat(QFile::encodeName(shared + QStringLiteral("/DICOMDIR.tmp")).constData(), &temporary) == 0;
            // The planted temporary must still be there, and where none was planted the export
            // must not leave one of its own.
            EXPECT_EQ(temporaryThere, c.temporary != None);
            if (temporaryThere) {
                EXPECT_EQ(temporary.st_uid, nobody);
                EXPECT_EQ(S_ISLNK(temporary.st_mode), c.temporary == LinkToSecret);
                if (c.temporary == OpenFile) {
                    // It was created empty, so any size above 0 would mean that the new DICOMDIR
                    // had been written into it.
                    EXPECT_EQ(temporary.st_size, 0);
                }
            }
        }
    }
}

namespace {

// pydicom's small CT with another patient ID, and, where given, a meta
// header SOP class the profile refuses, or an instance UID of its own.
bool writeCtVariant(const QString &target, const char *patientId, const char *mediaSopClass,
                    const char *instanceUid = nullptr)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(pydicomTestFile(QStringLiteral("CT_small.dcm"))).constData()).bad())
        return false;
    // DCMTK may leave large values in the file until they are needed, so all are read before the
    // object is changed and saved elsewhere.
    file.loadAllDataIntoMemory();
    file.getDataset()->putAndInsertString(DCM_PatientID, patientId);
    // Only the meta header is changed and the dataset keeps its class, so the two disagree on
    // purpose. The save below must not update the header, or DCMTK would replace this value with
    // the dataset's.
    if (mediaSopClass)
        file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, mediaSopClass);
    // The UID stands in both the dataset and the meta header and is set in both, so that they
    // still agree.
    if (instanceUid) {
        file.getDataset()->putAndInsertString(DCM_SOPInstanceUID, instanceUid);
        file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, instanceUid);
    }
    return file
        .saveFile(QFile::encodeName(target).constData(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                  EGL_recalcGL, EPD_noChange, 0, 0, EWM_dontUpdateMeta)
        .good();
}

} // namespace

// Root exports into an empty shared folder (sticky and world-writable, which
// the form accepts); after the form's check another user makes the patient,
// study and series folders there, open to all, and swaps each copy that
// lands in them for a link to one of root's private files: one DCMTK would
// list, one whose SOP class the DICOMDIR's fix-up would rewrite, one whose
// mode the copy's owner-write would change. The export refuses their
// folder by name and nothing of root's is read, rewritten or opened up;
// the user's own folder, which no one else may write into, is used.
TEST(SaveStudiesToFolderTest, FoldersAnotherUserMadeInASharedFolderAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "folders of another user are made by root";
    const uid_t nobody = 65534;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString secret = temp.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkdir(secret));
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const QString privateCt = secret + QStringLiteral("/ct");
    const QString privateRefused = secret + QStringLiteral("/refused");
    const QString privateOnly = secret + QStringLiteral("/only");
    // The private files carry the patient ID "ROOTONLY" and the exported one "PUBLIC", so a
    // DICOMDIR that contains the first would prove that a private file was read.
    ASSERT_TRUE(writeCtVariant(privateCt, "ROOTONLY", nullptr));
    ASSERT_TRUE(writeCtVariant(privateRefused, "ROOTONLY", "1.2.3.4.5"));
    ASSERT_TRUE(writeCtVariant(privateOnly, "ROOTONLY", nullptr));
    ASSERT_EQ(::chmod(QFile::encodeName(privateOnly).constData(), 0400), 0);
    // Covers the three private files by path and hash, so a file rewritten, added or removed shows
    // in one comparison.
    const QMap<QString, QByteArray> secretBefore = hashTree(secret);

    // One read-only CT, as copied from a CD.
    const QString source = temp.filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkdir(source));
    ASSERT_TRUE(writeCtVariant(source + QStringLiteral("/CT1"), "PUBLIC", nullptr));
    ASSERT_EQ(::chmod(QFile::encodeName(source + QStringLiteral("/CT1")).constData(), 0444), 0);
    auto studies = QSharedPointer<StudyCollection>::create();
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(source, studies.data(), nullptr));
    ASSERT_EQ(studies->objectCount(), 1);
    const auto restore = qScopeGuard([] { pretendNoDescriptorPaths(false); });

    // The owner is examined before the mode in effect: root's own folders are refused with 0777
    // and with 0775, since others or the group may write there, and accepted with 0755. A null
    // refusal means that the export must succeed, and a null link that the copies are left alone.
    const struct
    {
        const char *what;
        uid_t owner;
        mode_t mode;
        const QString *linkTo;
        const char *refusal;
    } cases[] = {
        {"a copy swapped for a link to a CT DCMTK would list", nobody, 0777, &privateCt,
         "the folder is another user's"},
        {"a copy swapped for a link to a file the SOP-class fix-up would rewrite", nobody, 0777, &privateRefused,
         "the folder is another user's"},
        {"a copy swapped for a link to a file only root may read", nobody, 0777, &privateOnly,
         "the folder is another user's"},
        {"the exporter's own folders, open to all", 0, 0777, &privateCt, "other users may write into the folder"},
        {"the exporter's own folders, open to their group", 0, 0775, &privateCt,
         "the folder's group may write into it"},
        {"the exporter's own folders", 0, 0755, nullptr, nullptr},
    };
    int round = 0;
    for (const bool withProc : {true, false}) {
        pretendNoDescriptorPaths(!withProc);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withProc ? "" : ", without /proc"));
            const QString shared = temp.filePath(QStringLiteral("shared%1").arg(++round));
            ASSERT_TRUE(QDir().mkdir(shared));
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
            QString folder = shared;
            for (const char *level : {"/PA000001", "/ST000001", "/SE000001"}) {
                folder += QLatin1String(level);
                const QByteArray path = QFile::encodeName(folder);
                ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
                // mkdir cuts the mode down by the umask, so the wanted one is set separately.
                ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
                ASSERT_EQ(::lchown(path.constData(), c.owner, c.owner), 0);
            }
            // Theirs: each copy that lands in their folder becomes a link.
            QStringList landed;
            // Runs in the worker after each step and notes the files it finds in the series
            // folder. In a round that is refused, this list must stay empty.
            const auto swap = [&](int) {
                for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
                    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
                    landed << name;
                    // The conditions are tried in order, so without a link target nothing is
                    // unlinked and the copy stays as the export made it.
                    if (!c.linkTo || ::unlink(path.constData()) != 0
                        || ::symlink(QFile::encodeName(*c.linkTo).constData(), path.constData()) != 0)
                        continue;
                    static_cast<void>(::lchown(path.constData(), c.owner, c.owner));
                }
            };
            const SaveResult result = save(studies, temp.path(), QFileInfo(shared).fileName(), 0, swap);
            if (c.refusal) {
                // The message names the patient folder, the first level that the export meets, and
                // no copy has been made by then.
                EXPECT_EQ(result.error, QStringLiteral("Unable to create folder: ") + shared
                                            + QStringLiteral("/PA000001: ") + QLatin1String(c.refusal));
                EXPECT_EQ(landed, QStringList());
                EXPECT_EQ(filesBelow(shared), QStringList());
            } else {
                EXPECT_EQ(result.error, QString());
                EXPECT_EQ(loadDicomDir(shared)->objectCount(), 1);
            }
            EXPECT_EQ(hashTree(secret), secretBefore);
            struct stat status = {};
            ASSERT_EQ(::stat(QFile::encodeName(privateOnly).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0400u);
            QFile dicomDir(shared + QStringLiteral("/DICOMDIR"));
            // A DICOMDIR that does not exist passes as well; if there is one, it must not hold the
            // private patient ID.
            EXPECT_FALSE(dicomDir.open(QIODevice::ReadOnly) && dicomDir.readAll().contains("ROOTONLY"));
        }
    }
}

// Root exports into a folder another user owns, or one all may write into
// without the sticky bit: once the copy lands, that user renames the
// patient folder the export made away and puts their own in its place, the
// same layout, its file their own patient's, a link to one of root's
// private files or a hard link to one (one DCMTK would list, one whose SOP
// class the DICOMDIR's fix-up would rewrite). The DICOMDIR stage reads the
// copy from the folder the export made, and the export fails naming the
// folder renamed away: no DICOMDIR lists their tree, nothing of root's is
// read or rewritten, root's copy is taken back and their tree left as it
// is; the same where the system has no /proc.
TEST(SaveStudiesToFolderTest, APatientFolderRenamedAwayAfterTheCopiesFailsTheExportByName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "folders of another user are made by root";
    const uid_t nobody = 65534;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString secret = temp.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkdir(secret));
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const QString privateCt = secret + QStringLiteral("/ct");
    const QString privateRefused = secret + QStringLiteral("/refused");
    ASSERT_TRUE(writeCtVariant(privateCt, "ROOTONLY", nullptr));
    ASSERT_TRUE(writeCtVariant(privateRefused, "ROOTONLY", "1.2.3.4.5"));
    const QMap<QString, QByteArray> secretBefore = hashTree(secret);

    const QString source = temp.filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkdir(source));
    ASSERT_TRUE(writeCtVariant(source + QStringLiteral("/CT1"), "PUBLIC", nullptr));
    auto studies = QSharedPointer<StudyCollection>::create();
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(source, studies.data(), nullptr));
    ASSERT_EQ(studies->objectCount(), 1);
    const auto restore = qScopeGuard([] { pretendNoDescriptorPaths(false); });

    enum class Put { TheirPatient, Link, HardLink };
    // The first rows give the export folder to the other user, the last ones leave it to root but
    // open it to all without the sticky bit. Either way that user may rename entries in it. The
    // put field chooses what stands in for the copy, and the pointer names its target where it is
    // a link.
    const struct
    {
        const char *what;
        uid_t owner;
        mode_t mode;
        Put put;
        const QString *to;
    } cases[] = {
        {"another user's folder, their own patient", nobody, 0755, Put::TheirPatient, nullptr},
        {"another user's folder, a link to a CT DCMTK would list", nobody, 0755, Put::Link, &privateCt},
        {"another user's folder, a link to a file the fix-up would rewrite", nobody, 0755, Put::Link,
         &privateRefused},
        {"another user's folder, a hard link to a file the fix-up would rewrite", nobody, 0755, Put::HardLink,
         &privateRefused},
        {"a folder open to all, their own patient", 0, 0777, Put::TheirPatient, nullptr},
        {"a folder open to all, a link to a CT DCMTK would list", 0, 0777, Put::Link, &privateCt},
        {"a folder open to all, a hard link to a file the fix-up would rewrite", 0, 0777, Put::HardLink,
         &privateRefused},
    };
    int round = 0;
    for (const bool withProc : {true, false}) {
        pretendNoDescriptorPaths(!withProc);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withProc ? "" : ", without /proc"));
            const QString name = QStringLiteral("export%1").arg(++round);
            const QString exported = temp.filePath(name);
            const QByteArray top = QFile::encodeName(exported);
            ASSERT_EQ(::mkdir(top.constData(), 0700), 0);
            ASSERT_EQ(::chmod(top.constData(), c.mode), 0);
            ASSERT_EQ(::chown(top.constData(), c.owner, c.owner), 0);
            // Theirs, once the copy has landed: the same names.
            const QString theirFile = exported + QStringLiteral("/PA000001/ST000001/SE000001/IM000001");
            // Becomes true only when the whole exchange has worked. It is asserted after the save,
            // so a failed setup is not taken for a passed test.
            bool swapped = false;
            const auto swap = [&](int) {
                const QString patient = exported + QStringLiteral("/PA000001");
                if (!QDir().rename(patient, exported + QStringLiteral("/MOVED")))
                    return;
                QString folder = patient;
                // The empty first part makes the patient folder itself, and the other two add the
                // study and the series below it. After the loop the same path as before leads into
                // their tree.
                for (const char *level : {"", "/ST000001", "/SE000001"}) {
                    folder += QLatin1String(level);
                    const QByteArray path = QFile::encodeName(folder);
                    if (::mkdir(path.constData(), 0755) != 0 || ::chown(path.constData(), nobody, nobody) != 0)
                        return;
                }
                const QByteArray file = QFile::encodeName(theirFile);
                switch (c.put) {
                case Put::TheirPatient:
                    swapped = writeCtVariant(theirFile, "THEIRS", nullptr)
                        && ::chown(file.constData(), nobody, nobody) == 0;
                    break;
                case Put::Link:
                    swapped = ::symlink(QFile::encodeName(*c.to).constData(), file.constData()) == 0
                        && ::lchown(file.constData(), nobody, nobody) == 0;
                    break;
                case Put::HardLink:
                    // No change of owner here: a hard link is the private file itself, and chown
                    // would alter that file.
                    swapped = ::link(QFile::encodeName(*c.to).constData(), file.constData()) == 0;
                    break;
                }
            };
            const SaveResult result = save(studies, temp.path(), name, 0, swap);
            ASSERT_TRUE(swapped);
            EXPECT_EQ(result.error, QStringLiteral("Cannot save DICOMDIR.\nStatus: A folder of the medium was moved "
                                                   "away during the write: ")
                                        + exported + QStringLiteral("/PA000001"));
            EXPECT_FALSE(QFileInfo::exists(exported + QStringLiteral("/DICOMDIR")));
            EXPECT_TRUE(QFileInfo(theirFile).isSymLink() || QFileInfo(theirFile).isFile());
            // The copy is gone from the renamed folder too, so the take-back finds what the export
            // made even though its old path now leads elsewhere.
            EXPECT_EQ(filesBelow(exported + QStringLiteral("/MOVED")), QStringList());
            // A hard link shares its content with the private file, so a rewrite through their
            // tree would show here.
            EXPECT_EQ(hashTree(secret), secretBefore);
            QFile dicomDir(exported + QStringLiteral("/DICOMDIR"));
            EXPECT_FALSE(dicomDir.open(QIODevice::ReadOnly) && dicomDir.readAll().contains("ROOTONLY"));
        }
    }
}

// A source the scan read, replaced before the export copies it (by its
// owner, another user, in a folder of theirs that root exports from): a link
// to one of root's private CTs, a FIFO, another file renamed over it, the
// same file rewritten. The export refuses it by name, takes back what it
// made, and no byte of the private file reaches the medium; the same where
// the system has no /proc. A medium's source, which the list did not read,
// is not followed where it is a link either.
TEST(SaveStudiesToFolderTest, ASourceReplacedSinceTheScanIsRefusedByName)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString secret = temp.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkdir(secret));
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const QString privateCt = secret + QStringLiteral("/ct");
    // Its instance UID ends in 9 while the sources end in 1 to 3, so it is a different instance
    // from each of them.
    ASSERT_TRUE(writeCtVariant(privateCt, "ROOTONLY", nullptr, "1.2.826.0.1.3680043.10.998.9"));
    ASSERT_EQ(::chmod(QFile::encodeName(privateCt).constData(), 0600), 0);
    // Read in advance, because the rewrite below puts these bytes into the existing source file.
    const QByteArray privateBytes = [&] {
        QFile file(privateCt);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(privateBytes.isEmpty());
    const auto restore = qScopeGuard([] { pretendNoDescriptorPaths(false); });

    // The copy is made beside the source and renamed over it, so the path leads to a different
    // file with no moment in which it is absent.
    const auto putOver = [&](const QByteArray &path) {
        const QByteArray made = path + ".new";
        return QFile::copy(privateCt, QFile::decodeName(made)) && ::rename(made.constData(), path.constData()) == 0;
    };
    // Truncates and writes the same file, so its inode stays and only its content, size and times
    // can tell that it changed.
    const auto rewrite = [&](const QByteArray &path) {
        QFile file(QFile::decodeName(path));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(privateBytes) == privateBytes.size();
    };
    // The first row replaces nothing and shows that the setup exports well. The FIFO has no
    // writer, so an export that simply opened it and waited would hang. The other rows change what
    // the path leads to, or the file itself, and all four expect the same message.
    const struct
    {
        const char *what;
        std::function<bool(const QByteArray &)> replace;
    } cases[] = {
        {"nothing replaced", nullptr},
        {"a link to a private CT",
         [&](const QByteArray &path) {
             return ::unlink(path.constData()) == 0
                 && ::symlink(QFile::encodeName(privateCt).constData(), path.constData()) == 0;
         }},
        {"a FIFO",
         [](const QByteArray &path) { return ::unlink(path.constData()) == 0 && ::mkfifo(path.constData(), 0644) == 0; }},
        {"a private CT renamed over it", putOver},
        {"the file rewritten with a private CT", rewrite},
    };
    int round = 0;
    for (const bool withProc : {true, false}) {
        pretendNoDescriptorPaths(!withProc);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withProc ? "" : ", without /proc"));
            const QString source = temp.filePath(QStringLiteral("source%1").arg(++round));
            ASSERT_TRUE(QDir().mkdir(source));
            for (int i = 1; i <= 3; ++i) {
                const QByteArray uid = "1.2.826.0.1.3680043.10.998." + QByteArray::number(i);
                ASSERT_TRUE(writeCtVariant(source + QStringLiteral("/CT%1").arg(i), "PUBLIC", nullptr, uid.constData()));
            }
            auto studies = QSharedPointer<StudyCollection>::create();
            ASSERT_TRUE(DicomUtils::createStudyListByFolder(source, studies.data(), nullptr));
            ASSERT_EQ(studies->objectCount(), 3);
            // The second of the three files, so one copy has been made when the export meets the
            // replaced source and has to be taken back.
            const QString replaced = filePathsOf(*studies).value(1);
            // An empty std::function tests as false, which marks the row where nothing is
            // replaced.
            if (c.replace) {
                ASSERT_TRUE(c.replace(QFile::encodeName(replaced)));
            }

            const QString name = QStringLiteral("export%1").arg(round);
            const SaveResult result = save(studies, temp.path(), name);
            const QString exported = temp.filePath(name);
            if (!c.replace) {
                EXPECT_EQ(result.error, QString());
                EXPECT_EQ(loadDicomDir(exported)->objectCount(), 3);
                continue;
            }
            // One text for all kinds of replacement: it names the source by its path and does not
            // say what was found there.
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("Unable to copy file: The file changed since it was "
                                                               "read\n")
                                                + replaced + QStringLiteral("\ninto ")))
                << result.error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(exported)) << "what the failed export made is taken back";
        }
    }

    // A medium's DICOMDIR names its files, which the list does not read: a
    // link of the medium's own in a file's place is not followed, and named
    // as a link, read through it since or not.
    const QString medium = temp.filePath(QStringLiteral("export1"));
    const QByteArray linked = QFile::encodeName(filePathsOf(*loadDicomDir(medium)).value(0));
    const QByteArray moved = linked + ".moved";
    // The bare file name, such as IM000001.moved, makes the link relative, so it leads to the file
    // beside it. The content is therefore intact, and the refusal comes from the link alone.
    const QByteArray besideIt = moved.mid(moved.lastIndexOf('/') + 1);
    ASSERT_TRUE(::rename(linked.constData(), moved.constData()) == 0
                && ::symlink(besideIt.constData(), linked.constData()) == 0);
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "read through the link" : "not read");
        const QSharedPointer<StudyCollection> listed = loadDicomDir(medium);
        ASSERT_EQ(listed->objectCount(), 3);
        // Loading works through the link, and the export must still refuse it: having read the
        // object once does not make its link acceptable.
        if (read) {
            DicomObject *object = listed->studyAt(0)->seriesAt(0)->objectAt(0);
            // Makes sure that the object loaded here is the one whose file became a link; loading
            // a different one would prove nothing.
            ASSERT_EQ(QFile::encodeName(object->filePath()), linked);
            ASSERT_TRUE(DicomUtils::loadObjectData(object, false, false, nullptr, nullptr, nullptr));
        }
        const QString name = read ? QStringLiteral("read") : QStringLiteral("unread");
        const SaveResult result = save(listed, temp.path(), name);
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Unable to copy file: Can't read the file: it is a link, "
                                                           "which is not followed\n")
                                            + QFile::decodeName(linked) + QStringLiteral("\ninto ")))
            << result.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(temp.filePath(name)));
    }
}
