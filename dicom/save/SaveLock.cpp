#include "SaveLock.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kFirstPause(5);
constexpr std::chrono::milliseconds kLongestPause(100);

// File systems that keep no locks (some FUSE and network mounts without a
// lock service) saved before locks were taken: there a save goes on
// unlocked rather than never.
bool locksUnsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

using FileKey = std::pair<dev_t, ino_t>;

std::mutex s_readersMutex;
// How many readers of this program hold each file.
std::map<FileKey, int> s_readers;

} // namespace

SaveLock::~SaveLock()
{
    release();
}

void SaveLock::release()
{
    // Closing the only descriptor of its open file lets go of the lock.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

SaveLock::Result SaveLock::take(const QString &path, Clock::time_point deadline)
{
    return take(AT_FDCWD, QFile::encodeName(path), deadline);
}

SaveLock::Result SaveLock::take(int folder, const QByteArray &name, Clock::time_point deadline)
{
    // Read access is enough for a lock on most file systems, and a
    // descriptor opened for reading tells those who watch the file nothing
    // when it is closed. NFS locks a file only through a descriptor that may
    // write it, and a file this user may write but not read opens only so.
    Result result = takeWith(folder, name, O_RDONLY, deadline);
    if (result == Result::Failed && (m_error == EBADF || m_error == EACCES))
        result = takeWith(folder, name, O_WRONLY, deadline);
    return result;
}

SaveLock::Result SaveLock::takeWith(int folder, const QByteArray &name, int access, Clock::time_point deadline)
{
    release();
    // Non-blocking: a FIFO put in the file's place must not hang the save.
    m_fd = ::openat(folder, name.constData(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return m_error == ENOENT || m_error == ELOOP ? Result::Gone : Result::Failed;
    }
    if (::fstat(m_fd, &m_status) != 0) {
        m_error = errno;
        release();
        return Result::Failed;
    }
    std::chrono::milliseconds pause = kFirstPause;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            if (locksUnsupported(errno))
                return Result::Locked;
            m_error = errno;
            release();
            return Result::Failed;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            release();
            return Result::Busy;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
    return Result::Locked;
}

bool SaveLock::holds(const struct stat &status) const
{
    return m_fd >= 0 && m_status.st_dev == status.st_dev && m_status.st_ino == status.st_ino;
}

SaveLockReader::SaveLockReader(const struct stat &file)
    : m_device(file.st_dev)
    , m_inode(file.st_ino)
{
    std::lock_guard<std::mutex> guard(s_readersMutex);
    ++s_readers[{m_device, m_inode}];
}

SaveLockReader::~SaveLockReader()
{
    std::lock_guard<std::mutex> guard(s_readersMutex);
    const auto found = s_readers.find({m_device, m_inode});
    if (found != s_readers.end() && --found->second == 0)
        s_readers.erase(found);
}

bool SaveLockReader::holds(const struct stat &status)
{
    std::lock_guard<std::mutex> guard(s_readersMutex);
    return s_readers.count({status.st_dev, status.st_ino}) != 0;
}
