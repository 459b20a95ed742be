/*
 * Starts a helper process that crashes in a chosen way, then checks what CrashDumpHandler leaves
 * behind: the dump file, the log notices, the recorded message launch and the signal that ended
 * the process. The fixture's runChild points the child at a work folder, a log and a record file
 * inside one temporary folder, and the tests read these back through dumpFiles, crashNotices and
 * launches. The crashes stay in the child, so the test process survives them. The last two tests
 * call the handler in this process instead, for the version parts and for the message box.
 */
#include "CrashDumpHandler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <ctime>

namespace {

const QString kChild = QStringLiteral(CRASH_DUMP_CHILD);
const QString kRecordVariable = QStringLiteral("ORBILUX_CRASH_MESSAGE_RECORD");

// The defaults describe a child that did not finish, so tests assert finished before they trust
// the other fields.
struct ChildResult
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = 0;
    QString faultAddress; // "0x..." as the child printed it
    QDateTime startedUtc;
    QDateTime endedUtc;
    qint64 crashToEndMs = -1; // from just before the fault until the child was seen dead
};

// Has to use the same clock and rounding as the child's "fault at" line, because the two values
// are subtracted across processes. 12 s and 345678901 ns give 12345.
qint64 monotonicMilliseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A file that can't be opened reads as empty text, so a log or record that was never written gives
// empty lists further on instead of an error.
QString readText(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList nonEmptyLines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The crash notices of the log: its DEBUG lines from the first notice on.
QStringList crashNotices(const QString &logFile)
{
    QStringList notices;
    bool started = false;
    for (const QString &line : nonEmptyLines(readText(logFile))) {
        // Lines without the DEBUG mark are dropped, even between two notices.
        const int at = line.indexOf(QLatin1String(" ] DEBUG : "));
        if (at < 0)
            continue;
        // The mark is 11 characters long, so this leaves just the message text.
        const QString text = line.mid(at + 11);
        // Once set it stays set: DEBUG lines before the first notice are left out, and those after
        // it are all kept.
        started = started || text == QLatin1String("unhandled exception caught!");
        if (started)
            notices << text;
    }
    return notices;
}

class CrashDumpHandlerTest : public ::testing::Test
{
protected:
    // The log and the record lie beside the work folder, not in it. The paths are built on the
    // absolute current folder, so they still hold in the child, which runs in another directory.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_work = m_folder.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(m_work));
        m_log = m_folder.filePath(QStringLiteral("orbilux.log"));
        m_record = m_folder.filePath(QStringLiteral("launches.txt"));
    }

    // Runs the child to its end and gathers its exit state, the times around it and what it
    // printed. The version must be empty or have four parts: the child takes two or six arguments
    // and otherwise exits with 2 before any crash.
    ChildResult runChild(const QString &cause, const QStringList &version = {})
    {
        QProcess child;
        child.setProgram(kChild);
        child.setArguments(QStringList{cause, m_log} + version);
        child.setWorkingDirectory(m_work);
        // Every crash here records its message launch instead of showing it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kRecordVariable, m_record);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);

        ChildResult result;
        result.startedUtc = QDateTime::currentDateTimeUtc();
        child.start();
        result.finished = child.waitForFinished(60000);
        // Taken right after the wait, so that reading and parsing the output does not count as
        // crash time.
        const qint64 endedAt = monotonicMilliseconds();
        result.endedUtc = QDateTime::currentDateTimeUtc();
        // Killed and waited for, so that no child outlives the test. The result keeps its defaults
        // apart from the start and end times.
        if (!result.finished) {
            child.kill();
            child.waitForFinished(5000);
            return result;
        }
        result.status = child.exitStatus();
        // After a crash exit this holds the number of the signal, which the tests compare with
        // SIGSEGV or SIGABRT.
        result.exitCode = child.exitCode();
        // MultilineOption lets ^ and $ match at each line, as the address is one of several lines
        // in the output.
        const QRegularExpression address(QStringLiteral("^address (0x[0-9a-f]+)$"),
                                         QRegularExpression::MultilineOption);
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QRegularExpressionMatch match = address.match(output);
        if (match.hasMatch())
            result.faultAddress = match.captured(1);
        const QRegularExpression faultAt(QStringLiteral("^fault at (\\d+)$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch at = faultAt.match(output);
        // Without a "fault at" line crashToEndMs stays -1, which the timing tests reject first.
        if (at.hasMatch())
            result.crashToEndMs = endedAt - at.captured(1).toLongLong();
        return result;
    }

    QStringList dumpFiles() const
    {
        return QDir(m_work).entryList(QStringList{QStringLiteral("*.dmp")}, QDir::Files);
    }

    QStringList launches() const { return nonEmptyLines(readText(m_record)); }

    // The time pairs of a dump name taken between the child's start and end,
    // a second either side.
    static bool nameTimeWithin(const QString &name, const ChildResult &run)
    {
        // Steps of one second leave no second of the range out. A run from 12:00:05.3 to
        // 12:00:06.1 tries the names for :04, :05 and :06.
        for (QDateTime t = run.startedUtc.addSecs(-1); t <= run.endedUtc.addSecs(1); t = t.addSecs(1)) {
            if (name.startsWith(t.toString(QStringLiteral("ddMMyyhhmmss"))))
                return true;
        }
        return false;
    }

    QTemporaryDir m_folder{QDir::current().filePath(QStringLiteral("crash-XXXXXX"))};
    QString m_work;
    QString m_log;
    QString m_record;
};

// One way to crash and what it should leave. versionDigits is the four version parts joined
// without separators, as they stand in the dump name: 1, 8, 3 and 13145 give 18313145, and no
// version gives the initial 1000.
struct CauseCase
{
    const char *cause;
    int signal;
    QStringList version;
    const char *versionDigits;
};

TEST_F(CrashDumpHandlerTest, FatalCausesLeaveOneDumpNoticesAndOneMessage)
{
    const QStringList release{"1", "8", "3", "13145"};
    const CauseCase cases[] = {
        {"write", SIGSEGV, release, "18313145"},
        {"abort", SIGABRT, release, "18313145"},
        {"terminate", SIGABRT, release, "18313145"},
        {"qfatal", SIGABRT, release, "18313145"},
        {"overflow", SIGSEGV, {}, "1000"},
    };
    for (const CauseCase &row : cases) {
        SCOPED_TRACE(row.cause);
        // All rows share one fixture, so the files of the row before must go: they would upset the
        // dump count, the notices and the launch list.
        QFile::remove(m_log);
        QFile::remove(m_record);
        for (const QString &old : dumpFiles())
            QFile::remove(QDir(m_work).filePath(old));

        const ChildResult run = runChild(QString::fromLatin1(row.cause), row.version);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, QProcess::CrashExit);
        EXPECT_EQ(run.exitCode, row.signal);

        const QStringList files = dumpFiles();
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        const QString name = files.first();
        // Twelve digits of time, "UTC", the version digits and the suffix, with nothing before or
        // after.
        const QRegularExpression pattern(QStringLiteral("^\\d{12}UTC%1\\.dmp$").arg(row.versionDigits));
        EXPECT_TRUE(pattern.match(name).hasMatch()) << name.toStdString();
        EXPECT_TRUE(nameTimeWithin(name, run)) << name.toStdString();

        const QStringList notices = crashNotices(m_log);
        ASSERT_EQ(notices.size(), 6) << notices.join('|').toStdString();
        // Eight hex digits filled with zeros: SIGSEGV, 11, reads 0x0000000b and SIGABRT, 6, reads
        // 0x00000006.
        EXPECT_EQ(notices[1], QStringLiteral("CODE:    0x%1").arg(row.signal, 8, 16, QLatin1Char('0')));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^FLAGS:   0x[0-9a-f]{8}$")).match(notices[2]).hasMatch());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ADDRESS: 0x[0-9a-f]{8,16}$")).match(notices[3]).hasMatch());
        EXPECT_EQ(notices[4], QStringLiteral("writing dump..."));
        EXPECT_EQ(notices[5], QStringLiteral("done"));

        const QString dump = readText(QDir(m_work).filePath(name));
        EXPECT_TRUE(dump.contains(QStringLiteral("\nsignal: %1 ").arg(row.signal)));
        // Both marks begin with a newline, so each must be a whole line after the dump's first.
        // The order is asserted because the text between them is cut out next.
        const int trace = dump.indexOf(QLatin1String("\nbacktrace:\n"));
        const int map = dump.indexOf(QLatin1String("\nmemory map:\n"));
        ASSERT_GT(trace, 0);
        ASSERT_GT(map, trace);
        // Searched in the backtrace section alone, since the memory map names the program too and
        // would hide a trace without it.
        EXPECT_TRUE(dump.mid(trace, map - trace).contains(QLatin1String("crash_dump_child")));
        EXPECT_TRUE(dump.mid(map).contains(QLatin1String("crash_dump_child")));

        // Here the child prints the faulting address, so the exact values can be checked. The page
        // is mapped but without access, which gives SEGV_ACCERR.
        if (QLatin1String(row.cause) == QLatin1String("write")) {
            ASSERT_FALSE(run.faultAddress.isEmpty());
            EXPECT_EQ(notices[2], QStringLiteral("FLAGS:   0x%1").arg(SEGV_ACCERR, 8, 16, QLatin1Char('0')));
            EXPECT_EQ(notices[3], QStringLiteral("ADDRESS: ") + run.faultAddress);
            EXPECT_TRUE(dump.contains(QStringLiteral("\naddress: ") + run.faultAddress + QLatin1Char('\n')));
        }
        // Comparing the whole list also proves that there was a single launch.
        EXPECT_EQ(launches(), QStringList{CrashDumpHandler::messageArgument() + QStringLiteral("\t") + name});
    }
}

// The child's threads spin until both are ready and then write to the same page, so the faults
// come close together. One round of notices, one dump and one launch must come of it.
TEST_F(CrashDumpHandlerTest, TwoFaultingThreadsLeaveOneDumpAndOneMessage)
{
    const ChildResult run = runChild(QStringLiteral("threads"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);
    EXPECT_EQ(dumpFiles().size(), 1);
    EXPECT_EQ(launches().size(), 1);
    EXPECT_EQ(crashNotices(m_log).count(QStringLiteral("unhandled exception caught!")), 1);
}

// The child changes into a folder and removes it before the fault, so no file can be created in
// its current directory.
TEST_F(CrashDumpHandlerTest, DeletedWorkingFolderGivesNoFileAndNoMessage)
{
    const ChildResult run = runChild(QStringLiteral("deleted-folder"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);

    const QStringList notices = crashNotices(m_log);
    // The first four notices are as usual. The fifth reports the failure where "writing dump..."
    // would stand, and no "done" follows.
    ASSERT_EQ(notices.size(), 5) << notices.join('|').toStdString();
    EXPECT_EQ(notices[4], QStringLiteral("can't create dump file!"));
    EXPECT_TRUE(dumpFiles().isEmpty());
    // The parent folder is searched as well, so a dump written one level up would be noticed.
    EXPECT_TRUE(QDir(m_folder.path()).entryList(QStringList{QStringLiteral("*.dmp")}, QDir::Files).isEmpty());
    EXPECT_TRUE(launches().isEmpty());
}

// The crashed thread holds the log's lock: the notices are skipped after a
// short wait, the dump is still written and the process still ends.
TEST_F(CrashDumpHandlerTest, FaultWhileHoldingTheLogLockStillEnds)
{
    const ChildResult run = runChild(QStringLiteral("log-lock"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);
    // Without this check a missing fault time, -1, would pass the limit below.
    ASSERT_GE(run.crashToEndMs, 0);
    EXPECT_LT(run.crashToEndMs, 10000);

    const QStringList files = dumpFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(readText(QDir(m_work).filePath(files.first())).contains(QLatin1String("\nsignal: 11 SIGSEGV\n")));
    EXPECT_TRUE(crashNotices(m_log).isEmpty());
    EXPECT_EQ(launches().size(), 1);
}

// The writer faults on its first notice: no second round of the handler, the
// process ends with the writer's own signal at once, not after the wait.
TEST_F(CrashDumpHandlerTest, FaultInsideTheWriterEndsAtOnce)
{
    const ChildResult run = runChild(QStringLiteral("writer-fault"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::CrashExit);
    // The child calls abort, so SIGSEGV rather than SIGABRT shows that the fault inside the writer
    // ended it.
    EXPECT_EQ(run.exitCode, SIGSEGV);
    ASSERT_GE(run.crashToEndMs, 0);
    EXPECT_LT(run.crashToEndMs, 2500); // the writer wait would be 5 s
    EXPECT_TRUE(launches().isEmpty());
}

// The version parts outlast a call, so the initial values can be read only before the first
// setVersion in this process.
TEST(CrashDumpHandlerVersion, PartsStartAtOneZeroZeroZeroAndFollowSetVersion)
{
    EXPECT_EQ(CrashDumpHandler::versionMajor(), QStringLiteral("1"));
    EXPECT_EQ(CrashDumpHandler::versionMinor(), QStringLiteral("0"));
    EXPECT_EQ(CrashDumpHandler::versionPatch(), QStringLiteral("0"));
    EXPECT_EQ(CrashDumpHandler::versionBuild(), QStringLiteral("0"));
    CrashDumpHandler::setVersion("1", "8", "3", "13145");
    EXPECT_EQ(CrashDumpHandler::versionMajor() + CrashDumpHandler::versionMinor()
                  + CrashDumpHandler::versionPatch() + CrashDumpHandler::versionBuild(),
              QStringLiteral("18313145"));
}

// The message mode as main runs it: the box is inspected and closed from a timer.
TEST(CrashDumpHandlerMessage, MessageModeShowsCriticalBoxWithTheExactText)
{
    struct Row
    {
        QList<QByteArray> arguments;
        QString text;
    };
    const Row rows[] = {
        {{"orbilux", CrashDumpHandler::messageArgument(), "121226082006UTC18313145.dmp"},
         QStringLiteral("Unhandled exeption has occured. Dump saved to file: 121226082006UTC18313145.dmp")},
        {{"orbilux", CrashDumpHandler::messageArgument()},
         QStringLiteral("Unhandled exeption has occured. Dump has not been saved due to error (see log for details)!")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // A copy of its own, because argv needs writable characters. The pointers taken from it
        // stay good while storage is left unchanged.
        std::vector<QByteArray> storage(row.arguments.begin(), row.arguments.end());
        std::vector<char *> argv;
        for (QByteArray &argument : storage)
            argv.push_back(argument.data());
        // Ends the array as main's argv ends; argc does not count it.
        argv.push_back(nullptr);
        const int argc = int(storage.size());
        ASSERT_TRUE(CrashDumpHandler::isMessageMode(argc, argv.data()));

        QString title;
        QString text;
        int buttons = 0;
        QTimer poll;
        poll.setInterval(10);
        // runMessageMode blocks while the box is open, so this runs from the box's own event loop.
        // Ticks before the box appears do nothing.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped before the click, and the texts are copied before it too, as the box may be
            // gone afterwards.
            poll.stop();
            title = box->windowTitle();
            text = box->text();
            buttons = box->buttons().size();
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
        });
        poll.start();
        EXPECT_EQ(CrashDumpHandler::runMessageMode(argc, argv.data()), 0);
        EXPECT_EQ(title, QStringLiteral("Critical"));
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(buttons, 1);
    }
    char name[] = "orbilux";
    char *plain[] = {name, nullptr};
    EXPECT_FALSE(CrashDumpHandler::isMessageMode(1, plain));
}

} // namespace
