#include "MediaFileLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// The path with every link, "." and ".." resolved; empty when that fails (a
// dangling link, a loop, a component that cannot be searched).
QString canonicalPath(const QString &path)
{
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString canonical = QFile::decodeName(resolved);
    std::free(resolved);
    return canonical;
}

} // namespace

MediaFileLocator::MediaFileLocator(const QString &root)
    : m_root(QDir::cleanPath(root))
    , m_canonicalRoot(canonicalPath(m_root))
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
    // Every entry on the way is checked where it leads: a link in a folder
    // reached through another link is judged by the whole chain.
    QString resolved = m_root;
    bool found = true;
    EntryKind kind = EntryKind::Folder;
    for (const QString &part : relative) {
        QString name = part;
        if (found) {
            const QString entry = entryName(resolved, part);
            found = !entry.isEmpty();
            if (found) {
                kind = entryKind(resolved, entry);
                if (kind == EntryKind::Refused)
                    return false;
                name = entry;
            }
        }
        resolved += QLatin1Char('/') + name;
    }
    if (found && kind != EntryKind::File)
        return false;
    *path = resolved;
    return true;
}

QString MediaFileLocator::findInRoot(const QString &name)
{
    const QString entry = entryName(m_root, name);
    return entry.isEmpty() || entryKind(m_root, entry) != EntryKind::File ? QString() : entry;
}

bool MediaFileLocator::isInsideRoot(const QString &canonicalPath) const
{
    if (m_canonicalRoot.isEmpty() || canonicalPath.isEmpty())
        return false;
    if (m_canonicalRoot == QLatin1String("/") || canonicalPath == m_canonicalRoot)
        return true;
    return canonicalPath.startsWith(m_canonicalRoot)
        && canonicalPath.at(m_canonicalRoot.size()) == QLatin1Char('/');
}

MediaFileLocator::EntryKind MediaFileLocator::entryKind(const QString &folder, const QString &name)
{
    Listing &names = listing(folder);
    auto known = names.kinds.find(name);
    if (known != names.kinds.end())
        return *known;

    auto kindOf = [](mode_t mode) {
        return S_ISREG(mode) ? EntryKind::File : S_ISDIR(mode) ? EntryKind::Folder : EntryKind::Other;
    };
    const QString path = folder + QLatin1Char('/') + name;
    EntryKind kind = EntryKind::Refused;
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            kind = kindOf(status.st_mode);
        } else {
            // The whole chain at once: links to links, relative targets and
            // a root reached through a link all end in one canonical path.
            const QString target = canonicalPath(path);
            if (isInsideRoot(target) && ::stat(QFile::encodeName(target).constData(), &status) == 0)
                kind = kindOf(status.st_mode);
        }
    }
    names.kinds.insert(name, kind);
    return kind;
}

MediaFileLocator::Listing &MediaFileLocator::listing(const QString &folder)
{
    auto found = m_listings.find(folder);
    if (found != m_listings.end())
        return *found;
    Listing listing;
    // Names and types straight from the directory: nothing is opened or
    // stat'ed.
    if (DIR *dir = opendir(QFile::encodeName(folder).constData())) {
        listing.listed = true;
        while (const dirent *entry = readdir(dir)) {
            const char *raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            const QString name = QFile::decodeName(raw);
            listing.names.insert(name);
            // Links, and entries of file systems that give no type (ISO 9660
            // among them), are looked at when they are first needed.
            if (entry->d_type == DT_REG)
                listing.kinds.insert(name, EntryKind::File);
            else if (entry->d_type == DT_DIR)
                listing.kinds.insert(name, EntryKind::Folder);
            else if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                listing.kinds.insert(name, EntryKind::Other);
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
