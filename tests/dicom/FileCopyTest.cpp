#include "FileCopy.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
