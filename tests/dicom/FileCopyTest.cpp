#include "DicomWriter.h"
#include "FileCopy.h"
#include "SaveTemporaries.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::string modeOf(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return QString::number(status.st_mode & 07777, 8).toStdString();
}

} // namespace

// A copy is made as cp makes one, and a refused copy touches nothing that
// was there: the folder export takes back only what it copied.
TEST(FileCopy, CopiesAsCpAndRefusesWithTheCause)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source"));
    const QByteArray bytes = QByteArray(3 << 20, 'd') + "end";
    ASSERT_TRUE(write(source, bytes));
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(write(theirs, "their file"));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(source, link));

    struct Case
    {
        const char *label;
        QString from, to;
        QString refusal;
    };
    const Case cases[] = {
        {"an existing target", source, theirs, QStringLiteral("Can't create the copy: File exists")},
        {"a missing source", dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("a")),
         QStringLiteral("Can't read the file: No such file or directory")},
        {"a folder as the source", dir.path(), dir.filePath(QStringLiteral("b")),
         QStringLiteral("Can't read the file: Invalid argument")},
        {"a link as the source", link, dir.filePath(QStringLiteral("d")),
         QStringLiteral("Can't read the file: it is a link, which is not followed")},
        {"a missing folder", source, dir.filePath(QStringLiteral("no/c")),
         QStringLiteral("Can't create the copy: No such file or directory")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FileCopy::copy(c.from, c.to), c.refusal);
        EXPECT_EQ(QFile::exists(c.to), c.to == theirs);
    }
    EXPECT_EQ(contentOf(theirs), QByteArray("their file"));

    // The source's permission bits less the umask; no set-id bit.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 04775), 0);
    const mode_t previous = ::umask(027);
    const QString copy = dir.filePath(QStringLiteral("copy"));
    const QString refusal = FileCopy::copy(source, copy);
    ::umask(previous);
    EXPECT_EQ(refusal, QString());
    EXPECT_EQ(contentOf(copy), bytes);
    EXPECT_EQ(modeOf(copy), "750");
}

// A pipe put in a source's place has no writer: the copy is refused at once
// instead of waiting in open() for one, where the export could not be stopped.
TEST(FileCopy, APipeAsTheSourceIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const QString copy = dir.filePath(QStringLiteral("copy"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Guards a hang only.
        ::alarm(30);
        ::_exit(FileCopy::copy(pipe, copy) == QStringLiteral("Can't read the file: Invalid argument") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the copy still waited after 30 s";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused for another cause";
    EXPECT_FALSE(QFile::exists(copy));
}

// A copy taken while a save holds its source waits for the save and copies
// what it wrote; one that waits past its patience is refused, and makes
// nothing.
TEST(FileCopy, ASaveOfTheSourceIsWaitedForAndCopiedWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source"));
    ASSERT_TRUE(write(source, QByteArray(3 << 20, 'a')));
    const QByteArray saved(3 << 20, 'b');

    // As a save holds it: the exclusive side, from its look to its end.
    const int saving = ::open(QFile::encodeName(source).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(saving, 0);
    ASSERT_EQ(::flock(saving, LOCK_EX), 0);
    const QString busy = dir.filePath(QStringLiteral("busy"));
    EXPECT_EQ(FileCopy::copy(source, busy, std::chrono::milliseconds(50)),
              QStringLiteral("Can't read the file: it is being saved by another program"));
    EXPECT_FALSE(QFile::exists(busy));

    const QString copy = dir.filePath(QStringLiteral("copy"));
    QString refusal = QStringLiteral("(not run)");
    std::thread copier([&] { refusal = FileCopy::copy(source, copy); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Written in place, half at a time, as an overwrite of a linked file is.
    ASSERT_EQ(::pwrite(saving, saved.constData(), saved.size() / 2, 0), ssize_t(saved.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::pwrite(saving, saved.constData(), saved.size() / 2, saved.size() / 2), ssize_t(saved.size() / 2));
    ::close(saving);
    copier.join();
    EXPECT_EQ(refusal, QString());
    EXPECT_TRUE(contentOf(copy) == saved) << "a copy of the file as it was mid-save";
}

// The export's copies taken while the writer overwrites the same file in
// place, again and again (a file with a second name is overwritten, not
// replaced): each copy is one saved content whole, never a mix.
TEST(FileCopy, CopiesDuringInPlaceSavesAreWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source.dcm"));
    DcmFileFormat first;
    DcmFileFormat second;
    WriterTestSupport::makeImage(first, "First^Save", 0x11, 4 << 20);
    WriterTestSupport::makeImage(second, "Second^Save", 0x22, 4 << 20);
    const auto save = [&](DcmFileFormat &fileFormat) {
        return DicomUtils::saveFile(&fileFormat, source, EXS_LittleEndianExplicit, EET_UndefinedLength).good();
    };
    ASSERT_TRUE(save(first));
    ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("second name.dcm"))).constData()),
              0);

    std::atomic<bool> saving{true};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        for (int i = 0; i < 40; ++i)
            saves += save(i % 2 ? first : second) ? 1 : 0;
        saving = false;
    });
    int copies = 0;
    int mixed = 0;
    while (saving || copies == 0) {
        const QString copy = dir.filePath(QStringLiteral("copy%1").arg(copies++));
        const QString refusal = FileCopy::copy(source, copy);
        ASSERT_EQ(refusal, QString());
        const QByteArray bytes = contentOf(copy);
        const int ones = bytes.count('\x11'), twos = bytes.count('\x22');
        mixed += ones > 1024 && twos > 1024 ? 1 : 0;
        QFile::remove(copy);
    }
    saver.join();
    EXPECT_EQ(saves, 40);
    EXPECT_EQ(mixed, 0) << "of " << copies << " copies";
}

// A copy's temporary that a killed copy left is removed by a later look at
// its folder; one a running copy holds, a save's own files and another
// user's are not.
TEST(FileCopy, OnlyAbandonedCopiesAreRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("IM000001"));
    const QString abandonedName = [&] {
        SaveTemporary left(target, SaveTemporaries::Kind::Copy, 0644);
        left.keep();
        return QFileInfo(left.path()).fileName();
    }();
    SaveTemporary running(target, SaveTemporaries::Kind::Copy, 0644);
    ASSERT_TRUE(running.isOpen());
    SaveTemporary saving(target, SaveTemporaries::Kind::NewContent, 0644);
    saving.keep();
    saving.close();
    QString theirs;
    if (::geteuid() == 0) {
        SaveTemporary other(target, SaveTemporaries::Kind::Copy, 0644);
        other.keep();
        ASSERT_EQ(::fchown(other.handle(), 65534, 65534), 0);
        theirs = QFileInfo(other.path()).fileName();
    }
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(SaveTemporaries::removeAbandonedCopies(folder), 1);
    ::close(folder);
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(left.contains(abandonedName));
    EXPECT_TRUE(left.contains(QFileInfo(running.path()).fileName()));
    EXPECT_TRUE(left.contains(QFileInfo(saving.path()).fileName()));
    if (!theirs.isEmpty()) {
        EXPECT_TRUE(left.contains(theirs));
    }
}

// Without RENAME_NOREPLACE a file takes its name by a hard link; a kill
// between the link and the unlink of its temporary name leaves a second
// name, which no scan lists and no one offers as a save's new content. The
// next save of the file removes it before it decides how to write, and
// replaces the file as it would without it, rather than write it in place
// as a file with other names. A file of that form that is not the same file
// stays.
TEST(FileCopy, ASecondNameAKilledPlacementLeftIsRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.dcm"));
    DcmFileFormat fileFormat;
    WriterTestSupport::makeImage(fileFormat, "Placed^Name", 0x11, 1024);
    ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, file, EXS_LittleEndianExplicit, EET_UndefinedLength).good());
    const QString left = dir.filePath(QStringLiteral(".a.dcm.orbilux-placed~Ab12Cz"));
    const QString other = dir.filePath(QStringLiteral(".a.dcm.orbilux-placed~Xy34Zw"));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(left).constData()), 0);
    ASSERT_TRUE(write(other, "another file"));
    EXPECT_TRUE(SaveTemporaries::isMarked(QFileInfo(left).fileName()));
    EXPECT_TRUE(SaveTemporaries::copyBase(QFileInfo(left).fileName(), SaveTemporaries::Kind::NewContent).isEmpty());
    EXPECT_TRUE(SaveTemporaries::copyBase(QFileInfo(left).fileName(), SaveTemporaries::Kind::Original).isEmpty());
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);

    WriterTestSupport::makeImage(fileFormat, "Saved^Again", 0x22, 1024);
    ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, file, EXS_LittleEndianExplicit, EET_UndefinedLength).good());
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(other));
}
