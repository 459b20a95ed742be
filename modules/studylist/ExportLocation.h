#pragma once

#include <QString>

// Where an export of `name` into `folder` goes, as the system resolves the
// path when the folders are made and the files written: every link and ".."
// of the part that exists resolved by the kernel (".." after a linked folder
// is that folder's real parent), the folders still to be made appended. The
// form's check for an empty target, the folders and the copies all use this
// one path. An absolute path; relative ones start at the working folder.
QString exportLocation(const QString &folder, const QString &name);
