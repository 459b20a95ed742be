#pragma once

#include <QString>

#include <sys/types.h>
#include <ctime>

// What tells a file on disk apart from the one read earlier under its name,
// as text editors tell it: the device, the inode (a file replaced by rename),
// the size and the modification time (a file written in place). A file that
// is not there has an empty stamp.
struct FileStamp
{
    static FileStamp of(const QString &path);

    bool operator==(const FileStamp &other) const;
    bool operator!=(const FileStamp &other) const { return !(*this == other); }

    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
};
