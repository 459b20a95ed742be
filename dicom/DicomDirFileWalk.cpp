/*
 * Opens a regular file below a folder one path component at a time, with descriptors instead of
 * full paths. One open() walks down from a given descriptor through each folder of the file ID,
 * the other starts in a folder that MediumFolders already holds. Both set the folder and the name
 * first and then finish in openInFolder(), which opens the file and checks its type. After a
 * refusal the file descriptor is -1.
 */
#include "DicomDirFileWalk.h"

#include "MediumFolders.h"

#include <dcmtk/dcmdata/dcerror.h>

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

OFCondition refusal(const QByteArray &text)
{
    return makeOFCondition(OFM_dcmdata, 1104, OF_error, text.constData());
}

// Why `name` in the open folder `folder` could not be opened: a link is
// named as one, whatever errno O_NOFOLLOW gave for it.
OFCondition openFailure(int folder, const QByteArray &name, int error)
{
    struct stat entry = {};
    // The caller passes its errno in as a value, since this call may overwrite it.
    if (::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
        return refusal("A link on the file's way is not followed: " + name);
    return refusal("Can't open " + name + ": " + qt_error_string(error).toLocal8Bit());
}

} // namespace

MediumFile::~MediumFile()
{
    close();
}

void MediumFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Back to -1, so that a second close() cannot hit a number the system has since reused.
    m_fd = -1;
}

OFCondition MediumFile::open(int top, const QByteArray &fileId)
{
    close();
    const QList<QByteArray> parts = fileId.split('/');
    for (const QByteArray &part : parts) {
        // An empty part covers "/a", "a//b", "a/" and an empty ID; all parts are checked before
        // any folder is opened.
        if (part.isEmpty() || part == "." || part == "..")
            return refusal("File ID is not below the DICOMDIR folder");
    }
    // Readable where it may be, for the sync after a rewrite.
    const auto openFolder = [](int from, const QByteArray &name) {
        const int fd = ::openat(from, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != EACCES)
            return fd;
        // O_PATH needs no read permission on the folder and still serves as the base of the next
        // openat, but fsync fails on it.
        return ::openat(from, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    m_folder = FolderDescriptor(openFolder(top, QByteArrayLiteral(".")));
    if (!m_folder.isOpen())
        return refusal("Can't open the DICOMDIR folder: " + qt_error_string(errno).toLocal8Bit());
    // For "A/B/C" this opens A, then B inside it; C is left to openInFolder().
    for (int i = 0; i + 1 < parts.size(); ++i) {
        FolderDescriptor next(openFolder(m_folder.fd(), parts.at(i)));
        if (!next.isOpen())
            return openFailure(m_folder.fd(), parts.at(i), errno);
        m_folder = std::move(next);
    }
    m_name = parts.last();
    return openInFolder();
}

OFCondition MediumFile::open(const MediumFolders &folders, const QByteArray &fileId)
{
    close();
    // "A/B/C" gives folder "A/B" and name "C"; without a slash, -1 gives the empty folder key and
    // the whole ID as name.
    const int slash = fileId.lastIndexOf('/');
    const FolderDescriptor *held = folders.folder(slash < 0 ? QByteArray() : fileId.left(slash));
    m_name = fileId.mid(slash + 1);
    if (!held || m_name.isEmpty() || m_name == "." || m_name == "..")
        return refusal("File is not in a folder of the medium: " + fileId);
    m_folder = held->duplicate();
    if (!m_folder.isOpen())
        return refusal("Can't open the file's folder: " + qt_error_string(errno).toLocal8Bit());
    return openInFolder();
}

OFCondition MediumFile::openInFolder()
{
    // Not blocking: a FIFO put in its place must not hang the writer.
    m_fd = ::openat(m_folder.fd(), m_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return openFailure(m_folder.fd(), m_name, errno);
    if (::fstat(m_fd, &m_status) != 0) {
        // Saved first, as close() may change errno.
        const int error = errno;
        close();
        return refusal("Can't examine " + m_name + ": " + qt_error_string(error).toLocal8Bit());
    }
    // Checked on the open descriptor, so the answer holds for the very file that will be read,
    // even if the name is replaced meanwhile.
    if (!S_ISREG(m_status.st_mode)) {
        close();
        return refusal("Not a regular file: " + m_name);
    }
    return EC_Normal;
}
