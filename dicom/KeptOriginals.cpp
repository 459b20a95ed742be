#include "KeptOriginals.h"

#include "SaveTemporaries.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QObject>

#include <algorithm>

namespace {

QString keyOf(const QString &folder, const QString &base)
{
    return QDir::cleanPath(folder) + QLatin1Char('/') + base;
}

} // namespace

namespace KeptOriginals {

QStringList of(const QString &path)
{
    // The save wrote beside the file its links led to.
    const QFileInfo given(path);
    // A killed save never removes the file, and missing files are asked
    // about often (those a DICOMDIR names but its medium lacks).
    if (!given.exists())
        return {};
    const QString canonical = given.canonicalFilePath();
    const QFileInfo file(canonical.isEmpty() ? given.absoluteFilePath() : canonical);
    KeptOriginalIndex index;
    // Only the folder's own entries, and no link: a save makes its copies
    // with O_EXCL | O_NOFOLLOW, so a link of that name is none of them.
    QDirIterator entries(file.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    const QString base = SaveTemporaries::nameBase(file.fileName());
    while (entries.hasNext()) {
        entries.next();
        if (SaveTemporaries::originalBase(entries.fileName()) == base)
            index.add(entries.fileInfo());
    }
    return index.of(file.absoluteFilePath());
}

QString note(const QStringList &kept)
{
    if (kept.isEmpty())
        return QString();
    return QObject::tr("an unfinished save kept its original in %1").arg(kept.join(QLatin1String(", ")));
}

QString noteFor(const QString &path)
{
    return note(of(path));
}

} // namespace KeptOriginals

void KeptOriginalIndex::add(const QFileInfo &file)
{
    const QString base = SaveTemporaries::originalBase(file.fileName());
    if (base.isEmpty())
        return;
    m_byFile[keyOf(file.absolutePath(), base)].push_back(
        {file.absoluteFilePath(), file.lastModified().toMSecsSinceEpoch()});
}

QStringList KeptOriginalIndex::of(const QString &path) const
{
    const QFileInfo file(path);
    const auto found = m_byFile.constFind(keyOf(file.absolutePath(), SaveTemporaries::nameBase(file.fileName())));
    if (found == m_byFile.cend())
        return {};
    // Each killed save kept the content the file had when it began: the
    // newest copy is the last content the user saw whole.
    std::vector<Copy> copies = *found;
    std::stable_sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
    });
    QStringList paths;
    for (const Copy &copy : copies)
        paths << copy.path;
    return paths;
}
