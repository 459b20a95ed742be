// The folder export's syncs, seen through stand-ins for fsync and syncfs
// that this program defines over the C library's (and forwards to): what is
// on the disk when the export says done, and what a failing sync makes of
// it. A program of its own, as the stand-ins serve every call it makes.
#include "ServiceThreadRun.h"
#include "StudyListMedia.h"

#include "DicomObject.h"
#include "RealLocation.h"
#include "SaveTemporaries.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "StudyListServiceThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Recorder
{
    std::mutex mutex;
    bool recording = false;
    // The files and folders synced, in order, by device and inode; a file
    // system synced as a whole as "syncfs <device>"; the writes of a copy as
    // "write <device:inode>".
    std::vector<QString> synced;
    // syncfs refused as a file system that does not keep it refuses it.
    bool syncfsRefused = false;
    // A sync of a path this matches fails with this errno.
    QRegularExpression failing;
    int failure = 0;
    // The write of a copy, counted from 1, that is cut short within the
    // image's pixels and then kills the process, as a kill or a power cut
    // stops an export; 0 for none.
    std::atomic<int> killAtCopyWrite{0};
    // A folder swapped for a link to another at the first write of a copy,
    // and where it is moved; empty for none.
    QString swapped, swappedLink, swappedAway;
};

Recorder &recorder()
{
    static Recorder instance;
    return instance;
}

QString identityOf(const struct stat &status)
{
    return QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino);
}

QString identityOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? identityOf(status) : QString();
}

// Whether `path` is an export's copy, under its name or its own.
bool isCopy(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QLatin1String("IM")) || name.startsWith(QLatin1String(".IM"));
}

QString pathOf(int fd)
{
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(proc.c_str(), link, sizeof link);
    return size > 0 ? QFile::decodeName(QByteArray(link, int(size))) : QString();
}

struct Export
{
    QString error;
    QStringList messages;
    std::vector<QString> synced;
};

// Exports the studies to `folder`/`name`, recording the syncs; a sync of
// a path that `failing` matches fails with `failure`.
Export exportRecorded(const QSharedPointer<StudyCollection> &studies, const QString &folder, const QString &name,
                      const QString &failing = QString(), int failure = 0, bool syncfsRefused = false)
{
    {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().synced.clear();
        recorder().syncfsRefused = syncfsRefused;
        recorder().failing = QRegularExpression(failing);
        recorder().failure = failure;
        recorder().recording = true;
    }
    Export result;
    StudyListServiceThread thread(QThread::currentThread());
    thread.setOperation(StudyListServiceThread::SaveStudiesToFolder);
    thread.setStudyCollection(studies);
    thread.setTargetFolder(folder);
    thread.setTargetName(name);
    QObject::connect(&thread, &FormThread::reportTotalCount,
                     [&result](int, const QString &message) { result.messages << message; });
    QObject::connect(&thread, &FormThread::reportProgressMessage,
                     [&result](const QString &message) { result.messages << message; });
    result.error = runServiceOperation(thread);
    std::lock_guard<std::mutex> lock(recorder().mutex);
    recorder().recording = false;
    result.synced = recorder().synced;
    return result;
}

QSharedPointer<StudyCollection> readMedium(const QString &folder)
{
    auto collection = QSharedPointer<StudyCollection>::create();
    StudyListServiceThread thread(QThread::currentThread());
    thread.setOperation(StudyListServiceThread::ReadDicomDir);
    thread.setSourcePath(folder);
    thread.setStudyCollection(collection);
    EXPECT_EQ(runServiceOperation(thread), QString());
    return collection;
}

QStringList objectFiles(const StudyCollection &collection)
{
    QStringList files;
    for (int i = 0; i < collection.count(); ++i) {
        const QSharedPointer<Study> study = collection.studyAt(i);
        for (int s = 0; s < study->seriesCount(); ++s) {
            const QSharedPointer<Series> series = study->seriesAt(s);
            for (int k = 0; k < series->objectCount(); ++k)
                files << series->objectAt(k)->filePath();
        }
    }
    return files;
}

int firstIndex(const std::vector<QString> &synced, const QString &path)
{
    const auto found = std::find(synced.begin(), synced.end(), path);
    return found == synced.end() ? -1 : int(found - synced.begin());
}

int lastIndex(const std::vector<QString> &synced, const QString &path)
{
    const auto found = std::find(synced.rbegin(), synced.rend(), path);
    return found == synced.rend() ? -1 : int(synced.rend() - found) - 1;
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto forward = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    Recorder &r = recorder();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.recording) {
            const QString path = pathOf(fd);
            struct stat status = {};
            r.synced.push_back(::fstat(fd, &status) == 0 ? identityOf(status) : path);
            if (!r.failing.pattern().isEmpty() && r.failing.match(path).hasMatch()) {
                errno = r.failure;
                return -1;
            }
        }
    }
    return forward(fd);
}

extern "C" int syncfs(int fd)
{
    static const auto forward = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "syncfs"));
    Recorder &r = recorder();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.recording) {
            struct stat status = {};
            r.synced.push_back(QStringLiteral("syncfs %1").arg(::fstat(fd, &status) == 0 ? status.st_dev : dev_t(0)));
            if (r.syncfsRefused) {
                errno = ENOSYS;
                return -1;
            }
            if (!r.failing.pattern().isEmpty() && r.failing.match(QStringLiteral("syncfs ") + pathOf(fd)).hasMatch()) {
                errno = r.failure;
                return -1;
            }
        }
    }
    return forward(fd);
}

extern "C" ssize_t write(int fd, const void *buffer, size_t size)
{
    static const auto forward = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(::dlsym(RTLD_NEXT, "write"));
    Recorder &r = recorder();
    QString swapped, link, away;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        struct stat status = {};
        if (r.recording && isCopy(pathOf(fd)) && ::fstat(fd, &status) == 0) {
            r.synced.push_back(QStringLiteral("write ") + identityOf(status));
            std::swap(swapped, r.swapped);
            link = r.swappedLink;
            away = r.swappedAway;
        }
    }
    if (!swapped.isEmpty() && (!QFile::rename(swapped, away) || !QFile::link(link, swapped)))
        ADD_FAILURE() << "the folder could not be swapped";
    if (r.killAtCopyWrite > 0) {
        if (isCopy(pathOf(fd)) && --r.killAtCopyWrite == 0) {
            forward(fd, buffer, size - std::min<size_t>(size / 2, 16));
            ::raise(SIGKILL);
        }
    }
    return forward(fd, buffer, size);
}

// A stick pulled or a power cut once the export said done loses nothing:
// every copy, the DICOMDIR and every folder made (and the folder that holds
// the first of them) was synced, each folder after what it holds; where the
// system has no /proc too. The copies are synced after their last write,
// by one syncfs of their file system, whatever their number, or where that
// call is refused, each by its own fsync.
TEST(ExportCalls, AnExportIsOnTheDiskBeforeItSaysDone)
{
    const QSharedPointer<StudyCollection> studies = readMedium(dicomDirSample());
    ASSERT_EQ(studies->objectCount(), 31);
    const auto restore = qScopeGuard([] { pretendNoDescriptorPaths(false); });
    for (const bool syncfsRefused : {false, true}) {
        for (const bool withProc : {true, false}) {
            SCOPED_TRACE(std::string(withProc ? "with /proc" : "without /proc")
                         + (syncfsRefused ? ", syncfs refused" : ""));
            pretendNoDescriptorPaths(!withProc);
            QTemporaryDir temp;
            ASSERT_TRUE(temp.isValid());
            const QString root = QFileInfo(temp.path()).canonicalFilePath();

            const Export done = exportRecorded(studies, root + QStringLiteral("/stick"), QStringLiteral("N"),
                                               QString(), 0, syncfsRefused);
            ASSERT_EQ(done.error, QString());
            EXPECT_EQ(done.messages.last(), QStringLiteral("Writing the folders to the disk..."));

            const QString exported = root + QStringLiteral("/stick/N");
            QStringList entries{root + QStringLiteral("/stick"), exported};
            QDirIterator it(exported, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << it.next();
            QSet<QString> patients;
            int series = 0;
            for (int i = 0; i < studies->count(); ++i) {
                patients.insert(studies->studyAt(i)->patientId());
                series += studies->studyAt(i)->seriesCount();
            }
            EXPECT_EQ(entries.size(), 2 + 31 + 1 + patients.size() + studies->count() + series)
                << "the 2 folders made above, the copies, the DICOMDIR, the patients', studies' and series' folders";
            struct stat medium = {};
            ASSERT_EQ(::stat(QFile::encodeName(exported).constData(), &medium), 0);
            const QString wholeSync = QStringLiteral("syncfs %1").arg(medium.st_dev);
            int copies = 0;
            for (const QString &entry : entries) {
                const QString identity = identityOf(entry);
                int synced = firstIndex(done.synced, identity);
                if (QFileInfo(entry).fileName().startsWith(QLatin1String("IM"))) {
                    ++copies;
                    const int written = lastIndex(done.synced, QStringLiteral("write ") + identity);
                    EXPECT_GE(written, 0) << "no write seen: " << entry.toStdString();
                    if (!syncfsRefused) {
                        EXPECT_EQ(synced, -1) << "a copy synced on its own: " << entry.toStdString();
                        synced = firstIndex(done.synced, wholeSync);
                    }
                    EXPECT_GT(synced, written) << "not synced after its last write: " << entry.toStdString();
                }
                EXPECT_GE(synced, 0) << "never synced: " << entry.toStdString();
                const QString folder = QFileInfo(entry).path();
                EXPECT_GT(lastIndex(done.synced, identityOf(folder)), synced)
                    << folder.toStdString() << " not synced after " << entry.toStdString();
            }
            EXPECT_EQ(copies, 31);
            EXPECT_EQ(std::count(done.synced.begin(), done.synced.end(), wholeSync), 1);
        }
    }
}

// A sync that fails is a failed export with its cause, and the export takes
// back what it made.
TEST(ExportCalls, AFailingSyncFailsTheExport)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = QFileInfo(temp.path()).canonicalFilePath();
    const QSharedPointer<StudyCollection> studies = readMedium(dicomDirSample());
    const QString firstSeries = root + QStringLiteral("/N/PA000001/ST000001/SE000001");
    const struct
    {
        const char *failing;
        bool syncfsRefused;
        QString error;
    } cases[] = {
        // The copies' file system, synced once the last copy is made.
        {"^syncfs .*/N/PA000001/ST000001/SE000001$", false,
         QStringLiteral("Unable to write the copies to the disk: ") + firstSeries
             + QStringLiteral(": Input/output error")},
        // Where syncfs is not kept, a copy's own sync.
        {"/N/PA000001/ST000001/SE000001/IM000001$", true,
         QStringLiteral("Unable to write the copies to the disk: ") + firstSeries
             + QStringLiteral("/IM000001: Input/output error")},
        // The DICOMDIR, before it is renamed over the folder's.
        {"/N/\\.DICOMDIR\\.orbilux-copy~\\w+$", false,
         QStringLiteral("Cannot save DICOMDIR.\nStatus: Can't write the DICOMDIR to the disk: Input/output error")},
        {"/N/PA000001/ST000001$", false,
         QStringLiteral("Unable to write the folder to the disk: ") + root
             + QStringLiteral("/N/PA000001/ST000001: Input/output error")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        const Export failed =
            exportRecorded(studies, root, QStringLiteral("N"), QString::fromLatin1(c.failing), EIO, c.syncfsRefused);
        EXPECT_TRUE(failed.error.startsWith(c.error)) << failed.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/N"))) << "what the failed export made is taken back";
    }
}

// The child of the killed export: exports the sample into the folder it is
// given and is killed in its third copy's write.
TEST(ExportKilled, Child)
{
    const QString folder = qEnvironmentVariable("ORBILUX_EXPORT_KILLED_CHILD");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by ExportCalls.AKilledExportLeavesNothingAScanLists";
    const QSharedPointer<StudyCollection> studies = readMedium(dicomDirSample());
    recorder().killAtCopyWrite = 3;
    exportRecorded(studies, folder, QStringLiteral("N"));
    ADD_FAILURE() << "the export was not killed";
}

// An export killed mid-copy leaves the cut copy under a name of the
// program's own only: every object a later scan of the folder lists is a
// whole copy of its source.
TEST(ExportCalls, AKilledExportLeavesNothingAScanLists)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORBILUX_EXPORT_KILLED_CHILD"), temp.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ExportKilled.Child")});
    ASSERT_TRUE(child.waitForFinished(240000)); // guards a hang only
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    const auto digestOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                              : QByteArray();
    };
    QSet<QByteArray> sources;
    const QSharedPointer<StudyCollection> medium = readMedium(dicomDirSample());
    for (const QString &file : objectFiles(*medium))
        sources.insert(digestOf(file));

    auto scanned = QSharedPointer<StudyCollection>::create();
    StudyListServiceThread scan(QThread::currentThread());
    scan.setOperation(StudyListServiceThread::ScanFolder);
    scan.setSourcePath(temp.filePath(QStringLiteral("N")));
    scan.setStudyCollection(scanned);
    EXPECT_EQ(runServiceOperation(scan), QString());
    const QStringList listed = objectFiles(*scanned);
    EXPECT_FALSE(listed.isEmpty()) << "the copies made before the kill";
    for (const QString &file : listed)
        EXPECT_TRUE(sources.contains(digestOf(file))) << "not a whole copy: " << file.toStdString();
    int cut = 0;
    QDirIterator it(temp.filePath(QStringLiteral("N")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        cut += SaveTemporaries::isMarked(QFileInfo(it.next()).fileName()) ? 1 : 0;
    EXPECT_EQ(cut, 1) << "the copy the kill cut short, under its own name";

    // The export tried again there removes that piece, and names the export
    // cut short whose whole copies are in its way.
    const Export again = exportRecorded(medium, temp.path(), QStringLiteral("N"));
    EXPECT_TRUE(again.error.contains(QStringLiteral("Can't create the copy: File exists"))) << again.error.toStdString();
    EXPECT_TRUE(again.error.endsWith(QStringLiteral("\nThe folder holds the files of an earlier export that was cut "
                                                    "short: remove them, or choose another folder or name.")))
        << again.error.toStdString();
    QDirIterator after(temp.filePath(QStringLiteral("N")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (after.hasNext())
        EXPECT_FALSE(SaveTemporaries::isMarked(QFileInfo(after.next()).fileName()));
}

// The export's folder is resolved once and held open: a folder on its path
// swapped for a link once the copies began (another user's folder in /tmp,
// swapped for a link to a folder only root may write) leads no folder, copy
// or DICOMDIR there. The export ends where it began, with or without /proc:
// the DICOMDIR stage opens the copies from the folder's descriptor.
TEST(ExportCalls, AFolderSwappedForALinkMidExportLeadsNothingThere)
{
    const QSharedPointer<StudyCollection> studies = readMedium(dicomDirSample());
    const auto restore = qScopeGuard([] { pretendNoDescriptorPaths(false); });
    for (const bool withProc : {true, false}) {
        SCOPED_TRACE(withProc ? "with /proc" : "without /proc");
        pretendNoDescriptorPaths(!withProc);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString root = QFileInfo(temp.path()).canonicalFilePath();
        const QString secret = root + QStringLiteral("/private");
        ASSERT_TRUE(QDir().mkdir(root + QStringLiteral("/theirs")) && QDir().mkdir(secret));
        {
            std::lock_guard<std::mutex> lock(recorder().mutex);
            recorder().swapped = root + QStringLiteral("/theirs");
            recorder().swappedLink = secret;
            recorder().swappedAway = root + QStringLiteral("/moved");
        }
        const Export done = exportRecorded(studies, root + QStringLiteral("/theirs"), QStringLiteral("N"));
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/theirs")).isSymLink()) << "not swapped";
        EXPECT_EQ(QDir(secret).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(done.error, QString());
        EXPECT_EQ(readMedium(root + QStringLiteral("/moved/N"))->objectCount(), 31);
    }
}
