#include "KeptOriginals.h"

#include "DicomUtils.h"
#include "SaveTemporaries.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QObject>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>

namespace {

QString keyOf(const QString &folder, const QString &base)
{
    return QDir::cleanPath(folder) + QLatin1Char('/') + base;
}

// As the viewer reads a file it decodes: a copy that does not is no content
// the user could put back.
bool reads(const QString &path)
{
    DcmFileFormat fileFormat;
    return DicomUtils::loadFileForDecoding(&fileFormat, path).good();
}

// Folders whose copies are known, with their modification time then.
struct ListedFolder
{
    qint64 changed = 0;
    KeptOriginalIndex index;
};
constexpr int kFoldersKept = 256;
std::mutex s_foldersMutex;
QHash<QString, ListedFolder> s_folders;

} // namespace

namespace KeptOriginals {

Copies of(const QString &path)
{
    // The save wrote beside the file its links led to.
    const QFileInfo given(path);
    // A killed save never removes the file, and missing files are asked
    // about often (those a DICOMDIR names but its medium lacks).
    if (!given.exists())
        return {};
    const QString canonical = given.canonicalFilePath();
    const QFileInfo file(canonical.isEmpty() ? given.absoluteFilePath() : canonical);
    const QString folder = file.absolutePath();
    // The files of one folder are shown one after another (a series
    // scrolled through): the folder is listed once for all of them, and
    // again only once it has changed.
    struct stat status = {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return {};
    const qint64 changed = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    KeptOriginalIndex index;
    {
        std::lock_guard<std::mutex> guard(s_foldersMutex);
        const auto listed = s_folders.constFind(folder);
        if (listed != s_folders.cend() && listed->changed == changed)
            index = listed->index;
    }
    if (!index.isListed()) {
        // Only the folder's own entries, and no link: a save makes its copies
        // with O_EXCL | O_NOFOLLOW, so a link of that name is none of them.
        QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        while (entries.hasNext()) {
            entries.next();
            if (SaveTemporaries::isMarked(entries.fileName()))
                index.add(entries.fileInfo());
        }
        index.markListed();
        std::lock_guard<std::mutex> guard(s_foldersMutex);
        if (s_folders.size() >= kFoldersKept)
            s_folders.clear();
        s_folders.insert(folder, {changed, index});
    }
    return index.of(file.absoluteFilePath());
}

QString note(const Copies &copies)
{
    if (copies.isEmpty())
        return QString();
    const QLatin1String separator(", ");
    QString text = copies.originals.isEmpty()
                       ? QObject::tr("an unfinished save left it, and the copy of its original in %1 does not read")
                             .arg(copies.unreadable.join(separator))
                       : QObject::tr("an unfinished save kept its original in %1").arg(copies.originals.join(separator));
    if (!copies.newContents.isEmpty())
        text += QObject::tr("; the new content it wrote is in %1").arg(copies.newContents.join(separator));
    return text;
}

QString noteFor(const QString &path)
{
    return note(of(path));
}

} // namespace KeptOriginals

void KeptOriginalIndex::add(const QFileInfo &file)
{
    for (const SaveTemporaries::Kind kind : {SaveTemporaries::Kind::Original, SaveTemporaries::Kind::NewContent}) {
        const QString base = SaveTemporaries::copyBase(file.fileName(), kind);
        if (base.isEmpty())
            continue;
        m_byFile[keyOf(file.absolutePath(), base)].push_back(
            {file.absoluteFilePath(), file.lastModified().toMSecsSinceEpoch(), kind == SaveTemporaries::Kind::Original});
        return;
    }
}

KeptOriginals::Copies KeptOriginalIndex::of(const QString &path) const
{
    const QFileInfo file(path);
    // Names are matched whole: the base of a long name carries a digest of
    // all of it.
    const auto found = m_byFile.constFind(keyOf(file.absolutePath(), SaveTemporaries::nameBase(file.fileName())));
    if (found == m_byFile.cend())
        return {};
    std::vector<Copy> copies = *found;
    std::stable_sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    KeptOriginals::Copies result;
    for (const Copy &copy : copies) {
        if (!copy.original) {
            if (reads(copy.path))
                result.newContents << copy.path;
        } else {
            (reads(copy.path) ? result.originals : result.unreadable) << copy.path;
        }
    }
    // New content alone is a save killed before it touched the file, which
    // it left whole.
    if (result.isEmpty())
        return {};
    return result;
}
