#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// A small file system of a test's own: a tmpfs mounted in a forked child's
// private mount namespace, so it is gone with the child whatever happens.
// Needs root (as in CI); tests skip where it cannot be had.
namespace ScratchDisk {

// The child's exit status when no tmpfs could be mounted.
constexpr int kUnavailable = 77;

// Runs `body` in a child process that has a tmpfs of `bytes` mounted on the
// existing folder `folder`. The child's exit status is body's result; -1
// when the child died.
inline int runOnTmpfs(const QString &folder, qint64 bytes, const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                       options.constData())
                   != 0) {
            ::_exit(kUnavailable);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline qint64 blockSize(const QString &path)
{
    struct statvfs disk = {};
    return ::statvfs(QFile::encodeName(path).constData(), &disk) == 0 ? qint64(disk.f_bsize) : 0;
}

inline qint64 freeBytes(const QString &path)
{
    struct statvfs disk = {};
    if (::statvfs(QFile::encodeName(path).constData(), &disk) != 0)
        return -1;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

// Bytes a file of `size` bytes takes on the file system of `path`.
inline qint64 blocksFor(const QString &path, qint64 size)
{
    const qint64 block = blockSize(path);
    return block > 0 ? (size + block - 1) / block * block : size;
}

// Fills the file system of `folder` with its file "filler" until only
// `left` bytes stay free.
inline bool fillDisk(const QString &folder, qint64 left)
{
    const qint64 size = freeBytes(folder) - left;
    QFile file(folder + QStringLiteral("/filler"));
    return size >= 0 && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(QByteArray(int(size), 'x')) == size && file.flush()
           && freeBytes(folder) == left;
}

} // namespace ScratchDisk
