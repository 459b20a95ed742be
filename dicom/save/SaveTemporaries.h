#pragma once

#include "RealLocation.h"

#include <QString>

#include <sys/types.h>

// The files a save makes beside the file it saves: the new content, and,
// where the file is overwritten in place, a copy of its original content.
// Their names carry a marker of the program's own that no user's file, file
// ID or UID holds (a leading dot, and a suffix with characters neither may
// contain), so that nothing else is ever taken for one. A save removes only
// the ones it made; a killed save leaves them, and the user's bytes in them.
namespace SaveTemporaries {

// A copy's temporary (the folder export's) holds a copy of a file that
// stays where it is: it is never the only place of the user's bytes.
enum class Kind { NewContent, Original, Copy };

// Whether the file name `name` is that of a save's own file.
bool isMarked(const QString &name);

// What of the saved file's name `fileName` its save's files carry: all of
// it, or where the marker would make the name too long, its start and a
// digest of the whole name.
QString nameBase(const QString &fileName);

// The nameBase of the file whose content of this kind the save's file
// `name` holds; empty where `name` is no such file.
QString copyBase(const QString &name, Kind kind);

// Removes the second names that a file's placement by a hard link, killed
// before it took its temporary name off, left to the file `name` of the
// open folder `folder`: the number removed. A save takes a file with other
// names for one to overwrite in place, and would for such a name.
int removePlacedNames(int folder, const QByteArray &name);

// Removes the copies' temporaries in the open folder `folder` that a copy
// killed before it ended left (its process held them locked): the number
// removed. Only this user's, and none a running copy holds.
int removeAbandonedCopies(int folder);

} // namespace SaveTemporaries

// One such file, created beside a file (with `mode` less the umask, as
// open() creates files) and removed when this goes unless kept. It is made,
// renamed and removed through its folder's descriptor.
class SaveTemporary
{
public:
    // Beside the last name of `target`, in the folder it resolves to.
    SaveTemporary(const QString &target, SaveTemporaries::Kind kind, mode_t mode);
    // Beside `file`, in the folder that location holds.
    SaveTemporary(const RealLocation &file, SaveTemporaries::Kind kind, mode_t mode);
    ~SaveTemporary();
    SaveTemporary(const SaveTemporary &) = delete;
    SaveTemporary &operator=(const SaveTemporary &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // errno of the failed creation.
    int error() const { return m_error; }
    int handle() const { return m_fd; }
    const QString &path() const { return m_path; }
    // Its folder, and its name there.
    int folder() const { return m_folder.fd(); }
    const QByteArray &name() const { return m_name; }
    // Leaves the file where it is: renamed into place, or kept for the user.
    void keep() { m_kept = true; }
    // Removes the file now, as going would.
    void discard();
    // Closes the file, which keeps its name: 0, or the errno of a close that
    // failed (network file systems report a failed write only then).
    int close();
    // Renames the file to `name` in its folder, where no file has that name
    // (a file that appeared meanwhile is not the caller's to replace): 0, or
    // errno (EEXIST for such a file). Once renamed, it is kept.
    int renameWithoutReplacing(const QByteArray &name);

private:
    void create(const RealLocation &file, SaveTemporaries::Kind kind, mode_t mode);

    FolderDescriptor m_folder;
    QByteArray m_name;
    QString m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_kept = false;
};
