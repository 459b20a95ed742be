#include "KeptOriginals.h"

#include "DcmtkGuard.h"
#include "DicomFileRead.h"
#include "DicomMemoryInputStream.h"
#include "KeptOriginalMark.h"
#include "ParseBoundedInputStream.h"
#include "SaveTemporaries.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QString keyOf(const QString &folder, const QString &base)
{
    return QDir::cleanPath(folder) + QLatin1Char('/') + base;
}

// Whether the open copy `fd` of `size` bytes reads as a DICOM file whole,
// as the viewer reads a file it decodes (a deflated dataset as its header):
// a copy that does not is no content the user could put back. Read through
// the descriptor, never past `size`, whatever the file grows to meanwhile.
bool reads(int fd, qint64 size, const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::vector<char> head(size_t(std::min<qint64>(size, 1 << 20)));
    for (size_t got = 0; got < head.size();) {
        const ssize_t count = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        got += size_t(count);
    }
    return DcmtkGuard::run("loadFile", path, false, [&] {
        for (const bool asHeader : {false, true}) {
            // Long values stay where they are: nothing here reads them.
            ParseBoundedInputStream<DicomMemoryInputStream> stream(head.data(), offile_off_t(head.size()),
                                                                   qint64(head.size()) == size,
                                                                   OFFilename(encoded.constData()));
            stream.readOnFrom(fd, offile_off_t(size));
            stream.setByteBudget(offile_off_t(size + DicomFileRead::HeaderInflation));
            stream.setElementBudget(DicomFileRead::elementBudget(size));
            stream.setDiskBudgets(size);
            stream.setDeflatedRefused(!asHeader);
            DcmFileFormat fileFormat;
            fileFormat.transferInit();
            const OFCondition status =
                fileFormat.readUntilTag(stream, EXS_Unknown, EGL_noChange, DicomFileRead::MaxReadLength,
                                        asHeader ? DCM_PixelData : DCM_UndefinedTagKey);
            fileFormat.transferEnd();
            if (!asHeader && stream.status() == StackBound::deflatedCondition())
                continue;
            return status.good() && stream.status().good();
        }
        return false;
    });
}

// A candidate copy, open without following a link or waiting for a writer
// (a FIFO of that name), closed when this goes.
class OpenCopy
{
public:
    explicit OpenCopy(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
    {
        if (m_fd >= 0 && ::fstat(m_fd, &m_status) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~OpenCopy()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenCopy(const OpenCopy &) = delete;
    OpenCopy &operator=(const OpenCopy &) = delete;

    int fd() const { return m_fd; }
    const struct stat &status() const { return m_status; }

    // Whether it could be a copy a save made of `file`: a regular file on
    // its disk, of its owner or of this user (whose saves may not give it
    // the file's owner). Another user who may write the folder can name
    // anything so, and is not to be trusted with what the user puts back.
    bool mayBeCopyOf(const struct stat &file) const
    {
        return m_fd >= 0 && S_ISREG(m_status.st_mode) && m_status.st_dev == file.st_dev && mayBeOwnCopyOf(file);
    }
    // The same, where the file may lie on another disk (a copy of the file
    // the save overwrote).
    bool mayBeOwnCopyOf(const struct stat &file) const
    {
        return m_fd >= 0 && S_ISREG(m_status.st_mode)
               && (m_status.st_uid == file.st_uid || m_status.st_uid == ::geteuid());
    }

private:
    int m_fd = -1;
    struct stat m_status = {};
};

std::atomic<KeptOriginals::LookObserver> s_lookObserver{nullptr};
std::atomic<KeptOriginals::CopyObserver> s_copyObserver{nullptr};

void observeCopy(KeptOriginals::CopyStep step, const QString &path)
{
    if (const KeptOriginals::CopyObserver observer = s_copyObserver.load(std::memory_order_acquire))
        observer(step, path);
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

// The file `fd` carries a mark set on another file: where the copy it names
// is still the one that save made (and is no other user's), this file is a
// copy of the one the save left half written.
KeptOriginals::Copies copyOfDamaged(const KeptOriginalMark::Mark &mark, int fd, const struct stat &status)
{
    const QString path = QDir::cleanPath(mark.copyPath);
    const OpenCopy opened(path);
    if (!opened.mayBeOwnCopyOf(status) || !KeptOriginalMark::names(mark, opened.fd()))
        return {};
    KeptOriginals::Copies result;
    result.copiedFrom = path;
    return result;
}

} // namespace

namespace KeptOriginals {

Copies of(const QString &path)
{
    // A killed save never removes the file, and missing files are asked
    // about often (those a DICOMDIR names but its medium lacks). Only a
    // regular file is opened (a device may act on an open), and not waiting:
    // the name may lead to a FIFO by then.
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const Copies copies = of(fd, path);
    ::close(fd);
    return copies;
}

Copies of(int fd, const QString &path)
{
    if (const LookObserver observer = s_lookObserver.load(std::memory_order_acquire))
        observer(path);
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    // The save wrote beside the file its links led to.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    struct stat named = {};
    const bool leadsHere = !canonical.isEmpty() && ::stat(QFile::encodeName(canonical).constData(), &named) == 0
                           && named.st_dev == status.st_dev && named.st_ino == status.st_ino;
    if (!leadsHere)
        return KeptOriginalIndex().of(fd, QString());
    const QFileInfo file(canonical);
    return listed(file.absolutePath()).of(fd, file.absoluteFilePath());
}

QString note(const Copies &copies)
{
    if (copies.isEmpty())
        return QString();
    const QLatin1String separator(", ");
    QString text;
    if (copies.originals.size() == 1) {
        text = QObject::tr("an unfinished save kept its original in %1").arg(copies.originals.first());
    } else if (!copies.originals.isEmpty()) {
        // Which save kept which copy, by when it copied the file aside.
        QStringList kept;
        for (int i = 0; i < copies.originals.size(); ++i) {
            const qint64 at = i < int(copies.originalTimes.size()) ? copies.originalTimes[size_t(i)] : 0;
            kept << QObject::tr("%1 (copied %2)")
                        .arg(copies.originals.at(i),
                             QDateTime::fromMSecsSinceEpoch(at / 1000000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        }
        const QString first = kept.takeFirst();
        text = (copies.markedFirst
                    ? QObject::tr("the unfinished save that left it half written kept its original in %1")
                    : QObject::tr("the last unfinished save kept its original in %1"))
                   .arg(first);
        text += QObject::tr("; other unfinished saves kept copies in %1").arg(kept.join(separator));
    } else if (!copies.unreadable.isEmpty())
        text = QObject::tr("an unfinished save left it, and the copy of its original in %1 does not read")
                   .arg(copies.unreadable.join(separator));
    else if (!copies.gone.isEmpty())
        text = QObject::tr("an unfinished save left it half written, and the copy of its original it kept in %1 "
                           "is gone or was replaced")
                   .arg(copies.gone);
    else
        text = QObject::tr("it is a copy of a file an unfinished save left half written; that save kept the "
                           "original in %1")
                   .arg(copies.copiedFrom);
    if (!copies.newContents.isEmpty())
        text += QObject::tr("; the new content it wrote is in %1").arg(copies.newContents.join(separator));
    // A rename gives the copy's inode one name: the file's other hard links
    // would keep the damaged content.
    if (!copies.originals.isEmpty())
        text += QObject::tr("; to put it back under every name of the file, copy it over the file (renaming it "
                            "restores only one name)");
    return text;
}

QString noteFor(const QString &path)
{
    return note(of(path));
}

QString noteFor(int fd, const QString &path)
{
    return note(of(fd, path));
}

void setLookObserver(LookObserver observer)
{
    s_lookObserver.store(observer, std::memory_order_release);
}

void setCopyObserver(CopyObserver observer)
{
    s_copyObserver.store(observer, std::memory_order_release);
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
    const QByteArray name = QFile::encodeName(path);
    // Nearly every file of a scan has neither copies beside it nor a mark:
    // it is not opened for nothing.
    const QFileInfo file(path);
    if (copiesOf(QDir::cleanPath(file.absolutePath()), SaveTemporaries::nameBase(file.fileName())).empty()
        && ::lgetxattr(name.constData(), KeptOriginalMark::kName.constData(), nullptr, 0) <= 0)
        return {};
    // A walked folder's file: listed as a regular file, and no link.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    if (const KeptOriginals::LookObserver observer = s_lookObserver.load(std::memory_order_acquire))
        observer(path);
    const KeptOriginals::Copies copies = of(fd, file.absoluteFilePath());
    ::close(fd);
    return copies;
}

KeptOriginals::Copies KeptOriginalIndex::of(int fd, const QString &path) const
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    std::vector<Copy> copies;
    QString folder;
    QString base;
    if (!path.isEmpty()) {
        // Names are matched whole: the base of a long name carries a digest
        // of all of it.
        const QFileInfo file(path);
        folder = QDir::cleanPath(file.absolutePath());
        base = SaveTemporaries::nameBase(file.fileName());
        copies = copiesOf(folder, base);
    }
    // A save killed in its overwrite through another name of the file left
    // its copies beside that name.
    const KeptOriginalMark::Mark mark = KeptOriginalMark::read(fd);
    const QString marked = mark.isSet() ? QDir::cleanPath(mark.copyPath) : QString();
    if (mark.isSet()) {
        const QFileInfo copy(marked);
        const QString markedFolder = QDir::cleanPath(copy.absolutePath());
        const QString markedBase = SaveTemporaries::copyBase(copy.fileName(), SaveTemporaries::Kind::Original);
        if (markedFolder != folder || markedBase != base) {
            const std::vector<Copy> more = listed(markedFolder).copiesOf(markedFolder, markedBase);
            copies.insert(copies.end(), more.begin(), more.end());
        }
    }
    // A save by the viewer completed on this file since those copies were
    // made: none of them is its original any longer, whatever a later
    // killed save marked the file with. The mark's own copy is that later
    // save's.
    if (const qint64 saved = KeptOriginalMark::savedAt(fd)) {
        copies.erase(std::remove_if(copies.begin(), copies.end(),
                                    [&](const Copy &copy) {
                                        return copy.modified <= saved
                                               && !(mark.isSet() && QDir::cleanPath(copy.path) == marked);
                                    }),
                     copies.end());
    }
    // Killed while it copied the original aside, a save has not touched the
    // file: every copy of its original is newer than the file's last change.
    // An overwrite changes the file after the copy it needs was written. A
    // mark says an overwrite may have begun, whatever the times (a power cut
    // can keep the new bytes and lose the new time).
    if (!mark.isSet()
        && std::all_of(copies.begin(), copies.end(), [&status](const Copy &copy) {
               return !copy.original || copy.modified > nanoseconds(status.st_mtim);
           }))
        return mark.carried ? copyOfDamaged(mark, fd, status) : KeptOriginals::Copies();
    // The copy the mark names first: the save that left the file half
    // written kept it. Then the newest: a copy is of the file as its save
    // found it, and an older one of content a later save may have changed.
    const auto isMarked = [&](const Copy &copy) { return mark.isSet() && QDir::cleanPath(copy.path) == marked; };
    std::stable_sort(copies.begin(), copies.end(), [&](const Copy &a, const Copy &b) {
        if (isMarked(a) != isMarked(b))
            return isMarked(a);
        return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
    });
    // More than this is not read: no copy of it was made of the file.
    const qint64 mostRead = qint64(status.st_size) + std::max<qint64>(status.st_size, KeptOriginals::kReadMargin);
    KeptOriginals::Copies result;
    bool markedFound = false;
    QString previous;
    for (const Copy &copy : copies) {
        if (copy.path == previous)
            continue;
        previous = copy.path;
        observeCopy(KeptOriginals::CopyStep::Opening, copy.path);
        const OpenCopy opened(copy.path);
        if (!opened.mayBeCopyOf(status))
            continue;
        // Where the mark names a copy, only that file is it.
        if (mark.isSet() && copy.original && QDir::cleanPath(copy.path) == marked) {
            if (!KeptOriginalMark::names(mark, opened.fd()))
                continue;
            markedFound = true;
        }
        const qint64 size = qint64(opened.status().st_size);
        bool whole = false;
        if (size <= mostRead) {
            observeCopy(KeptOriginals::CopyStep::Reading, copy.path);
            whole = reads(opened.fd(), size, copy.path);
        }
        if (!copy.original) {
            if (whole)
                result.newContents << copy.path;
        } else if (whole) {
            result.markedFirst = result.markedFirst || (result.originals.isEmpty() && isMarked(copy));
            result.originals << copy.path;
            result.originalTimes.push_back(copy.modified);
        } else {
            result.unreadable << copy.path;
        }
    }
    if (mark.isSet() && !markedFound)
        result.gone = mark.copyPath;
    // New content alone is a save killed before it touched the file, which
    // it left whole.
    if (result.isEmpty())
        return {};
    return result;
}
