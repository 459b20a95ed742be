#pragma once

#include <QHash>
#include <QString>

// Turns the file IDs of a DICOMDIR into native paths below the folder that
// holds it. A medium mounted by Linux may show its names in another case than
// the DICOMDIR records them ("dicomdir", "im0001"), so a component that is not
// found as written is looked up ignoring case; each folder is listed once per
// locator, however many records point into it.
//
// An ID only ever resolves inside that folder: a ".." component, an absolute
// form ("\x", "C:...") or a symbolic link whose target lies outside refuses
// it, so a crafted medium cannot make the viewer read files elsewhere. Nothing
// is opened here; only names are listed and metadata read.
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
    // The name as it stands in the folder, exactly or ignoring case; empty
    // when the folder has no such entry.
    QString entryName(const QString &folder, const QString &name);
    bool isInsideRoot(const QString &path) const;

    QString m_root;
    QString m_canonicalRoot;
    // Folder path -> case-folded entry name -> name as listed.
    QHash<QString, QHash<QString, QString>> m_listings;
};
