#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

// An open folder, closed when this goes.
class FolderDescriptor
{
public:
    FolderDescriptor() = default;
    explicit FolderDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FolderDescriptor();
    FolderDescriptor(FolderDescriptor &&other) noexcept;
    FolderDescriptor &operator=(FolderDescriptor &&other) noexcept;
    FolderDescriptor(const FolderDescriptor &) = delete;
    FolderDescriptor &operator=(const FolderDescriptor &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Another descriptor of the same folder; not open where none was left.
    FolderDescriptor duplicate() const;

private:
    int m_fd = -1;
};

// Where a path leads, found once: its folder resolved step by step as the
// kernel takes the steps (`..` after a linked folder is that folder's real
// parent), each link followed under linkFollowError's rule, and held open.
// What is then made, renamed, removed or synced there goes through that
// descriptor, so no later call resolves a name again: a folder swapped for
// a link after the check cannot lead a write elsewhere.
struct RealLocation
{
    // Opened for reading where this user may read it (its sync needs so),
    // else for the path only.
    FolderDescriptor folder;
    // The folder's path as text, for messages and the names shown. A folder
    // whose name has no text in the locale's encoding keeps the path as given.
    QString folderPath;
    // The last name, as given (it may be a link, or name no file yet), or,
    // where links are followed, as the last of them gives it.
    QByteArray name;
    // errno of the step that failed; 0 when the folder was found.
    int error = 0;
    // Whether that step was the rule's refusal to follow the last name.
    bool lastLinkRefused = false;

    QString path() const;
};

enum class LastLink { Kept, Followed };

// With LastLink::Followed, a last name that is a link is followed, under the
// same rule, until one that is none (which need not exist); a link whose text
// does not decode is refused with EILSEQ, as it names no file in text.
RealLocation realLocation(const QString &path, LastLink last = LastLink::Kept);

// The folder `path`, resolved as realLocation resolves a folder, with the
// folders missing from it made (under the umask, as mkdir makes them): only
// names of the path as given are made, never one a link's text leads to.
// `made` is told each folder made: its parent, its name there and its path.
// The result names no file: its folder is the one asked for.
using MadeFolder = std::function<void(const FolderDescriptor &parent, const QByteArray &name, const QString &path)>;
RealLocation makeRealFolder(const QString &path, const MadeFolder &made);

// `path` as far as it resolves as realLocation resolves a folder, the rest
// appended as given.
QString resolvedText(const QString &path);

// Whether the link whose status is `link`, in the open folder `folder`, may
// be followed: 0, or EACCES where the folder is sticky and world-writable
// (/tmp) and the link is neither this user's nor the folder owner's. The
// kernel's own rule (fs.protected_symlinks), kept whether the system keeps
// it or not: another user's link planted there must not lead a save, root's
// above all, to a file that user may not write.
int linkFollowError(int folder, const struct stat &link);

// A path that leads to the open file or folder `fd` itself, not by a name
// (/proc/self/fd/N), for what takes paths only; empty where the system
// offers none (/proc not mounted).
QString descriptorPath(int fd);

// Tests take the path of a system without /proc with this; false again
// restores the system's own answer.
void pretendNoDescriptorPaths(bool pretend);
