#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QString>

#include <sys/stat.h>

class SaveTemporary;

// Writes the complete new content held by `content` into the existing file
// `target` (whose status was `original`), which keeps its inode and so its
// other names, owner, mode and attributes. The original content is first
// copied aside and synced, so the user's bytes are on the disk under some
// name at every moment, and the file is marked with that copy
// (KeptOriginalMark) until it holds whole content again: if the overwrite
// fails the file is restored from that copy, to its size, and read back; if
// restoring fails too or what was read back differs, both files are kept and
// named in the refusal. A refused save gives back the room it reserved. A
// save that wrote the file removes both copies and syncs their folder before
// it is reported good.
OFCondition writeInPlace(SaveTemporary &content, const QString &target, const struct stat &original);
