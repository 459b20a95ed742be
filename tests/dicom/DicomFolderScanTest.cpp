#include "StudyListFixtures.h"

#include "KilledSave.h"

#include "DicomAttributes.h"
#include "DicomDirReader.h"
#include "DicomFolderScan.h"
#include "DicomObjectLoad.h"
#include "KeptOriginals.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QStringList relativePaths(const QString &root, const QFileInfoList &files)
{
    QStringList paths;
    for (const QFileInfo &file : files)
        paths << QDir(root).relativeFilePath(file.absoluteFilePath());
    return paths;
}

int regularFilesCountedByFind(const QString &root)
{
    QProcess find;
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    if (!find.waitForFinished(60000))
        return -1;
    return QString::fromLocal8Bit(find.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
        .size();
}

bool copyFile(const QString &source, const QString &target)
{
    QDir().mkpath(QFileInfo(target).path());
    return QFile::copy(source, target);
}

// A socket bound at the path; the descriptor stays open for the test.
int bindSocket(const QString &folder, const char *name)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    if (fd < 0 || size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    qstrcpy(address.sun_path, path.constData());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The whole of pydicom's DICOMDIR tree: the 31 images the DICOMDIR lists,
// TINY_ALPHA's 50, and the DICOMDIR files and README, which are passed over.
TEST(DicomFolderScan, DicomDirTreeAgreesWithItsDicomDir)
{
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(dicomDirTests(), &collection, &controller));
    EXPECT_EQ(collection.count(), 7);
    EXPECT_EQ(seriesTotal(collection), 14);
    EXPECT_EQ(collection.objectCount(), 81);

    const int files = regularFilesCountedByFind(dicomDirTests());
    const QList<QPair<int, QString>> totals = {{0, QStringLiteral("Searching DICOM files...")},
                                               {files, QStringLiteral("Processing files...")}};
    EXPECT_EQ(progress.totals, totals);
    ASSERT_EQ(progress.steps.size(), files);
    EXPECT_EQ(progress.steps.last(), files);

    // The same instances as the DICOMDIR read, here with attributes from the
    // files and source kind 1.
    QTemporaryDir dir;
    const QString medium = dir.filePath(QStringLiteral("medium"));
    ASSERT_TRUE(copyTree(dicomDirTests(), medium));
    StudyCollection fromDicomDir;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(medium, &fromDicomDir, nullptr));
    const QHash<QString, DicomObject *> scanned = objectsByUid(collection);
    const QHash<QString, DicomObject *> listed = objectsByUid(fromDicomDir);
    ASSERT_EQ(listed.size(), 31);
    for (auto it = listed.begin(); it != listed.end(); ++it) {
        DicomObject *object = scanned.value(it.key());
        ASSERT_TRUE(object) << qPrintable(it.key());
        EXPECT_EQ(QDir(dicomDirTests()).relativeFilePath(object->filePath()),
                  QDir(medium).relativeFilePath(it.value()->filePath()));
        EXPECT_TRUE(object->isLoaded());
    }
    for (int s = 0; s < collection.count(); ++s) {
        for (int i = 0; i < collection.studyAt(s)->seriesCount(); ++i)
            EXPECT_EQ(collection.studyAt(s)->seriesAt(i)->sourceKind(), 1);
    }
}

// Depth first, a folder's files before its subfolders, by name ignoring
// case, hidden entries included.
TEST(DicomFolderScan, ReadingOrder)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Files of four different studies, so the collection shows the order.
    ASSERT_TRUE(copyFile(pydicomTestFile(QStringLiteral("CT_small.dcm")), root + QStringLiteral("/A.dcm")));
    ASSERT_TRUE(copyFile(pydicomTestFile(QStringLiteral("MR_small.dcm")), root + QStringLiteral("/b.dcm")));
    ASSERT_TRUE(copyFile(pydicomTestFile(QStringLiteral("JPEG2000.dcm")), root + QStringLiteral("/C/x")));
    ASSERT_TRUE(copyFile(pydicomTestFile(QStringLiteral("rtdose.dcm")),
                         root + QStringLiteral("/.hidden/.inner.dcm")));
    // Listed but not DICOM.
    ASSERT_TRUE(copyFile(dicomDirTests(QStringLiteral("README.txt")), root + QStringLiteral("/Z.txt")));

    QFileInfoList files;
    DicomUtils::listFilesRecursively(root, &files, nullptr);
    EXPECT_EQ(relativePaths(root, files),
              QStringList({QStringLiteral("A.dcm"), QStringLiteral("b.dcm"), QStringLiteral("Z.txt"),
                           QStringLiteral(".hidden/.inner.dcm"), QStringLiteral("C/x")}));

    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &collection, nullptr));
    ASSERT_EQ(collection.count(), 4);
    const char *expected[4] = {"CT_small.dcm", "MR_small.dcm", "rtdose.dcm", "JPEG2000.dcm"};
    for (int i = 0; i < 4; ++i) {
        DcmFileFormat fileFormat;
        ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile(QString::fromLatin1(expected[i])),
                                         EXS_Unknown)
                        .good());
        OFString uid;
        fileFormat.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
        EXPECT_EQ(collection.studyAt(i)->studyInstanceUid(), QString::fromLatin1(uid.c_str()))
            << expected[i];
    }
}

// A tree of several read chunks, its files read on pool threads: the same
// studies, series and objects in the same order as adding the files one by
// one in listing order, with the same files skipped.
TEST(DicomFolderScan, ManyFilesComeOutAsReadOneByOne)
{
    QTemporaryDir dir;
    DcmFileFormat source;
    ASSERT_TRUE(DicomUtils::loadFile(&source, pydicomTestFile(QStringLiteral("MR_small.dcm")), EXS_Unknown).good());
    const int count = 16 * std::max(1, QThread::idealThreadCount()) * 2 + 37;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1/f%2").arg(i % 5).arg(i, 4, 10, QLatin1Char('0'));
        QDir().mkpath(dir.filePath(QString::number(i % 5)));
        if (i % 23 == 7) {
            QFile junk(dir.filePath(name + QStringLiteral(".txt")));
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write("derived: not DICOM\n");
            continue;
        }
        DcmFileFormat file(source);
        DcmDataset *data = file.getDataset();
        const QByteArray prefix = "1.2.826.0.1.3680043.9.7433.";
        data->putAndInsertString(DCM_StudyInstanceUID, (prefix + "1." + QByteArray::number((i * 7) % 4)).constData());
        data->putAndInsertString(DCM_SeriesInstanceUID, (prefix + "2." + QByteArray::number((i * 3) % 11)).constData());
        data->putAndInsertString(DCM_SOPInstanceUID, (prefix + "3." + QByteArray::number(i)).constData());
        file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID,
                                               (prefix + "3." + QByteArray::number(i)).constData());
        ASSERT_TRUE(file.saveFile(QFile::encodeName(dir.filePath(name + QStringLiteral(".dcm"))).constData(),
                                  EXS_LittleEndianExplicit)
                        .good());
    }

    StudyCollection scanned;
    int skipped = -1;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(dir.path(), &scanned, nullptr, &skipped));

    QFileInfoList files;
    DicomUtils::listFilesRecursively(dir.path(), &files, nullptr);
    StudyCollection oneByOne;
    int failed = 0;
    for (const QFileInfo &file : files)
        failed += DicomUtils::addFolderFileToCollection(file.absoluteFilePath(), &oneByOne) ? 0 : 1;
    EXPECT_EQ(skipped, failed);
    EXPECT_GT(failed, 0);

    auto layout = [](const StudyCollection &collection) {
        QStringList lines;
        for (int s = 0; s < collection.count(); ++s) {
            const QSharedPointer<Study> study = collection.studyAt(s);
            for (int r = 0; r < study->seriesCount(); ++r) {
                const QSharedPointer<Series> series = study->seriesAt(r);
                for (int o = 0; o < series->objectCount(); ++o)
                    lines << study->studyInstanceUid() + QLatin1Char(' ') + series->seriesInstanceUid()
                                 + QLatin1Char(' ') + series->objectAt(o)->filePath();
            }
        }
        return lines;
    };
    const QStringList expected = layout(oneByOne);
    EXPECT_EQ(expected.size(), count - failed);
    EXPECT_EQ(layout(scanned), expected);
}

// Only a file's meta header makes it a DICOMDIR to pass over, not its name.
TEST(DicomFolderScan, AnImageNamedDicomDirIsStillAnImage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(copyFile(pydicomTestFile(QStringLiteral("CT_small.dcm")), dir.filePath(QStringLiteral("a/DICOMDIR"))));
    ASSERT_TRUE(copyFile(dicomDirTests(QStringLiteral("DICOMDIR")), dir.filePath(QStringLiteral("b/dicomdir"))));
    StudyCollection collection;
    int skipped = -1;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(dir.path(), &collection, nullptr, &skipped));
    EXPECT_EQ(collection.objectCount(), 1);
    EXPECT_EQ(skipped, 0);
}

// A FIFO, a socket and links (a loop, a file and a folder outside the tree)
// neither block the scan nor make it recurse; none of them is listed.
TEST(DicomFolderScan, SpecialEntriesAndLinksAreLeftOut)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("tree"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(copyFile(pydicomTestFile(QStringLiteral("MR_small.dcm")), root + QStringLiteral("/sub/image.dcm")));
    ASSERT_TRUE(copyFile(pydicomTestFile(QStringLiteral("CT_small.dcm")), outside + QStringLiteral("/ct.dcm")));
    ASSERT_EQ(mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0600), 0);
    const int socketFd = bindSocket(root, "socket");
    ASSERT_GE(socketFd, 0);
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), root + QStringLiteral("/sub/loop")));
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/sub/self")));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/outside-folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/ct.dcm"), root + QStringLiteral("/outside.dcm")));

    QFileInfoList files;
    DicomUtils::listFilesRecursively(root, &files, nullptr);
    EXPECT_EQ(relativePaths(root, files), QStringList({QStringLiteral("sub/image.dcm")}));

    StudyCollection collection;
    const bool result = withinSeconds<bool>(60, [&] {
        return DicomUtils::createStudyListByFolder(root, &collection, nullptr);
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(collection.objectCount(), 1);
    close(socketFd);
}

// What a killed save leaves next to its file (a hidden name with the save's
// marker) is no object of its own; any other name is the user's file, even
// one named like a file beside it.
TEST(DicomFolderScan, TemporariesOfUnfinishedSavesAreLeftOut)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString image = pydicomTestFile(QStringLiteral("MR_small.dcm"));
    for (const char *name : {"image.dcm", ".image.dcm.orbilux-new~Ab12Cz", ".image.dcm.orbilux-original~x9Y8z7",
                             ".lone.orbilux-new~Ab12Cz", "image.dcm.Ab12Cz", "IM1", "IM1.x9Y8z7",
                             "image.dcm.bak", ".image.dcm.orbilux-new~Ab12C_", "image.dcm.orbilux-new~Ab12Cz",
                             ".IM1.orbilux-copy~Ab12Cz"}) {
        ASSERT_TRUE(copyFile(image, root + QLatin1Char('/') + QLatin1String(name))) << name;
    }

    QFileInfoList files;
    DicomUtils::listFilesRecursively(root, &files, nullptr);
    EXPECT_EQ(relativePaths(root, files).join(QLatin1String(", ")).toStdString(),
              ".image.dcm.orbilux-new~Ab12C_, IM1, IM1.x9Y8z7, image.dcm, image.dcm.Ab12Cz, image.dcm.bak, "
              "image.dcm.orbilux-new~Ab12Cz");
}

// A file a killed save left behind is never passed silently: the log and
// the caller name the whole original the save kept beside it, whether the
// file was skipped or listed (half new, half old, it may read with wrong
// pixels), past the count of skips the log names. A second kill's copy of the
// half-written file is no original; names are matched whole, and the copies
// themselves are never listed.
TEST(DicomFolderScan, FilesLeftByKilledSavesNameTheOriginalsKeptBesideThem)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (int i = 0; i < 21; ++i) {
        QFile text(dir.filePath(QStringLiteral("notes%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not an image\n");
    }
    // A broken file in another folder than the copy of a file of its name.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("other")));
    ASSERT_TRUE(SyntheticDicom::writeFile(dir.filePath(QStringLiteral("other/IM1")),
                                          KilledSave::image("2", false, KilledSave::uniqueInstanceUid()).left(300)));

    const QString longName(230, QLatin1Char('x'));
    struct Case
    {
        QString name;
        bool readable;
    };
    const Case cases[] = {
        {QStringLiteral("IM1"), false},
        {QStringLiteral("image [1] *?.dcm"), false},
        {longName, false},
        {QStringLiteral("padded.dcm"), true},
    };
    QStringList expected;
    QList<KilledSave::Left> left;
    for (const Case &c : cases) {
        const QString folder = dir.filePath(QStringLiteral("z%1").arg(left.size()));
        ASSERT_TRUE(QDir(root).mkpath(folder));
        left << KilledSave::leave(folder, c.name, "2", QStringLiteral("Ab12Cz"), c.readable);
        ASSERT_FALSE(left.last().file.isEmpty()) << c.name.toStdString();
        expected << left.last().file + QStringLiteral(": an unfinished save kept its original in ") + left.last().original
                        + QStringLiteral("; the new content it wrote is in ") + left.last().newContent
                        + KilledSave::putBackHint();
    }
    // IM1 was saved and killed again: that save's copy holds the half-written
    // file, which does not read.
    ASSERT_FALSE(KilledSave::leaveAgain(left.first(), QStringLiteral("Again1")).isEmpty());
    // A readable file whose name shares the long one's first 229 characters.
    const QString sibling = dir.filePath(QStringLiteral("z2/") + longName.left(229) + QLatin1Char('y'));
    ASSERT_TRUE(SyntheticDicom::writeFile(sibling, KilledSave::image("2", false, KilledSave::uniqueInstanceUid())));

    CapturedLog log;
    StudyCollection collection;
    int skipped = -1;
    QStringList kept;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &collection, nullptr, &skipped, &kept));
    EXPECT_EQ(collection.objectCount(), 2);
    EXPECT_EQ(skipped, 21 + 1 + 3);
    EXPECT_EQ(kept.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    const QStringList logged = log.lines(QStringLiteral("an unfinished save kept its original in"));
    ASSERT_EQ(logged.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QString file = expected.at(i).section(QStringLiteral(": "), 0, 0);
        const QString note = expected.at(i).section(QStringLiteral(": "), 1);
        EXPECT_TRUE(logged.at(i).contains(file + QStringLiteral("; ") + note)) << logged.at(i).toStdString();
    }
    EXPECT_TRUE(logged.last().contains(QStringLiteral("Listed a file that may be damaged")))
        << logged.last().toStdString();
}

// A save killed in its overwrite left its copies beside the name it saved;
// the file's other names (hard links in other folders) are named with them
// through the mark the save set on the file. A mark is believed only on the
// file it was set on, whatever became of the copy it was set with; a copy
// that carried it along (cp -a) is named as a copy of a damaged file while
// the kept original is as the save left it. A file of the copy's name that is not that
// copy is not offered, and the file is still named as half written; a save
// killed before it touched the file (its copies newer than the file) leaves
// nothing to say.
TEST(DicomFolderScan, AKilledSaveIsNamedThroughEveryNameOfItsFile)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *folder : {"a-saved", "b-other", "c-copied", "d-replaced", "e-replaced-other", "f-untouched"})
        ASSERT_TRUE(QDir(root).mkpath(QLatin1String(folder)));
    const auto link = [](const QString &from, const QString &to) {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    const QString note =
        QStringLiteral("an unfinished save kept its original in %1; the new content it wrote is in %2") + KilledSave::putBackHint();
    const QString gone = QStringLiteral("an unfinished save left it half written, and the copy of its original it "
                                        "kept in %1 is gone or was replaced; the new content it wrote is in %2");

    const KilledSave::Left saved = KilledSave::leave(dir.filePath(QStringLiteral("a-saved")), QStringLiteral("IM1"),
                                                     "2", QStringLiteral("Ab12Cz"), true);
    ASSERT_FALSE(saved.file.isEmpty());
    if (!KilledSave::mark(saved))
        GTEST_SKIP() << "the file system keeps no user attributes";
    ASSERT_TRUE(link(saved.file, dir.filePath(QStringLiteral("b-other/IM1"))));
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), saved.file, dir.filePath(QStringLiteral("c-copied/IM1"))});
    ASSERT_TRUE(copy.waitForFinished(60000) && copy.exitCode() == 0);

    // Its kept copy replaced by another file of that name.
    const KilledSave::Left replaced = KilledSave::leave(dir.filePath(QStringLiteral("d-replaced")),
                                                        QStringLiteral("IM1"), "2", QStringLiteral("Ab12Cz"), true);
    ASSERT_TRUE(KilledSave::mark(replaced));
    ASSERT_TRUE(link(replaced.file, dir.filePath(QStringLiteral("e-replaced-other/IM1"))));
    const QByteArray keptBytes = [&] {
        QFile kept(replaced.original);
        return kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray();
    }();
    ASSERT_TRUE(QFile::remove(replaced.original));
    ASSERT_TRUE(SyntheticDicom::writeFile(replaced.original, keptBytes));
    QFile again(replaced.original);
    ASSERT_TRUE(again.open(QIODevice::ReadWrite));
    ASSERT_TRUE(again.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    again.close();
    // The same file for its names and times, not yet touched.
    const KilledSave::Left untouched = KilledSave::leave(dir.filePath(QStringLiteral("f-untouched")),
                                                         QStringLiteral("IM1"), "2", QStringLiteral("Ab12Cz"), true);
    QFile older(untouched.file);
    ASSERT_TRUE(older.open(QIODevice::ReadWrite));
    ASSERT_TRUE(older.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    older.close();

    StudyCollection collection;
    QStringList kept;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &collection, nullptr, nullptr, &kept));
    // One object for the names of one file and its copy.
    EXPECT_EQ(collection.objectCount(), 3);
    const QStringList expected = {
        saved.file + QStringLiteral(": ") + note.arg(saved.original, saved.newContent),
        dir.filePath(QStringLiteral("b-other/IM1")) + QStringLiteral(": ") + note.arg(saved.original, saved.newContent),
        dir.filePath(QStringLiteral("c-copied/IM1"))
            + QStringLiteral(": it is a copy of a file an unfinished save left half written; that save kept the "
                             "original in ")
            + saved.original,
        replaced.file + QStringLiteral(": ") + gone.arg(replaced.original, replaced.newContent),
        dir.filePath(QStringLiteral("e-replaced-other/IM1")) + QStringLiteral(": ")
            + gone.arg(replaced.original, replaced.newContent),
    };
    EXPECT_EQ(kept.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    // As the views ask of one file.
    EXPECT_EQ(KeptOriginals::noteFor(dir.filePath(QStringLiteral("b-other/IM1"))),
              note.arg(saved.original, saved.newContent));
    EXPECT_EQ(KeptOriginals::noteFor(untouched.file), QString());
}

TEST(DicomFolderScan, EmptyAndMissingFolders)
{
    QTemporaryDir dir;
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    EXPECT_TRUE(DicomUtils::createStudyListByFolder(dir.path(), &collection, &controller));
    const QList<QPair<int, QString>> totals = {{0, QStringLiteral("Searching DICOM files...")},
                                               {0, QStringLiteral("Processing files...")}};
    EXPECT_EQ(progress.totals, totals);
    EXPECT_TRUE(progress.steps.isEmpty());

    MethodController silent;
    ProgressRecorder none(&silent);
    EXPECT_FALSE(DicomUtils::createStudyListByFolder(dir.filePath(QStringLiteral("missing")),
                                                     &collection, &silent));
    EXPECT_TRUE(none.totals.isEmpty());
    EXPECT_EQ(collection.count(), 0);
}

// A synthetic folder of one image, a DICOMDIR, a truncated copy of the image
// and 24 text files: the 25 skipped files are counted for the user, the first
// 20 named in the log and the rest summed up; the DICOMDIR is no skip.
TEST(DicomFolderScan, SkippedFilesAreCountedAndLogged)
{
    QTemporaryDir dir;
    const QString image = pydicomTestFile(QStringLiteral("CT_small.dcm"));
    ASSERT_TRUE(copyFile(image, dir.filePath(QStringLiteral("a/ct.dcm"))));
    ASSERT_TRUE(copyFile(dicomDirTests(QStringLiteral("DICOMDIR")), dir.filePath(QStringLiteral("DICOMDIR"))));
    {
        QFile source(image);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QFile truncated(dir.filePath(QStringLiteral("derived_truncated.dcm")));
        ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
        truncated.write(source.read(1000));
    }
    for (int i = 0; i < 24; ++i) {
        QFile text(dir.filePath(QStringLiteral("notes%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not an image\n");
    }

    CapturedLog log;
    StudyCollection collection;
    int skipped = -1;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(dir.path(), &collection, nullptr, &skipped));
    EXPECT_EQ(collection.objectCount(), 1);
    EXPECT_EQ(skipped, 25);
    const QStringList named = log.lines(QStringLiteral("Skipped a file"));
    EXPECT_EQ(named.size(), 20);
    EXPECT_FALSE(named.filter(QStringLiteral("derived_truncated.dcm")).isEmpty());
    EXPECT_TRUE(named.filter(QStringLiteral("DICOMDIR")).isEmpty());
    const QStringList summary = log.lines(QStringLiteral("Skipped 25 of 27 files"));
    ASSERT_EQ(summary.size(), 1);
    EXPECT_TRUE(summary.first().contains(QStringLiteral("WARN")));

    // Nothing skipped, nothing said.
    QTemporaryDir clean;
    ASSERT_TRUE(copyFile(image, clean.filePath(QStringLiteral("ct.dcm"))));
    StudyCollection other;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(clean.path(), &other, nullptr, &skipped));
    EXPECT_EQ(skipped, 0);
}

TEST(DicomFolderScan, StopWhileListingReadsNothing)
{
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    QObject::connect(&controller, &MethodController::reportTotalCount, &controller,
                     &MethodController::stopMethod);
    EXPECT_FALSE(DicomUtils::createStudyListByFolder(dicomDirTests(), &collection, &controller));
    EXPECT_EQ(collection.count(), 0);
    EXPECT_EQ(progress.totals.size(), 1);
    EXPECT_TRUE(progress.steps.isEmpty());

    // A stopped listing adds none of the folder's files.
    QFileInfoList files;
    DicomUtils::listFilesRecursively(dicomDirTests(), &files, &controller);
    EXPECT_TRUE(files.isEmpty());
}

TEST(DicomFolderScan, StopAfterAFileKeepsWhatWasRead)
{
    const QString tree = dicomDirTests(QStringLiteral("TINY_ALPHA"));
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    QObject::connect(&controller, &MethodController::reportCurrentStep, &controller,
                     [&controller](int step) {
                         if (step == 10)
                             controller.stopMethod();
                     });
    EXPECT_FALSE(DicomUtils::createStudyListByFolder(tree, &collection, &controller));
    EXPECT_EQ(progress.steps.size(), 10);
    // The DICOMDIR and README come first in the listing, then the images.
    QFileInfoList files;
    DicomUtils::listFilesRecursively(tree, &files, nullptr);
    int images = 0;
    for (int i = 0; i < 10; ++i)
        images += files.at(i).fileName().startsWith(QStringLiteral("IM")) ? 1 : 0;
    EXPECT_EQ(collection.objectCount(), images);
}

// Headers are parsed from the first block of a file read at once; one that
// runs past that block, whole or cut off, must come out as DCMTK's own read
// of the file makes it: the attributes past the block read, a cut-off file
// listed or refused as before, long values left in the file (not read into
// memory at the length they declare), a value declared past the file's end
// refused.
TEST(DicomFolderScan, HeadersLongerThanOneReadComeOutAsDcmtkReadsThem)
{
    QTemporaryDir dir;
    DcmFileFormat source;
    ASSERT_TRUE(DicomUtils::loadFile(&source, pydicomTestFile(QStringLiteral("MR_small.dcm")), EXS_Unknown).good());
    struct Case
    {
        const char *name;
        unsigned blob;     // bytes of a private value between the UIDs and the image attributes
        qint64 keepBytes;  // the file cut to this length; 0 keeps it whole
        Uint32 declared = 0; // the value's length as the file gives it; 0 for its true length
    };
    const Case cases[] = {
        { "header well inside the block", 1000, 0 },
        { "long value inside the block", 20000, 0 },
        { "header ending just inside the block", 60000, 0 },
        { "header ending just past the block", 65536, 0 },
        { "header of several blocks", 300000, 0 },
        { "cut inside the private value", 300000, 150000 },
        { "cut inside the first block", 300000, 40000 },
        { "value declared far past the end of the file", 1000, 0, 0xF0000000u },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DcmFileFormat file(source);
        DcmDataset *data = file.getDataset();
        ASSERT_TRUE(data->putAndInsertString(DcmTag(0x0027, 0x0010, EVR_LO), "ORBILUX TEST").good());
        std::vector<Uint8> blob(c.blob, Uint8(0x5a));
        ASSERT_TRUE(data->putAndInsertUint8Array(DcmTag(0x0027, 0x1010, EVR_OB), blob.data(), c.blob).good());
        const QString path = dir.filePath(QStringLiteral("f%1.dcm").arg(&c - cases));
        ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        if (c.keepBytes > 0) {
            ASSERT_TRUE(QFile::resize(path, c.keepBytes));
        }
        if (c.declared) {
            QFile patched(path);
            ASSERT_TRUE(patched.open(QIODevice::ReadWrite));
            QByteArray bytes = patched.readAll();
            // (0027,1010) OB in explicit little endian: tag, VR, two reserved bytes, then the length.
            const int at = bytes.indexOf(QByteArray("\x27\x00\x10\x10OB\x00\x00", 8));
            ASSERT_GE(at, 0);
            for (int k = 0; k < 4; ++k)
                bytes[at + 8 + k] = char((c.declared >> (8 * k)) & 0xff);
            ASSERT_TRUE(patched.seek(0));
            ASSERT_EQ(patched.write(bytes), bytes.size());
        }

        // What DCMTK's file stream gives, read up to the pixel data.
        DcmFileFormat byDcmtk;
        const bool dcmtkRead = byDcmtk.loadFileUntilTag(QFile::encodeName(path).constData(), EXS_Unknown,
                                                        EGL_noChange, DicomUtils::MaxReadLength, ERM_autoDetect,
                                                        DCM_PixelData)
                                   .good();
        Uint16 rows = 0;
        Uint16 columns = 0;
        const bool dcmtkImage = dcmtkRead && byDcmtk.getDataset()->findAndGetUint16(DCM_Rows, rows).good()
            && byDcmtk.getDataset()->findAndGetUint16(DCM_Columns, columns).good();

        DcmFileFormat header;
        EXPECT_EQ(DicomUtils::loadFileHeader(&header, path).good(), dcmtkRead);
        DcmElement *blobByDcmtk = nullptr;
        DcmElement *blobRead = nullptr;
        if (dcmtkRead && byDcmtk.getDataset()->findAndGetElement(DcmTagKey(0x0027, 0x1010), blobByDcmtk).good()) {
            ASSERT_TRUE(header.getDataset()->findAndGetElement(DcmTagKey(0x0027, 0x1010), blobRead).good());
            EXPECT_EQ(blobRead->valueLoaded(), blobByDcmtk->valueLoaded());
            Uint8 *value = nullptr;
            ASSERT_TRUE(blobRead->getUint8Array(value).good());
            ASSERT_EQ(blobRead->getLength(), c.blob);
            EXPECT_EQ(std::count(value, value + c.blob, Uint8(0x5a)), long(c.blob));
        }
        StudyCollection collection;
        const bool listed = DicomUtils::addFolderFileToCollection(path, &collection);
        if (c.declared) {
            EXPECT_FALSE(dcmtkRead);
        } else if (c.keepBytes == 0) {
            ASSERT_TRUE(dcmtkImage);
            ASSERT_TRUE(listed);
        }
        if (!listed)
            continue;
        ASSERT_EQ(collection.objectCount(), 1);
        const QSharedPointer<Series> series = collection.studyAt(0)->seriesAt(0);
        DicomObject *object = series->objectAt(0);
        EXPECT_EQ(object->isLoaded(), dcmtkImage);
        if (dcmtkImage) {
            EXPECT_EQ(object->imagePixelInfo().rows, rows);
            EXPECT_EQ(object->imagePixelInfo().columns, columns);
        }
    }
}
