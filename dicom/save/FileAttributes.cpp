#include "FileAttributes.h"

#include "KeptOriginalMark.h"

#include <QList>

#include <cerrno>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QList<QByteArray> splitNames(const QByteArray &list)
{
    QList<QByteArray> names;
    for (const QByteArray &name : list.split('\0')) {
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// The names of a file's extended attributes (none where its file system
// holds none); false where they cannot be read.
template <typename List>
bool namesOf(const List &list, QList<QByteArray> *names)
{
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        QByteArray buffer(int(size), '\0');
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got >= 0) {
            *names = splitNames(buffer.left(int(got)));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

bool removeAttributesNotIn(const QList<QByteArray> &kept, int fd)
{
    QList<QByteArray> names;
    if (!namesOf([fd](char *list, size_t size) { return ::flistxattr(fd, list, size); }, &names))
        return false;
    for (const QByteArray &name : names) {
        if (!kept.contains(name) && ::fremovexattr(fd, name.constData()) != 0)
            return false;
    }
    return true;
}

bool copyAttributes(int original, const QList<QByteArray> &names, int fd)
{
    for (const QByteArray &name : names) {
        const ssize_t size = ::fgetxattr(original, name.constData(), nullptr, 0);
        if (size < 0 && errno == ENODATA)
            continue;
        QByteArray value(int(qMax<ssize_t>(size, 0)), '\0');
        if (size < 0 || ::fgetxattr(original, name.constData(), value.data(), size_t(size)) != size
            || ::fsetxattr(fd, name.constData(), value.constData(), size_t(size), 0) != 0)
            return false;
    }
    return true;
}

} // namespace

namespace FileAttributes {

bool carry(int original, const struct stat &status, int fd)
{
    QList<QByteArray> names;
    if (!namesOf([&](char *list, size_t size) { return ::flistxattr(original, list, size); }, &names))
        return false;
    // A killed save's mark, and the record of a completed one, tell of the
    // file they were set on, not of the one that replaces it.
    names.removeAll(KeptOriginalMark::kName);
    names.removeAll(KeptOriginalMark::kSavedName);
    struct stat current = {};
    if (::fstat(fd, &current) != 0)
        return false;
    if ((current.st_uid != status.st_uid || current.st_gid != status.st_gid)
        && ::fchown(fd, status.st_uid, status.st_gid) != 0)
        return false;
    // The mode after the owner, whose change clears the set-id bits, and
    // before the ACL: setting the mode rewrites an ACL's mask, setting the
    // ACL sets the mode's group bits from its mask.
    // A mode already right is left alone: some file systems (FAT through
    // FUSE) refuse every chmod, and would push the save in place.
    if (!removeAttributesNotIn(names, fd) || ::fstat(fd, &current) != 0
        || ((current.st_mode & 07777) != (status.st_mode & 07777) && ::fchmod(fd, status.st_mode & 07777) != 0)
        || !copyAttributes(original, names, fd) || ::fstat(fd, &current) != 0)
        return false;
    return (current.st_mode & 07777) == (status.st_mode & 07777);
}

} // namespace FileAttributes
