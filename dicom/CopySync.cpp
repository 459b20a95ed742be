#include "CopySync.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// FUSE and fuseblk (NTFS and exFAT sticks through a FUSE driver).
constexpr long kFuseMagic = 0x65735546;

// Whether syncfs on the open folder `fd` puts its file system's data on
// the disk: a FUSE file system's server is not asked to.
bool syncfsKept(int fd)
{
    struct statfs system = {};
    return ::fstatfs(fd, &system) != 0 || long(system.f_type) != kFuseMagic;
}

// The copy `name` in the open folder `folder` on the disk: 0, or errno. A
// file system that does not sync files is no failure.
int syncCopy(int folder, const QByteArray &name)
{
    // Write-only: a copy's owner may always write it, not always read it.
    const int fd = ::openat(folder, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != EROFS)
            error = errno;
        break;
    }
    ::close(fd);
    return error;
}

} // namespace

void CopySync::addFolder(const RealLocation &folder)
{
    m_folders.push_back({folder.folder.duplicate(), folder.folderPath, {}});
}

void CopySync::addCopy(const QByteArray &name)
{
    if (!m_folders.empty())
        m_folders.back().names.push_back(name);
}

int CopySync::sync(QString *failed) const
{
    // The file systems synced whole, and those where each copy is synced.
    std::vector<dev_t> whole, each;
    const auto holds = [](const std::vector<dev_t> &devices, dev_t device) {
        return std::find(devices.begin(), devices.end(), device) != devices.end();
    };
    for (const Folder &folder : m_folders) {
        if (folder.names.empty())
            continue;
        const int fd = folder.folder.fd();
        struct stat status = {};
        if (!folder.folder.isOpen() || ::fstat(fd, &status) != 0) {
            if (failed)
                *failed = folder.path;
            return folder.folder.isOpen() ? errno : EBADF;
        }
        if (holds(whole, status.st_dev))
            continue;
        if (!holds(each, status.st_dev)) {
            int refused = ENOTSUP;
            if (syncfsKept(fd)) {
                if (::syncfs(fd) == 0) {
                    whole.push_back(status.st_dev);
                    continue;
                }
                refused = errno;
            }
            if (refused != ENOTSUP && refused != EBADF && refused != ENOSYS && refused != EPERM) {
                if (failed)
                    *failed = folder.path;
                return refused;
            }
            // Refused for a folder open for its path only, not for its
            // file system.
            if (refused != EBADF)
                each.push_back(status.st_dev);
        }
        for (const QByteArray &name : folder.names) {
            if (const int error = syncCopy(fd, name)) {
                if (failed)
                    *failed = folder.path + QLatin1Char('/') + QFile::decodeName(name);
                return error;
            }
        }
    }
    return 0;
}
