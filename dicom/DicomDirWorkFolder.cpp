#include "DicomDirWorkFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char Prefix[] = "orbilux-dicomdir-";

// How long a writer may take from mkdtemp to its lock: an empty folder left
// unlocked longer was its writer's, killed in between.
constexpr time_t kUnlockedGraceSeconds = 60;

// mkdtemp's six characters after the prefix.
bool isOwnName(const char *name)
{
    const size_t prefix = sizeof Prefix - 1;
    if (std::strncmp(name, Prefix, prefix) != 0 || std::strlen(name) != prefix + 6)
        return false;
    for (const char *c = name + prefix; *c; ++c) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    }
    return true;
}

// Unlinks the files of the open folder `folder`: false where one stays.
bool emptyFolder(int folder)
{
    const int listed = ::dup(folder);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    ::rewinddir(entries);
    bool emptied = true;
    while (const dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // A link is removed as a link; nothing is followed.
        if (::unlinkat(folder, entry->d_name, 0) != 0 && errno != ENOENT)
            emptied = false;
    }
    ::closedir(entries);
    return emptied;
}

bool isSameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isOlderThanGrace(const struct stat &folder)
{
    struct timespec now = {};
    return ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - folder.st_mtim.tv_sec > kUnlockedGraceSeconds;
}

// Removes `name` in `parent` if it is a folder such as mkdtemp makes (this
// user's, open to this user only), no living writer holds its lock, and it
// holds something or has stayed empty past the grace for its lock.
void removeIfAbandoned(int parent, const char *name)
{
    struct stat entry = {};
    if (::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)
        || entry.st_uid != ::geteuid() || (entry.st_mode & 07777) != S_IRWXU)
        return;
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat opened = {};
    // A folder that holds nothing may be one just made whose writer has
    // not locked it yet: it stays until that cannot be.
    if (::fstat(folder, &opened) == 0 && isSameInode(entry, opened) && ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
        const int listed = ::dup(folder);
        DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
        bool holdsSomething = false;
        while (entries && !holdsSomething) {
            const dirent *file = ::readdir(entries);
            if (!file)
                break;
            holdsSomething = std::strcmp(file->d_name, ".") != 0 && std::strcmp(file->d_name, "..") != 0;
        }
        if (entries)
            ::closedir(entries);
        else if (listed >= 0)
            ::close(listed);
        struct stat now = {};
        // Still the folder locked under that name.
        if ((holdsSomething || isOlderThanGrace(opened)) && ::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0
            && isSameInode(now, opened) && emptyFolder(folder))
            ::unlinkat(parent, name, AT_REMOVEDIR);
    }
    ::close(folder);
}

} // namespace

DicomDirWorkFolder::DicomDirWorkFolder()
{
    const QByteArray temporary = QFile::encodeName(QDir::tempPath());
    removeAbandoned(temporary);
    QByteArray pattern = temporary + '/' + Prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        m_error = errno;
        return;
    }
    m_path = pattern;
    m_folder = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_folder < 0 || ::flock(m_folder, LOCK_EX) != 0) {
        m_error = errno;
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = -1;
        ::rmdir(m_path.constData());
    }
}

DicomDirWorkFolder::~DicomDirWorkFolder()
{
    if (m_folder < 0)
        return;
    // Emptied and removed under the lock, so no sweep takes it meanwhile.
    emptyFolder(m_folder);
    ::rmdir(m_path.constData());
    ::close(m_folder);
}

QString DicomDirWorkFolder::filePath(const char *name) const
{
    return QFile::decodeName(m_path + '/' + name);
}

void DicomDirWorkFolder::removeAbandoned(const QByteArray &temporaryFolder)
{
    const int parent = ::open(temporaryFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    const int listed = ::dup(parent);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        ::close(parent);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        if (isOwnName(entry->d_name))
            removeIfAbandoned(parent, entry->d_name);
    }
    ::closedir(entries);
    ::close(parent);
}
