#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// Turns the file IDs of a DICOMDIR into native paths below the folder that
// holds it. A medium mounted by Linux may show its names in another case than
// the DICOMDIR records them ("dicomdir", "im0001"), so a component that is not
// found as written is looked up ignoring case. Each folder is listed once per
// locator, however many records point into it, and every component is looked
// up in its folder's listing: resolving a record costs no file system call
// where the listing tells each entry's type.
//
// Confinement is on the ID itself: a ".." component or an absolute form
// ("\x", "C:...") refuses it, so a crafted DICOMDIR cannot name a file
// elsewhere. It is also on where the medium's symbolic links lead: a link
// whose target stays inside the root (compared as canonical paths, so a root
// reached through a link is no exception) is followed; one that leaves it,
// dangles or loops refuses the ID, since a medium comes from outside and must
// not make the viewer read or copy out another file of the machine. A file
// that is found must be a regular file: a FIFO or a device would block or
// feed a reader without end. Nothing is opened here; names are listed, and
// only links (and entries whose folder listing gives no type) are looked at
// further.
//
// One locator serves one walk of one DICOMDIR, on one thread.
class MediaFileLocator
{
public:
    explicit MediaFileLocator(const QString &root);

    // The native path of a file ID given with "\" or "/" between its
    // components. False, path untouched, when the ID or a link on its way
    // would leave the root, or when it names something other than a regular
    // file.
    // A missing file still resolves (to the path as written below the
    // longest prefix that exists), so its record can be shown as unavailable.
    bool resolve(const QString &fileId, QString *path);

    // The entry of the root named so, exactly or else ignoring case; empty
    // when there is none, or when it is no regular file inside the root.
    QString findInRoot(const QString &name);

private:
    // A link is replaced by what it leads to, or refused.
    enum class EntryKind : unsigned char { File, Folder, Other, Refused };

    // The names of one folder, as listed and case-folded. A folder that
    // cannot be listed (a file, a missing or unreadable folder) is asked
    // name by name instead.
    struct Listing
    {
        bool listed = false;
        QSet<QString> names;
        QHash<QString, QString> folded;
        // What each entry is, as the listing told it or as it was looked
        // at once it was needed.
        QHash<QString, EntryKind> kinds;
    };

    // The name as it stands in the folder, exactly or ignoring case; empty
    // when the folder has no such entry.
    QString entryName(const QString &folder, const QString &name);
    Listing &listing(const QString &folder);
    // What the named entry of the folder is; a link counts as what it leads
    // to when that lies inside the root, else (leaving it, dangling,
    // looping) as refused.
    EntryKind entryKind(const QString &folder, const QString &name);
    bool isInsideRoot(const QString &canonicalPath) const;

    QString m_root;
    // The root as a canonical path; empty when it has none, and then no link
    // is followed.
    QString m_canonicalRoot;
    // Folder path -> its listing.
    QHash<QString, Listing> m_listings;
};
