#include "KeptOriginals.h"

#include "DicomUtils.h"
#include "KeptOriginalMark.h"
#include "SaveTemporaries.h"

#include <dcmtk/dcmdata/dcfilefo.h>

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

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The save's copies in `folder` (a real path). The files of one folder are
// shown one after another (a series scrolled through): the folder is listed
// once for all of them, and again only once it has changed.
KeptOriginalIndex listed(const QString &folder)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return {};
    const qint64 changed = nanoseconds(status.st_mtim);
    {
        std::lock_guard<std::mutex> guard(s_foldersMutex);
        const auto found = s_folders.constFind(folder);
        if (found != s_folders.cend() && found->changed == changed)
            return found->index;
    }
    KeptOriginalIndex index;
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
    return index;
}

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
    return listed(file.absolutePath()).of(file.absoluteFilePath());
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
        // To the nanosecond, as the file's own time is compared with it.
        struct stat status = {};
        if (::lstat(QFile::encodeName(file.absoluteFilePath()).constData(), &status) != 0)
            return;
        m_byFile[keyOf(file.absolutePath(), base)].push_back(
            {file.absoluteFilePath(), nanoseconds(status.st_mtim), kind == SaveTemporaries::Kind::Original});
        return;
    }
}

std::vector<KeptOriginalIndex::Copy> KeptOriginalIndex::copiesOf(const QString &folder, const QString &base) const
{
    return m_byFile.value(keyOf(folder, base));
}

KeptOriginals::Copies KeptOriginalIndex::of(const QString &path) const
{
    const QFileInfo file(path);
    // Names are matched whole: the base of a long name carries a digest of
    // all of it.
    const QString folder = QDir::cleanPath(file.absolutePath());
    const QString base = SaveTemporaries::nameBase(file.fileName());
    std::vector<Copy> copies = copiesOf(folder, base);
    // A save killed in its overwrite through another name of the file left
    // its copies beside that name.
    const QString marked = KeptOriginalMark::keptOriginal(path);
    if (!marked.isEmpty()) {
        const QFileInfo copy(marked);
        const QString markedFolder = QDir::cleanPath(copy.absolutePath());
        const QString markedBase = SaveTemporaries::copyBase(copy.fileName(), SaveTemporaries::Kind::Original);
        if (markedFolder != folder || markedBase != base) {
            const std::vector<Copy> more = listed(markedFolder).copiesOf(markedFolder, markedBase);
            copies.insert(copies.end(), more.begin(), more.end());
        }
    }
    if (copies.empty())
        return {};
    // Killed while it copied the original aside, a save has not touched the
    // file: every copy of its original is newer than the file's last change.
    // An overwrite changes the file after the copy it needs was written. A
    // mark says an overwrite may have begun, whatever the times.
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    if (marked.isEmpty()
        && std::all_of(copies.begin(), copies.end(), [&status](const Copy &copy) {
               return !copy.original || copy.modified > nanoseconds(status.st_mtim);
           }))
        return {};
    std::stable_sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    KeptOriginals::Copies result;
    QString previous;
    for (const Copy &copy : copies) {
        if (copy.path == previous)
            continue;
        previous = copy.path;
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
