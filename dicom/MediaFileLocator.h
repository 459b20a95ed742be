#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// Turns the file IDs of a DICOMDIR into native paths below the folder that
// holds it. A medium mounted by Linux may show its names in another case than
// the DICOMDIR records them ("dicomdir", "im0001"), so a component that is not
// found as written is looked up ignoring case. Each folder is listed once per
// locator, however many records point into it, and every component is looked
// up in its folder's listing: resolving a record costs no file system call.
//
// Confinement is on the ID itself: a ".." component or an absolute form
// ("\x", "C:...") refuses it, so a crafted DICOMDIR cannot name a file
// elsewhere. What lies in the folder is the medium as its owner laid it out:
// symbolic links there are followed as a file manager follows them (a study
// folder linked in from another disk). Nothing is opened here; only names are
// listed.
//
// One locator serves one walk of one DICOMDIR, on one thread.
class MediaFileLocator
{
public:
    explicit MediaFileLocator(const QString &root);

    // The native path of a file ID given with "\" or "/" between its
    // components. False, path untouched, when the ID would leave the root.
    // A missing file still resolves (to the path as written below the
    // longest prefix that exists), so its record can be shown as unavailable.
    bool resolve(const QString &fileId, QString *path);

    // The entry of the root named so, exactly or else ignoring case; empty
    // when there is none.
    QString findInRoot(const QString &name);

private:
    // The names of one folder, as listed and case-folded. A folder that
    // cannot be listed (a file, a missing or unreadable folder) is asked
    // name by name instead.
    struct Listing
    {
        bool listed = false;
        QSet<QString> names;
        QHash<QString, QString> folded;
    };

    // The name as it stands in the folder, exactly or ignoring case; empty
    // when the folder has no such entry.
    QString entryName(const QString &folder, const QString &name);
    const Listing &listing(const QString &folder);

    QString m_root;
    // Folder path -> its listing.
    QHash<QString, Listing> m_listings;
};
