#include "DicomWriter.h"
#include "SaveLock.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace WriterTestSupport;

namespace {

OFCondition saveExplicitly(DcmFileFormat &fileFormat, const QString &path)
{
    return DicomUtils::saveFile(&fileFormat, path, EXS_LittleEndianExplicit, EET_UndefinedLength);
}

// What `fileFormat` is written as.
QByteArray bytesOf(DcmFileFormat &fileFormat)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe.dcm"));
    return saveExplicitly(fileFormat, path).good() ? readAllOf(path) : QByteArray("<unsaved>");
}

// A save in a child process of its own; its refusal is kept in `said`.
pid_t startSave(DcmFileFormat &fileFormat, const QString &path, ChildFindings &said)
{
    const pid_t saver = ::fork();
    if (saver == 0) {
        const OFCondition status = saveExplicitly(fileFormat, path);
        ::_exit(status.good() ? 0 : said.fail(status.text()));
    }
    return saver;
}

// The outcome of the save `saver`: "saved", its refusal, or how it ended.
std::string outcomeOf(pid_t saver, const ChildFindings &said)
{
    int status = 0;
    if (::waitpid(saver, &status, 0) != saver || !WIFEXITED(status))
        return "the save died";
    return WEXITSTATUS(status) == 0 ? "saved" : said.of(WEXITSTATUS(status));
}

// Which of the contents `file` holds, by name.
std::string contentOf(const QString &file, const QByteArray &first, const QByteArray &second)
{
    const QByteArray now = readAllOf(file);
    if (now == first)
        return "first";
    if (now == second)
        return "second";
    return "neither (" + std::to_string(now.size()) + " bytes)";
}

bool makeLinkedFile(DcmFileFormat &fileFormat, const QString &target, const QString &other)
{
    QFile::remove(target);
    QFile::remove(other);
    return saveExplicitly(fileFormat, target).good()
           && ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) == 0;
}

// Makes `target` a file of `original`'s content with a second name `other`
// and starts a save of `content` over it, stopped once it has begun to
// overwrite the file: the saving process, or -1.
pid_t startStoppedSave(DcmFileFormat &original, DcmFileFormat &content, const QString &target,
                       const QString &other, ChildFindings &said)
{
    // A save may end before it can be stopped: it is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!makeLinkedFile(original, target, other)) {
            ADD_FAILURE() << "the hard-linked file could not be made";
            return -1;
        }
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(target).constData(), IN_MODIFY) < 0) {
            ADD_FAILURE() << "the file cannot be watched: " << qt_error_string(errno).toStdString();
            return -1;
        }
        const pid_t saver = startSave(content, target, said);
        struct pollfd ready = {watch, POLLIN, 0};
        const bool modified = ::poll(&ready, 1, 30000) == 1;
        ::kill(saver, SIGSTOP);
        ::close(watch);
        int status = 0;
        if (::waitpid(saver, &status, WUNTRACED) != saver || !modified) {
            ::kill(saver, SIGKILL);
            ADD_FAILURE() << "the save did not write the file within 30 s";
            return -1;
        }
        if (WIFSTOPPED(status))
            return saver;
    }
    ADD_FAILURE() << "the save always ended before it could be stopped";
    return -1;
}

} // namespace

// Two programs save one hard-linked file in place at once, the first one
// slowed (stopped while it overwrites the file): the second waits for it,
// and saves after it when it ends in time, or is refused for that cause; the
// file is whole under both names and holds one save's content.
TEST(DicomWriterLock, OneSaveOfAFileAtATime)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("linked.dcm"));
    const QString other = dir.filePath(QStringLiteral("other name.dcm"));
    DcmFileFormat original;
    DcmFileFormat first;
    DcmFileFormat second;
    makeImage(original, "Original^Content", 0x11, 8 << 20);
    makeImage(first, "First^Save", 0x22, 8 << 20);
    makeImage(second, "Second^Save", 0x33, 8 << 20);
    const QByteArray firstBytes = bytesOf(first);
    const QByteArray secondBytes = bytesOf(second);

    struct Case
    {
        const char *name;
        bool firstResumesWhileSecondWaits;
        const char *firstOutcome;
        const char *secondOutcome;
        const char *content;
    };
    const Case cases[] = {
        {"the first save resumes soon", true, "saved", "saved", "second"},
        {"the first save stays stopped", false, "saved", "Another program holds the file", "first"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildFindings firstSaid;
        const pid_t firstSaver = startStoppedSave(original, first, target, other, firstSaid);
        ASSERT_GT(firstSaver, 0);

        ChildFindings secondSaid;
        const pid_t secondSaver = startSave(second, target, secondSaid);
        std::string secondOutcome;
        if (c.firstResumesWhileSecondWaits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(firstSaver, SIGCONT);
            secondOutcome = outcomeOf(secondSaver, secondSaid);
        } else {
            secondOutcome = outcomeOf(secondSaver, secondSaid);
            ::kill(firstSaver, SIGCONT);
        }
        EXPECT_EQ(outcomeOf(firstSaver, firstSaid), c.firstOutcome);
        EXPECT_EQ(secondOutcome, c.secondOutcome);
        EXPECT_EQ(contentOf(target, firstBytes, secondBytes), c.content);
        EXPECT_EQ(contentOf(other, firstBytes, secondBytes), c.content);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("linked.dcm"), QStringLiteral("other name.dcm")}));
    }
}

// This program's export holds the shared side of the lock on the file it
// copies, to the copy's end: a save it keeps waiting past its patience says
// that the holder is this program's export, not another program.
TEST(DicomWriterLock, ASaveKeptWaitingByThisProgramsExportSaysSo)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.dcm"));
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Exported^File", 0x11, 4096);
    ASSERT_EQ(outcome(saveExplicitly(fileFormat, target)), "saved");
    // As the export's copy holds it.
    const int copying = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(copying, 0);
    ASSERT_EQ(::flock(copying, LOCK_SH), 0);
    {
        const SaveLockReader reader(statusOf(target));
        EXPECT_EQ(outcome(saveExplicitly(fileFormat, target)), "This program's export is copying the file");
    }
    ::close(copying);
}

// A save that waited for another one which replaced the file by rename
// saves the file its name now holds, not the one that lost the name.
TEST(DicomWriterLock, ASaveThatWaitedWritesTheFileTheNameNowHolds)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("linked.dcm"));
    const QString other = dir.filePath(QStringLiteral("other name.dcm"));
    const QString replacement = dir.filePath(QStringLiteral("replacement"));
    DcmFileFormat original;
    DcmFileFormat edited;
    makeImage(original, "Original^Content", 0x11, 1 << 20);
    makeImage(edited, "Edited^Content", 0x22, 1 << 20);
    ASSERT_TRUE(makeLinkedFile(original, target, other));
    const QByteArray originalBytes = readAllOf(target);
    const QByteArray editedBytes = bytesOf(edited);

    QFile file(replacement);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("replaced meanwhile") > 0);
    file.close();
    // Another program's save holds the file, then renames its new file over
    // it and ends.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        char byte = 0;
        const int held = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
        if (held < 0 || ::flock(held, LOCK_EX) != 0 || ::write(ready[1], &byte, 1) != 1
            || ::read(go[0], &byte, 1) != 1)
            ::_exit(1);
        ::_exit(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(target).constData()));
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ChildFindings said;
    const pid_t saver = startSave(edited, target, said);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const int end : {ready[0], ready[1], go[0], go[1]})
        ::close(end);

    EXPECT_EQ(outcomeOf(saver, said), "saved");
    EXPECT_TRUE(readAllOf(target) == editedBytes) << readAllOf(target).left(64).toStdString();
    // The file that lost the name is the other program's to keep as it was.
    EXPECT_TRUE(readAllOf(other) == originalBytes);
}

// A program that takes no lock replaces the file by rename while a save
// overwrites it in place: the new content went into the file that lost the
// name, and the save says so rather than that it saved.
TEST(DicomWriterLock, AFileReplacedWhileWrittenInPlaceIsNotReportedSaved)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("linked.dcm"));
    const QString other = dir.filePath(QStringLiteral("other name.dcm"));
    const QString replacement = dir.filePath(QStringLiteral("replacement"));
    DcmFileFormat original;
    DcmFileFormat edited;
    makeImage(original, "Original^Content", 0x11, 8 << 20);
    makeImage(edited, "Edited^Content", 0x22, 8 << 20);
    const QByteArray editedBytes = bytesOf(edited);

    ChildFindings said;
    const pid_t saver = startStoppedSave(original, edited, target, other, said);
    ASSERT_GT(saver, 0);
    QFile file(replacement);
    const bool written = file.open(QIODevice::WriteOnly) && file.write("replaced meanwhile") > 0;
    file.close();
    const int renamed =
        std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(target).constData());
    ::kill(saver, SIGCONT);
    const std::string saved = outcomeOf(saver, said);
    ASSERT_TRUE(written && renamed == 0);

    EXPECT_EQ(saved, "The file was replaced while it was saved");
    EXPECT_EQ(readAllOf(target), QByteArray("replaced meanwhile"));
    EXPECT_TRUE(readAllOf(other) == editedBytes);
}

// A program that takes no lock gives the file a second name while a save
// writes the new content beside it: the save reaches both names, as one
// that found the second name when it began.
TEST(DicomWriterLock, ANameGainedWhileTheContentIsWrittenGetsTheNewContent)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("file.dcm"));
    const QString other = dir.filePath(QStringLiteral("other name.dcm"));
    DcmFileFormat original;
    DcmFileFormat edited;
    makeImage(original, "Original^Content", 0x11, 1 << 10);
    makeImage(edited, "Edited^Content", 0x22, 8 << 20);
    const QByteArray editedBytes = bytesOf(edited);

    // The save is stopped once it has made its file beside the target; one
    // that ends before it can be stopped is tried again.
    pid_t saver = -1;
    ChildFindings said;
    for (int attempt = 0; attempt < 5 && saver < 0; ++attempt) {
        QFile::remove(other);
        ASSERT_TRUE(saveExplicitly(original, target).good());
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE), 0);
        const pid_t started = startSave(edited, target, said);
        struct pollfd ready = {watch, POLLIN, 0};
        const bool created = ::poll(&ready, 1, 30000) == 1;
        ::kill(started, SIGSTOP);
        ::close(watch);
        int status = 0;
        if (::waitpid(started, &status, WUNTRACED) != started || !created) {
            ::kill(started, SIGKILL);
            FAIL() << "the save made no file within 30 s";
        }
        if (WIFSTOPPED(status))
            saver = started;
    }
    ASSERT_GT(saver, 0) << "the save always ended before it could be stopped";
    const ino_t before = statusOf(target).st_ino;
    const int linked = ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData());
    ::kill(saver, SIGCONT);
    EXPECT_EQ(outcomeOf(saver, said), "saved");
    ASSERT_EQ(linked, 0);

    EXPECT_TRUE(readAllOf(target) == editedBytes);
    EXPECT_TRUE(readAllOf(other) == editedBytes);
    EXPECT_EQ(statusOf(target).st_ino, before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("file.dcm"), QStringLiteral("other name.dcm")}));
}
