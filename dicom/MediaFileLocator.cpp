#include "MediaFileLocator.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

MediaFileLocator::MediaFileLocator(const QString &root)
    : m_root(QDir::cleanPath(root))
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
