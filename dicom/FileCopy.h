#pragma once

#include <QString>

#include "FileIdentity.h"
#include "RealLocation.h"

#include <chrono>

// Copies the program makes of the user's files (the folder export). A copy is
// a new file made as cp makes one: the source's permission bits, less the
// umask (or as the folder's default ACL has them), the kernel applying the
// same rule it applies to every file the writer creates; its owner may
// write it, set before it takes its name. A copy is written
// under a name of the program's own (SaveTemporaries), which no folder scan
// lists, and renamed to its name once whole: a killed copy leaves no part of
// itself under that name. A copy never replaces an existing file, and a
// failed one leaves no part of itself at all. A
// copy is never taken of a file mid-save: it holds the shared side of the
// saves' lock (SaveLock) on its source while it reads, so a save waits for
// it, or it waits for a save; and a source that changes all the same (a
// program that does not lock) is copied again, then refused (one the viewer
// read, at once: it is no longer that file). A source that
// a save which did not finish left behind (KeptOriginals) is refused, with
// the note that names its kept original. The source's name is not followed
// where it is a link, and a name that leads to anything but a regular file
// is refused: the copy reads only what the name itself holds.
namespace FileCopy {

// How long a copy waits for a save of its source: longer than a save of a
// large file to a slow disk takes.
constexpr std::chrono::milliseconds kSavePatience(30000);

struct Options
{
    // The source as the viewer read it (DicomObject::listedIdentity): the
    // copy is refused unless its name still leads to that file, unchanged,
    // whatever it leads to now. Null where the viewer read no file of it.
    FileIdentity listed;
    // Whether the copy is on the disk before it is reported made. Where
    // not, the caller puts its copies there together (CopySync) before it
    // reports them made.
    bool synced = true;
    std::chrono::milliseconds patience = kSavePatience;
};

// Empty when `target` (its name in the folder that location holds) now
// holds `source`'s bytes; otherwise the step that failed and, after a colon,
// the system's cause, or why the source is refused.
QString copy(const QString &source, const RealLocation &target, const Options &options);

QString copy(const QString &source, const RealLocation &target,
             std::chrono::milliseconds patience = kSavePatience);

// The same for the path `target`, its folder resolved as saves resolve
// theirs.
QString copy(const QString &source, const QString &target,
             std::chrono::milliseconds patience = kSavePatience);

} // namespace FileCopy
