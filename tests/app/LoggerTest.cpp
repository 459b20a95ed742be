/*
 * Tests the logger through real files. A case puts folder, name and level into SettingsStore,
 * calls Logger::reinit to apply them, writes some lines and calls Logger::destroy before it reads
 * the file back. The logger is shared by the whole process, so the fixture destroys it before and
 * after each case. Besides format and level filtering, the cases cover bad paths, nested lines and
 * several threads.
 */
#include "Logger.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { Logger::destroy(); }
    void TearDown() override { Logger::destroy(); }

    // Returns the path in the working directory whatever folder was passed, and the fallback case
    // depends on that. The settings have to be in place before reinit.
    QString startLogger(int level, const QString &folder = QDir::currentPath())
    {
        SettingsStore *settings = SettingsStore::instance();
        // A name no earlier test of the process used: the log appends.
        const QString name = QStringLiteral("log-%1.log").arg(++counter);
        settings->setValue("General/Log_path", folder);
        settings->setValue("General/Log_name", name);
        settings->setValue("General/Log_level", level);
        Logger::reinit();
        return QDir::current().filePath(name);
    }

    static QStringList readLines(const QString &fileName)
    {
        QFile file(fileName);
        // A missing file and an empty one both give an empty list; cases that care about the
        // difference ask QFile::exists.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(file.readAll());
        // Otherwise split would add an empty last element and every line count would be one too
        // high.
        if (text.endsWith('\n'))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split('\n');
    }

    static QString body(const QString &line)
    {
        // The first " : " is the one behind the level, because the colons in the time have no
        // spaces around them.
        return line.mid(line.indexOf(" : ") + 3);
    }

    static int counter;
};

int LoggerTest::counter = 0;

TEST_F(LoggerTest, LineFormatAndValueTexts)
{
    const QString file = startLogger(Logger::Debug);
    // The last number is the largest quint64; passed through a signed type it would come out as
    // -1.
    Logger::error() << "count " << 42 << ' ' << -7L << ' ' << quint64(18446744073709551615ULL);
    Logger::info() << 1234567.0 << " " << 0.1 << " " << 2.5f;
    Logger::debug() << QRect(10, 20, 30, 40) << " " << QSize(30, 40);
    Logger::warn() << QByteArray("b\xc3\xa4r") << QChar(0x263A) << QString("end");
    Logger::destroy();

    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression header(R"(^\[ (.+) \] (FAILURE|ERROR|WARN|INFO|DEBUG) : )");
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = header.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_TRUE(QDateTime::fromString(match.captured(1), Qt::TextDate).isValid());
    }
    EXPECT_TRUE(lines[0].contains("] ERROR : "));
    EXPECT_EQ(body(lines[0]), "count 42 -7 18446744073709551615");
    // Floating-point values get six significant digits, so 1234567.0 is shortened to 1.23457e+06.
    EXPECT_EQ(body(lines[1]), "1.23457e+06 0.1 2.5");
    // A rectangle is written by its corners: 10 + 30 - 1 = 39 and 20 + 40 - 1 = 59. A size has
    // just its two numbers.
    EXPECT_EQ(body(lines[2]), "( 10, 20 ; 39, 59 ) ( 30, 40 )");
    EXPECT_EQ(body(lines[3]), QString::fromUtf8("b\xc3\xa4r") + QChar(0x263A) + "end");
}

TEST_F(LoggerTest, LevelFiltering)
{
    struct Case
    {
        int level;
        QStringList written;
    };
    // The level is the highest one still written, counting from FAILURE at 0, so 3 leaves out
    // DEBUG alone. Values outside the table are accepted: 9 writes everything, while -2 writes
    // nothing but still creates the file, unlike Disabled.
    const QList<Case> cases = {
        {3, {"FAILURE", "ERROR", "WARN", "INFO"}},
        {0, {"FAILURE"}},
        {-2, {}},
        {9, {"FAILURE", "ERROR", "WARN", "INFO", "DEBUG"}},
    };
    for (const Case &c : cases) {
        const QString file = startLogger(c.level);
        Logger::failure() << "x";
        Logger::error() << "x";
        Logger::warn() << "x";
        Logger::info() << "x";
        Logger::debug() << "x";
        Logger::destroy();
        QStringList levels;
        // Counted from the right, "INFO : x" has x at -1, the colon at -2 and the level at -3.
        // This needs a message without spaces.
        for (const QString &line : readLines(file))
            levels << line.section(' ', -3, -3);
        EXPECT_EQ(levels, c.written) << "level " << c.level;
        EXPECT_TRUE(QFile::exists(file)) << "level " << c.level;
    }
}

TEST_F(LoggerTest, DisabledLevelCreatesNoFile)
{
    const QString file = startLogger(Logger::Disabled);
    Logger::failure() << "nothing";
    Logger::destroy();
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(LoggerTest, NonNumericLevelIsQuiet)
{
    SettingsStore::instance()->setValue("General/Log_level", QStringLiteral("verbose"));
    SettingsStore::instance()->setValue("General/Log_name", QStringLiteral("text-level.log"));
    Logger::reinit();
    Logger::debug() << "not written";
    Logger::destroy();
    // toInt() of a non-number is 0: failures only.
    EXPECT_TRUE(readLines(QDir::current().filePath("text-level.log")).isEmpty());
}

TEST_F(LoggerTest, MissingFolderFallsBackToWorkingDirectory)
{
    const QString file = startLogger(Logger::Info, QDir::current().filePath("no/such/folder"));
    Logger::info() << "here";
    Logger::destroy();
    EXPECT_EQ(readLines(file).size(), 1);
}

TEST_F(LoggerTest, UnwritableLogPathIsQuiet)
{
    QDir().mkdir("is-a-directory.log");
    SettingsStore::instance()->setValue("General/Log_path", QDir::currentPath());
    SettingsStore::instance()->setValue("General/Log_name", QStringLiteral("is-a-directory.log"));
    SettingsStore::instance()->setValue("General/Log_level", 4);
    Logger::reinit();
    // A log file that cannot be opened does not prevent the logger from being created; lines sent
    // to it are just lost.
    ASSERT_NE(Logger::instance(), nullptr);
    Logger::error() << "dropped";
    Logger::destroy();
}

TEST_F(LoggerTest, NoLoggerWritesNothing)
{
    Logger::destroy();
    Logger::failure() << "after shutdown";
    // Writing a line does not create a logger on demand.
    EXPECT_EQ(Logger::instance(), nullptr);
}

TEST_F(LoggerTest, NestedLineOnSameThreadReturns)
{
    const QString file = startLogger(Logger::Debug);
    auto nested = [] {
        Logger::warn() << "inner";
        return QStringLiteral("value");
    };
    // In C++17 the operands of << are evaluated left to right, so the outer line is already open
    // when nested() logs. The inner line is dropped and the outer one comes out whole.
    Logger::info() << "outer " << nested();
    Logger::destroy();
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(body(lines[0]), "outer value");
}

TEST_F(LoggerTest, ThreadsWriteWholeLines)
{
    const QString file = startLogger(Logger::Debug);
    constexpr int perThread = 10000;
    auto writer = [](char tag) {
        for (int i = 0; i < perThread; ++i)
            Logger::debug() << tag << "-line-" << i << "-end";
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    Logger::destroy();

    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 2 * perThread);
    // Anchored at both ends, so two lines mixed together or one cut short would be counted as bad.
    const QRegularExpression whole(R"(^\[ .+ \] DEBUG : [ab]-line-\d+-end$)");
    int bad = 0;
    for (const QString &line : lines)
        bad += whole.match(line).hasMatch() ? 0 : 1;
    EXPECT_EQ(bad, 0);
}

TEST_F(LoggerTest, ReinitWhileAnotherThreadWrites)
{
    startLogger(Logger::Debug);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load())
            Logger::info() << "busy " << 1.5 << QRect(0, 0, 2, 2);
    });
    for (int i = 0; i < 50; ++i)
        Logger::reinit();
    // The writer has to be stopped and joined before the case ends, since it uses a local flag by
    // reference. There is no check of the text: the case passes if the 50 restarts neither crash
    // nor hang.
    stop = true;
    writer.join();
    SUCCEED();
}

TEST(LoggerLevelNames, Table)
{
    EXPECT_EQ(Logger::levelName(-1), "Disabled");
    EXPECT_EQ(Logger::levelName(0), "FAILURE");
    EXPECT_EQ(Logger::levelName(4), "DEBUG");
    // Names exist for -1 to 4; numbers on either side give an empty text.
    EXPECT_EQ(Logger::levelName(5), QString());
    EXPECT_EQ(Logger::levelName(-2), QString());
}

} // namespace
