#include "MediaFileLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dirent.h>

MediaFileLocator::MediaFileLocator(const QString &root)
    : m_root(QDir::cleanPath(root))
{
}

bool MediaFileLocator::resolve(const QString &fileId, QString *path)
{
    // A leading separator is an absolute ID ("\x", "/x"); a colon a drive
    // ("C:...") or an alternate stream. Neither names a file of this medium.
    auto isSeparator = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
    if (!fileId.isEmpty() && isSeparator(fileId.at(0)))
        return false;
    QStringList relative;
    for (int start = 0; start <= fileId.size();) {
        int end = start;
        while (end < fileId.size() && !isSeparator(fileId.at(end)))
            ++end;
        const QStringRef part = fileId.midRef(start, end - start);
        if (part == QLatin1String("..") || part.contains(QLatin1Char(':')))
            return false;
        if (!part.isEmpty() && part != QLatin1String("."))
            relative << part.toString();
        start = end + 1;
    }
    if (relative.isEmpty()) {
        *path = m_root + QLatin1Char('/');
        return true;
    }

    // Component by component: as written when the folder lists it, else
    // ignoring case; once one is missing the rest stay as written.
    QString resolved = m_root;
    bool found = true;
    for (const QString &part : relative) {
        QString name = part;
        if (found) {
            const QString entry = entryName(resolved, part);
            found = !entry.isEmpty();
            if (found)
                name = entry;
        }
        resolved += QLatin1Char('/') + name;
    }
    *path = resolved;
    return true;
}

QString MediaFileLocator::findInRoot(const QString &name)
{
    return entryName(m_root, name);
}

const MediaFileLocator::Listing &MediaFileLocator::listing(const QString &folder)
{
    auto found = m_listings.find(folder);
    if (found != m_listings.end())
        return *found;
    Listing listing;
    // Names only, straight from the directory: nothing is opened or stat'ed.
    if (DIR *dir = opendir(QFile::encodeName(folder).constData())) {
        listing.listed = true;
        while (const dirent *entry = readdir(dir)) {
            const char *raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            const QString name = QFile::decodeName(raw);
            listing.names.insert(name);
            const QString key = name.toCaseFolded();
            // Of names that differ in case alone, the first in name order.
            auto existing = listing.folded.find(key);
            if (existing == listing.folded.end())
                listing.folded.insert(key, name);
            else if (name < *existing)
                *existing = name;
        }
        closedir(dir);
    }
    return *m_listings.insert(folder, listing);
}

QString MediaFileLocator::entryName(const QString &folder, const QString &name)
{
    const Listing &names = listing(folder);
    if (!names.listed) {
        const QFileInfo exact(folder + QLatin1Char('/') + name);
        return exact.exists() || exact.isSymLink() ? name : QString();
    }
    if (names.names.contains(name))
        return name;
    return names.folded.value(name.toCaseFolded());
}
