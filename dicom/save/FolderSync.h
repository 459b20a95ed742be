#pragma once

#include <QString>

// A file created or renamed into its folder is on the disk only once the
// folder is: until then a power cut may bring the old file back (with the
// save's temporary beside it) or lose a new one.
namespace FolderSync {

// Syncs the open folder `folder`. 0, or the errno of a sync that failed. A
// folder opened for its path only, or whose file system does not sync
// folders (some FUSE file systems), is no failure: nothing more can be done
// for it.
int syncFolder(int folder);

// Syncs the folder of the file at `file` (the name the kernel resolves, not
// one cleaned as text), as syncFolder does; one that cannot be opened is no
// failure either.
int syncFolderOf(const QString &file);

} // namespace FolderSync
