#pragma once

#include <QString>

// Where an export of `name` into `folder` goes, as the export resolves the
// path when it opens the folder: every link and ".." of the part that exists
// resolved step by step as saves resolve theirs (".." after a linked folder
// is that folder's real parent; another user's link in a shared folder is
// not followed), the folders still to be made appended. The form's check for
// an empty target and the export's messages use this path; the export
// itself resolves it once more and from then on works through the folder it
// opened. An absolute path; relative ones start at the working folder.
QString exportLocation(const QString &folder, const QString &name);
