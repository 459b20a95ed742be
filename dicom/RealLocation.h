#pragma once

#include <QString>

// Where a path leads, as the system resolves it: its folder part with every
// symbolic link, `.` and `..` resolved by the kernel, so `..` after a linked
// folder is that folder's real parent (a textual clean-up of the path would
// take the link's own parent instead). The last name is kept as given: it may
// be a link, or name no file yet. A real folder whose name has no text in the
// locale's encoding is kept as the path gave it, which the system resolves
// to the same folder.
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
