#include "DicomFolderScan.h"
#include "DicomWriter.h"
#include "KeptOriginalMark.h"
#include "KeptOriginals.h"
#include "ScratchDisk.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace WriterTestSupport;

namespace {

// The names in `folder` of the files whose content is `bytes`.
QStringList filesHolding(const QString &folder, const QByteArray &bytes)
{
    QStringList names;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (readAllOf(folder + QLatin1Char('/') + name) == bytes)
            names << name;
    }
    return names;
}

OFCondition save(DcmFileFormat &fileFormat, const QString &path)
{
    return DicomUtils::saveFile(&fileFormat, path, EXS_LittleEndianExplicit, EET_UndefinedLength);
}

} // namespace

// On a copy-on-write file system an overwrite takes room of its own: a file
// with a second name on a nearly full one is refused for want of space and
// keeps every byte under both names, whether the room ran out while its
// content was being put aside or while it was being overwritten. Where the
// disk is then full to the last block (data and metadata in one pool), the
// file may not be restored: its original content is kept aside, and the
// refusal says where.
TEST(DicomWriterInPlace, AHardLinkedFileOnAFullCopyOnWriteDiskLosesNoByte)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    DcmFileFormat before;
    DcmFileFormat after;
    makeImage(before, "Before^Save", 0x11, 6 << 20);
    makeImage(after, "After^Save", 0x22, 6 << 20);

    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "data and metadata in one pool" : "data and metadata apart");
        const qint64 size = mixed ? 64 << 20 : 128 << 20;
        ChildFindings found;
        const int result = ScratchDisk::runOnBtrfs(dir.filePath(QStringLiteral("btrfs.img")), disk, size, mixed, [&] {
            const QString target = disk + QStringLiteral("/linked.dcm");
            const QString other = disk + QStringLiteral("/other name.dcm");
            struct Case
            {
                const char *name;
                double room; // free space, in file sizes
            };
            const Case cases[] = {{"no room to put the original aside", 1.5}, {"no room to overwrite it", 2.5}};
            for (const Case &c : cases) {
                const auto fail = [&](const std::string &cause) { return found.fail(c.name + (": " + cause)); };
                for (const QString &name : QDir(disk).entryList(QDir::Files | QDir::Hidden))
                    QFile::remove(disk + QLatin1Char('/') + name);
                if (save(before, target).bad()
                    || ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) != 0)
                    return fail("the hard-linked file could not be made: " + qt_error_string(errno).toStdString());
                const QByteArray original = readAllOf(target);
                if (!ScratchDisk::fillDiskAbout(disk, qint64(c.room * original.size())))
                    return fail("the disk could not be filled");

                const OFCondition status = save(after, target);
                std::fprintf(stderr, "%s: %s\n", c.name, status.good() ? "saved" : status.text());
                if (status.good())
                    return fail("saved on a full disk");
                const QString refusal = QString::fromUtf8(status.text());
                if (!refusal.endsWith(QLatin1String(": No space left on device")))
                    return fail("refused for another cause: " + outcome(status));
                if (readAllOf(other) != readAllOf(target))
                    return fail("the two names hold different content");
                const QStringList whole = {QStringLiteral("filler"), QStringLiteral("linked.dcm"),
                                           QStringLiteral("other name.dcm")};
                const QStringList files = QDir(disk).entryList(QDir::Files | QDir::Hidden);
                if (readAllOf(target) == original) {
                    if (files != whole)
                        return fail("files left beside it: " + files.join(QLatin1String(", ")).toStdString());
                    continue;
                }
                // Kept: the original's bytes, and every file left, named.
                if (!mixed || filesHolding(disk, original).isEmpty())
                    return fail("the file was changed and its original is in no file");
                for (const QString &name : files) {
                    if (!whole.contains(name) && !refusal.contains(name))
                        return fail("the refusal does not name the file " + name.toStdString() + " left beside it: "
                                    + outcome(status));
                }
            }
            return 0;
        });
        if (result == ScratchDisk::kUnavailable)
            GTEST_SKIP() << "no btrfs could be made and mounted (needs root, mkfs.btrfs, loop devices and mount "
                            "namespaces)";
        EXPECT_EQ(found.of(result), "");
    }
}

// A save killed while it overwrites a file in place leaves the original's
// bytes, and the new ones, in files beside it.
TEST(DicomWriterInPlace, ASaveKilledWhileOverwritingLeavesTheOriginalBeside)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    DcmFileFormat before;
    DcmFileFormat after;
    makeImage(before, "Before^Kill", 0x11, 16 << 20);
    makeImage(after, "After^Kill", 0x22, 16 << 20);

    ChildFindings found;
    const int result = ScratchDisk::runOnTmpfs(disk, 160 << 20, [&] {
        const QString target = disk + QStringLiteral("/linked.dcm");
        const QString other = disk + QStringLiteral("/other name.dcm");
        const QString probe = disk + QStringLiteral("/probe.dcm");
        const OFCondition probed = save(after, probe);
        if (probed.bad())
            return found.fail("a new file could not be saved: " + outcome(probed));
        const QByteArray saved = readAllOf(probe);
        QFile::remove(probe);
        if (save(before, target).bad()
            || ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) != 0)
            return found.fail("the hard-linked file could not be made");
        const QByteArray original = readAllOf(target);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(target).constData(), IN_MODIFY) < 0)
            return found.fail("the file cannot be watched: " + qt_error_string(errno).toStdString());
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            return found.fail("the file cannot be read");

        const pid_t saver = ::fork();
        if (saver == 0)
            ::_exit(save(after, target).good() ? 0 : 1);
        // Killed once the file's first bytes have changed.
        for (;;) {
            struct pollfd ready = {watch, POLLIN, 0};
            if (::poll(&ready, 1, 30000) != 1) {
                ::kill(saver, SIGKILL);
                return found.fail("the save did not change the file within 30 s");
            }
            char events[4096];
            if (::read(watch, events, sizeof events) <= 0 || !file.seek(0))
                return found.fail("the watch of the file failed");
            if (file.read(4096) != original.left(4096)) {
                ::kill(saver, SIGKILL);
                break;
            }
        }
        int status = 0;
        ::waitpid(saver, &status, 0);
        if (!WIFSIGNALED(status)) {
            std::fprintf(stderr, "the save ended before it was killed\n");
            return readAllOf(target) == saved ? 0 : found.fail("a save that ended holds other content");
        }
        const QByteArray now = readAllOf(target);
        if (now == saved)
            return 0;
        std::fprintf(stderr, "the original is in: %s; the new content in: %s\n",
                     qPrintable(filesHolding(disk, original).join(QLatin1String(", "))),
                     qPrintable(filesHolding(disk, saved).join(QLatin1String(", "))));
        if (filesHolding(disk, original).isEmpty())
            return found.fail("the original's bytes are in no file");
        if (filesHolding(disk, saved).isEmpty())
            return found.fail("the new content is in no file");
        // Such files are no objects of the folder.
        QFileInfoList listed;
        DicomUtils::listFilesRecursively(disk, &listed, nullptr);
        if (listed.size() != 2)
            return found.fail("the folder lists " + std::to_string(listed.size()) + " files, not 2");
        return 0;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(found.of(result), "");
}

namespace {

// Saves `fileFormat` over `target` in a child killed once the file's first
// bytes have changed; false where the save ended first, or had let go of its
// copy of the original before the kill came.
bool saveKilledWhileOverwriting(DcmFileFormat &fileFormat, const QString &target)
{
    const QByteArray original = readAllOf(target);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    QFile file(target);
    if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(target).constData(), IN_MODIFY) < 0
        || !file.open(QIODevice::ReadOnly))
        return false;
    const pid_t saver = ::fork();
    if (saver == 0)
        ::_exit(save(fileFormat, target).good() ? 0 : 1);
    for (;;) {
        struct pollfd ready = {watch, POLLIN, 0};
        char events[4096];
        if (::poll(&ready, 1, 30000) != 1 || ::read(watch, events, sizeof events) <= 0 || !file.seek(0)) {
            ::kill(saver, SIGKILL);
            break;
        }
        if (file.read(4096) != original.left(4096)) {
            ::kill(saver, SIGKILL);
            break;
        }
    }
    ::close(watch);
    int status = 0;
    ::waitpid(saver, &status, 0);
    return WIFSIGNALED(status)
           && !QFileInfo(target).dir().entryList({QStringLiteral("*.orbilux-original~*")}, QDir::Files | QDir::Hidden).isEmpty();
}

} // namespace

// Root saving another user's file: the copies a killed save leaves beside
// it are that user's, with the file's group, so that the owner can read
// their own original and put it back.
TEST(DicomWriterInPlace, TheCopiesAKilledSaveLeavesBelongToTheFilesOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may save a file that another user owns";
    DcmFileFormat before;
    DcmFileFormat after;
    makeImage(before, "Before^Kill", 0x11, 32 << 20);
    makeImage(after, "After^Kill", 0x22, 32 << 20);
    bool killed = false;
    // The save may end before the kill comes: it is tried again.
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
        QTemporaryDir dir;
        ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                          | QFileDevice::ExeOther));
        const QString target = dir.filePath(QStringLiteral("linked.dcm"));
        ASSERT_TRUE(save(before, target).good());
        ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                         QFile::encodeName(dir.filePath(QStringLiteral("other.dcm"))).constData()),
                  0);
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
        if (!saveKilledWhileOverwriting(after, target))
            continue;
        killed = true;
        const QStringList copies =
            QDir(dir.path()).entryList({QStringLiteral(".linked.dcm.orbilux-*")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(copies.size(), 2) << qPrintable(copies.join(QLatin1String(", ")));
        for (const QString &copy : copies) {
            SCOPED_TRACE(copy.toStdString());
            const struct stat status = statusOf(dir.filePath(copy));
            EXPECT_EQ(status.st_uid, kNobody);
            EXPECT_EQ(status.st_gid, kNobody);
            EXPECT_EQ(accessOfNobody(dir.filePath(copy)), "rw");
        }
    }
    if (!killed)
        GTEST_SKIP() << "each save ended before it could be killed";
}

namespace {

// Saves `fileFormat` over `target` in a child killed at the first write into
// the target's folder that `killNow` (given the name written to) picks; false
// where the save ended first.
template <typename KillNow>
bool saveKilledWhen(DcmFileFormat &fileFormat, const QString &target, const KillNow &killNow)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(QFileInfo(target).path()).constData(), IN_MODIFY) < 0)
        return false;
    const pid_t saver = ::fork();
    if (saver == 0)
        ::_exit(save(fileFormat, target).good() ? 0 : 1);
    for (bool killed = false; !killed;) {
        struct pollfd ready = {watch, POLLIN, 0};
        alignas(struct inotify_event) char events[8192];
        const ssize_t size = ::poll(&ready, 1, 30000) == 1 ? ::read(watch, events, sizeof events) : -1;
        if (size <= 0) {
            ::kill(saver, SIGKILL);
            break;
        }
        for (ssize_t at = 0; at < size && !killed;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
            if (event->len > 0 && killNow(QFile::decodeName(event->name))) {
                ::kill(saver, SIGKILL);
                killed = true;
            }
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
    ::close(watch);
    int status = 0;
    ::waitpid(saver, &status, 0);
    return WIFSIGNALED(status);
}

bool hasMark(const QString &path)
{
    return ::getxattr(QFile::encodeName(path).constData(), KeptOriginalMark::kName.constData(), nullptr, 0) >= 0;
}

} // namespace

// A hard-linked file is saved in place; killed, the save leaves its copies
// beside the name it saved. Killed in the overwrite, the file is named with
// them through its other name, in another folder, as through the saved one;
// killed while it copied the original aside, it has not touched the file,
// which nothing calls damaged through either name.
TEST(DicomWriterInPlace, AKilledSaveIsKnownThroughEveryNameOfTheFile)
{
    DcmFileFormat before;
    DcmFileFormat after;
    makeImage(before, "Before^Kill", 0x11, 32 << 20);
    makeImage(after, "After^Kill", 0x22, 32 << 20);
    for (const bool overwriting : {true, false}) {
        SCOPED_TRACE(overwriting ? "killed while overwriting" : "killed while copying the original aside");
        bool killed = false;
        // The save may end, or get past the step, before the kill comes: it
        // is tried again.
        for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
            QTemporaryDir dir;
            ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("saved")));
            ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
            const QString target = dir.filePath(QStringLiteral("saved/linked.dcm"));
            const QString other = dir.filePath(QStringLiteral("elsewhere/other.dcm"));
            ASSERT_TRUE(save(before, target).good());
            ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()), 0);
            const QByteArray original = readAllOf(target);
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const bool wasKilled = saveKilledWhen(after, target, [&](const QString &name) {
                return overwriting ? name == QLatin1String("linked.dcm") && file.seek(0)
                                         && file.read(4096) != original.left(4096)
                                   : name.contains(QLatin1String(".orbilux-original~"));
            });
            const QStringList copies = QDir(dir.filePath(QStringLiteral("saved")))
                                           .entryList({QStringLiteral(".linked.dcm.orbilux-original~*")},
                                                      QDir::Files | QDir::Hidden);
            if (!wasKilled || copies.isEmpty() || (readAllOf(target) == original) == overwriting)
                continue;
            killed = true;
            const QString noted = KeptOriginals::noteFor(target);
            EXPECT_EQ(KeptOriginals::noteFor(other), noted);
            if (overwriting) {
                if (!hasMark(target))
                    GTEST_SKIP() << "the file system keeps no user attributes";
                EXPECT_TRUE(noted.contains(dir.filePath(QStringLiteral("saved/")) + copies.first()))
                    << noted.toStdString();
            } else {
                EXPECT_EQ(noted, QString());
            }
        }
        if (!killed)
            GTEST_SKIP() << "each save ended before it could be killed";
    }
}

// A mark lives only while the file is being overwritten: a save that ends
// well leaves none, and one that replaces the file does not carry a mark a
// killed save left on the old one over to the new one.
TEST(DicomWriterInPlace, AGoodSaveLeavesNoMark)
{
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Marked^File", 0x11, 4096);
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "written in place" : "replaced");
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.dcm"));
        ASSERT_TRUE(save(fileFormat, target).good());
        if (linked) {
            ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                             QFile::encodeName(dir.filePath(QStringLiteral("b.dcm"))).constData()),
                      0);
        }
        const QByteArray stale("1:2 3:4:5:6.7 /nowhere/.a.dcm.orbilux-original~Ab12Cz");
        if (::setxattr(QFile::encodeName(target).constData(), KeptOriginalMark::kName.constData(), stale.constData(),
                       size_t(stale.size()), 0)
            != 0)
            GTEST_SKIP() << "the file system keeps no user attributes";
        EXPECT_EQ(outcome(save(fileFormat, target)), "saved");
        EXPECT_FALSE(hasMark(target));
    }
}
