#include "FileCopy.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;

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

} // namespace

namespace FileCopy {

QString copy(const QString &source, const QString &target)
{
    Descriptor in;
    // Non-blocking: a FIFO put in the source's place would hang the export
    // in open() until some writer came, out of reach of the user's stop.
    in.fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status = {};
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0)
        return cause("Can't read the file", errno);
    if (!S_ISREG(status.st_mode))
        return cause("Can't read the file", EINVAL);

    const QByteArray name = QFile::encodeName(target);
    // The set-id and sticky bits belong to the source's owner, not to a copy.
    Descriptor out;
    out.fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 0777);
    if (out.fd < 0)
        return cause("Can't create the copy", errno);

    // From here the target is this copy's own, and goes if the copy fails.
    QString failure;
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t got = readSome(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            failure = cause("Can't read the file", errno);
            break;
        }
        if (got == 0)
            break;
        if (!writeAll(out.fd, buffer.data(), size_t(got))) {
            failure = cause("Can't write the copy", errno);
            break;
        }
    }
    // A copy on a stick pulled or a power cut after the export said done
    // must still be there: on the disk before it counts.
    while (failure.isEmpty() && ::fsync(out.fd) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != EROFS)
            failure = cause("Can't write the copy", errno);
        break;
    }
    // Network file systems report a write that failed when the file closes.
    const int closed = ::close(out.fd);
    const int closeError = errno;
    out.fd = -1;
    if (failure.isEmpty() && closed != 0 && closeError != EINTR)
        failure = cause("Can't write the copy", closeError);
    if (!failure.isEmpty())
        ::unlink(name.constData());
    return failure;
}

} // namespace FileCopy
