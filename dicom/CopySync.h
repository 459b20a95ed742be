#pragma once

#include "RealLocation.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The copies one export made without syncing each (FileCopy::Options),
// put on the disk together once the last is made: one syncfs of each file
// system they are on, however many they are, where one sync per copy would
// wait on the disk for each (tens of milliseconds apiece on a USB stick).
// Where that call is not kept (FUSE file systems pass it to no server; a
// folder open for its path only, or a kernel or sandbox without the call,
// refuses it), each copy is synced in one pass instead. Their folders are
// the caller's to sync, after this.
class CopySync
{
public:
    // The next copies added are in the open folder `folder`, which this
    // keeps a descriptor of.
    void addFolder(const RealLocation &folder);
    // The copy `name` in the folder added last.
    void addCopy(const QByteArray &name);

    // 0, or the errno of the sync that failed, `failed` then the folder or
    // the copy it concerns.
    int sync(QString *failed) const;

private:
    struct Folder
    {
        FolderDescriptor folder;
        QString path;
        std::vector<QByteArray> names;
    };

    std::vector<Folder> m_folders;
};
