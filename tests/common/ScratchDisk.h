#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <functional>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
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

// Runs `body` in a child process whose private mount namespace has
// `mountDisk()` succeed (it mounts a file system on the child's folder). The
// child's exit status is body's result; kUnavailable when nothing could be
// mounted, -1 when the child died.
inline int runMounted(const std::function<bool()> &mountDisk, const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || !mountDisk()) {
            ::_exit(kUnavailable);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A tmpfs of `bytes` mounted on the existing folder `folder`.
inline int runOnTmpfs(const QString &folder, qint64 bytes, const std::function<int()> &body)
{
    return runMounted(
        [&] {
            const QByteArray options = "size=" + QByteArray::number(bytes);
            return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
        },
        body);
}

// Attaches `image` to a free loop device that lets go of it once unmounted,
// and mounts it on `folder`.
inline bool mountImage(const QString &image, const QString &folder, const char *type)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
    if (control >= 0)
        ::close(control);
    if (number < 0)
        return false;
    const QByteArray device = "/dev/loop" + QByteArray::number(number);
    const int loop = ::open(device.constData(), O_RDWR | O_CLOEXEC);
    const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
    struct loop_config config = {};
    config.fd = __u32(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    const bool attached = loop >= 0 && backing >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
    const bool mounted =
        attached && ::mount(device.constData(), QFile::encodeName(folder).constData(), type, 0, nullptr) == 0;
    if (backing >= 0)
        ::close(backing);
    if (loop >= 0)
        ::close(loop);
    return mounted;
}

// A copy-on-write file system (btrfs) of `bytes` mounted on the existing
// folder `folder`, made in the image file `image`: data and metadata apart
// as on most disks (at least 114 MiB), or in one pool when `mixed` (as
// small disks have them, full at once). Needs mkfs.btrfs besides root.
inline int runOnBtrfs(const QString &image, const QString &folder, qint64 bytes, bool mixed,
                      const std::function<int()> &body)
{
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(bytes))
        return kUnavailable;
    file.close();
    QString program = QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs"), {QStringLiteral("/usr/sbin")});
    if (program.isEmpty())
        return kUnavailable;
    QProcess mkfs;
    QStringList options = {QStringLiteral("-q"), image};
    if (mixed)
        options << QStringLiteral("--mixed");
    mkfs.start(program, options);
    if (!mkfs.waitForFinished(60000) || mkfs.exitStatus() != QProcess::NormalExit || mkfs.exitCode() != 0)
        return kUnavailable;
    return runMounted([&] { return mountImage(image, folder, "btrfs"); }, body);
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

// Fills the file system of `folder` with its file "filler" until about
// `left` bytes stay free, for file systems that count their space loosely
// (btrfs): the count is read once what was written is committed.
inline bool fillDiskAbout(const QString &folder, qint64 left)
{
    ::sync();
    qint64 size = freeBytes(folder) - left;
    QFile file(folder + QStringLiteral("/filler"));
    if (size < 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray chunk(1 << 20, 'x');
    for (; size > 0; size -= chunk.size()) {
        if (file.write(chunk.constData(), qMin<qint64>(size, chunk.size())) <= 0)
            return false;
    }
    file.close();
    ::sync();
    return true;
}

} // namespace ScratchDisk
