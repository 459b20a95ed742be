// The writer's calls to the system, seen through stand-ins for fsync, flock
// and the renames that this program defines over the C library's (and
// forwards to them): what reaches the disk, in which order, and saves on
// file systems whose locks differ. A program of its own, as the
// stand-ins serve every call it makes.
#include "DicomObjectLoad.h"
#include "DicomWriter.h"
#include "FileCopy.h"
#include "KeptOriginalMark.h"
#include "SaveTemporaries.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace WriterTestSupport;

namespace {

struct Recorder
{
    std::mutex mutex;
    bool recording = false;
    std::string folder;
    std::vector<std::string> calls;
    // errno that a sync of a folder fails with, or 0.
    int folderSyncError = 0;
    // A folder of the save's path, and the link and the name it is swapped
    // for as the save makes its temporary; empty for none.
    std::string swapped, swappedLink, swappedAway;
    // A file whose first read from its start is followed by a rewrite of
    // all of it, as a program that takes no lock may make one, while
    // `rewrites` last.
    std::string rewritten;
    std::atomic<int> rewrites{0};
    // errno that a lock through a read-only descriptor fails with (NFS:
    // EBADF), or through any (no lock service: ENOLCK), or 0.
    int readOnlyLockError = 0;
    int lockError = 0;
    // A file system without RENAME_NOREPLACE, on which a file named
    // `appearing` is made by another program just before the call that
    // gives a temporary its name; empty for none.
    // The errno a RENAME_NOREPLACE rename fails with (a file system, kernel
    // or sandbox without it); 0 for none.
    int noReplaceError = 0;
    std::string appearing;
};

Recorder &recorder()
{
    static Recorder instance;
    return instance;
}

// A path of the watched folder as the calls list names it: "folder",
// "temporary", or the file's name.
std::string nameOf(const std::string &path)
{
    Recorder &r = recorder();
    if (path == r.folder)
        return "folder";
    if (path.compare(0, r.folder.size() + 1, r.folder + "/") != 0)
        return std::string();
    const std::string name = path.substr(r.folder.size() + 1);
    return SaveTemporaries::isMarked(QString::fromStdString(name)) ? "temporary" : name;
}

std::string pathOf(int fd)
{
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(proc.c_str(), link, sizeof link);
    return size > 0 ? std::string(link, size_t(size)) : std::string();
}

// `path` as the watched folder's calls name it: absolute, of the saving
// process's working folder.
std::string absolute(const char *path)
{
    return QFileInfo(QString::fromLocal8Bit(path)).absoluteFilePath().toStdString();
}

// The same for `path` taken from the open folder `folder`.
std::string absoluteAt(int folder, const char *path)
{
    return folder == AT_FDCWD || path[0] == '/' ? absolute(path) : pathOf(folder) + "/" + path;
}

bool recording()
{
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.recording;
}

void record(const std::string &call)
{
    Recorder &r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.calls.push_back(call);
}

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Records the calls of `body` made on the files of `folder`.
template <typename Body>
std::vector<std::string> callsOf(const QString &folder, const Body &body)
{
    Recorder &r = recorder();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.folder = QFileInfo(folder).canonicalFilePath().toStdString();
        r.calls.clear();
        r.recording = true;
    }
    body();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.recording = false;
    std::vector<std::string> calls;
    for (const std::string &call : r.calls) {
        if (call.find(" of another file") == std::string::npos)
            calls.push_back(call);
    }
    return calls;
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto forward = real<int (*)(int)>("fsync");
    if (!recording())
        return forward(fd);
    const std::string name = nameOf(pathOf(fd));
    record(name.empty() ? "fsync of another file" : "fsync " + name);
    struct stat status = {};
    if (name == "folder" && recorder().folderSyncError != 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = recorder().folderSyncError;
        return -1;
    }
    return forward(fd);
}

// Swaps the folder for the link, once, where asked.
void swapFolder()
{
    Recorder &r = recorder();
    std::string folder, link, away;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::swap(folder, r.swapped);
        link = r.swappedLink;
        away = r.swappedAway;
    }
    if (!folder.empty()
        && (real<int (*)(const char *, const char *)>("rename")(folder.c_str(), away.c_str()) != 0
            || ::symlink(link.c_str(), folder.c_str()) != 0))
        record("the folder could not be swapped");
}

bool makesTemporary(const char *path, int flags)
{
    const char *slash = std::strrchr(path, '/');
    return (flags & O_CREAT) && SaveTemporaries::isMarked(QString::fromLocal8Bit(slash ? slash + 1 : path));
}

extern "C" int open(const char *path, int flags, ...)
{
    static const auto forward = real<int (*)(const char *, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    if (makesTemporary(path, flags))
        swapFolder();
    return forward(path, flags, mode);
}

extern "C" int openat(int folder, const char *path, int flags, ...)
{
    static const auto forward = real<int (*)(int, const char *, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    if (makesTemporary(path, flags))
        swapFolder();
    return forward(folder, path, flags, mode);
}

extern "C" ssize_t read(int fd, void *buffer, size_t size)
{
    static const auto forward = real<ssize_t (*)(int, void *, size_t)>("read");
    const ssize_t got = forward(fd, buffer, size);
    Recorder &r = recorder();
    if (got > 0 && r.rewrites > 0 && ::lseek(fd, 0, SEEK_CUR) == got && pathOf(fd) == r.rewritten
        && r.rewrites-- > 0) {
        const int other = ::open(r.rewritten.c_str(), O_WRONLY | O_CLOEXEC);
        struct stat status = {};
        if (other >= 0 && ::fstat(other, &status) == 0) {
            const std::string bytes(size_t(status.st_size), char('a' + r.rewrites));
            if (::pwrite(other, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
                record("the file could not be rewritten");
        }
        ::close(other);
    }
    return got;
}

extern "C" int flock(int fd, int operation)
{
    static const auto forward = real<int (*)(int, int)>("flock");
    if (!recording())
        return forward(fd, operation);
    const std::string name = nameOf(pathOf(fd));
    const bool readOnly = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    record(name.empty() ? "flock of another file" : "flock " + name + (readOnly ? " read-only" : " writable"));
    const int error = readOnly && recorder().readOnlyLockError != 0 ? recorder().readOnlyLockError
                                                                     : recorder().lockError;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return forward(fd, operation);
}

extern "C" int rename(const char *from, const char *to)
{
    static const auto forward = real<int (*)(const char *, const char *)>("rename");
    if (recording())
        record("rename " + nameOf(absolute(from)) + " to " + nameOf(absolute(to)));
    return forward(from, to);
}

extern "C" int unlink(const char *path)
{
    static const auto forward = real<int (*)(const char *)>("unlink");
    if (recording()) {
        const std::string name = nameOf(absolute(path));
        record(name.empty() ? "unlink of another file" : "unlink " + name);
    }
    return forward(path);
}

extern "C" int unlinkat(int folder, const char *path, int flags)
{
    static const auto forward = real<int (*)(int, const char *, int)>("unlinkat");
    if (recording()) {
        const std::string name = nameOf(absoluteAt(folder, path));
        record(name.empty() ? "unlink of another file" : "unlink " + name);
    }
    return forward(folder, path, flags);
}

bool writeText(const QString &path, const char *text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == qint64(std::strlen(text));
}

// Makes the file that appears, once, where asked.
void makeAppearing()
{
    Recorder &r = recorder();
    std::string appearing;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::swap(appearing, r.appearing);
    }
    if (!appearing.empty() && !writeText(QString::fromStdString(appearing), "theirs"))
        record("the file could not appear");
}

extern "C" int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    static const auto forward = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    makeAppearing();
    return forward(fromFolder, from, toFolder, to, flags);
}

extern "C" int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    static const auto forward = real<int (*)(int, const char *, int, const char *)>("renameat");
    makeAppearing();
    if (recording())
        record("rename " + nameOf(absoluteAt(fromFolder, from)) + " to " + nameOf(absoluteAt(toFolder, to)));
    return forward(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    static const auto forward = real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    if ((flags & RENAME_NOREPLACE) && recorder().noReplaceError != 0) {
        errno = recorder().noReplaceError;
        return -1;
    }
    if (recording())
        record("rename " + nameOf(absoluteAt(fromFolder, from)) + " to " + nameOf(absoluteAt(toFolder, to)));
    return forward(fromFolder, from, toFolder, to, flags);
}

// The save's mark on a file it overwrites (KeptOriginalMark), taken as set
// on any file system, so that the calls are the same on every one.
extern "C" int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    static const auto forward = real<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr");
    if (!recording() || std::string(name) != KeptOriginalMark::kName.constData())
        return forward(fd, name, value, size, flags);
    record("mark " + nameOf(pathOf(fd)));
    return 0;
}

extern "C" int fremovexattr(int fd, const char *name)
{
    static const auto forward = real<int (*)(int, const char *)>("fremovexattr");
    if (recording() && std::string(name) == KeptOriginalMark::kName.constData())
        record("unmark " + nameOf(pathOf(fd)));
    return forward(fd, name);
}

// Each run of writes into one file, as one call.
extern "C" ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    static const auto forward = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    if (recording()) {
        const std::string name = nameOf(pathOf(fd));
        const std::string call = name.empty() ? "write of another file" : "write " + name;
        Recorder &r = recorder();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.calls.empty() || r.calls.back() != call)
            r.calls.push_back(call);
    }
    return forward(fd, buffer, size, offset);
}

// A new or replaced file is reported saved only once the folder that names
// it is synced after the rename: before, a power cut could bring the old
// file back or lose the new one.
TEST(DicomWriterCalls, ASaveEndsBySyncingTheFolderAfterItsRename)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.dcm"));
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Folder^Sync", 0x11, 4096);
    struct Case
    {
        const char *step;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"created", {"fsync temporary", "rename temporary to a.dcm", "fsync folder"}},
        {"replaced", {"flock a.dcm read-only", "fsync temporary", "rename temporary to a.dcm", "fsync folder"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        OFCondition status;
        const std::vector<std::string> calls = callsOf(dir.path(), [&] {
            status = DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength);
        });
        EXPECT_EQ(outcome(status), "saved");
        EXPECT_EQ(calls, c.calls);
    }
}

// A file with another name is overwritten in place: the copies of its
// original and new content go once it holds the new content, and their
// folder is synced before the save is reported good, or a power cut could
// bring both back (an original the edit meant to be rid of among them). The
// file is marked with its kept original, on the disk, before its first byte
// changes, and the mark goes before the copies it names.
TEST(DicomWriterCalls, AnInPlaceSaveSyncsTheFolderOnceItsCopiesAreGone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.dcm"));
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Identified^Patient", 0x11, 4096);
    ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength).good());
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath(QStringLiteral("b"))).constData()), 0);
    makeImage(fileFormat, "Anonymous", 0x22, 4096);
    OFCondition status;
    const std::vector<std::string> calls = callsOf(dir.path(), [&] {
        status = DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength);
    });
    EXPECT_EQ(outcome(status), "saved");
    const std::vector<std::string> expected = {
        "flock a.dcm read-only", "fsync temporary", "write temporary",  "fsync temporary",
        "mark a.dcm",            "fsync a.dcm",     "write a.dcm",      "fsync a.dcm",
        "unmark a.dcm",          "unlink temporary", "unlink temporary", "fsync folder"};
    EXPECT_EQ(calls, expected);

    // A folder that fails to sync is said to, with the file holding the new
    // content, as it does.
    recorder().folderSyncError = EIO;
    makeImage(fileFormat, "Second^Save", 0x33, 4096);
    callsOf(dir.path(), [&] {
        status = DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength);
    });
    recorder().folderSyncError = 0;
    EXPECT_EQ(outcome(status), "The file holds the new content, but its folder could not be synced: after a power "
                               "cut the removed copies of its original and new content may come back: "
                               "Input/output error");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(',')).toStdString(), "a.dcm,b");
}

// Where locks need a descriptor that may write the file (NFS) the file is
// locked through one; where the file system keeps no locks at all, the save
// goes on unlocked as it did before there were locks.
TEST(DicomWriterCalls, ASaveLocksAsTheFileSystemAllows)
{
    struct Case
    {
        const char *name;
        int readOnlyLockError;
        int lockError;
        std::vector<std::string> locks;
    };
    const Case cases[] = {
        {"locks through any descriptor", 0, 0, {"flock a.dcm read-only"}},
        {"locks through a writable descriptor only", EBADF, 0, {"flock a.dcm read-only", "flock a.dcm writable"}},
        {"no locks", ENOLCK, ENOLCK, {"flock a.dcm read-only"}},
    };
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Locks^Differ", 0x11, 4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.dcm"));
        ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength).good());
        recorder().readOnlyLockError = c.readOnlyLockError;
        recorder().lockError = c.lockError;
        OFCondition status;
        const std::vector<std::string> calls = callsOf(dir.path(), [&] {
            status = DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength);
        });
        recorder().readOnlyLockError = 0;
        recorder().lockError = 0;
        EXPECT_EQ(outcome(status), "saved");
        std::vector<std::string> locks;
        for (const std::string &call : calls) {
            if (call.compare(0, 6, "flock ") == 0)
                locks.push_back(call);
        }
        EXPECT_EQ(locks, c.locks);
    }
}

// A folder whose file system does not sync folders (some FUSE file systems
// say EINVAL) takes the save as it is; one that fails to sync (a failing
// disk) does not let the save be reported good.
TEST(DicomWriterCalls, AFolderThatCannotBeSyncedIsNoFailure)
{
    struct Case
    {
        int error;
        const char *outcome;
    };
    const Case cases[] = {
        {EINVAL, "saved"},
        {EIO, "The file is written, but its folder could not be synced: after a power cut it may be lost: "
              "Input/output error"},
    };
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Folder^Sync", 0x11, 4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(qt_error_string(c.error).toStdString());
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.dcm"));
        recorder().folderSyncError = c.error;
        OFCondition status;
        callsOf(dir.path(), [&] {
            status = DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength);
        });
        recorder().folderSyncError = 0;
        EXPECT_EQ(outcome(status), c.outcome);
        DcmFileFormat reread;
        EXPECT_TRUE(DicomUtils::loadFile(&reread, target, EXS_Unknown).good());
    }
}

// A path is resolved once, each folder on it checked, and every later call
// goes through the folder found: one swapped for a link after the check
// (another user's folder in /tmp, swapped for a link to a folder only root
// may write) leads nothing there. The save lands in the folder it checked.
TEST(DicomWriterCalls, AFolderSwappedForALinkAfterItsCheckLeadsNothingThere)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("private")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("theirs")));
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Before", 0x11, 1024);
    ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, root + QStringLiteral("/theirs/old.dcm"), EXS_LittleEndianExplicit,
                                     EET_UndefinedLength)
                    .good());
    for (const char *name : {"new.dcm", "old.dcm"}) {
        SCOPED_TRACE(name);
        {
            std::lock_guard<std::mutex> lock(recorder().mutex);
            recorder().swapped = (root + QStringLiteral("/theirs")).toStdString();
            recorder().swappedLink = (root + QStringLiteral("/private")).toStdString();
            recorder().swappedAway = (root + QStringLiteral("/moved")).toStdString();
        }
        makeImage(fileFormat, "Swapped^Save", 0x22, 1024);
        OFCondition status;
        const std::vector<std::string> calls = callsOf(root, [&] {
            status = DicomUtils::saveFile(&fileFormat, root + QStringLiteral("/theirs/") + QLatin1String(name),
                                          EXS_LittleEndianExplicit, EET_UndefinedLength);
        });
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "the folder could not be swapped"), 0);
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/theirs")).isSymLink()) << "not swapped";
        EXPECT_EQ(outcome(status), "saved");
        EXPECT_EQ(QDir(root + QStringLiteral("/private")).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(','))
                      .toStdString(),
                  "");
        DcmFileFormat saved;
        OFString patient;
        EXPECT_TRUE(DicomUtils::loadFile(&saved, root + QStringLiteral("/moved/") + QLatin1String(name), EXS_Unknown)
                        .good());
        saved.getDataset()->findAndGetOFString(DCM_PatientName, patient);
        EXPECT_STREQ(patient.c_str(), "Swapped^Save");
        ASSERT_TRUE(QFile::remove(root + QStringLiteral("/theirs")));
        ASSERT_TRUE(QFile::rename(root + QStringLiteral("/moved"), root + QStringLiteral("/theirs")));
    }
}

// A source rewritten mid-copy by a program that takes no lock is copied
// again, whole; one rewritten under every copy is refused. Neither leaves a
// copy that mixes the two contents, nor any part of one.
TEST(DicomWriterCalls, ACopyOfASourceRewrittenMidCopyIsTakenAgainOrRefused)
{
    struct Case
    {
        int rewrites;
        const char *refusal;
        const char *copied;
    };
    const Case cases[] = {
        {1, "", "a"},
        {3, "Can't read the file: it changed while it was copied", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rewrites);
        QTemporaryDir dir;
        const QString source = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/source");
        {
            // More than one read of the copy, so that a rewrite falls
            // between two.
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(QByteArray(3 << 20, 'o')), 3 << 20);
        }
        recorder().rewritten = source.toStdString();
        recorder().rewrites = c.rewrites;
        const QString copy = dir.filePath(QStringLiteral("copy"));
        const QString refusal = FileCopy::copy(source, copy);
        recorder().rewrites = 0;
        EXPECT_EQ(refusal.toStdString(), c.refusal);
        if (c.copied) {
            EXPECT_TRUE(readAllOf(copy) == QByteArray(3 << 20, *c.copied)) << "not the source as it was last";
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(',')).toStdString(),
                  c.copied ? "copy,source" : "source");
    }
}

// Where the file system takes no RENAME_NOREPLACE (EINVAL), or the kernel
// (ENOSYS) or a sandbox (EPERM) refuses the call, a file that another
// program makes under the name just before the save or the copy gives its
// temporary that name is kept and the save or copy refused; without such a
// file, each takes its name and leaves no temporary.
TEST(DicomWriterCalls, WithoutNoReplaceRenamesAFileThatAppearsIsNotReplaced)
{
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "No^Replace", 0x11, 1024);
    const auto save = [&fileFormat](const QString &target) {
        return outcome(DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength));
    };
    const auto copy = [](const QString &target) {
        const QString source = QFileInfo(target).dir().filePath(QStringLiteral("source"));
        if (!writeText(source, "source"))
            return std::string("no source");
        const QString refusal = FileCopy::copy(source, target);
        QFile::remove(source);
        return refusal.isEmpty() ? std::string("saved") : refusal.toStdString();
    };
    struct Case
    {
        const char *what;
        std::function<std::string(const QString &)> make;
        bool appears;
        const char *outcome;
    };
    const Case cases[] = {
        {"save", save, false, "saved"},
        {"save", save, true, "The file was created while it was saved"},
        {"copy", copy, false, "saved"},
        {"copy", copy, true, "Can't create the copy: File exists"},
    };
    for (const int refusal : {EINVAL, ENOSYS, EPERM})
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.appears ? " with a file appearing" : "") + ", "
                     + std::strerror(refusal));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.dcm"));
        recorder().noReplaceError = refusal;
        recorder().appearing = c.appears ? target.toStdString() : std::string();
        const std::string result = c.make(target);
        recorder().noReplaceError = 0;
        recorder().appearing.clear();
        EXPECT_EQ(result, c.outcome);
        EXPECT_EQ(readAllOf(target) == "theirs", c.appears) << "the file that appeared was replaced";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(',')).toStdString(),
                  "a.dcm") << "a temporary left";
    }
}
