#include "FileCopy.h"

#include "KeptOriginals.h"
#include "SaveLock.h"
#include "SaveTemporaries.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 1 << 20;
// A source that changes under every copy is refused after these.
constexpr int kAttempts = 3;

QString cause(const char *step, int error)
{
    return QLatin1String(step) + QStringLiteral(": ") + qt_error_string(error);
}

ssize_t readSome(int fd, char *buffer, size_t size)
{
    ssize_t got;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Closes the descriptor on every way out.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// File systems without a lock service (some FUSE and network mounts) are
// copied from unlocked, as the saves there write unlocked.
bool locksUnsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

// Takes the shared side of the saves' lock on the open source, waiting while
// a save holds it, until the patience runs out: 0, or EWOULDBLOCK then, or
// the lock's own error.
int lockShared(int fd, std::chrono::milliseconds patience)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + patience;
    std::chrono::milliseconds pause(5);
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return locksUnsupported(errno) ? 0 : errno;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return EWOULDBLOCK;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    return 0;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether nothing wrote to the file between the two looks at it.
bool unchanged(const struct stat &before, const struct stat &after)
{
    return sameFile(before, after) && before.st_size == after.st_size
        && before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec
        && before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

enum class Attempt { Copied, Changed, Failed };

QString changedSinceRead()
{
    return QStringLiteral("The file changed since it was read");
}

// Opens the file the source's name holds now, the name itself and not
// where a link leads, and locks it: a save that renamed its new content
// over the name while this waited leaves the lock on a file that has lost
// its name. A source the viewer read is refused as soon as the name holds
// anything but a regular file, or another one.
QString openLocked(const QByteArray &name, const FileCopy::Options &options, Descriptor &in, struct stat &status)
{
    const bool listed = !options.listed.isNull();
    for (int round = 0; round < kAttempts; ++round) {
        if (in.fd >= 0)
            ::close(in.fd);
        // Non-blocking: a FIFO put in the source's place would hang the
        // export in open() until some writer came, out of reach of the
        // user's stop.
        in.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        // A link read as the file it leads to (a medium's own link, listed
        // from its DICOMDIR) is named as a link; one put there since, as a
        // change.
        if (in.fd < 0 && errno == ELOOP) {
            return listed && FileIdentity::of(QFile::decodeName(name)) != options.listed
                ? changedSinceRead()
                : QStringLiteral("Can't read the file: it is a link, which is not followed");
        }
        if (in.fd < 0 || ::fstat(in.fd, &status) != 0)
            return cause("Can't read the file", errno);
        if (!S_ISREG(status.st_mode))
            return listed ? changedSinceRead() : cause("Can't read the file", EINVAL);
        const int locked = lockShared(in.fd, options.patience);
        if (locked == EWOULDBLOCK)
            return QStringLiteral("Can't read the file: it is being saved by another program");
        if (locked != 0)
            return cause("Can't read the file", locked);
        struct stat named = {};
        if (::fstatat(AT_FDCWD, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || sameFile(named, status))
            return ::fstat(in.fd, &status) == 0 ? QString() : cause("Can't read the file", errno);
        if (listed)
            return changedSinceRead();
    }
    return QStringLiteral("Can't read the file: it changed while it was copied");
}

Attempt copyOnce(int in, const struct stat &before, const RealLocation &target, bool synced, QString &failure)
{
    // Refused before any byte is read; the rename that ends the copy is
    // what guarantees it.
    struct stat existing = {};
    if (::fstatat(target.folder.fd(), target.name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        failure = cause("Can't create the copy", EEXIST);
        return Attempt::Failed;
    }
    // The set-id and sticky bits belong to the source's owner, not to a copy.
    SaveTemporary out(target, SaveTemporaries::Kind::Copy, before.st_mode & 0777);
    if (!out.isOpen()) {
        failure = cause("Can't create the copy", out.error());
        return Attempt::Failed;
    }

    // From here the copy is under its own name, and goes if it fails.
    Attempt result = Attempt::Copied;
    std::vector<char> buffer(kChunk);
    if (::lseek(in, 0, SEEK_SET) != 0) {
        failure = cause("Can't read the file", errno);
        result = Attempt::Failed;
    }
    while (result == Attempt::Copied) {
        const ssize_t got = readSome(in, buffer.data(), buffer.size());
        if (got < 0) {
            failure = cause("Can't read the file", errno);
            result = Attempt::Failed;
        } else if (got == 0) {
            break;
        } else if (!writeAll(out.handle(), buffer.data(), size_t(got))) {
            failure = cause("Can't write the copy", errno);
            result = Attempt::Failed;
        }
    }
    // Files copied from a CD are read-only; the owner may write the copy.
    // Set on the open file: once named, the name may lead elsewhere.
    struct stat made = {};
    if (result == Attempt::Copied && ::fstat(out.handle(), &made) == 0 && !(made.st_mode & S_IWUSR))
        static_cast<void>(::fchmod(out.handle(), (made.st_mode & 07777) | S_IWUSR));
    struct stat after = {};
    if (result == Attempt::Copied && (::fstat(in, &after) != 0 || !unchanged(before, after)))
        result = Attempt::Changed;
    // A copy on a stick pulled or a power cut after the export said done
    // must still be there: on the disk before it is given its name, unless
    // the caller syncs its copies together.
    if (result == Attempt::Copied && synced) {
        while (::fsync(out.handle()) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EINVAL && errno != EROFS) {
                failure = cause("Can't write the copy", errno);
                result = Attempt::Failed;
            }
            break;
        }
    }
    const int closeError = out.close();
    if (result == Attempt::Copied && closeError != 0) {
        failure = cause("Can't write the copy", closeError);
        result = Attempt::Failed;
    }
    if (result == Attempt::Copied) {
        if (const int error = out.renameWithoutReplacing(target.name)) {
            failure = cause("Can't create the copy", error);
            result = Attempt::Failed;
        }
    }
    return result;
}

} // namespace

namespace FileCopy {

QString copy(const QString &source, const RealLocation &target, const Options &options)
{
    const QByteArray sourceName = QFile::encodeName(source);
    const bool listed = !options.listed.isNull();
    // Let go of after the lock, so that a save kept waiting for it can tell
    // who held the file.
    std::optional<SaveLockReader> reader;
    Descriptor in;
    struct stat status = {};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        reader.reset();
        const QString refusal = openLocked(sourceName, options, in, status);
        if (!refusal.isEmpty())
            return refusal;
        reader.emplace(status);
        // A save that held the file and died left it half written, with
        // its original beside it (or beside another of its names).
        const QString kept = KeptOriginals::noteFor(in.fd, source);
        if (!kept.isEmpty())
            return QStringLiteral("The file may be damaged: ") + kept;
        if (listed && FileIdentity::of(status) != options.listed)
            return changedSinceRead();
        QString failure;
        switch (copyOnce(in.fd, status, target, options.synced, failure)) {
        case Attempt::Copied:
            return QString();
        case Attempt::Failed:
            return failure;
        case Attempt::Changed:
            if (listed)
                return changedSinceRead();
            break;
        }
    }
    return QStringLiteral("Can't read the file: it changed while it was copied");
}

QString copy(const QString &source, const RealLocation &target, std::chrono::milliseconds patience)
{
    Options options;
    options.patience = patience;
    return copy(source, target, options);
}

QString copy(const QString &source, const QString &target, std::chrono::milliseconds patience)
{
    const RealLocation location = realLocation(target);
    if (location.error != 0)
        return cause("Can't create the copy", location.error);
    return copy(source, location, patience);
}

} // namespace FileCopy
