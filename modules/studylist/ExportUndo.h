#pragma once

#include <QString>
#include <QStringList>

// The files and folders one export made, so that a failed export takes back
// exactly those and nothing that was there before: the user can then retry
// into the same folder.
class ExportUndo
{
public:
    // Makes the missing folders of `path`, one level at a time (each under
    // the umask, as mkdir makes folders) and notes those made. Empty on
    // success, else the system's cause.
    QString makeFolders(const QString &path);
    void addFile(const QString &path) { m_files << path; }
    // The folders made, in the order they were made.
    const QStringList &folders() const { return m_folders; }

    // Removes the noted files, then the noted folders deepest first. A
    // folder that holds something else by now stays.
    void undo();

private:
    QStringList m_files;
    QStringList m_folders;
};
