#pragma once

#include <sys/stat.h>

// What a file that replaces another must carry over to keep who may read and
// write it: owner, group, mode, the ACL and the other extended attributes.
namespace FileAttributes {

// Gives the open new file `fd` those of the open file `original` (whose
// status is `status`), and takes from it any the original lacks (an ACL its folder
// handed it). False where the new file cannot be made to match: the file
// must then be written in place.
bool carry(int original, const struct stat &status, int fd);

} // namespace FileAttributes
