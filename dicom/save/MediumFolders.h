#pragma once

#include "RealLocation.h"

#include <QByteArray>
#include <QHash>

#include <sys/types.h>

#include <utility>
#include <vector>

// The folders a writer made (or took) below an open folder, held open from
// their making until what it writes there is in place. Whoever may write
// into that open folder may rename a folder made there and put one of their
// own under its name: what is then done through the held folders is done
// where it was meant, never through a name looked up again, and moved()
// tells that the names no longer lead there.
class MediumFolders
{
public:
    MediumFolders() = default;
    MediumFolders(const MediumFolders &) = delete;
    MediumFolders &operator=(const MediumFolders &) = delete;

    // The open folder the others lie below; its own path is "".
    void setTop(FolderDescriptor top) { m_top = std::move(top); }
    // Holds `folder`, open, as `relative` ('/' between its names), found by
    // its last name in the folder of the rest, which is held already (or the
    // top). False, with errno set, where it cannot be looked at.
    bool hold(const QByteArray &relative, FolderDescriptor folder);
    // The held folder `relative` ("" the top), or null.
    const FolderDescriptor *folder(const QByteArray &relative) const;
    // Whether the name of the held folder `relative` in its parent still
    // leads to it.
    bool isAtItsName(const QByteArray &relative) const;
    // The outermost held folder whose name no longer leads to it; empty
    // where each is where it was made.
    QByteArray moved() const;

private:
    struct Held
    {
        QByteArray relative;
        QByteArray name;
        // Index of the parent in m_held; -1 for the top.
        int parent = -1;
        FolderDescriptor folder;
        dev_t device = 0;
        ino_t inode = 0;
    };

    int parentFd(const Held &held) const;

    FolderDescriptor m_top;
    // In the order held: each parent before the folders below it.
    std::vector<Held> m_held;
    QHash<QByteArray, int> m_index;
};
