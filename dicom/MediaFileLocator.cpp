#include "MediaFileLocator.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

MediaFileLocator::MediaFileLocator(const QString &root)
    : m_root(QDir::cleanPath(root))
    , m_canonicalRoot(QFileInfo(root).canonicalFilePath())
{
}

bool MediaFileLocator::resolve(const QString &fileId, QString *path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList parts = fileId.split(separators);
    // A leading separator is an absolute ID ("\x", "/x"); a colon a drive
    // ("C:...") or an alternate stream. Neither names a file of this medium.
    if (!fileId.isEmpty() && parts.first().isEmpty())
        return false;
    QStringList relative;
    for (const QString &part : parts) {
        if (part == QLatin1String("..") || part.contains(QLatin1Char(':')))
            return false;
        if (!part.isEmpty() && part != QLatin1String("."))
            relative << part;
    }
    if (relative.isEmpty()) {
        *path = m_root + QLatin1Char('/');
        return true;
    }

    QString resolved = m_root + QLatin1Char('/') + relative.join(QLatin1Char('/'));
    if (!QFileInfo::exists(resolved)) {
        // Component by component, ignoring case; once one is missing the rest
        // stay as written.
        resolved = m_root;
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
    }
    if (!isInsideRoot(resolved))
        return false;
    *path = resolved;
    return true;
}

QString MediaFileLocator::findInRoot(const QString &name)
{
    return entryName(m_root, name);
}

QString MediaFileLocator::entryName(const QString &folder, const QString &name)
{
    const QFileInfo exact(folder + QLatin1Char('/') + name);
    if (exact.exists() || exact.isSymLink())
        return name;
    auto listing = m_listings.find(folder);
    if (listing == m_listings.end()) {
        QHash<QString, QString> names;
        // Names only: listing opens none of the entries.
        const QStringList entries = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &entry : entries) {
            const QString key = entry.toCaseFolded();
            if (!names.contains(key))
                names.insert(key, entry);
        }
        listing = m_listings.insert(folder, names);
    }
    return listing->value(name.toCaseFolded());
}

// Judged by the deepest part of the path that exists, links resolved; a
// broken link is refused, as its target cannot be judged.
bool MediaFileLocator::isInsideRoot(const QString &path) const
{
    if (m_canonicalRoot.isEmpty())
        return false;
    const QString prefix = m_canonicalRoot.endsWith(QLatin1Char('/'))
        ? m_canonicalRoot
        : m_canonicalRoot + QLatin1Char('/');
    QString probe = path;
    for (;;) {
        const QFileInfo info(probe);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            return canonical == m_canonicalRoot || canonical.startsWith(prefix);
        }
        if (info.isSymLink())
            return false;
        const QString parent = info.path();
        if (parent == probe)
            return false;
        probe = parent;
    }
}
