#pragma once

#include <QByteArray>
#include <QString>

// A save that overwrites a file in place marks the file itself, in an
// extended attribute, with the copy of its original it kept beside the name
// it saved, before it writes anything; the mark goes once the file holds
// whole content again. Killed in between, the file is known through every
// one of its names (a hard link in another folder too), not only through the
// one its copies lie beside. A file system without user attributes keeps no
// mark: there the copies are found beside the saved name only.
//
// The mark names the file and its copy by what stays theirs while the disk
// is mounted again from another device (a USB port, a renumbered volume):
// inode number, generation and birth time, never the device number. Once
// set, it is believed on the file it was set on whatever became of the copy,
// until a save by the viewer takes it off: a file put back by renaming its
// copy over one name is still damaged under its others.
namespace KeptOriginalMark {

// The attribute's name; it is the save's own, never one of the user's.
extern const QByteArray kName;

// Marks the open file `fd` with the copy of its original `copy`, open at
// `copyPath`, and syncs the mark: 0, or the errno of the sync that failed. A
// file system that takes no such mark leaves the file unmarked, which is no
// failure.
int set(int fd, int copy, const QString &copyPath);

// Takes the mark off the open file, where it has one.
void clear(int fd);

struct Mark
{
    // Empty where the file carries no mark to believe: none, or one carried
    // along to another file (cp -a keeps attributes, not the inode).
    QString copyPath;
    // What the copy was as the save marked the file with it.
    QByteArray copyIdentity;

    bool isSet() const { return !copyPath.isEmpty(); }
};

// The mark on the open file `fd`, read through the descriptor.
Mark read(int fd);

// Whether the open file `copy` is the one `mark` names, unchanged since.
bool names(const Mark &mark, int copy);

} // namespace KeptOriginalMark
