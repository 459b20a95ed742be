#include "DicomUtils.h"

#include "DcmtkGuard.h"
#include "SaveTemporaries.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Every DICOM file is saved here. The new content is written beside the
// target under a temporary name and flushed before the target is touched, so
// a full disk or a failing conversion never leaves the user's file half
// overwritten. The replaced file keeps its owner, group and mode: the
// temporary is given them before it is renamed over the target. Where it
// cannot be (a file of another user that this user may write, or a file with
// other hard links that a rename would split off), the content is copied into
// the target in place, after its space is reserved, so that the target is
// only changed once the new content is sure to fit. An existing target is
// refused when its owner's write bit is clear (the file's read-only
// attribute, which binds root too) or when this user may not write it.

namespace {

enum FailureCode : unsigned short {
    kNotWritable = 1001,
    kCannotReplace = 1002,
    kNoTemporary = 1003,
    kNoSpace = 1004,
    kReplacedMeanwhile = 1005,
    kWriteFailed = 1006,
};

OFCondition failure(FailureCode code, const QString &text)
{
    return OFCondition(OFM_dcmdata, code, OF_error, text.toUtf8().constData());
}

OFCondition failure(FailureCode code, const QString &text, int error)
{
    return failure(code, text + QStringLiteral(": ") + qt_error_string(error));
}

// The file a save of `path` writes: through a symbolic link, the file it
// names, and the link stays.
QString targetOf(const QString &path)
{
    const QFileInfo named(path);
    if (!named.isSymLink())
        return named.absoluteFilePath();
    return named.exists() ? named.canonicalFilePath() : named.symLinkTarget();
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes the file format into the open temporary as DcmFileFormat::saveFile
// would, but through a stream of this function's own, so that the bytes left
// in the buffers reach the disk before success is reported: DCMTK's own file
// stream closes without looking at the result, and a full disk would leave a
// short file behind a good status.
OFCondition writeInto(int fd, DcmFileFormat &fileFormat, E_TransferSyntax transferSyntax,
                      E_EncodingType encodingType)
{
    const int copy = ::dup(fd);
    FILE *file = copy < 0 ? nullptr : ::fdopen(copy, "wb");
    if (!file) {
        if (copy >= 0)
            ::close(copy);
        return failure(kWriteFailed, QStringLiteral("Can't write the file"), errno);
    }
    // The stream owns and closes the FILE.
    DcmOutputFileStream stream(file);
    OFCondition status = stream.status();
    if (status.good()) {
        DcmWriteCache cache;
        fileFormat.transferInit();
        status = fileFormat.write(stream, transferSyntax, encodingType, &cache, EGL_recalcGL,
                                  EPD_noChange, 0, 0, 0, EWM_fileformat);
        fileFormat.transferEnd();
    }
    if (status.good()) {
        stream.flush();
        status = stream.status();
    }
    if (status.good() && (!stream.isFlushed() || std::fflush(file) != 0 || std::ferror(file)))
        status = failure(kWriteFailed, QStringLiteral("Can't write the file"), errno ? errno : EIO);
    return status;
}

bool writeWhole(int fd, const char *data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

// Copies the new content into the target, which keeps its inode and so its
// owner, mode and other names. The space is reserved first without changing
// the target's length: where it cannot be had, the target is left as it was.
OFCondition writeInPlace(int source, const QByteArray &target, const struct stat &original)
{
    struct stat content = {};
    if (::fstat(source, &content) != 0)
        return failure(kWriteFailed, QStringLiteral("Can't read the written file"), errno);
    const int fd = ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failure(kNotWritable, QStringLiteral("Can't open the file for writing"), errno);
    struct stat opened = {};
    OFCondition status = EC_Normal;
    if (::fstat(fd, &opened) != 0 || !sameFile(opened, original)) {
        status = failure(kReplacedMeanwhile, QStringLiteral("The file was replaced while it was saved"));
    } else if (content.st_size > 0
               && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, content.st_size) != 0) {
        const int error = errno;
        status = error == ENOSPC || error == EDQUOT
                     ? failure(kNoSpace, QStringLiteral("Not enough space on the disk"), error)
                     : failure(kNoSpace, QStringLiteral("Can't reserve space for the file"), error);
    } else {
        std::vector<char> buffer(std::min<off_t>(content.st_size, 1 << 20));
        for (off_t offset = 0; status.good() && offset < content.st_size;) {
            const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || !writeWhole(fd, buffer.data(), size_t(got), offset))
                status = failure(kWriteFailed, QStringLiteral("Can't write the file"), got < 0 ? errno : EIO);
            offset += got;
        }
        if (status.good() && (::ftruncate(fd, content.st_size) != 0 || ::fsync(fd) != 0))
            status = failure(kWriteFailed, QStringLiteral("Can't write the file"), errno);
    }
    ::close(fd);
    return status;
}

} // namespace

OFCondition DicomUtils::saveFile(DcmFileFormat *fileFormat, const QString &path,
                                 E_TransferSyntax writeTransferSyntax,
                                 E_EncodingType encodingType)
{
    if (!fileFormat || path.isEmpty())
        return EC_IllegalParameter;

    const QString targetPath = targetOf(path);
    const QByteArray target = QFile::encodeName(targetPath);
    struct stat original = {};
    const bool replacing = ::stat(target.constData(), &original) == 0;
    if (!replacing && errno != ENOENT)
        return failure(kNotWritable, QStringLiteral("Can't examine the file"), errno);
    if (replacing) {
        if (!S_ISREG(original.st_mode))
            return failure(kNotWritable, QStringLiteral("Not a regular file"));
        if (!(original.st_mode & S_IWUSR))
            return failure(kNotWritable, QStringLiteral("The file is read-only"));
        // A rename in a writable folder would otherwise get around this.
        if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
            return failure(kNotWritable, QStringLiteral("The file may not be written"), errno);
    }

    QTemporaryFile temporary(targetPath + QStringLiteral(".XXXXXX"));
    temporary.setAutoRemove(true);
    if (!temporary.open()) {
        return failure(kNoTemporary, QStringLiteral("Can't create a file beside it: ")
                                         + temporary.errorString());
    }
    const QString temporaryPath = temporary.fileName();
    const int fd = temporary.handle();

    // Written through the temporary's descriptor: nobody can swap another
    // file in under its name meanwhile.
    const OFCondition status = DcmtkGuard::runCondition("saveFile", path, [&] {
        errno = 0;
        return writeInto(fd, *fileFormat, writeTransferSyntax, encodingType);
    });
    if (status.bad())
        return status;
    struct stat written = {};
    if (::fsync(fd) != 0 || ::fstat(fd, &written) != 0)
        return failure(kWriteFailed, QStringLiteral("Can't write the file"), errno);
    // What an earlier save that was killed left next to the file.
    SaveTemporaries::removeStale(targetPath,
                                 std::max<qint64>(replacing ? original.st_size : 0, written.st_size),
                                 temporaryPath);

    // A rename would give this name a new file and leave the other names
    // with the old content.
    bool inPlace = replacing && original.st_nlink > 1;
    if (!inPlace && replacing
        && (written.st_uid != original.st_uid || written.st_gid != original.st_gid)
        && ::fchown(fd, original.st_uid, original.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL)
            return failure(kCannotReplace, QStringLiteral("Can't give the file its owner"), errno);
        inPlace = true;
    }
    if (inPlace)
        return writeInPlace(fd, target, original);

    // After the owner: a change of owner clears the set-id bits.
    const mode_t mode = replacing ? (original.st_mode & 07777) : mode_t(0644);
    if (::fchmod(fd, mode) != 0)
        return failure(kCannotReplace, QStringLiteral("Can't set the file's permissions"), errno);
    if (replacing) {
        struct stat current = {};
        if (::lstat(target.constData(), &current) != 0 || !sameFile(current, original))
            return failure(kReplacedMeanwhile, QStringLiteral("The file was replaced while it was saved"));
        if (std::rename(QFile::encodeName(temporaryPath).constData(), target.constData()) != 0)
            return failure(kCannotReplace, QStringLiteral("Can't replace the file"), errno);
    } else {
        // A file that appeared meanwhile is not this save's to replace.
        const QByteArray from = QFile::encodeName(temporaryPath);
        int renamed = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, target.constData(),
                                  RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            // A file system without the flag.
            struct stat current = {};
            if (::lstat(target.constData(), &current) == 0)
                errno = EEXIST;
            else
                renamed = std::rename(from.constData(), target.constData());
        }
        if (renamed != 0) {
            return errno == EEXIST
                       ? failure(kReplacedMeanwhile, QStringLiteral("The file was created while it was saved"))
                       : failure(kCannotReplace, QStringLiteral("Can't create the file"), errno);
        }
    }
    temporary.setAutoRemove(false);
    return status;
}
