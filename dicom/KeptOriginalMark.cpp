#include "KeptOriginalMark.h"

#include "SaveTemporaries.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// "<device>:<inode> <device>:<inode>:<size>:<modified> <path>": the marked
// file's, the copy's, and where the copy lies. The copy is whole and written
// for the last time once the file is marked: a file that took its name (and
// freed inode number) later differs in size or time.
QByteArray identity(const struct stat &status)
{
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino));
}

QByteArray copyIdentity(const struct stat &status)
{
    return identity(status) + ':' + QByteArray::number(qint64(status.st_size)) + ':'
           + QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qint64(status.st_mtim.tv_nsec));
}

} // namespace

namespace KeptOriginalMark {

const QByteArray kName("user.orbilux.kept-original");

int set(int fd, int copy, const QString &copyPath)
{
    struct stat file = {};
    struct stat kept = {};
    if (::fstat(fd, &file) != 0 || ::fstat(copy, &kept) != 0)
        return 0;
    const QByteArray value = identity(file) + ' ' + copyIdentity(kept) + ' ' + QFile::encodeName(copyPath);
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

QString keptOriginal(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    char buffer[8192];
    const ssize_t size = ::getxattr(name.constData(), kName.constData(), buffer, sizeof buffer);
    if (size <= 0)
        return QString();
    const QByteArray value(buffer, int(size));
    const int first = value.indexOf(' ');
    const int second = first < 0 ? -1 : value.indexOf(' ', first + 1);
    if (second < 0)
        return QString();
    const QString copy = QFile::decodeName(value.mid(second + 1));
    struct stat file = {};
    struct stat kept = {};
    if (::stat(name.constData(), &file) != 0 || identity(file) != value.left(first)
        || ::lstat(QFile::encodeName(copy).constData(), &kept) != 0 || !S_ISREG(kept.st_mode)
        || copyIdentity(kept) != value.mid(first + 1, second - first - 1)
        || SaveTemporaries::copyBase(QFileInfo(copy).fileName(), SaveTemporaries::Kind::Original).isEmpty())
        return QString();
    return copy;
}

} // namespace KeptOriginalMark
