#include "ExportUndo.h"

#include "FolderSync.h"
#include "Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder `relative` below `folder` (whose path is `path`), each step
// taken without following a link; errno where one fails.
int openBelow(const RealLocation &folder, const QString &relative, int access, FolderDescriptor *opened)
{
    FolderDescriptor current = folder.folder.duplicate();
    if (!current.isOpen())
        return errno;
    for (const QString &name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int fd = ::openat(current.fd(), QFile::encodeName(name).constData(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno;
        current = FolderDescriptor(fd);
    }
    const int fd = ::openat(current.fd(), ".", access | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    *opened = FolderDescriptor(fd);
    return 0;
}

QString parentOf(const QString &relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

QString nameOf(const QString &relative)
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

void warn(const char *what, const QString &path, int error)
{
    Logger::warn() << "ExportUndo::undo() - Can't remove " << what << " " << path << ": " << qt_error_string(error);
}

} // namespace

ExportUndo::~ExportUndo()
{
    giveBackModes();
}

void ExportUndo::narrow(int fd, const struct stat &status)
{
    constexpr mode_t othersWrite = S_IWGRP | S_IWOTH;
    if (!(status.st_mode & othersWrite))
        return;
    // A file system that keeps no modes (FAT) lets everyone write whatever
    // is asked.
    const int held = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FolderDescriptor folder(held);
    if (held < 0 || ::fchmod(folder.fd(), status.st_mode & 07777 & ~othersWrite) != 0) {
        Logger::warn() << "ExportUndo::narrow() - Can't keep others from writing into a folder of the export: "
                       << qt_error_string(errno);
        return;
    }
    m_narrowed.push_back({std::move(folder), mode_t(status.st_mode & 07777)});
}

void ExportUndo::giveBackModes()
{
    for (const Narrowed &made : m_narrowed) {
        if (::fchmod(made.folder.fd(), made.mode) != 0)
            Logger::warn() << "ExportUndo::giveBackModes() - Can't give a folder of the export its mode "
                           << QString::number(made.mode, 8) << ": " << qt_error_string(errno);
    }
    m_narrowed.clear();
}

QString ExportUndo::makeFolders(const QString &path)
{
    m_folder = makeRealFolder(path, [this](const FolderDescriptor &parent, const QByteArray &name,
                                           const QString &made) {
        m_above.push_back({parent.duplicate(), name, made});
    });
    if (m_folder.error != 0)
        return qt_error_string(m_folder.error);
    m_medium.setTop(m_folder.folder.duplicate());
    // The last folder made, if any, is the export's own.
    struct stat status = {};
    if (!m_above.empty()) {
        if (::fstat(m_folder.folder.fd(), &status) != 0)
            return qt_error_string(errno);
        narrow(m_folder.folder.fd(), status);
    }
    return QString();
}

QString ExportUndo::makeFoldersBelow(const QString &relative, RealLocation *opened, QString *failed)
{
    QString current;
    const auto failedAt = [&](const QString &cause) {
        *failed = m_folder.folderPath + QLatin1Char('/') + current;
        return cause;
    };
    const FolderDescriptor *folder = m_medium.folder(QByteArray());
    if (!folder)
        return failedAt(qt_error_string(EBADF));
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += (current.isEmpty() ? QString() : QStringLiteral("/")) + part;
        const QByteArray key = QFile::encodeName(current);
        // Made or taken by this export and held since: not looked up again.
        if (const FolderDescriptor *held = m_medium.folder(key)) {
            folder = held;
            continue;
        }
        const QByteArray name = QFile::encodeName(part);
        struct stat parent = {};
        if (::fstat(folder->fd(), &parent) != 0)
            return failedAt(qt_error_string(errno));
        const bool made = ::mkdirat(folder->fd(), name.constData(), 0777) == 0;
        if (!made && errno != EEXIST)
            return failedAt(qt_error_string(errno));
        if (made)
            m_below << current;
        // No link is followed below the export's folder. Readable where it
        // may be: the copies and the DICOMDIR's fix-up sync it.
        int fd = ::openat(folder->fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::openat(folder->fd(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return failedAt(qt_error_string(errno));
        FolderDescriptor next(fd);
        struct stat status = {};
        if (::fstat(next.fd(), &status) != 0)
            return failedAt(qt_error_string(errno));
        // One just made is the user's, or the folder's owner's where the
        // file system gives every file one owner (FAT); else another user's
        // was put in its place meanwhile.
        const bool own = status.st_uid == ::geteuid() || (made && status.st_uid == parent.st_uid);
        if (!own)
            return failedAt(QCoreApplication::translate("ExportUndo", "the folder is another user's"));
        if (made) {
            narrow(next.fd(), status);
        } else if (status.st_mode & S_IWOTH) {
            return failedAt(QCoreApplication::translate("ExportUndo", "other users may write into the folder"));
        } else if (status.st_mode & S_IWGRP) {
            return failedAt(QCoreApplication::translate("ExportUndo", "the folder's group may write into it"));
        }
        if (!m_medium.hold(key, std::move(next)))
            return failedAt(qt_error_string(errno));
        folder = m_medium.folder(key);
    }
    opened->folder = folder->duplicate();
    if (!opened->folder.isOpen())
        return failedAt(qt_error_string(errno));
    opened->folderPath = m_folder.folderPath + QLatin1Char('/') + relative;
    opened->error = 0;
    return QString();
}

QString ExportUndo::sync(const QStringList &filled, int *error) const
{
    // Below the export's folder, by their paths there (its own is empty).
    QSet<QString> below(filled.cbegin(), filled.cend());
    below.insert(QString());
    for (const QString &folder : m_below) {
        below.insert(folder);
        below.insert(parentOf(folder));
    }
    QStringList ordered = below.values();
    std::sort(ordered.begin(), ordered.end(), [](const QString &a, const QString &b) {
        const int depthA = a.isEmpty() ? -1 : a.count(QLatin1Char('/'));
        const int depthB = b.isEmpty() ? -1 : b.count(QLatin1Char('/'));
        return depthA != depthB ? depthA > depthB : a < b;
    });
    const auto failed = [error](const QString &path, int cause) {
        *error = cause;
        return path;
    };
    for (const QString &folder : qAsConst(ordered)) {
        FolderDescriptor opened;
        // A folder that cannot be opened for reading is no failure: nothing
        // more can be done for it.
        if (openBelow(m_folder, folder, O_RDONLY, &opened) != 0)
            continue;
        if (const int cause = FolderSync::syncFolder(opened.fd()))
            return failed(folder.isEmpty() ? m_folder.folderPath : m_folder.folderPath + QLatin1Char('/') + folder,
                          cause);
    }
    // Those made on the way, the deepest first, each before the one it was
    // made in (which the export's own folder already was, where it was made).
    for (auto made = m_above.rbegin(); made != m_above.rend(); ++made) {
        const int fd = ::openat(made->parent.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const FolderDescriptor parent(fd);
        if (const int cause = FolderSync::syncFolder(parent.fd())) {
            const int slash = made->path.lastIndexOf(QLatin1Char('/'));
            return failed(slash <= 0 ? QStringLiteral("/") : made->path.left(slash), cause);
        }
    }
    return QString();
}

void ExportUndo::undo()
{
    // Through the folders held since they were made: a folder renamed away
    // meanwhile loses the copies in it, and what was put under its name is
    // left alone.
    for (const QString &file : qAsConst(m_files)) {
        const FolderDescriptor *folder = m_medium.folder(QFile::encodeName(parentOf(file)));
        int cause = folder ? 0 : ENOENT;
        if (folder && ::unlinkat(folder->fd(), QFile::encodeName(nameOf(file)).constData(), 0) != 0)
            cause = errno;
        if (cause != 0 && cause != ENOENT)
            warn("file", m_folder.folderPath + QLatin1Char('/') + file, cause);
    }
    for (auto made = m_below.crbegin(); made != m_below.crend(); ++made) {
        const FolderDescriptor *parent = m_medium.folder(QFile::encodeName(parentOf(*made)));
        if (!parent || !m_medium.isAtItsName(QFile::encodeName(*made))) {
            Logger::warn() << "ExportUndo::undo() - Can't remove folder " << m_folder.folderPath << "/" << *made
                           << ": it was moved away during the export";
            continue;
        }
        if (::unlinkat(parent->fd(), QFile::encodeName(nameOf(*made)).constData(), AT_REMOVEDIR) != 0
            && errno != ENOENT)
            warn("folder", m_folder.folderPath + QLatin1Char('/') + *made, errno);
    }
    for (auto made = m_above.crbegin(); made != m_above.crend(); ++made) {
        if (::unlinkat(made->parent.fd(), made->name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            warn("folder", made->path, errno);
    }
    m_files.clear();
    m_below.clear();
    m_above.clear();
}
