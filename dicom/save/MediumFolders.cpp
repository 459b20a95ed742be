/*
 * Keeps folders open by relative path and compares each one's device and inode with what its name
 * leads to now. hold() fills the list from the top downwards, and the lookups go through m_index
 * to a position in m_held.
 */
#include "MediumFolders.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

bool MediumFolders::hold(const QByteArray &relative, FolderDescriptor folder)
{
    const int slash = relative.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArray() : relative.left(slash);
    Held held;
    held.relative = relative;
    held.name = relative.mid(slash + 1);
    if (!parent.isEmpty()) {
        const auto found = m_index.constFind(parent);
        // "a" must be held before "a/b".
        if (found == m_index.cend()) {
            errno = ENOENT;
            return false;
        }
        held.parent = *found;
    }
    struct stat status = {};
    if (!folder.isOpen() || ::fstat(folder.fd(), &status) != 0)
        return false;
    held.device = status.st_dev;
    held.inode = status.st_ino;
    held.folder = std::move(folder);
    // Taken before the push, the size is the new entry's position.
    m_index.insert(relative, int(m_held.size()));
    m_held.push_back(std::move(held));
    return true;
}

const FolderDescriptor *MediumFolders::folder(const QByteArray &relative) const
{
    if (relative.isEmpty())
        return m_top.isOpen() ? &m_top : nullptr;
    const auto found = m_index.constFind(relative);
    // Points into m_held, so a later hold() that makes the vector grow invalidates it.
    return found == m_index.cend() ? nullptr : &m_held[size_t(*found)].folder;
}

int MediumFolders::parentFd(const Held &held) const
{
    return held.parent < 0 ? m_top.fd() : m_held[size_t(held.parent)].folder.fd();
}

bool MediumFolders::isAtItsName(const QByteArray &relative) const
{
    const auto found = m_index.constFind(relative);
    if (found == m_index.cend())
        return false;
    const Held &held = m_held[size_t(*found)];
    struct stat named = {};
    // A symbolic link put under the name is compared as itself, so it does not pass for the folder
    // it points to.
    return ::fstatat(parentFd(held), held.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == held.device && named.st_ino == held.inode;
}

QByteArray MediumFolders::moved() const
{
    // Parents come first, so the outermost moved folder is found first.
    for (const Held &held : m_held) {
        if (!isAtItsName(held.relative))
            return held.relative;
    }
    return QByteArray();
}
