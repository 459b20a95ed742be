#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// Where a path leads, as the system resolves it: its folder part with every
// symbolic link, `.` and `..` resolved step by step as the kernel takes
// them, so `..` after a linked folder is that folder's real parent (a
// textual clean-up of the path would take the link's own parent instead).
// Links are followed under linkFollowError's rule. The last name is kept as
// given: it may be a link, or name no file yet. A real folder whose name has
// no text in the locale's encoding is kept as the path gave it, which the
// system resolves to the same folder.
struct RealLocation
{
    QString folder;
    QString name;
    // errno of the folder's resolution; 0 when it was found.
    int error = 0;

    QString path() const;
    // `text`, the content of a link in this folder, as a path.
    QString pathOfLinkText(const QString &text) const;
};

RealLocation realLocation(const QString &path);

// Whether the link whose status is `link`, in the real folder `folder`, may
// be followed: 0, or EACCES where the folder is sticky and world-writable
// (/tmp) and the link is neither this user's nor the folder owner's. The
// kernel's own rule (fs.protected_symlinks), kept whether the system keeps
// it or not: another user's link planted there must not lead a save, root's
// above all, to a file that user may not write.
int linkFollowError(const QByteArray &folder, const struct stat &link);
