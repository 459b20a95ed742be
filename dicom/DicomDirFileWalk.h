#pragma once

#include "RealLocation.h"

class MediumFolders;

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QByteArray>

#include <sys/stat.h>

// A file of a medium, opened from the open folder of its DICOMDIR through
// the components of its file ID, one openat at a time, none of them a link:
// another user who may write into a folder on the way may rename what is
// there and put their own names, links among them, in its place. What the
// DICOMDIR's writer reads of the file, and the folder it rewrites it in,
// are these descriptors, never a path looked up again.
class MediumFile
{
public:
    MediumFile() = default;
    ~MediumFile();
    MediumFile(const MediumFile &) = delete;
    MediumFile &operator=(const MediumFile &) = delete;

    // `fileId`: the file's path below `top`, '/' between its components.
    // Refused where a component is a link, empty, "." or "..", a folder on
    // the way is none, or the file is no regular file (a FIFO would hang
    // the read).
    OFCondition open(int top, const QByteArray &fileId);
    // The same from the held folder of the file ID's folders, its name
    // there the only one looked up; a file in no held folder is refused.
    OFCondition open(const MediumFolders &folders, const QByteArray &fileId);

    int fd() const { return m_fd; }
    const struct stat &status() const { return m_status; }
    // The folder that holds it, and its name there.
    const FolderDescriptor &folder() const { return m_folder; }
    const QByteArray &name() const { return m_name; }

private:
    void close();
    // The file m_name in m_folder.
    OFCondition openInFolder();

    FolderDescriptor m_folder;
    QByteArray m_name;
    int m_fd = -1;
    struct stat m_status = {};
};
