#include "StudyListFixtures.h"

#include "DicomAttributes.h"
#include "DicomDirReader.h"
#include "DicomDirWriter.h"
#include "DicomFolderScan.h"
#include "RealLocation.h"
#include "TestData.h"

#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A writable copy of TINY_ALPHA (1 study, 1 series, 50 CT images) with or
// without the DICOMDIR pydicom ships with it.
QString tinyAlphaCopy(const QTemporaryDir &dir, bool withDicomDir)
{
    const QString root = dir.filePath(QStringLiteral("alpha"));
    EXPECT_TRUE(copyTree(dicomDirTests(QStringLiteral("TINY_ALPHA")), root));
    if (!withDicomDir)
        QFile::remove(root + QStringLiteral("/DICOMDIR"));
    return root;
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QString dcmdump(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("dcmdump"), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromLatin1(process.readAllStandardOutput());
}

// Every element outside the meta header, values in full. Group lengths and
// the length encoding of sequences, which the writer chooses anew, are left
// out; the items' elements are compared.
QString datasetDump(const QString &file)
{
    static const QRegularExpression kept(
        QStringLiteral("^ *\\((?!0002,|fffe,)[0-9a-f]{4},(?!0000)[0-9a-f]{4}\\) (?!SQ)"));
    const QStringList lines =
        dcmdump({QStringLiteral("-Un"), QStringLiteral("+L"), QStringLiteral("+M"), file})
            .split(QLatin1Char('\n'));
    return lines.filter(kept).join(QLatin1Char('\n'));
}

// A copy of a pydicom sample whose meta header names another SOP class and
// whose dataset another modality, as some writers leave them.
QString writeVariant(const QString &source, const QString &target, const char *mediaSopClass,
                     const char *modality)
{
    DcmFileFormat fileFormat;
    EXPECT_TRUE(fileFormat.loadFile(QFile::encodeName(source).constData()).good());
    fileFormat.loadAllDataIntoMemory();
    if (mediaSopClass)
        fileFormat.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, mediaSopClass);
    if (modality)
        fileFormat.getDataset()->putAndInsertString(DCM_Modality, modality);
    QDir().mkpath(QFileInfo(target).path());
    EXPECT_TRUE(fileFormat
                    .saveFile(QFile::encodeName(target).constData(), EXS_LittleEndianExplicit,
                              EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                              EWM_dontUpdateMeta)
                    .good());
    return target;
}

// A collection of one study with one object per file, in the order given.
QSharedPointer<StudyCollection> collectionOf(const QStringList &files)
{
    QSharedPointer<StudyCollection> collection(new StudyCollection);
    const QSharedPointer<Study> study = collection->findOrCreateStudy(QStringLiteral("1.2.3"));
    const QSharedPointer<Series> series = Study::getOrCreateSeries(study, QStringLiteral("1.2.3.4"));
    for (int i = 0; i < files.size(); ++i) {
        DicomObject *object = series->findOrCreateObject(QStringLiteral("1.2.3.4.%1").arg(i), 1);
        object->setFilePath(files.at(i));
    }
    return collection;
}

TEST(DicomDirWriter, RebuildListsEveryObjectOfTheCollection)
{
    QTemporaryDir dir;
    const QString root = tinyAlphaCopy(dir, false);
    StudyCollection scanned;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &scanned, nullptr));
    ASSERT_EQ(scanned.objectCount(), 50);

    QString error = QStringLiteral("stale");
    MethodController controller;
    ProgressRecorder progress(&controller);
    ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(root, &scanned, error, &controller));
    EXPECT_TRUE(error.isEmpty());
    const QString dicomDir = root + QStringLiteral("/DICOMDIR");
    EXPECT_TRUE(QFileInfo(dicomDir).isFile());
    EXPECT_FALSE(QFileInfo::exists(dicomDir + QStringLiteral(".bak")));
    EXPECT_EQ(progress.totals,
              (QList<QPair<int, QString>>{{50, QStringLiteral("Rebuilding DICOMDIR...")},
                                          {0, QStringLiteral("Writing DICOMDIR...")}}));
    EXPECT_EQ(progress.steps.size(), 50);

    // Our own reader, pydicom's and DCMTK's dump agree.
    StudyCollection reread;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &reread, nullptr));
    EXPECT_EQ(reread.count(), 1);
    EXPECT_EQ(seriesTotal(reread), 1);
    EXPECT_EQ(reread.objectCount(), 50);
    const QHash<QString, DicomObject *> written = objectsByUid(reread);
    for (DicomObject *object : objectsByUid(scanned))
        EXPECT_EQ(written.value(object->sopInstanceUid())->filePath(), object->filePath());

    const FileSetOracle oracle = readWithPydicom(dicomDir);
    EXPECT_TRUE(oracle.valid);
    EXPECT_EQ(oracle.instancePaths.size(), 50);
    for (const QString &path : oracle.instancePaths)
        EXPECT_TRUE(path.startsWith(root + QStringLiteral("/PT000000/ST000000/SE000000/IM")))
            << qPrintable(path);
    EXPECT_TRUE(dcmdump({QStringLiteral("+P"), QStringLiteral("0004,1130"), dicomDir})
                    .contains(QLatin1String("[TARVELON_MEDIA]")));
}

// A DICOMDIR copied from a CD is read-only; it is replaced all the same, and
// an update appends to it.
TEST(DicomDirWriter, ReplacesAReadOnlyDicomDirAndUpdatesAppend)
{
    QTemporaryDir dir;
    const QString root = tinyAlphaCopy(dir, true);
    const QString dicomDir = root + QStringLiteral("/DICOMDIR");
    ASSERT_TRUE(QFile::setPermissions(dicomDir, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    StudyCollection scanned;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &scanned, nullptr));
    QString error;
    ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(root, &scanned, error, nullptr));
    EXPECT_TRUE(QFileInfo(dicomDir).permissions() & QFileDevice::WriteOwner);
    EXPECT_FALSE(QFileInfo::exists(dicomDir + QStringLiteral(".bak")));

    const QString ct = root + QStringLiteral("/CT/CT1");
    QDir().mkpath(root + QStringLiteral("/CT"));
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), ct));
    StudyCollection added;
    ASSERT_TRUE(DicomUtils::addFolderFileToCollection(ct, &added));
    MethodController controller;
    QStringList messages;
    QObject::connect(&controller, &MethodController::reportProgressMessage,
                     [&](const QString &message) { messages << message; });
    ASSERT_TRUE(DicomUtils::updateDicomDirByStudyList(root, {added.studyAt(0)}, error, &controller))
        << qPrintable(error);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Updating DICOMDIR...")});
    EXPECT_FALSE(QFileInfo::exists(dicomDir + QStringLiteral(".bak")));

    const FileSetOracle oracle = readWithPydicom(dicomDir);
    EXPECT_EQ(oracle.studies, 2);
    EXPECT_EQ(oracle.instancePaths.size(), 51);
    StudyCollection reread;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &reread, nullptr));
    EXPECT_EQ(reread.objectCount(), 51);

    // Without a DICOMDIR the update creates one.
    QTemporaryDir other;
    const QString fresh = tinyAlphaCopy(other, false);
    StudyCollection alpha;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(fresh, &alpha, nullptr));
    ASSERT_TRUE(DicomUtils::updateDicomDirByStudyList(fresh, {alpha.studyAt(0)}, error, nullptr));
    EXPECT_EQ(readWithPydicom(fresh + QStringLiteral("/DICOMDIR")).instancePaths.size(), 50);
}

// Whatever ends a rebuild early, the folder keeps its DICOMDIR byte for byte
// and nothing of the write is left beside it.
TEST(DicomDirWriter, FailuresLeaveThePreviousDicomDirInPlace)
{
    QTemporaryDir dir;
    const QString root = tinyAlphaCopy(dir, true);
    const QString dicomDir = root + QStringLiteral("/DICOMDIR");
    const QByteArray before = digest(dicomDir);
    const QString image = root + QStringLiteral("/PT000000/ST000000/SE000000/IM000000");
    const QString refused = writeVariant(pydicomTestFile(QStringLiteral("MR_small.dcm")),
                                         root + QStringLiteral("/OT/OT1"), "1.2.3.4.5", "OT");
    const QString outside = writeVariant(pydicomTestFile(QStringLiteral("CT_small.dcm")),
                                         dir.filePath(QStringLiteral("elsewhere/CT1")), nullptr, nullptr);
    const QByteArray refusedBefore = digest(refused);

    // Stop after the first of three objects.
    {
        const QSharedPointer<StudyCollection> three = collectionOf(
            {image, root + QStringLiteral("/PT000000/ST000000/SE000000/IM000001"),
             root + QStringLiteral("/PT000000/ST000000/SE000000/IM000002")});
        CapturedLog log;
        MethodController controller;
        QObject::connect(&controller, &MethodController::reportCurrentStep, [&](int step) {
            if (step == 1)
                controller.stopMethod();
        });
        QString error;
        EXPECT_FALSE(DicomUtils::createDicomDirByStudyList(root, three.data(), error, &controller));
        EXPECT_TRUE(error.isEmpty());
        EXPECT_TRUE(log.lines(QStringLiteral("ERROR")).isEmpty());
        EXPECT_EQ(digest(dicomDir), before);
        EXPECT_FALSE(QFileInfo::exists(dicomDir + QStringLiteral(".bak")));
    }

    // A file DCMTK refuses that is neither CT nor MR, a file outside the
    // folder, and a CT file whose name no file ID may carry: none is listed.
    const QString lowerCase = root + QStringLiteral("/ct/ct1.dcm");
    QDir().mkpath(root + QStringLiteral("/ct"));
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), lowerCase));
    const QByteArray lowerCaseBefore = digest(lowerCase);
    for (const QString &file : {refused, outside, lowerCase}) {
        SCOPED_TRACE(qPrintable(file));
        CapturedLog log;
        QString error;
        for (bool update : {false, true}) {
            const QSharedPointer<StudyCollection> two = collectionOf({image, file});
            EXPECT_FALSE(update ? DicomUtils::updateDicomDirByStudyList(
                                      root, {two->studyAt(0)}, error, nullptr)
                                : DicomUtils::createDicomDirByStudyList(root, two.data(), error,
                                                                        nullptr));
            EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot add the file to DICOMDIR.\nStatus: ")))
                << qPrintable(error);
            EXPECT_GT(error.length(), 40);
            EXPECT_EQ(digest(dicomDir), before);
            EXPECT_FALSE(QFileInfo::exists(dicomDir + QStringLiteral(".bak")));
        }
        EXPECT_EQ(log.lines(QStringLiteral("ERROR : DicomUtils::createDicomDirByStudyList() - "
                                           "Cannot add the file to DICOMDIR . Status = "))
                      .size(),
                  2);
    }
    // Neither refused file was rewritten: no class would have made them fit.
    EXPECT_EQ(digest(refused), refusedBefore);
    EXPECT_EQ(digest(lowerCase), lowerCaseBefore);

    // The copy an update appends to that cannot be made (a file-size limit
    // below the DICOMDIR's size, as a full disk): nothing is touched, nothing
    // is left beside it. Forked: the limit binds the child only.
    GTEST_FLAG_SET(death_test_style, "fast");
    const QStringList entriesBefore = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    auto updateUnderTheLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit bound{rlim_t(QFileInfo(dicomDir).size() / 2), rlim_t(QFileInfo(dicomDir).size() / 2)};
        setrlimit(RLIMIT_FSIZE, &bound);
        const QSharedPointer<StudyCollection> one = collectionOf({image});
        QString childError;
        const bool written = DicomUtils::updateDicomDirByStudyList(root, {one->studyAt(0)}, childError, nullptr);
        std::fflush(nullptr);
        std::_Exit(!written && childError == QStringLiteral("Cannot make a working copy of DICOMDIR: File too large")
                       ? 0
                       : 1);
    };
    EXPECT_EXIT(updateUnderTheLimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(digest(dicomDir), before);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
}

// A "DICOMDIR.bak" of another program's stays as it was, nor is any other
// file left beside the DICOMDIR. A DICOMDIR kept from
// others' eyes (an index of patient names) stays so when it is rebuilt or
// updated, and another user's rebuilt by root stays theirs to read.
TEST(DicomDirWriter, TheReplacedDicomDirsModeAndTheirBackupAreKept)
{
    QTemporaryDir dir;
    const QString root = tinyAlphaCopy(dir, true);
    const QString dicomDir = root + QStringLiteral("/DICOMDIR");
    const QString theirs = dicomDir + QStringLiteral(".bak");
    {
        QFile file(theirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("their backup"), 12);
    }
    StudyCollection scanned;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &scanned, nullptr));
    const QStringList entriesBefore = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // In octal, as ls and chmod write modes.
    const auto modeOf = [](const QString &path) {
        struct stat status = {};
        ::stat(QFile::encodeName(path).constData(), &status);
        return QString::number(status.st_mode & 07777, 8).toStdString();
    };
    const uid_t nobody = 65534;
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(QFile::encodeName(dicomDir).constData(), nobody, nobody), 0);
    }
    for (const mode_t mode : {0600, 0640}) {
        for (bool update : {false, true}) {
            SCOPED_TRACE(QString::number(mode, 8).toStdString() + (update ? " update" : " rebuild"));
            ASSERT_EQ(::chmod(QFile::encodeName(dicomDir).constData(), mode), 0);
            QString error;
            ASSERT_TRUE(update ? DicomUtils::updateDicomDirByStudyList(root, {scanned.studyAt(0)}, error, nullptr)
                               : DicomUtils::createDicomDirByStudyList(root, &scanned, error, nullptr))
                << qPrintable(error);
            EXPECT_EQ(modeOf(dicomDir), QString::number(mode, 8).toStdString());
            struct stat status = {};
            ASSERT_EQ(::stat(QFile::encodeName(dicomDir).constData(), &status), 0);
            if (asRoot) {
                EXPECT_EQ(status.st_uid, nobody);
                EXPECT_EQ(status.st_gid, nobody);
            }
            EXPECT_EQ(readWithPydicom(dicomDir).instancePaths.size(), 50);
            EXPECT_EQ(digest(theirs), QCryptographicHash::hash("their backup", QCryptographicHash::Sha256));
            EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);
        }
    }
}

// Rebuilt by a user who is not its owner but is in its group, a DICOMDIR
// that only its owner and group may read keeps that group, which the
// rebuilder may give: its owner's way to it.
TEST(DicomDirWriter, ARebuildByAnotherUserKeepsTheGroupItMayGive)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    const QString root = tinyAlphaCopy(dir, true);
    const QString dicomDir = root + QStringLiteral("/DICOMDIR");
    StudyCollection scanned;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &scanned, nullptr));
    const uid_t nobody = 65534;
    const gid_t shared = 100; // not nobody's own group; nobody joins it below
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), root}), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(dicomDir).constData(), 0, shared), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dicomDir).constData(), 0660), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        QString error;
        const gid_t groups[] = {shared};
        if (::setgroups(1, groups) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        ::_exit(DicomUtils::createDicomDirByStudyList(root, &scanned, error, nullptr) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat written = {};
    ASSERT_EQ(::stat(QFile::encodeName(dicomDir).constData(), &written), 0);
    EXPECT_EQ(written.st_uid, nobody) << "the rebuilder's, as it may give no other owner";
    EXPECT_EQ(written.st_gid, shared);
    EXPECT_EQ(written.st_mode & 07777, 0660u);
}

// Another user's link planted as the folder's DICOMDIR, leading to root's:
// in a sticky world-writable folder (one in /tmp), and in a folder that
// user owns, where the kernel's rule would follow it. It is not followed:
// an update, which would read root's records into a DICOMDIR that user may
// read, is refused, and a rebuild replaces the link with a DICOMDIR of
// root's own. The DICOMDIR it leads to stays as it was.
TEST(DicomDirWriter, AnotherUsersLinkAsTheDicomDirIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    const uid_t nobody = 65534;
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(copyTree(dicomDirTests(QStringLiteral("TINY_ALPHA")), victim));
    const QString victimDicomDir = victim + QStringLiteral("/DICOMDIR");
    const QByteArray before = digest(victimDicomDir);
    const struct
    {
        const char *what;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"a sticky shared folder", 01777, 0},
        {"a folder that user owns", 0755, nobody},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir own;
        const QString shared = tinyAlphaCopy(own, false);
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), c.mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), c.owner, c.owner), 0);
        StudyCollection scanned;
        ASSERT_TRUE(DicomUtils::createStudyListByFolder(shared, &scanned, nullptr));
        const QByteArray planted = QFile::encodeName(shared + QStringLiteral("/DICOMDIR"));
        ASSERT_EQ(::symlink(QFile::encodeName(victimDicomDir).constData(), planted.constData()), 0);
        ASSERT_EQ(::lchown(planted.constData(), nobody, nobody), 0);

        QString error;
        EXPECT_FALSE(DicomUtils::updateDicomDirByStudyList(shared, {scanned.studyAt(0)}, error, nullptr));
        EXPECT_EQ(error, QStringLiteral("Cannot make a working copy of DICOMDIR: Permission denied"));
        EXPECT_EQ(digest(victimDicomDir), before);
        EXPECT_TRUE(QFileInfo(QFile::decodeName(planted)).isSymLink());

        EXPECT_TRUE(DicomUtils::createDicomDirByStudyList(shared, &scanned, error, nullptr)) << qPrintable(error);
        EXPECT_EQ(digest(victimDicomDir), before);
        struct stat written = {};
        ASSERT_EQ(::lstat(planted.constData(), &written), 0);
        EXPECT_TRUE(S_ISREG(written.st_mode));
        EXPECT_EQ(written.st_uid, 0u);
        EXPECT_EQ(readWithPydicom(QFile::decodeName(planted)).instancePaths.size(), 50);
    }
}

// A folder of the medium is another user's, who puts links there: to one of
// root's private CTs as a file, to root's private folder as a folder, to a
// private file whose SOP class the fix-up would mend. A rebuild and an
// update refuse the link by name; nothing of root's is read or rewritten.
TEST(DicomDirWriter, LinksInAFolderAnotherUserOwnsAreNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's links";
    const uid_t nobody = 65534;
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkdir(secret));
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const QString source = pydicomTestFile(QStringLiteral("CT_small.dcm"));
    const QString privateCt = writeVariant(source, secret + QStringLiteral("/CT1"), nullptr, nullptr);
    const QString privateRefused = writeVariant(source, secret + QStringLiteral("/REFUSED"), "1.2.3.4.5", nullptr);
    const QByteArray ctBefore = digest(privateCt);
    const QByteArray refusedBefore = digest(privateRefused);

    const struct
    {
        const char *what;
        const QString *linkTo;
        const char *link;
        const char *fileId;
    } cases[] = {
        {"a link to a private CT", &privateCt, "THEIRS/CT1", "THEIRS/CT1"},
        {"a link to a file the fix-up would mend", &privateRefused, "THEIRS/CT1", "THEIRS/CT1"},
        {"a link to a private folder", &secret, "THEIRS/SUB", "THEIRS/SUB/CT1"},
    };
    int round = 0;
    for (const bool update : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (update ? ", update" : ", rebuild"));
            const QString root = dir.filePath(QStringLiteral("medium%1").arg(++round));
            const QString theirs = root + QStringLiteral("/THEIRS");
            ASSERT_TRUE(QDir().mkpath(theirs));
            ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), nobody, nobody), 0);
            const QByteArray link = QFile::encodeName(root + QLatin1Char('/') + QLatin1String(c.link));
            ASSERT_EQ(::symlink(QFile::encodeName(*c.linkTo).constData(), link.constData()), 0);
            ASSERT_EQ(::lchown(link.constData(), nobody, nobody), 0);
            const QString file = root + QLatin1Char('/') + QLatin1String(c.fileId);

            QString error;
            EXPECT_FALSE(update ? DicomUtils::updateDicomDirByStudyList(root, {collectionOf({file})->studyAt(0)},
                                                                        error, nullptr)
                                : DicomUtils::createDicomDirByStudyList(root, collectionOf({file}).data(), error,
                                                                        nullptr));
            EXPECT_TRUE(error.contains(QStringLiteral("A link on the file's way is not followed: ")
                                       + QFileInfo(QFile::decodeName(link)).fileName()))
                << qPrintable(error);
            EXPECT_TRUE(error.endsWith(file)) << qPrintable(error);
            EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/DICOMDIR")));
            EXPECT_EQ(digest(privateCt), ctBefore);
            EXPECT_EQ(digest(privateRefused), refusedBefore);
            EXPECT_EQ(QDir(secret).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      (QStringList{QStringLiteral("CT1"), QStringLiteral("REFUSED")}));
        }
    }
}

// A write cut off by a file-size limit, as by a full disk: DCMTK reports
// success over half a file. The DICOMDIR is read back, the write is a
// failure and the folder holds the previous DICOMDIR, or none. The limit is
// set in a child process (CI runs as root, so permissions cannot fail it).
TEST(DicomDirWriter, CutOffWriteIsAFailure)
{
    // Forked: the child writes into this test's own folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir dir;
    const QString root = tinyAlphaCopy(dir, false);
    const QString dicomDir = root + QStringLiteral("/DICOMDIR");
    StudyCollection all;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(root, &all, nullptr));
    ASSERT_EQ(all.objectCount(), 50);
    const QSharedPointer<StudyCollection> one =
        collectionOf({root + QStringLiteral("/PT000000/ST000000/SE000000/IM000000")});

    for (bool withPrevious : {true, false}) {
        SCOPED_TRACE(withPrevious ? "over a previous DICOMDIR" : "without one");
        QFile::remove(dicomDir);
        QString error;
        if (withPrevious) {
            ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(root, one.data(), error, nullptr));
        }
        const QByteArray before = digest(dicomDir);
        // Room for the copy an update appends to, not for the 50 records.
        const rlim_t limit = rlim_t(QFileInfo(dicomDir).size() + 1024);
        for (bool update : {false, true}) {
            SCOPED_TRACE(update ? "update" : "rebuild");
            auto writeUnderTheLimit = [&] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit bound{limit, limit};
                setrlimit(RLIMIT_FSIZE, &bound);
                QString childError;
                const QList<QSharedPointer<Study>> studies = {all.studyAt(0)};
                const bool written = update
                    ? DicomUtils::updateDicomDirByStudyList(root, studies, childError, nullptr)
                    : DicomUtils::createDicomDirByStudyList(root, &all, childError, nullptr);
                const bool told = childError.startsWith(QStringLiteral("Cannot save DICOMDIR.\nStatus: "));
                std::fflush(nullptr);
                std::_Exit(!written && told ? 0 : 1);
            };
            EXPECT_EXIT(writeUnderTheLimit(), ::testing::ExitedWithCode(0), "");
            EXPECT_EQ(digest(dicomDir), before);
            EXPECT_EQ(QFileInfo::exists(dicomDir), withPrevious);
            EXPECT_FALSE(QFileInfo::exists(dicomDir + QStringLiteral(".bak")));
        }
    }
}

// A CT image whose meta header names a SOP class the profile refuses is
// given CT Image Storage there and listed; its dataset is left as it was.
TEST(DicomDirWriter, RefusedCtHeaderIsRewrittenAndListed)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("medium"));
    const QString source = pydicomTestFile(QStringLiteral("CT_small.dcm"));
    const QString file = writeVariant(source, root + QStringLiteral("/CT/CT1"), "1.2.3.4.5", nullptr);
    const QString datasetBefore = datasetDump(file);

    QString error;
    ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(root, collectionOf({file}).data(), error, nullptr))
        << qPrintable(error);
    EXPECT_TRUE(dcmdump({QStringLiteral("-Un"), QStringLiteral("+P"), QStringLiteral("0002,0002"), file})
                    .contains(QLatin1String(UID_CTImageStorage)));
    EXPECT_GT(datasetBefore.count(QLatin1Char('\n')), 50);
    EXPECT_TRUE(datasetDump(file) == datasetBefore);
    EXPECT_FALSE(QDir(root + QStringLiteral("/CT")).entryList(QDir::Files).size() != 1)
        << "a temporary file was left next to the image";
    const FileSetOracle oracle = readWithPydicom(root + QStringLiteral("/DICOMDIR"));
    EXPECT_EQ(oracle.instancePaths.values(), QStringList{file});
}

// A file made here: `frames` frames of 4 × 4 (a multi-frame secondary
// capture past one), no InstanceNumber where `number` is 0.
QString writeMadeImage(const QString &path, const char *patient, const char *study, const char *series,
                       int seriesNumber, int number, int frames, const char *patientName = "Two^Studies")
{
    char uid[100];
    DcmFileFormat fileFormat;
    DcmDataset *data = fileFormat.getDataset();
    data->putAndInsertString(DCM_SOPClassUID, frames > 1 ? UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage
                                                          : UID_SecondaryCaptureImageStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    data->putAndInsertString(DCM_PatientName, patientName);
    if (patient)
        data->putAndInsertString(DCM_PatientID, patient);
    data->putAndInsertString(DCM_StudyInstanceUID, study);
    data->putAndInsertString(DCM_StudyDate, "20260102");
    data->putAndInsertString(DCM_StudyTime, "0930");
    data->putAndInsertString(DCM_StudyID, "S1");
    data->putAndInsertString(DCM_Modality, "OT");
    data->putAndInsertString(DCM_SeriesInstanceUID, series);
    data->putAndInsertString(DCM_SeriesNumber, QByteArray::number(seriesNumber).constData());
    if (number > 0)
        data->putAndInsertString(DCM_InstanceNumber, QByteArray::number(number).constData());
    data->putAndInsertString(DCM_ImageType, "DERIVED\\SECONDARY");
    data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    data->putAndInsertUint16(DCM_Rows, 4);
    data->putAndInsertUint16(DCM_Columns, 4);
    data->putAndInsertUint16(DCM_BitsAllocated, 16);
    data->putAndInsertUint16(DCM_BitsStored, 16);
    data->putAndInsertUint16(DCM_HighBit, 15);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    const std::vector<Uint16> pixels(size_t(16 * frames), 7);
    data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
    return path;
}

// The DICOMDIR DCMTK's DicomDirInterface writes for `files` below `root`,
// added in that order, its values invented where a file lacks one.
QString dcmtkDicomDir(const QString &root, const QStringList &files, const QString &target)
{
    DicomDirInterface dicomDir;
    dicomDir.enableInventMode(OFTrue);
    dicomDir.disableBackupMode(OFTrue);
    EXPECT_TRUE(dicomDir.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose,
                                           QFile::encodeName(target).constData(), "TARVELON_MEDIA")
                    .good());
    for (const QString &file : files) {
        EXPECT_TRUE(dicomDir
                        .addDicomFile(QFile::encodeName(file.mid(root.size() + 1)).constData(),
                                      QFile::encodeName(root).constData())
                        .good())
            << qPrintable(file);
    }
    EXPECT_TRUE(dicomDir.writeDicomDir().good());
    return target;
}

// Record by record and attribute by attribute, the writer's DICOMDIR is the
// one DCMTK's own interface writes: the head CT (its slices in reverse, so
// each is put before the others), the ECG (no series number: one invented),
// a multi-frame image, a patient with two studies, one of two series, and an
// image without an instance number (one invented for it alone).
TEST(DicomDirWriter, RecordsMatchDcmtksInterface)
{
    const QString headCt = headCtSeriesFolder();
    if (headCt.isEmpty())
        GTEST_SKIP() << "the head CT series is not fetched";
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("medium"));
    QStringList files;
    QStringList slices = QDir(headCt).entryList({QStringLiteral("CT*")}, QDir::Files, QDir::Name);
    std::reverse(slices.begin(), slices.end());
    for (const QString &slice : slices) {
        files << root + QStringLiteral("/HEAD/") + slice;
        QDir().mkpath(root + QStringLiteral("/HEAD"));
        ASSERT_TRUE(QFile::copy(headCt + QLatin1Char('/') + slice, files.last()));
    }
    files << root + QStringLiteral("/ECG/ECG1");
    QDir().mkpath(root + QStringLiteral("/ECG"));
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("waveform_ecg.dcm")), files.last()));
    files << writeMadeImage(root + QStringLiteral("/P2/A/MF1"), "P2", "1.2.826.0.1.3680043.2.1.1",
                            "1.2.826.0.1.3680043.2.1.1.1", 1, 1, 3);
    files << writeMadeImage(root + QStringLiteral("/P2/B/S2IM2"), "P2", "1.2.826.0.1.3680043.2.1.2",
                            "1.2.826.0.1.3680043.2.1.2.2", 2, 2, 1);
    files << writeMadeImage(root + QStringLiteral("/P2/B/S1IM1"), "P2", "1.2.826.0.1.3680043.2.1.2",
                            "1.2.826.0.1.3680043.2.1.2.1", 1, 1, 1);
    files << writeMadeImage(root + QStringLiteral("/P2/B/S1NONUM"), "P2", "1.2.826.0.1.3680043.2.1.2",
                            "1.2.826.0.1.3680043.2.1.2.1", 1, 0, 1);

    QString error;
    ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(root, collectionOf(files).data(), error, nullptr))
        << qPrintable(error);
    const QString ours = datasetDump(root + QStringLiteral("/DICOMDIR"));
    const QString theirs = datasetDump(dcmtkDicomDir(root, files, dir.filePath(QStringLiteral("REFERENCE"))));
    EXPECT_EQ(ours.split(QLatin1Char('\n')), theirs.split(QLatin1Char('\n')));

    const struct
    {
        const char *type;
        int records;
    } expected[] = {{"PATIENT", 3}, {"STUDY", 4}, {"SERIES", 5}, {"IMAGE", int(slices.size()) + 4}, {"WAVEFORM", 1}};
    for (const auto &row : expected) {
        EXPECT_EQ(ours.count(QStringLiteral("(0004,1430) CS [%1]").arg(QLatin1String(row.type))), row.records)
            << row.type;
    }
    EXPECT_TRUE(ours.contains(QLatin1String("[P2\\A\\MF1]")));
}

// Patients are told apart by ID, and by name only where a file has no ID,
// as DCMTK's interface tells them: two patients of one name stay two, and
// two files of one name without an ID are one patient.
TEST(DicomDirWriter, PatientsAreFoundByIdAndByNameOnlyWithoutOne)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("medium"));
    const QStringList files = {
        writeMadeImage(root + QStringLiteral("/A/IM1"), "P1", "1.2.826.0.1.3680043.2.2.1",
                       "1.2.826.0.1.3680043.2.2.1.1", 1, 1, 1, "Same^Name"),
        writeMadeImage(root + QStringLiteral("/B/IM1"), "P2", "1.2.826.0.1.3680043.2.2.2",
                       "1.2.826.0.1.3680043.2.2.2.1", 1, 1, 1, "Same^Name"),
        writeMadeImage(root + QStringLiteral("/C/IM1"), nullptr, "1.2.826.0.1.3680043.2.2.3",
                       "1.2.826.0.1.3680043.2.2.3.1", 1, 1, 1, "No^Id"),
        writeMadeImage(root + QStringLiteral("/D/IM1"), nullptr, "1.2.826.0.1.3680043.2.2.4",
                       "1.2.826.0.1.3680043.2.2.4.1", 1, 1, 1, "No^Id"),
    };

    QString error;
    ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(root, collectionOf(files).data(), error, nullptr))
        << qPrintable(error);
    const QString ours = datasetDump(root + QStringLiteral("/DICOMDIR"));
    const QString theirs = datasetDump(dcmtkDicomDir(root, files, dir.filePath(QStringLiteral("REFERENCE"))));
    EXPECT_EQ(ours.split(QLatin1Char('\n')), theirs.split(QLatin1Char('\n')));
    EXPECT_EQ(ours.count(QStringLiteral("(0004,1430) CS [PATIENT]")), 3);
    EXPECT_EQ(ours.count(QStringLiteral("(0004,1430) CS [STUDY]")), 4);
}

// A killed writer leaves its private folder, with the patients' names in
// its DICOMDIR, in the temporary folder, or, killed before its lock, an
// empty one: the next write removes them, the empty one once a writer's
// making could not still be under way. Not one a living writer holds or
// may be about to lock, nor another user's, nor what only looks like one:
// a folder of that name mkdtemp would not have made, or a link to a folder
// (another user's or the writer's own).
TEST(DicomDirWriter, AKilledWritersFolderIsRemovedByTheNextWrite)
{
    QTemporaryDir temporary;
    QTemporaryDir medium;
    QTemporaryDir elsewhere;
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const bool asRoot = ::geteuid() == 0;
    enum class Kind { Killed, Held, OtherUsers, MadeByHand, Empty, EmptyForLong, LinkToOtherUsers, LinkToOwn };
    const struct
    {
        const char *name;
        Kind kind;
        bool removed;
    } cases[] = {
        {"orbilux-dicomdir-Ab12Cd", Kind::Killed, true},
        {"orbilux-dicomdir-Ef34Gh", Kind::Held, false},
        // Without root, the user's own: a killed writer's.
        {"orbilux-dicomdir-Ij56Kl", Kind::OtherUsers, !asRoot},
        {"orbilux-dicomdir-7", Kind::Killed, false},
        {"orbilux-dicomdir-backup", Kind::MadeByHand, false},
        {"orbilux-dicomdir-Qr90St", Kind::Empty, false},
        {"orbilux-dicomdir-Uv12Wx", Kind::EmptyForLong, true},
        {"orbilux-dicomdir-Mn78Op", Kind::LinkToOtherUsers, false},
        {"orbilux-dicomdir-Yz34Ab", Kind::LinkToOwn, false},
    };
    // A folder as mkdtemp makes it, with a DICOMDIR where it holds one.
    const auto makeFolder = [](const QString &folder, mode_t mode, bool withDicomDir) {
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        if (!withDicomDir)
            return;
        QFile file(folder + QStringLiteral("/DICOMDIR"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("patient");
    };
    const QString otherUsers = elsewhere.filePath(QStringLiteral("theirs"));
    makeFolder(otherUsers, 0700, true);
    if (asRoot) {
        ASSERT_EQ(::chown(QFile::encodeName(otherUsers).constData(), 65534, 65534), 0);
    }
    const QString own = elsewhere.filePath(QStringLiteral("own"));
    makeFolder(own, 0700, true);
    int holder = -1;
    for (const auto &c : cases) {
        const QString folder = temporary.filePath(QLatin1String(c.name));
        const QByteArray path = QFile::encodeName(folder);
        switch (c.kind) {
        case Kind::Killed:
        case Kind::Held:
            makeFolder(folder, 0700, true);
            break;
        case Kind::OtherUsers:
            makeFolder(folder, 0700, true);
            if (asRoot) {
                ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
            }
            break;
        case Kind::MadeByHand:
            makeFolder(folder, 0755, true);
            break;
        case Kind::Empty:
            makeFolder(folder, 0700, false);
            break;
        case Kind::EmptyForLong: {
            makeFolder(folder, 0700, false);
            const struct timespec times[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            break;
        }
        case Kind::LinkToOtherUsers:
            ASSERT_TRUE(QFile::link(otherUsers, folder));
            break;
        case Kind::LinkToOwn:
            ASSERT_TRUE(QFile::link(own, folder));
            break;
        }
        if (c.kind == Kind::Held) {
            holder = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
    }

    StudyCollection empty;
    QString error;
    EXPECT_TRUE(DicomUtils::createDicomDirByStudyList(medium.path(), &empty, error, nullptr)) << qPrintable(error);
    ::close(holder);
    qputenv("TMPDIR", savedTmp);
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QFileInfo folder(temporary.filePath(QLatin1String(c.name)));
        EXPECT_EQ(!folder.exists() && !folder.isSymLink(), c.removed);
        if (c.kind == Kind::LinkToOtherUsers || c.kind == Kind::LinkToOwn) {
            EXPECT_TRUE(folder.isSymLink());
        }
    }
    EXPECT_TRUE(QFileInfo::exists(otherUsers + QStringLiteral("/DICOMDIR")));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("/DICOMDIR")));
    // The writer's own folder went with it.
    const QStringList left = QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    const auto kept = std::count_if(std::begin(cases), std::end(cases), [](const auto &c) { return !c.removed; });
    EXPECT_EQ(left.size(), int(kept))
        << qPrintable(left.join(QLatin1Char(' ')));
}

// A file copied from a CD is made writable by its owner through what was
// looked at, with or without /proc; a link, to a read-only file or a FIFO,
// changes nothing and hangs nothing.
TEST(DicomDirWriter, ResetFileAttributesChangesOnlyTheFileLookedAt)
{
    QTemporaryDir dir;
    const QString readOnly = dir.filePath(QStringLiteral("target"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0444), 0);
    const auto restore = qScopeGuard([] { pretendNoDescriptorPaths(false); });
    const auto modeOf = [](const QString &path) {
        struct stat status = {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 07777u;
    };
    for (const bool withProc : {true, false}) {
        SCOPED_TRACE(withProc ? "with /proc" : "without /proc");
        pretendNoDescriptorPaths(!withProc);
        QFile::remove(readOnly);
        QFile file(readOnly);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
        for (const QString &to : {readOnly, fifo}) {
            const QString link = dir.filePath(QStringLiteral("link"));
            QFile::remove(link);
            ASSERT_TRUE(QFile::link(to, link));
            DicomUtils::resetFileAttributes(link);
            EXPECT_EQ(modeOf(to), 0444u) << qPrintable(to);
        }
        DicomUtils::resetFileAttributes(fifo);
        EXPECT_EQ(modeOf(fifo), 0444u);
        DicomUtils::resetFileAttributes(readOnly);
        EXPECT_EQ(modeOf(readOnly), 0644u);
    }
}

TEST(DicomDirWriter, EmptyCollectionAndMissingFolder)
{
    QTemporaryDir dir;
    StudyCollection empty;
    QString error;
    ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(dir.path(), &empty, error, nullptr))
        << qPrintable(error);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("DICOMDIR"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("DICOMDIR.bak"))));
    const FileSetOracle oracle = readWithPydicom(dir.filePath(QStringLiteral("DICOMDIR")));
    EXPECT_TRUE(oracle.valid);
    EXPECT_EQ(oracle.instancePaths.size(), 0);

    CapturedLog log;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(DicomUtils::createDicomDirByStudyList(missing, &empty, error, nullptr));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot "))) << qPrintable(error);
    EXPECT_EQ(log.lines(QStringLiteral("ERROR")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
