#pragma once

#include <QByteArray>
#include <QString>

// A folder of the program's own in the temporary folder, made by mkdtemp and
// open to this user only, where DCMTK writes a DICOMDIR by path. Held under
// an flock from its making to its removal, so a writer that was killed is
// told from one still at work: making one first removes this user's folders
// that no living writer holds, which may hold patients' names and IDs.
class DicomDirWorkFolder
{
public:
    DicomDirWorkFolder();
    ~DicomDirWorkFolder();
    DicomDirWorkFolder(const DicomDirWorkFolder &) = delete;
    DicomDirWorkFolder &operator=(const DicomDirWorkFolder &) = delete;

    bool isValid() const { return m_folder >= 0; }
    // errno of the failed making.
    int error() const { return m_error; }
    QString filePath(const char *name) const;

    // Removes what killed writers of this user left in `temporaryFolder`.
    static void removeAbandoned(const QByteArray &temporaryFolder);

private:
    QByteArray m_path;
    int m_folder = -1;
    int m_error = 0;
};
