#pragma once

#include "RealLocation.h"

#include <QString>
#include <QStringList>

#include <vector>

// The folder one export writes into, and the files and folders it made
// there, so that a failed export takes back exactly those and nothing that
// was there before: the user can then retry into the same folder. The
// folder's path is resolved once, as saves resolve theirs (RealLocation);
// from then on everything is made, synced and taken back through its
// descriptor, and below it no link is followed, so a folder swapped for a
// link meanwhile leads nothing elsewhere.
class ExportUndo
{
public:
    // Opens the export's folder `path`, making those of its folders that are
    // missing, one level at a time (each under the umask, as mkdir makes
    // folders), and notes those made. Empty on success, else the system's
    // cause.
    QString makeFolders(const QString &path);
    // Once the export's folder is open: makes the missing folders of
    // `relative` below it, as makeFolders does, and opens the last as
    // `opened`.
    QString makeFoldersBelow(const QString &relative, RealLocation *opened);
    // The export's folder; not open before makeFolders succeeded.
    const RealLocation &folder() const { return m_folder; }
    // A file the export made, by its path below the export's folder.
    void addFile(const QString &relative) { m_files << relative; }

    // Syncs each folder that got a new entry: those made and the one each
    // was made in, the export's own and each folder of `filled` (by its path
    // below the export's), the deepest first, so each is synced after what
    // it holds. Empty on success, else the folder that failed; `error` its
    // errno.
    QString sync(const QStringList &filled, int *error) const;

    // Removes the noted files, then the noted folders deepest first. A
    // folder that holds something else by now stays.
    void undo();

private:
    // A folder made on the way to the export's, with its parent.
    struct MadeAbove
    {
        FolderDescriptor parent;
        QByteArray name;
        QString path;
    };

    RealLocation m_folder;
    std::vector<MadeAbove> m_above;
    // Below the export's folder, by their paths there.
    QStringList m_below;
    QStringList m_files;
};
