#include "SaveInPlace.h"

#include "FolderSync.h"
#include "KeptOriginalMark.h"
#include "RealLocation.h"
#include "SaveFailure.h"
#include "SaveTemporaries.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace SaveFailure;

namespace {

// Copies the first `size` bytes of `from` over the start of `to`; 0 or the
// errno of the call that failed.
int copyContent(int from, int to, off_t size)
{
    std::vector<char> buffer(size_t(std::min<off_t>(size, 1 << 20)));
    for (off_t offset = 0; offset < size;) {
        const ssize_t got = ::pread(from, buffer.data(), size_t(std::min<off_t>(off_t(buffer.size()), size - offset)),
                                    offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // the file ended early
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::pwrite(to, buffer.data() + done, size_t(got - done), offset + done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? errno : EIO;
            done += written;
        }
        offset += got;
    }
    return 0;
}

// Makes `to` hold exactly the `size` bytes of `from`, on the disk.
int replaceContent(int from, int to, off_t size)
{
    if (const int error = copyContent(from, to, size))
        return error;
    if (::ftruncate(to, size) != 0 || ::fsync(to) != 0)
        return errno;
    return 0;
}

// Whoever saves the file (root, or another user its mode lets write it), a
// copy a killed save leaves is for the file's owner to read and put back:
// it gets the file's owner and group where the saver may give them. Where
// it may not, the copy stays the saver's, which does not fail the save.
void giveOwnerOf(const struct stat &original, int copy)
{
    struct stat current = {};
    if (::fstat(copy, &current) == 0 && (current.st_uid != original.st_uid || current.st_gid != original.st_gid))
        static_cast<void>(::fchown(copy, original.st_uid, original.st_gid));
}

int putAside(int file, const struct stat &original, SaveTemporary &aside)
{
    if (!aside.isOpen())
        return aside.error();
    if (const int error = copyContent(file, aside.handle(), original.st_size))
        return error;
    if (::fsync(aside.handle()) != 0)
        return errno;
    giveOwnerOf(original, aside.handle());
    return 0;
}

// A copy-on-write file system may need new room to overwrite the file back:
// there the copy's blocks are shared with the file instead. A clone never
// shortens the file, so the new content's tail is cut off first; btrfs
// moreover clones a copy that ends within a block (nearly every file) only
// over a file no longer than it.
int restore(int file, const SaveTemporary &aside, off_t size)
{
    if (::ftruncate(file, size) == 0 && ::ioctl(file, FICLONE, aside.handle()) == 0 && ::fsync(file) == 0)
        return 0;
    return replaceContent(aside.handle(), file, size);
}

int readAt(int file, char *buffer, size_t size, off_t offset)
{
    for (size_t done = 0; done < size;) {
        const ssize_t got = ::pread(file, buffer + done, size - done, offset + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // the file ended early
        done += size_t(got);
    }
    return 0;
}

// Whether `file` holds exactly the `size` bytes of `copy`, read back: 0, or
// the errno of the call that failed (EIO where they differ). A copy is only
// let go once the file is known to hold what it kept.
int holdsCopy(int file, int copy, off_t size)
{
    struct stat mine = {};
    struct stat kept = {};
    if (::fstat(file, &mine) != 0 || ::fstat(copy, &kept) != 0)
        return errno;
    if (mine.st_size != size || kept.st_size != size)
        return EIO;
    // From the disk where it can be had: pages a failing disk never took
    // may still be in memory.
    ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> ours(size_t(std::min<off_t>(size, 1 << 20)));
    std::vector<char> theirs(ours.size());
    for (off_t offset = 0; offset < size;) {
        const size_t length = size_t(std::min<off_t>(off_t(ours.size()), size - offset));
        if (const int error = readAt(file, ours.data(), length, offset))
            return error;
        if (const int error = readAt(copy, theirs.data(), length, offset))
            return error;
        if (std::memcmp(ours.data(), theirs.data(), length) != 0)
            return EIO;
        offset += off_t(length);
    }
    return 0;
}

// A refused save gives back the room it reserved past the file's end, so a
// nearly full disk is no fuller for it. The unchanged file keeps its
// modification time where this user may set it.
void giveBackRoom(int file, const struct stat &original, off_t reserved)
{
    if (reserved <= original.st_size || ::ftruncate(file, original.st_size) != 0)
        return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, original.st_mtim};
    ::futimens(file, times);
}

// Once the file holds the new content, the copies go, and their folder is
// synced before the save is reported good: a power cut could otherwise bring
// both back, and with them an original the edit meant to be rid of (a
// de-identified file's identified one).
OFCondition letGoOfCopies(const RealLocation &target, SaveTemporary &aside, SaveTemporary &content)
{
    aside.discard();
    content.discard();
    const int error = FolderSync::syncFolder(target.folder.fd());
    if (error == 0)
        return EC_Normal;
    return failure(kWriteFailed,
                   QStringLiteral("The file holds the new content, but its folder could not be synced: after a "
                                  "power cut the removed copies of its original and new content may come back"),
                   error);
}

} // namespace

OFCondition writeInPlace(SaveTemporary &content, const RealLocation &target, const struct stat &original)
{
    const int fd = ::openat(target.folder.fd(), target.name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failure(kNotWritable, QStringLiteral("Can't open the file"), errno);
    struct stat opened = {};
    struct stat written = {};
    OFCondition status = EC_Normal;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != original.st_dev || opened.st_ino != original.st_ino) {
        status = failure(kReplacedMeanwhile, QStringLiteral("The file was replaced while it was saved"));
    } else if (::fstat(content.handle(), &written) != 0) {
        status = failure(kWriteFailed, QStringLiteral("Can't read the written file"), errno);
    } else if (written.st_size > opened.st_size
               && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, written.st_size) != 0
               && (errno == ENOSPC || errno == EDQUOT)) {
        // Where the file system can promise the room, a file that would
        // not fit is refused before anything is written.
        status = failure(kNoSpace, QStringLiteral("Can't write the file"), errno);
        giveBackRoom(fd, opened, written.st_size);
    } else {
        giveOwnerOf(opened, content.handle());
        SaveTemporary aside(target, SaveTemporaries::Kind::Original, 0600);
        // A file a killed save left damaged stays marked so if this save
        // puts it back as it was.
        const QByteArray before = KeptOriginalMark::value(fd);
        if (const int error = putAside(fd, opened, aside)) {
            status = failure(aside.isOpen() ? kWriteFailed : kNoTemporary,
                             QStringLiteral("Can't copy the file aside"), error);
            giveBackRoom(fd, opened, written.st_size);
        } else if (const int error = KeptOriginalMark::set(fd, aside.handle(), aside.path())) {
            KeptOriginalMark::putBack(fd, before);
            status = failure(kWriteFailed, QStringLiteral("Can't write the file"), error);
            giveBackRoom(fd, opened, written.st_size);
        } else if (const int error = replaceContent(content.handle(), fd, written.st_size)) {
            if (restore(fd, aside, opened.st_size) == 0 && holdsCopy(fd, aside.handle(), opened.st_size) == 0) {
                KeptOriginalMark::putBack(fd, before);
                status = failure(kWriteFailed, QStringLiteral("Can't write the file"), error);
            } else {
                aside.keep();
                content.keep();
                status = failure(kWriteFailed,
                                 QStringLiteral("Can't write the file (its original content is kept in %1, "
                                                "the new one in %2)")
                                     .arg(aside.path(), content.path()),
                                 error);
            }
        } else {
            // Before the copies go, unsynced: a mark a power cut brings
            // back names copies that are gone, and is not believed.
            KeptOriginalMark::setSaved(fd);
            KeptOriginalMark::clear(fd);
            status = letGoOfCopies(target, aside, content);
        }
    }
    ::close(fd);
    return status;
}
