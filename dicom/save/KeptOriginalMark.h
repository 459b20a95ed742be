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
//
// A save by the viewer that completes records so on the file it leaves, in an
// attribute of its own: copies a killed save left beside the name before then
// are no longer taken for the original of a damaged file, whatever their
// times. The user's copying one of them back with cp, then saving, leaves a
// whole file under every name.
namespace KeptOriginalMark {

// The attributes' names; they are the save's own, never one of the user's.
extern const QByteArray kName;
extern const QByteArray kSavedName;

// Marks the open file `fd` with the copy of its original `copy`, open at
// `copyPath`, and syncs the mark: 0, or the errno of the sync that failed. A
// file system that takes no such mark leaves the file unmarked, which is no
// failure.
int set(int fd, int copy, const QString &copyPath);

// Takes the mark off the open file, where it has one.
void clear(int fd);

// The mark's value on the open file as it is (empty for none), and that value
// put back: a refused save that restored the file leaves it marked as before.
QByteArray value(int fd);
void putBack(int fd, const QByteArray &value);

struct Mark
{
    // Empty where the file carries no mark.
    QString copyPath;
    // What the copy was as the save marked the file with it.
    QByteArray copyIdentity;
    // A mark set on another file and carried along to this one (cp -a keeps
    // attributes, not the inode; so does mv to another disk): this file is
    // no file the save overwrote, but may be a copy of one it left damaged.
    bool carried = false;

    // Whether the mark was set on this file, and is to be believed.
    bool isSet() const { return !copyPath.isEmpty() && !carried; }
};

// The mark on the open file `fd`, read through the descriptor.
Mark read(int fd);

// Whether the open file `copy` is the one `mark` names (set or carried),
// unchanged since.
bool names(const Mark &mark, int copy);

// Records on the open file `fd`, whose content a save has just made whole,
// that the save completed. Not synced: lost, the copies are judged by their
// times as before.
void setSaved(int fd);

// The open file's modification time (nanoseconds since the epoch) when a
// save last completed on this very file; 0 where none is recorded.
qint64 savedAt(int fd);

} // namespace KeptOriginalMark
