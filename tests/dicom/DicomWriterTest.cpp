#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomUids.h"
#include "DicomWriteOptions.h"
#include "DicomWriter.h"
#include "SaveTemporaries.h"
#include "ScratchDisk.h"
#include "Series.h"
#include "TestData.h"
#include "WriterTestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace WriterTestSupport;

TEST(DicomUids, UniqueUnderDcmtkRootsFromManyThreads)
{
    constexpr int threads = 4;
    constexpr int perThread = 2500;
    std::vector<std::future<QStringList>> futures;
    for (int t = 0; t < threads; ++t) {
        futures.push_back(std::async(std::launch::async, [] {
            QStringList uids;
            for (int i = 0; i < perThread; ++i)
                uids << DicomUtils::createInstanceUid();
            return uids;
        }));
    }
    QSet<QString> seen;
    const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    for (auto &future : futures) {
        for (const QString &uid : future.get()) {
            EXPECT_TRUE(uid.startsWith(QLatin1String("1.2.276.0.7230010.3.1.4."))) << qPrintable(uid);
            EXPECT_LE(uid.size(), 64);
            EXPECT_TRUE(digitsAndDots.match(uid).hasMatch()) << qPrintable(uid);
            seen.insert(uid);
        }
    }
    EXPECT_EQ(seen.size(), threads * perThread);

    EXPECT_TRUE(DicomUtils::createSeriesUid().startsWith(QLatin1String("1.2.276.0.7230010.3.1.3.")));
    EXPECT_TRUE(DicomUtils::createStudyUid().startsWith(QLatin1String("1.2.276.0.7230010.3.1.2.")));
    EXPECT_NE(DicomUtils::createInstanceUid(), DicomUtils::createInstanceUid());
}

// Written with the dataset's own transfer syntax, or deflated (whose
// compression filter holds its last bytes until drained), under a non-Latin
// name, and read back to the same dataset.
TEST(DicomWriter, RoundTripsARealFile)
{
    struct Case
    {
        E_TransferSyntax syntax;
        const char *written;
    };
    const Case cases[] = {{EXS_Unknown, "1.2.840.10008.1.2.1"},
                          {EXS_DeflatedLittleEndianExplicit, "1.2.840.10008.1.2.1.99"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        QTemporaryDir dir;
        DcmFileFormat original;
        ASSERT_TRUE(DicomUtils::loadFile(&original, pydicomTestFile("CT_small.dcm"), EXS_Unknown).good());
        const std::string before = printed(original);

        const QString path = dir.filePath(QStringLiteral("снимок 画像.dcm"));
        const OFCondition saved = DicomUtils::saveFile(&original, path, c.syntax, EET_UndefinedLength);
        ASSERT_EQ(outcome(saved), "saved");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

        DcmFileFormat reread;
        const OFCondition read = DicomUtils::loadFile(&reread, path, EXS_Unknown);
        ASSERT_TRUE(read.good()) << read.text() << " (" << QFileInfo(path).size() << " bytes)";
        // Printed with the syntax it was read in.
        const auto elements = [](std::string text) {
            const size_t line = text.find("# Used TransferSyntax:");
            return line == std::string::npos ? text : text.erase(line, text.find('\n', line) - line);
        };
        EXPECT_EQ(elements(printed(reread)), elements(before));
        OFString syntax;
        ASSERT_TRUE(reread.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax).good());
        EXPECT_EQ(syntax, c.written);
        // The header reader finds the same record in the copy.
        DicomObject object(QStringLiteral("1.2.3"), 1);
        object.setFilePath(path);
        EXPECT_EQ(object.frameAttributes(0).pixelSpacing, 0.661468f);
    }
}

TEST(DicomWriter, FailuresLeaveTargetsAlone)
{
    QTemporaryDir dir;
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("MR_small.dcm"), EXS_Unknown).good());

    // A folder that does not exist.
    EXPECT_TRUE(DicomUtils::saveFile(&fileFormat, dir.filePath(QStringLiteral("missing/x.dcm")),
                                     EXS_Unknown, EET_UndefinedLength).bad());
    EXPECT_TRUE(DicomUtils::saveFile(nullptr, dir.filePath(QStringLiteral("x.dcm")), EXS_Unknown,
                                     EET_UndefinedLength).bad());

    // A transfer syntax the dataset cannot be converted to: the existing file
    // is untouched and no temporary file is left behind.
    const QString existing = dir.filePath(QStringLiteral("existing.dcm"));
    ASSERT_TRUE(QFile::copy(pydicomTestFile("CT_small.dcm"), existing));
    QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray digest = digestOf(existing);
    EXPECT_TRUE(DicomUtils::saveFile(&fileFormat, existing, EXS_JPEG2000LosslessOnly,
                                     EET_UndefinedLength).bad());
    EXPECT_EQ(digestOf(existing), digest);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"existing.dcm"});

    // A read-only file is refused until its write permission is restored.
    QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    const OFCondition refused = DicomUtils::saveFile(&fileFormat, existing, EXS_Unknown, EET_UndefinedLength);
    EXPECT_TRUE(refused.bad());
    EXPECT_STREQ(refused.text(), "The file is read-only");
    EXPECT_EQ(digestOf(existing), digest);
    QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(DicomUtils::saveFile(&fileFormat, existing, EXS_Unknown, EET_UndefinedLength).good());
    EXPECT_NE(digestOf(existing), digest);
    EXPECT_EQ(QFile::permissions(existing) & QFileDevice::WriteOwner, QFileDevice::WriteOwner);
}

// A file this user may not write is refused even where its folder would let
// the rename replace it: the file is another user's, not the saver's.
TEST(DicomWriter, AFileOfAnotherUserIsNotReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                      | QFileDevice::WriteOther | QFileDevice::ExeOther));
    const QString target = dir.filePath(QStringLiteral("theirs.dcm"));
    ASSERT_TRUE(QFile::copy(pydicomTestFile("CT_small.dcm"), target));
    // Owned by root and writable by its owner only.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadOther));
    const QByteArray digest = digestOf(target);
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("MR_small.dcm"), EXS_Unknown).good());

    EXPECT_EQ(saveInChild(fileFormat, target, true), "The file may not be written: Permission denied");
    EXPECT_EQ(digestOf(target), digest);
    EXPECT_EQ(QFileInfo(target).ownerId(), 0u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"theirs.dcm"});
}


// Whoever saves it, a replaced file keeps its owner, group and mode: a file
// that this user may write but not own is written in place.
TEST(DicomWriter, AReplacedFileKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    struct Case
    {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool savedByNobody;
    };
    const Case cases[] = {
        {"root saves nobody's file", kNobody, kNobody, 0644, false},
        {"root saves a file of nobody and root's group", kNobody, 0, 0660, false},
        {"nobody saves root's world-writable file", 0, 0, 0666, true},
        {"nobody saves its own private file", kNobody, kNobody, 0600, true},
    };
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("MR_small.dcm"), EXS_Unknown).good());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir.filePath(QStringLiteral("target.dcm"));
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(pydicomTestFile("CT_small.dcm"), target));
        const QByteArray path = QFile::encodeName(target);
        ASSERT_EQ(::chown(path.constData(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        const QByteArray digest = digestOf(target);

        EXPECT_EQ(saveInChild(fileFormat, target, c.savedByNobody), "saved");
        EXPECT_NE(digestOf(target), digest);
        const struct stat after = statusOf(target);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"target.dcm"});
    }
}

// On a full disk a file keeps its old content. A file with a second name, on
// a disk with room for its new content once but not twice: the save is
// refused and both names keep the old content. With room, both names get the
// new content.
TEST(DicomWriter, AFileChangesOnlyOnceItsNewContentFits)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("CT_small.dcm"), EXS_Unknown).good());
    const QString target = disk + QStringLiteral("/linked.dcm");
    const QString other = disk + QStringLiteral("/other name.dcm");
    const QByteArray old = QByteArrayLiteral("the old content");

    ChildFindings found;
    const int result = ScratchDisk::runOnTmpfs(disk, 1 << 20, [&] {
        const QString probe = disk + QStringLiteral("/probe.dcm");
        const OFCondition probed = DicomUtils::saveFile(&fileFormat, probe, EXS_Unknown, EET_UndefinedLength);
        if (probed.bad())
            return found.fail("a new file could not be saved: " + outcome(probed));
        const qint64 size = QFileInfo(probe).size();
        QFile::remove(probe);
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(old) != old.size())
            return found.fail("the old content could not be written");
        file.close();
        // With no room at all, while the file has a single name: a small
        // file fits the write buffers and fails only when they are flushed.
        if (!ScratchDisk::fillDisk(disk, 0))
            return found.fail("the disk could not be filled");
        DcmFileFormat small;
        small.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        small.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
        small.getDataset()->putAndInsertString(DCM_PatientName, "Small^File");
        if (DicomUtils::saveFile(&small, target, EXS_LittleEndianExplicit, EET_UndefinedLength).good())
            return found.fail("a small file was saved on a full disk");
        if (DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength).good())
            return found.fail("a file was saved on a full disk");
        if (readAllOf(target) != old)
            return found.fail("a refused save changed the file");
        if (QDir(disk).entryList(QDir::Files | QDir::Hidden).size() != 2)
            return found.fail("a refused save left files beside it");
        QFile::remove(disk + QStringLiteral("/filler"));
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) != 0)
            return found.fail("the second name could not be made: " + qt_error_string(errno).toStdString());
        // The temporary fits, and two blocks more: far less than the target's growth.
        if (!ScratchDisk::fillDisk(disk, ScratchDisk::blocksFor(disk, size) + 2 * ScratchDisk::blockSize(disk)))
            return found.fail("the disk could not be filled");

        const OFCondition full = DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength);
        if (full.good())
            return found.fail("a hard-linked file was saved without room for it");
        std::fprintf(stderr, "refused: %s\n", full.text());
        if (!QString::fromUtf8(full.text()).contains(QLatin1String("space")))
            return found.fail("refused for another cause: " + outcome(full));
        if (readAllOf(target) != old || readAllOf(other) != old)
            return found.fail("a refused save changed a name of the file");
        if (QDir(disk).entryList(QDir::Files | QDir::Hidden).size() != 3)
            return found.fail("a refused save left files beside it");

        QFile::remove(disk + QStringLiteral("/filler"));
        const OFCondition roomy = DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength);
        if (roomy.bad())
            return found.fail("refused with room: " + outcome(roomy));
        const struct stat a = statusOf(target);
        const struct stat b = statusOf(other);
        if (a.st_ino != b.st_ino || a.st_nlink != 2)
            return found.fail("the names no longer share one file");
        if (a.st_size != size)
            return found.fail("the file is " + std::to_string(a.st_size) + " bytes, not " + std::to_string(size));
        DcmFileFormat reread;
        if (DicomUtils::loadFile(&reread, other, EXS_Unknown).bad() || printed(reread) != printed(fileFormat))
            return found.fail("the other name does not hold the saved dataset");
        return 0;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(found.of(result), "");
}

TEST(DicomWriter, SeriesSavesItsObjectFile)
{
    QTemporaryDir dir;
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("CT_small.dcm"), EXS_Unknown).good());
    Series series(QStringLiteral("1.2.9"), QWeakPointer<Study>());
    auto *object = new DicomObject(QStringLiteral("1.2.3"), 1);
    object->setFilePath(pydicomTestFile("CT_small.dcm"));
    series.addObject(object);

    const QString target = dir.filePath(QStringLiteral("copy.dcm"));
    EXPECT_FALSE(series.saveObjectFile(&fileFormat, QStringLiteral("9.9"), target, DicomWriteOptions()));
    EXPECT_FALSE(series.saveObjectFile(&fileFormat, QStringLiteral("1.2.3"),
                                       dir.filePath(QStringLiteral("missing/copy.dcm")),
                                       DicomWriteOptions()));
    EXPECT_FALSE(object->isWritten());
    EXPECT_EQ(series.writtenObjectCount(), 0);

    ASSERT_TRUE(series.saveObjectFile(&fileFormat, QStringLiteral("1.2.3"), target, DicomWriteOptions()));
    EXPECT_EQ(object->filePath(), target);
    EXPECT_TRUE(object->isWritten());
    EXPECT_EQ(series.writtenObjectCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(target));
}

// A save touches no file but its own: the user's files named like the one
// saved (a backup, an edited copy, a file named by a longer UID) stay
// whatever their size (larger, as large as the saved file, smaller: a sweep
// of what killed saves left would take those no larger than a save writes),
// however the file is written, and the folder scan lists every one of them.
TEST(DicomWriter, FilesNamedLikeTheSavedOneSurviveEverySave)
{
    QTemporaryDir dir;
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("MR_small.dcm"), EXS_Unknown).good());
    QTemporaryDir elsewhere;
    const QString probe = elsewhere.filePath(QStringLiteral("probe.dcm"));
    ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, probe, EXS_Unknown, EET_UndefinedLength).good());
    const int size = int(QFileInfo(probe).size());
    const QStringList saved = {QStringLiteral("a.dcm"), QStringLiteral("1.2.826.0.1.3680043.2")};
    const QMap<QString, QByteArray> neighbours = {
        {QStringLiteral("a.dcm.backup"), readAllOf(pydicomTestFile("CT_small.dcm"))},
        {QStringLiteral("a.dcm.edited"), readAllOf(probe)},
        {QStringLiteral("a.dcm.Ab12Cz"), QByteArray(size / 2, 'c')},
        {QStringLiteral("a.dcm.d41d8c"), QByteArray()},
        {QStringLiteral("1.2.826.0.1.3680043.2.100001"), QByteArray(size, 'u')},
    };
    ASSERT_GT(neighbours.value(QStringLiteral("a.dcm.backup")).size(), size);
    for (auto neighbour = neighbours.cbegin(); neighbour != neighbours.cend(); ++neighbour) {
        QFile file(dir.filePath(neighbour.key()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(neighbour.value()) == neighbour.value().size());
    }

    for (const QString &name : saved) {
        SCOPED_TRACE(name.toStdString());
        const QString target = dir.filePath(name);
        const QString secondName = dir.filePath(QStringLiteral("second name"));
        // Created, replaced, then written in place for its second name.
        ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength).good());
        ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength).good());
        ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(secondName).constData()), 0);
        ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength).good());
        ASSERT_TRUE(QFile::remove(secondName));
    }

    for (auto neighbour = neighbours.cbegin(); neighbour != neighbours.cend(); ++neighbour)
        EXPECT_TRUE(readAllOf(dir.filePath(neighbour.key())) == neighbour.value()) << neighbour.key().toStdString();
    QStringList expected = saved + neighbours.keys();
    expected.sort();
    const auto joined = [](const QStringList &names) { return names.join(QLatin1String(", ")).toStdString(); };
    EXPECT_EQ(joined(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name)), joined(expected));
    QFileInfoList files;
    DicomUtils::listFilesRecursively(dir.path(), &files, nullptr);
    QStringList listed;
    for (const QFileInfo &file : files)
        listed << file.fileName();
    listed.sort();
    EXPECT_EQ(joined(listed), joined(expected));
}

// The name of a save's temporary is cut from the file's name at a character
// boundary: a name as long as a file system takes, of characters beyond the
// Basic Multilingual Plane, must not leave half a character, written as '?',
// which FAT and exFAT refuse.
TEST(DicomWriter, ATemporaryOfALongNameHoldsWholeCharacters)
{
    const QString smiles = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(63);
    for (const QString &name : {smiles + QStringLiteral(".dc"), QStringLiteral("a") + smiles}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(QFile::encodeName(name).size(), name.startsWith(QLatin1Char('a')) ? 253 : 255);
        QTemporaryDir dir;
        const SaveTemporary temporary(dir.filePath(name), SaveTemporaries::Kind::NewContent, 0600);
        ASSERT_TRUE(temporary.isOpen()) << qt_error_string(temporary.error()).toStdString();
        // The name as the file system holds it.
        const QStringList made = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(made.size(), 1);
        EXPECT_TRUE(SaveTemporaries::isMarked(made.front())) << made.front().toStdString();
        // Its start, and a digest of the whole name.
        const QString kept = made.front().mid(1, made.front().indexOf(QLatin1String(".orbilux-")) - 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("~[0-9a-f]{16}$")).match(kept).hasMatch()) << kept.toStdString();
        const QString start = kept.left(kept.size() - 17);
        EXPECT_GT(start.size(), 80);
        EXPECT_TRUE(name.startsWith(start)) << made.front().toStdString();
    }
}

// A refusal names what the system said of the call that failed.
TEST(DicomWriter, RefusalsNameTheirCause)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    DcmFileFormat fileFormat;
    // Larger than any stream buffer.
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("CT_small.dcm"), EXS_Unknown).good());
    ChildFindings found;
    const int result = ScratchDisk::runOnTmpfs(disk, 1 << 20, [&] {
        const QString existing = disk + QStringLiteral("/existing.dcm");
        const OFCondition probed = DicomUtils::saveFile(&fileFormat, existing, EXS_Unknown, EET_UndefinedLength);
        if (probed.bad())
            return found.fail("a new file could not be saved: " + outcome(probed));
        const QByteArray before = readAllOf(existing);
        if (!ScratchDisk::fillDisk(disk, 0))
            return found.fail("the disk could not be filled");
        for (const char *name : {"/new.dcm", "/existing.dcm"}) {
            const OFCondition full =
                DicomUtils::saveFile(&fileFormat, disk + QLatin1String(name), EXS_Unknown, EET_UndefinedLength);
            if (outcome(full) != "Can't write the file: No space left on device")
                return found.fail(name + (" on a full disk: " + outcome(full)));
        }
        if (readAllOf(existing) != before)
            return found.fail("a refused save changed the file");
        return QFileInfo::exists(disk + QStringLiteral("/new.dcm")) ? found.fail("a refused save created the file") : 0;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(found.of(result), "");

    // A chain of links whose last one names no file yet: the save creates
    // that file, and the links stay.
    const QString last = dir.filePath(QStringLiteral("absent.dcm"));
    const QString middle = dir.filePath(QStringLiteral("middle"));
    const QString first = dir.filePath(QStringLiteral("first"));
    ASSERT_TRUE(QFile::link(QStringLiteral("absent.dcm"), middle));
    ASSERT_TRUE(QFile::link(middle, first));
    const OFCondition chained = DicomUtils::saveFile(&fileFormat, first, EXS_Unknown, EET_UndefinedLength);
    EXPECT_TRUE(chained.good()) << chained.text();
    EXPECT_TRUE(QFileInfo(first).isSymLink());
    EXPECT_TRUE(QFileInfo(middle).isSymLink());
    EXPECT_TRUE(QFileInfo(last).isFile() && !QFileInfo(last).isSymLink());
    DcmFileFormat reread;
    EXPECT_TRUE(DicomUtils::loadFile(&reread, last, EXS_Unknown).good());

    // A loop of links names no file at all.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("loop b")), dir.filePath(QStringLiteral("loop a"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("loop a")), dir.filePath(QStringLiteral("loop b"))));
    const OFCondition looped =
        DicomUtils::saveFile(&fileFormat, dir.filePath(QStringLiteral("loop a")), EXS_Unknown, EET_UndefinedLength);
    EXPECT_STREQ(looped.text(), "Can't examine the file: Too many levels of symbolic links");
}

// A new file is as open as the umask lets files be; a replaced one keeps
// its mode whatever the umask.
TEST(DicomWriter, ANewFileFollowsTheUmask)
{
    QTemporaryDir dir;
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("MR_small.dcm"), EXS_Unknown).good());
    const mode_t masks[] = {077, 022, 002, 0};
    for (const mode_t mask : masks) {
        SCOPED_TRACE(mask);
        const QString created = dir.filePath(QStringLiteral("new %1.dcm").arg(mask));
        const QString replaced = dir.filePath(QStringLiteral("replaced %1.dcm").arg(mask));
        ASSERT_TRUE(QFile::copy(pydicomTestFile("CT_small.dcm"), replaced));
        ASSERT_EQ(::chmod(QFile::encodeName(replaced).constData(), 0640), 0);
        // The umask is the process's: set in a child of its own.
        ChildFindings found;
        const int result = inChild(false, [&] {
            ::umask(mask);
            for (const QString &path : {created, replaced}) {
                const OFCondition status = DicomUtils::saveFile(&fileFormat, path, EXS_Unknown, EET_UndefinedLength);
                if (status.bad())
                    return found.fail(QFileInfo(path).fileName().toStdString() + ": " + status.text());
            }
            return 0;
        });
        ASSERT_EQ(found.of(result), "");
        EXPECT_EQ(statusOf(created).st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(statusOf(replaced).st_mode & 07777, 0640u);
    }
}
