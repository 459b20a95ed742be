#include "SaveTemporaries.h"

#include "RealLocation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// '-' and '~' are in no UID and no DICOM file ID, nor are lower-case letters.
const QLatin1String kNewContent(".orbilux-new~");
const QLatin1String kOriginal(".orbilux-original~");
const QLatin1String kCopy(".orbilux-copy~");
// A file's second name while it takes its own by a hard link (no
// RENAME_NOREPLACE): left only by a kill between the link and the unlink.
const QLatin1String kPlaced(".orbilux-placed~");
constexpr int kRandomLength = 6;
// Room left for the marker within the longest name a file system takes.
constexpr int kLongestBase = 200;
// A longer name keeps its start and, after '~', a digest of all of it, so
// that files whose names share their first bytes do not share copies.
constexpr int kDigestLength = 16;

QLatin1String markerOf(SaveTemporaries::Kind kind)
{
    switch (kind) {
    case SaveTemporaries::Kind::NewContent:
        return kNewContent;
    case SaveTemporaries::Kind::Original:
        return kOriginal;
    case SaveTemporaries::Kind::Copy:
        break;
    }
    return kCopy;
}

QString randomSuffix()
{
    static const char characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < kRandomLength; ++i)
        suffix += QLatin1Char(characters[QRandomGenerator::global()->bounded(int(sizeof characters) - 1)]);
    return suffix;
}

} // namespace

namespace SaveTemporaries {

bool isMarked(const QString &name)
{
    static const QRegularExpression marked(QStringLiteral("^\\..*\\.orbilux-(new|original|copy|placed)~[A-Za-z0-9]{6}$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    return marked.match(name).hasMatch();
}

QString nameBase(const QString &fileName)
{
    const QByteArray encoded = QFile::encodeName(fileName);
    if (encoded.size() <= kLongestBase)
        return fileName;
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex().left(kDigestLength));
    QString base = fileName;
    // Whole characters only: half of a surrogate pair would be encoded as
    // '?', which FAT and exFAT refuse in a name.
    while (QFile::encodeName(base).size() > kLongestBase - 1 - kDigestLength)
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    return base + QLatin1Char('~') + digest;
}

QString copyBase(const QString &name, Kind kind)
{
    if (!isMarked(name))
        return QString();
    const QLatin1String marker = markerOf(kind);
    const int end = name.size() - marker.size() - kRandomLength;
    if (end <= 1 || name.midRef(end, marker.size()) != marker)
        return QString();
    return name.mid(1, end - 1);
}

// Removes the second names a placement by a hard link, killed before it took
// its temporary name off, left to the file `name` of the open folder: a
// later save would take the file for one with other names and overwrite it
// in place.
int removePlacedNames(int folder, const QByteArray &name)
{
    struct stat file = {};
    if (::fstatat(folder, name.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)
        || file.st_nlink < 2)
        return 0;
    const QString prefix = QLatin1Char('.') + nameBase(QFile::decodeName(name)) + kPlaced;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return 0;
    }
    QList<QByteArray> placed;
    while (const dirent *entry = ::readdir(entries)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName.startsWith(prefix) && entryName.size() == prefix.size() + kRandomLength
            && isMarked(entryName))
            placed << QByteArray(entry->d_name);
    }
    ::closedir(entries);
    int removed = 0;
    for (const QByteArray &second : qAsConst(placed)) {
        struct stat status = {};
        if (::fstatat(folder, second.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == file.st_dev
            && status.st_ino == file.st_ino && ::unlinkat(folder, second.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

int removeAbandonedCopies(int folder)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return 0;
    DIR *entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return 0;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (!copyBase(QFile::decodeName(name), Kind::Copy).isEmpty())
            names << name;
    }
    ::closedir(entries);
    int removed = 0;
    for (const QByteArray &name : qAsConst(names)) {
        // Non-blocking, no link followed: only a file of this user's own.
        const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened = {}, named = {};
        // Held by no one: its copy ended with its process. Removed while
        // held here, and only where the name still holds that file.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
            && ::unlinkat(folder, name.constData(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace SaveTemporaries

SaveTemporary::SaveTemporary(const QString &target, SaveTemporaries::Kind kind, mode_t mode)
{
    // In the real folder of the file it is renamed over or kept beside,
    // whatever links led there.
    const RealLocation file = realLocation(target);
    if (file.error != 0) {
        m_error = file.error;
        return;
    }
    create(file, kind, mode);
}

SaveTemporary::SaveTemporary(const RealLocation &file, SaveTemporaries::Kind kind, mode_t mode)
{
    create(file, kind, mode);
}

void SaveTemporary::create(const RealLocation &file, SaveTemporaries::Kind kind, mode_t mode)
{
    m_folder = file.folder.duplicate();
    if (!m_folder.isOpen()) {
        m_error = errno;
        return;
    }
    // The name tells the user whose content it holds.
    const QString prefix = QLatin1Char('.') + SaveTemporaries::nameBase(QFile::decodeName(file.name))
                           + markerOf(kind);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = QFile::encodeName(prefix + randomSuffix());
        m_fd = ::openat(m_folder.fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            // Held while the file is open: one no one holds was left by a
            // process that ended (removeAbandonedCopies). A file system
            // without locks leaves such copies to the user.
            if (kind == SaveTemporaries::Kind::Copy)
                static_cast<void>(::flock(m_fd, LOCK_EX | LOCK_NB));
            m_name = name;
            RealLocation made;
            made.folderPath = file.folderPath;
            made.name = name;
            m_path = made.path();
            return;
        }
        if (errno != EEXIST)
            break;
    }
    m_error = errno;
}

SaveTemporary::~SaveTemporary()
{
    discard();
}

void SaveTemporary::discard()
{
    close();
    if (!m_kept && !m_name.isEmpty())
        ::unlinkat(m_folder.fd(), m_name.constData(), 0);
    m_name.clear();
}

int SaveTemporary::close()
{
    if (m_fd < 0)
        return 0;
    const int closed = ::close(m_fd);
    m_fd = -1;
    return closed != 0 && errno != EINTR ? errno : 0;
}

int SaveTemporary::renameWithoutReplacing(const QByteArray &name)
{
    const int folder = m_folder.fd();
    int renamed = ::renameat2(folder, m_name.constData(), folder, name.constData(), RENAME_NOREPLACE);
    // EINVAL from a file system without the flag; ENOSYS from a kernel
    // without the call, EPERM from a sandbox that refuses it: a rename that
    // cannot be taken for another cause fails the same way below.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM)) {
        // A file system without the flag (NFS): a second name, which the
        // system refuses where the name is taken, and the temporary's
        // name taken off. A look and then a rename would replace a file
        // made in between.
        // First under a name that says it is being placed: a kill between
        // the link and the unlink leaves that as the file's second name,
        // which no one takes for a save's new content, and which the next
        // temporary made beside the file removes.
        const QByteArray placed =
            QFile::encodeName(QLatin1Char('.') + SaveTemporaries::nameBase(QFile::decodeName(name)) + kPlaced
                              + randomSuffix());
        struct stat taken = {};
        if (::fstatat(folder, placed.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
            && ::renameat(folder, m_name.constData(), folder, placed.constData()) == 0) {
            m_name = placed;
            RealLocation location;
            location.folderPath = QFileInfo(m_path).path();
            location.name = placed;
            m_path = location.path();
        }
        renamed = ::linkat(folder, m_name.constData(), folder, name.constData(), 0);
        if (renamed == 0) {
            ::unlinkat(folder, m_name.constData(), 0);
        } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
            // Nor hard links: the look is all there is.
            struct stat current = {};
            if (::fstatat(folder, name.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0)
                return EEXIST;
            renamed = ::renameat(folder, m_name.constData(), folder, name.constData());
        }
    }
    if (renamed != 0)
        return errno;
    keep();
    return 0;
}
