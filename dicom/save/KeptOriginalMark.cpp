#include "KeptOriginalMark.h"

#include "SaveTemporaries.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// "v2 <inode>:<generation>:<birth> <inode>:<generation>:<birth>:<size>:<modified> <path>":
// the marked file's, the copy's, and where the copy lies. A file system
// mounted from another device keeps its inodes, generations and birth
// times; the device number is the one thing a remount changes, and marks of
// old named it. The copy is whole and written for the last time once the
// file is marked: a file that took its name later differs in inode, size or
// time. An identity the file system does not keep (no generation, no birth
// time) is left blank on both sides alike.
const QByteArray kVersion("v2");
// Marks of old name the device: "<device>:<inode> <device>:<inode>:<size>:<modified> <path>".
// Their copy's identity is kept without the device, behind this prefix.
const QByteArray kOldCopy("old:");

QByteArray modified(const struct stat &status)
{
    return QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(status.st_mtim.tv_nsec));
}

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

QByteArray inodeIdentity(int fd, const struct stat &status)
{
    QByteArray identity = QByteArray::number(quint64(status.st_ino)) + ':';
    // The kernel writes an int where the request's type says long.
    long generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        identity += QByteArray::number(quint32(generation));
    identity += ':';
    struct statx birth = {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BTIME, &birth) == 0
        && (birth.stx_mask & STATX_BTIME) != 0)
        identity += QByteArray::number(qint64(birth.stx_btime.tv_sec)) + '.'
                    + QByteArray::number(quint64(birth.stx_btime.tv_nsec));
    return identity;
}

QByteArray copyIdentity(int fd, const struct stat &status)
{
    return inodeIdentity(fd, status) + ':' + QByteArray::number(qint64(status.st_size)) + ':' + modified(status);
}

// "<device>:<rest>" without its device.
QByteArray withoutDevice(const QByteArray &identity)
{
    const int colon = identity.indexOf(':');
    return colon < 0 ? QByteArray() : identity.mid(colon + 1);
}

} // namespace

namespace KeptOriginalMark {

const QByteArray kName("user.orbilux.kept-original");
// "v2 <inode>:<generation>:<birth> <modified, nanoseconds>": the file's, as
// the mark names it, and its time as the save left it.
const QByteArray kSavedName("user.orbilux.saved");

int set(int fd, int copy, const QString &copyPath)
{
    struct stat file = {};
    struct stat kept = {};
    if (::fstat(fd, &file) != 0 || ::fstat(copy, &kept) != 0)
        return 0;
    const QByteArray value = kVersion + ' ' + inodeIdentity(fd, file) + ' ' + copyIdentity(copy, kept) + ' '
                             + QFile::encodeName(copyPath);
    // No user attributes (a file system without them, a quota, a value too
    // long for it): the copies beside the saved name are all there is, as
    // before there were marks.
    if (::fsetxattr(fd, kName.constData(), value.constData(), size_t(value.size()), 0) != 0)
        return 0;
    // On the disk before any byte of the file changes: a power cut in the
    // overwrite must find it.
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        clear(fd);
        return error;
    }
    return 0;
}

void clear(int fd)
{
    ::fremovexattr(fd, kName.constData());
}

QByteArray value(int fd)
{
    char buffer[8192];
    const ssize_t size = ::fgetxattr(fd, kName.constData(), buffer, sizeof buffer);
    return size <= 0 ? QByteArray() : QByteArray(buffer, int(size));
}

void putBack(int fd, const QByteArray &value)
{
    if (value.isEmpty())
        clear(fd);
    else
        ::fsetxattr(fd, kName.constData(), value.constData(), size_t(value.size()), 0);
}

Mark read(int fd)
{
    char buffer[8192];
    const ssize_t size = ::fgetxattr(fd, kName.constData(), buffer, sizeof buffer);
    struct stat status = {};
    if (size <= 0 || ::fstat(fd, &status) != 0)
        return {};
    QByteArray value(buffer, int(size));
    const bool current = value.startsWith(kVersion + ' ');
    if (current)
        value.remove(0, kVersion.size() + 1);
    const int first = value.indexOf(' ');
    const int second = first < 0 ? -1 : value.indexOf(' ', first + 1);
    if (second < 0)
        return {};
    const QByteArray file = value.left(first);
    const QByteArray copy = value.mid(first + 1, second - first - 1);
    Mark mark;
    mark.copyPath = QFile::decodeName(value.mid(second + 1));
    if (current) {
        mark.carried = file != inodeIdentity(fd, status);
        mark.copyIdentity = copy;
    } else {
        if (withoutDevice(file) != QByteArray::number(quint64(status.st_ino)))
            return {};
        mark.copyIdentity = kOldCopy + withoutDevice(copy);
    }
    if (!mark.copyPath.startsWith(QLatin1Char('/'))
        || SaveTemporaries::copyBase(QFileInfo(mark.copyPath).fileName(), SaveTemporaries::Kind::Original).isEmpty())
        return {};
    return mark;
}

bool names(const Mark &mark, int copy)
{
    struct stat status = {};
    if (mark.copyPath.isEmpty() || ::fstat(copy, &status) != 0)
        return false;
    if (mark.copyIdentity.startsWith(kOldCopy)) {
        return mark.copyIdentity.mid(kOldCopy.size())
               == QByteArray::number(quint64(status.st_ino)) + ':' + QByteArray::number(qint64(status.st_size)) + ':'
                      + modified(status);
    }
    return mark.copyIdentity == copyIdentity(copy, status);
}

void setSaved(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return;
    const QByteArray value =
        kVersion + ' ' + inodeIdentity(fd, status) + ' ' + QByteArray::number(nanoseconds(status.st_mtim));
    ::fsetxattr(fd, kSavedName.constData(), value.constData(), size_t(value.size()), 0);
}

qint64 savedAt(int fd)
{
    char buffer[256];
    const ssize_t size = ::fgetxattr(fd, kSavedName.constData(), buffer, sizeof buffer);
    struct stat status = {};
    if (size <= 0 || ::fstat(fd, &status) != 0)
        return 0;
    const QList<QByteArray> parts = QByteArray(buffer, int(size)).split(' ');
    // Carried along to another file, it tells nothing of this one.
    if (parts.size() != 3 || parts[0] != kVersion || parts[1] != inodeIdentity(fd, status))
        return 0;
    bool ok = false;
    const qint64 saved = parts[2].toLongLong(&ok);
    return ok && saved > 0 ? saved : 0;
}

} // namespace KeptOriginalMark
