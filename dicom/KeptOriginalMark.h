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

// The copy of its original that the mark on the file at `path` names; empty
// where there is none, or where the mark is not to be believed: carried
// along to another file (cp -a, a rename of a copy over it), or naming a copy
// that is gone or another file than the one the save made.
QString keptOriginal(const QString &path);

} // namespace KeptOriginalMark
