/*
 * Flushes a folder's entries to the disk with fsync, retrying when a signal interrupts it and
 * reporting only errors that do not merely mean the folder cannot be synced.
 */
#include "FolderSync.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace FolderSync {

int syncFolder(int folder)
{
    while (::fsync(folder) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != EROFS && errno != EBADF && errno != ENOTSUP && errno != EOPNOTSUPP
            && errno != ENOSYS)
            return errno;
        break;
    }
    return 0;
}

int syncFolderOf(const QString &file)
{
    QByteArray folder = QFile::encodeName(file);
    const int slash = folder.lastIndexOf('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", the working folder.
    folder = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : folder.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int error = syncFolder(fd);
    ::close(fd);
    return error;
}

} // namespace FolderSync
