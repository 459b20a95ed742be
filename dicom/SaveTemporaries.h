#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

// A file is saved under a temporary name next to it (its own name, a dot and
// six letters or digits, as QTemporaryFile makes it) and renamed over it once
// complete. A save that was killed leaves that temporary behind.
namespace SaveTemporaries {

// Whether `name` is the temporary of a save of `fileName`.
bool isTemporaryOf(const QString &name, const QString &fileName);

// Whether `name` is the temporary of a save of one of `siblings`, the other
// names of its folder.
bool isTemporaryAmong(const QString &name, const QSet<QString> &siblings);

// Removes what killed saves of the file at `path` left: regular files of
// this user named as its temporaries and no larger than `largest` bytes (a
// save writes at most the whole file). `keep` is the running save's own.
// The number removed.
int removeStale(const QString &path, qint64 largest, const QString &keep = QString());

} // namespace SaveTemporaries
