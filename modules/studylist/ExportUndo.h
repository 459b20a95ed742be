#pragma once

#include "MediumFolders.h"
#include "RealLocation.h"

#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <vector>

// The folder one export writes into, and the files and folders it made
// there, so that a failed export takes back exactly those and nothing that
// was there before: the user can then retry into the same folder. The
// folder's path is resolved once, as saves resolve theirs (RealLocation);
// from then on everything is made, synced and taken back through its
// descriptor, and below it no link is followed, so a folder swapped for a
// link meanwhile leads nothing elsewhere.
//
// The medium's folders below it are the export's own: made by it, or, where
// one is there already, taken only if it is the user's and no one else may
// write into it, and held open from then on (mediumFolders): the copies are
// made, read for the DICOMDIR and taken back through them, never through a
// name looked up again in the export's folder, where another user may
// rename one away and put their own in its place. While the export runs,
// no one else may write into a folder it made, whatever the umask gives;
// the umask's mode is given back once the export is done (giveBackModes).
class ExportUndo
{
public:
    ExportUndo() = default;
    ~ExportUndo();
    ExportUndo(const ExportUndo &) = delete;
    ExportUndo &operator=(const ExportUndo &) = delete;

    // Opens the export's folder `path`, making those of its folders that are
    // missing, one level at a time (each under the umask, as mkdir makes
    // folders), and notes those made. Empty on success, else the system's
    // cause.
    QString makeFolders(const QString &path);
    // Once the export's folder is open: makes the folders of `relative`
    // below it, as makeFolders does, and opens the last as `opened`. A
    // folder there already is refused unless it is one this export made, or
    // the user's own that no one else may write into. Empty on success, else
    // the cause, and `failed` the path of the folder it concerns.
    QString makeFoldersBelow(const QString &relative, RealLocation *opened, QString *failed);
    // Gives the folders made the mode the umask gave them.
    void giveBackModes();
    // The export's folder; not open before makeFolders succeeded.
    const RealLocation &folder() const { return m_folder; }
    // A file the export made, by its path below the export's folder.
    void addFile(const QString &relative) { m_files << relative; }
    // The folders made or taken below the export's, held open.
    const MediumFolders &mediumFolders() const { return m_medium; }

    // Syncs each folder that got a new entry: those made and the one each
    // was made in, the export's own and each folder of `filled` (by its path
    // below the export's), the deepest first, so each is synced after what
    // it holds. Empty on success, else the folder that failed; `error` its
    // errno.
    QString sync(const QStringList &filled, int *error) const;

    // Removes the noted files, then the noted folders deepest first. A
    // folder that holds something else by now stays, and so does one that
    // is no longer at its name.
    void undo();

private:
    // A folder made on the way to the export's, with its parent.
    struct MadeAbove
    {
        FolderDescriptor parent;
        QByteArray name;
        QString path;
    };

    // A folder made whose mode let others write into it, held open, with
    // that mode.
    struct Narrowed
    {
        FolderDescriptor folder;
        mode_t mode;
    };

    // Takes from the open folder `fd`, just made, the write of others.
    void narrow(int fd, const struct stat &status);

    RealLocation m_folder;
    std::vector<MadeAbove> m_above;
    std::vector<Narrowed> m_narrowed;
    MediumFolders m_medium;
    // Below the export's folder, by their paths there.
    QStringList m_below;
    QStringList m_files;
};
