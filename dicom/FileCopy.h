#pragma once

#include <QString>

// Copies the program makes of the user's files (the folder export). A copy is
// a new file made as cp makes one: the source's permission bits, less the
// umask (or as the folder's default ACL has them), the kernel applying the
// same rule it applies to every file the writer creates. A copy never
// replaces an existing file, and a failed one leaves no part of itself. A
// copy is reported made once its bytes are on the disk.
namespace FileCopy {

// Empty when `target` now holds `source`'s bytes; otherwise the step that
// failed and, after a colon, the system's cause.
QString copy(const QString &source, const QString &target);

} // namespace FileCopy
