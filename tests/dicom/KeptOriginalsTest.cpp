#include "KilledSave.h"
#include "ScratchDisk.h"

#include "DicomFolderScan.h"
#include "DicomWriter.h"
#include "FileCopy.h"
#include "KeptOriginalMark.h"
#include "KeptOriginals.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <algorithm>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobodyUid = 65534;

bool setModified(const QString &path, time_t seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool giveTo(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

// What the folder scan says of the files of `folder` a killed save left,
// one line per file.
QStringList scanned(const QString &folder)
{
    StudyCollection collection;
    QStringList kept;
    DicomUtils::createStudyListByFolder(folder, &collection, nullptr, nullptr, &kept);
    return kept;
}

QString keptNote(const QString &original, const QString &newContent = QString())
{
    return QStringLiteral("an unfinished save kept its original in ") + original
           + (newContent.isEmpty() ? QString() : QStringLiteral("; the new content it wrote is in ") + newContent)
           + KilledSave::putBackHint();
}

// A copy as a note of several names it: with the time its save made it.
QString copied(const QString &copy)
{
    return copy + QStringLiteral(" (copied ")
           + QFileInfo(copy).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char(')');
}

QString copiedNote(const QString &original)
{
    return QStringLiteral("it is a copy of a file an unfinished save left half written; that save kept the original in ")
           + original;
}

// Puts `copy` back over `file` as cp does: the same file, its content
// rewritten.
bool copyOver(const QString &copy, const QString &file)
{
    QFile from(copy);
    QFile to(file);
    return from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && to.write(from.readAll()) == from.size();
}

// Copies `file` to the new file `to` as cp -a does: its content, time and
// extended attributes (the save's mark among them), on a new inode.
bool copyWithAttributes(const QString &file, const QString &to)
{
    if (!QFile::copy(file, to))
        return false;
    char value[8192];
    const ssize_t size = ::getxattr(QFile::encodeName(file).constData(), KeptOriginalMark::kName.constData(), value,
                                    sizeof value);
    struct stat status = {};
    if (size <= 0 || ::stat(QFile::encodeName(file).constData(), &status) != 0
        || ::setxattr(QFile::encodeName(to).constData(), KeptOriginalMark::kName.constData(), value, size_t(size), 0)
               != 0)
        return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    return ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0) == 0;
}

// The file saved by the viewer, read and written again whole.
bool saveAgain(const QString &file)
{
    DcmFileFormat fileFormat;
    return fileFormat.loadFile(QFile::encodeName(file).constData()).good()
           && DicomUtils::saveFile(&fileFormat, file, EXS_LittleEndianExplicit, EET_ExplicitLength).good();
}

QString goneNote(const QString &original, const QString &newContent = QString())
{
    return QStringLiteral("an unfinished save left it half written, and the copy of its original it kept in ")
           + original + QStringLiteral(" is gone or was replaced")
           + (newContent.isEmpty() ? QString() : QStringLiteral("; the new content it wrote is in ") + newContent);
}

} // namespace

// Anyone who may write a shared folder can give a file there a kept copy's
// name, older than the file. Each candidate is opened once, without following
// a link or waiting for a writer, and looked at through its descriptor: a
// FIFO, a link, another user's file (a huge sparse one, or another image
// that reads) is never offered as the original; this user's own copy past
// the file's size and the margin is named without being read. The look
// neither hangs nor reads gigabytes (the test's own time bound guards that).
TEST(KeptOriginals, AFilePlantedUnderACopysNameIsNotOfferedAsTheOriginal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    struct Case
    {
        const char *what;
        std::function<bool(const QString &copy, const QString &image)> plant;
        bool named;
        bool reads;
    };
    const auto sparse = [](const QString &copy, uid_t owner) {
        QFile file(copy);
        return file.open(QIODevice::WriteOnly) && file.resize(qint64(20) << 30) && giveTo(copy, owner);
    };
    const auto imageCopy = [](const QString &copy, const QString &image, uid_t owner) {
        return QFile::copy(image, copy) && giveTo(copy, owner);
    };
    const Case cases[] = {
        {"another user's sparse 20 GB file", [&](const QString &copy, const QString &) { return sparse(copy, kNobodyUid); },
         false, false},
        {"this user's sparse 20 GB file", [&](const QString &copy, const QString &) { return sparse(copy, 0); }, true,
         false},
        {"another user's image that reads",
         [&](const QString &copy, const QString &image) { return imageCopy(copy, image, kNobodyUid); }, false, false},
        {"a FIFO",
         [](const QString &copy, const QString &) { return ::mkfifo(QFile::encodeName(copy).constData(), 0666) == 0; },
         false, false},
        {"a link to an image that reads",
         [](const QString &copy, const QString &image) {
             return ::symlink(QFile::encodeName(image).constData(), QFile::encodeName(copy).constData()) == 0;
         },
         false, false},
        {"this user's image that reads",
         [&](const QString &copy, const QString &image) { return imageCopy(copy, image, 0); }, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("shared")));
        ASSERT_TRUE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("shared"))).constData(), 01777) == 0);
        const QString file = dir.filePath(QStringLiteral("shared/t.dcm"));
        const QString image = dir.filePath(QStringLiteral("image.dcm"));
        ASSERT_TRUE(SyntheticDicom::writeFile(file, KilledSave::image("2", false, KilledSave::uniqueInstanceUid())));
        ASSERT_TRUE(SyntheticDicom::writeFile(image, KilledSave::image("2", true, KilledSave::uniqueInstanceUid())));
        const QString copy = dir.filePath(QStringLiteral("shared/.t.dcm.orbilux-original~BIGBIG"));
        ASSERT_TRUE(c.plant(copy, image));
        // Dated 2020, before the file's last change.
        ASSERT_TRUE(setModified(copy, 1580000000));

        const QString expected = !c.named ? QString()
                                 : c.reads
                                     ? keptNote(copy)
                                     : QStringLiteral("an unfinished save left it, and the copy of its original in ")
                                           + copy + QStringLiteral(" does not read");
        EXPECT_EQ(KeptOriginals::noteFor(file), expected);
        EXPECT_EQ(scanned(dir.filePath(QStringLiteral("shared"))),
                  expected.isEmpty() ? QStringList() : QStringList{file + QStringLiteral(": ") + expected});
    }
}

namespace {

// What the copy observer does to the copy `target` as the look reaches it.
struct CopySeam
{
    QString target;
    // Swaps it, once listed, for what `swap` makes at its name.
    std::function<bool(const QString &copy)> swap;
    bool swapped = false;
    int reads = 0;
};
CopySeam *s_seam = nullptr;

void onCopy(KeptOriginals::CopyStep step, const QString &path)
{
    if (!s_seam || path != s_seam->target)
        return;
    if (step == KeptOriginals::CopyStep::Opening && s_seam->swap && !s_seam->swapped)
        s_seam->swapped = QFile::remove(path) && s_seam->swap(path);
    if (step == KeptOriginals::CopyStep::Reading) {
        ++s_seam->reads;
        // Read whole, it would take minutes: it ends at once, counted.
        ::truncate(QFile::encodeName(path).constData(), 0);
    }
}

} // namespace

// A copy listed as a regular file may be swapped before it is opened: for a
// link to an image that reads, which is not followed, or for a FIFO, which
// is not waited on (a watchdog writes to it where the look hangs, and says
// so). A copy past the file's size and the margin is named as one that does
// not read without being read.
TEST(KeptOriginals, ACopySwappedAfterTheListingOrPastTheBoundIsNotRead)
{
    struct Case
    {
        const char *what;
        std::function<bool(const QString &copy, const QString &image)> swap;
        std::function<bool(const QString &copy, qint64 fileSize)> plant;
        bool unreadable;
    };
    const Case cases[] = {
        {"swapped for a link to an image that reads",
         [](const QString &copy, const QString &image) {
             return ::symlink(QFile::encodeName(image).constData(), QFile::encodeName(copy).constData()) == 0;
         },
         nullptr, false},
        {"swapped for a FIFO",
         [](const QString &copy, const QString &) { return ::mkfifo(QFile::encodeName(copy).constData(), 0600) == 0; },
         nullptr, false},
        {"a byte past the file's size and the margin", nullptr,
         [](const QString &copy, qint64 fileSize) {
             QFile file(copy);
             return file.open(QIODevice::WriteOnly)
                    && file.resize(fileSize + std::max(fileSize, KeptOriginals::kReadMargin) + 1);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const KilledSave::Left left = KilledSave::leave(dir.path(), QStringLiteral("IM1"));
        ASSERT_FALSE(left.file.isEmpty());
        const QString image = dir.filePath(QStringLiteral("image.dcm"));
        ASSERT_TRUE(QFile::copy(left.original, image));
        ASSERT_TRUE(setModified(left.original, 1580000000));
        if (c.plant) {
            ASSERT_TRUE(c.plant(left.original, QFileInfo(left.file).size()) && setModified(left.original, 1580000000));
        }
        CopySeam seam{left.original, c.swap ? [&](const QString &copy) { return c.swap(copy, image); }
                                            : std::function<bool(const QString &)>()};
        s_seam = &seam;
        KeptOriginals::setCopyObserver(onCopy);
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool hung = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // Only guards a hang: a look that ends is never held to it.
            if (ended.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
                return;
            hung = true;
            const int writer = ::open(QFile::encodeName(left.original).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        });
        const QString note = KeptOriginals::noteFor(left.file);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
        KeptOriginals::setCopyObserver(nullptr);
        s_seam = nullptr;
        ASSERT_EQ(seam.swapped, bool(c.swap));
        EXPECT_FALSE(hung) << "the look waited on the FIFO";
        EXPECT_EQ(seam.reads, 0);
        EXPECT_EQ(note, c.unreadable ? QStringLiteral("an unfinished save left it, and the copy of its original in ")
                                           + left.original + QStringLiteral(" does not read; the new content it wrote is in ")
                                           + left.newContent
                                     : QString());
    }
}

// A mark another user could write names a copy in that user's folder, owned
// by that user, with a believable identity: it is not offered; the file the
// mark was set on is still named as half written.
TEST(KeptOriginals, AMarkNamingAnotherUsersCopyDoesNotOfferIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("theirs")));
    ASSERT_TRUE(giveTo(dir.filePath(QStringLiteral("theirs")), kNobodyUid));
    const QString file = dir.filePath(QStringLiteral("t.dcm"));
    const QString copy = dir.filePath(QStringLiteral("theirs/.t.dcm.orbilux-original~Ab12Cz"));
    ASSERT_TRUE(SyntheticDicom::writeFile(copy, KilledSave::image("2", true, KilledSave::uniqueInstanceUid())));
    ASSERT_TRUE(giveTo(copy, kNobodyUid));
    ASSERT_TRUE(setModified(copy, 1580000000));
    ASSERT_TRUE(SyntheticDicom::writeFile(file, KilledSave::image("2", false, KilledSave::uniqueInstanceUid())));
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
    const int copyFd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(copyFd, 0);
    ASSERT_EQ(KeptOriginalMark::set(fd, copyFd, copy), 0);
    const bool marked = ::fgetxattr(fd, KeptOriginalMark::kName.constData(), nullptr, 0) > 0;
    ::close(copyFd);
    ::close(fd);
    if (!marked)
        GTEST_SKIP() << "the file system keeps no user attributes";
    EXPECT_EQ(KeptOriginals::noteFor(file), goneNote(copy));
}

// The mark is believed on the file it was set on whatever became of the
// copy: put back by renaming the copy over the saved name, that name is whole
// and the file's other name still holds the damaged content; with the copies
// deleted both names are still damaged; after a power cut that kept the new
// bytes and lost the new time (the file older than its copies), the mark
// alone says an overwrite began. Until a save by the viewer completes: put
// back with cp and saved again (in place, or replaced once the other name is
// gone), neither name is named, though the copies stay older than the file,
// and the export copies it; a later save killed then is named with its own
// copy alone, never with the copy from before the completed save, and one
// killed with no save completed since names both copies, its own first. A copy of the damaged file made with its mark (cp
// -a) is named as such while the kept original is as the save left it. The
// export refuses exactly the files named.
TEST(KeptOriginals, AMarkedFileIsNamedWhateverBecameOfItsCopy)
{
    struct Names
    {
        QString saved;
        QString other;
    };
    struct Case
    {
        const char *what;
        std::function<bool(const KilledSave::Left &)> then;
        std::function<Names(const KilledSave::Left &)> expected;
    };
    const Case cases[] = {
        {"the copy renamed over the saved name",
         [](const KilledSave::Left &left) { return QFile::remove(left.file) && QFile::rename(left.original, left.file); },
         [](const KilledSave::Left &left) {
             return Names{QString(), goneNote(left.original, left.newContent)};
         }},
        {"the copies deleted",
         [](const KilledSave::Left &left) { return QFile::remove(left.original) && QFile::remove(left.newContent); },
         [](const KilledSave::Left &left) {
             return Names{goneNote(left.original), goneNote(left.original)};
         }},
        {"the file older than its copies",
         [](const KilledSave::Left &left) { return setModified(left.file, 1580000000); },
         [](const KilledSave::Left &left) {
             return Names{keptNote(left.original, left.newContent), keptNote(left.original, left.newContent)};
         }},
        {"the copy put back with cp, then the file saved in place",
         [](const KilledSave::Left &left) { return copyOver(left.original, left.file) && saveAgain(left.file); },
         [](const KilledSave::Left &) { return Names{}; }},
        {"the copy put back with cp, the other name removed, then the file saved by a rename",
         [](const KilledSave::Left &left) {
             const QString other = QFileInfo(left.file).dir().filePath(QStringLiteral("../other/IM1"));
             return copyOver(left.original, left.file) && QFile::remove(other) && saveAgain(left.file);
         },
         [](const KilledSave::Left &) { return Names{}; }},
        // The note of the later save names its own copy alone: the first
        // one's holds what the completed save replaced.
        {"the copy put back with cp, the file saved in place, then a later save killed",
         [](const KilledSave::Left &left) {
             return copyOver(left.original, left.file) && saveAgain(left.file)
                    && !KilledSave::killAgain(left, QStringLiteral("Later1")).file.isEmpty();
         },
         [](const KilledSave::Left &left) {
             const QString original = left.original.left(left.original.size() - 6) + QStringLiteral("Later1");
             const QString newContent = left.newContent.left(left.newContent.size() - 6) + QStringLiteral("Later1");
             return Names{keptNote(original, newContent), keptNote(original, newContent)};
         }},
        // No save completed between: the later save's copy, of the half
        // written file, comes first, the first save's after it, each with
        // the time it was made.
        {"a later save killed too",
         [](const KilledSave::Left &left) { return !KilledSave::killAgain(left, QStringLiteral("Later1")).file.isEmpty(); },
         [](const KilledSave::Left &left) {
             const QString original = left.original.left(left.original.size() - 6) + QStringLiteral("Later1");
             const QString newContent = left.newContent.left(left.newContent.size() - 6) + QStringLiteral("Later1");
             const QString note = QStringLiteral("the unfinished save that left it half written kept its original in ")
                                  + copied(original) + QStringLiteral("; other unfinished saves kept copies in ")
                                  + copied(left.original) + QStringLiteral("; the new content it wrote is in ")
                                  + newContent + QStringLiteral(", ") + left.newContent + KilledSave::putBackHint();
             return Names{note, note};
         }},
        {"the other name replaced by a copy made with cp -a",
         [](const KilledSave::Left &left) {
             const QString other = QFileInfo(left.file).dir().filePath(QStringLiteral("../other/IM1"));
             return QFile::remove(other) && copyWithAttributes(left.file, other);
         },
         [](const KilledSave::Left &left) {
             return Names{keptNote(left.original, left.newContent), copiedNote(left.original)};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("saved")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("other")));
        const KilledSave::Left left = KilledSave::leave(dir.filePath(QStringLiteral("saved")), QStringLiteral("IM1"),
                                                        "2", QStringLiteral("Ab12Cz"), true);
        ASSERT_FALSE(left.file.isEmpty());
        const QString other = dir.filePath(QStringLiteral("other/IM1"));
        if (!KilledSave::markAndLink(left, other))
            GTEST_SKIP() << "the file system keeps no user attributes";
        ASSERT_TRUE(c.then(left));
        const Names expected = c.expected(left);
        EXPECT_EQ(KeptOriginals::noteFor(left.file), expected.saved);
        EXPECT_EQ(KeptOriginals::noteFor(other), expected.other);
        const bool otherLeft = QFile::exists(other);
        EXPECT_EQ(scanned(dir.filePath(QStringLiteral("other"))),
                  expected.other.isEmpty() ? QStringList() : QStringList{other + QStringLiteral(": ") + expected.other});
        const std::pair<QString, QString> notes[] = {{left.file, expected.saved}, {other, expected.other}};
        int exported = 0;
        for (const auto &[file, note] : notes) {
            if (file == other && !otherLeft)
                continue;
            SCOPED_TRACE(file.toStdString());
            EXPECT_EQ(FileCopy::copy(file, dir.filePath(QStringLiteral("exported%1").arg(++exported))),
                      note.isEmpty() ? QString() : QStringLiteral("The file may be damaged: ") + note);
        }
    }
}

namespace {

// Attaches `image` to a free loop device, which stays attached until
// detach(): the next image attached takes another device number.
int attachLoop(const QString &image)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
    if (control >= 0)
        ::close(control);
    if (number < 0)
        return -1;
    const QByteArray device = "/dev/loop" + QByteArray::number(number);
    const int loop = ::open(device.constData(), O_RDWR | O_CLOEXEC);
    const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
    struct loop_config config = {};
    config.fd = __u32(backing);
    const bool attached = loop >= 0 && backing >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
    if (backing >= 0)
        ::close(backing);
    if (!attached && loop >= 0) {
        ::close(loop);
        return -1;
    }
    return loop;
}

dev_t deviceOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : 0;
}

} // namespace

// The same disk mounted again from another device (a USB port, a volume
// renumbered, an image attached again) keeps its killed save's mark: the
// file's other name is named with the kept original as before.
TEST(KeptOriginals, AMarkOutlivesTheDiskMountedFromAnotherDevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a disk image needs root";
    QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"));
    if (mkfs.isEmpty())
        mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"), {QStringLiteral("/usr/sbin")});
    if (mkfs.isEmpty())
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    const QString holder = dir.filePath(QStringLiteral("holder.img"));
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("disk")));
    for (const QString &file : {image, holder}) {
        QFile created(file);
        ASSERT_TRUE(created.open(QIODevice::WriteOnly) && created.resize(16 << 20));
    }
    QProcess format;
    format.start(mkfs, {QStringLiteral("-q"), QStringLiteral("-F"), image});
    ASSERT_TRUE(format.waitForFinished(60000) && format.exitCode() == 0);

    // In the child's own mount namespace: whatever happens, the mounts go
    // with it.
    const int result = ScratchDisk::runMounted([] { return true; }, [&]() -> int {
        if (!ScratchDisk::mountImage(image, disk, "ext4"))
            return ScratchDisk::kUnavailable;
        const dev_t first = deviceOf(disk);
        QDir(disk).mkpath(QStringLiteral("saved"));
        QDir(disk).mkpath(QStringLiteral("other"));
        const KilledSave::Left left = KilledSave::leave(disk + QStringLiteral("/saved"), QStringLiteral("IM1"), "2",
                                                        QStringLiteral("Ab12Cz"), true);
        const QString other = disk + QStringLiteral("/other/IM1");
        if (left.file.isEmpty() || !KilledSave::markAndLink(left, other))
            return 10;
        if (KeptOriginals::noteFor(other) != keptNote(left.original, left.newContent))
            return 11;
        ::sync();
        if (::umount2(QFile::encodeName(disk).constData(), 0) != 0)
            return 12;
        // The device the disk had is taken: it comes back on another.
        const int held = attachLoop(holder);
        if (held < 0 || !ScratchDisk::mountImage(image, disk, "ext4"))
            return ScratchDisk::kUnavailable;
        int found = 0;
        if (deviceOf(disk) == first) {
            found = 13;
        } else if (KeptOriginals::noteFor(other) != keptNote(left.original, left.newContent)) {
            std::fprintf(stderr, "through the other name: %s\n", qPrintable(KeptOriginals::noteFor(other)));
            found = 14;
        } else if (KeptOriginals::noteFor(left.file) != keptNote(left.original, left.newContent)) {
            found = 15;
        }
        ::umount2(QFile::encodeName(disk).constData(), 0);
        ::ioctl(held, LOOP_CLR_FD, 0);
        ::close(held);
        return found;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no loop device could be had";
    EXPECT_EQ(result, 0) << "10: not marked, 11: not named before, 13: same device again, 14/15: not named after";
}
