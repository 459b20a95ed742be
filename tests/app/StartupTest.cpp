// The whole start-up, each scenario in a process of its own: the scenario
// program is linked into a fresh application folder with its own profile, so
// the start file, translations and log are those of that folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Drives the application's start-up from outside and checks what it leaves behind. A test builds a
// StartupScenario, puts settings or a start file in place, then calls run(), which starts the
// program with a scenario name in its environment and waits for it to end. The child reports
// through "key=value" lines on its standard output and through its log file; run() parses both
// into a ScenarioResult that the test compares with expected values. Settings and the start file
// must be written before run(), and the temporary folder lives only as long as the scenario
// object.
const QString kStars(59, QLatin1Char('*'));

// What one child process left behind, copied out of it, so it stays valid after the scenario's
// folder is gone.
struct ScenarioResult
{
    // Stays -1 when the process does not start, runs out of time or crashes, so a check for 0
    // catches these as well as an ordinary error code.
    int exitCode = -1;
    // A list per key, in order of output, because a scenario with two passes prints the same key
    // twice: "pass=1" and "pass=2" become {"1", "2"}.
    QMap<QString, QStringList> values;
    QStringList log; // "LEVEL : text" of every line
    QString output;

    // Gives the first value only, and an empty string both for a key that was never printed and
    // for one printed with nothing after "=". Use values directly where that difference or a later
    // pass matters.
    QString value(const QString &key) const { return values.value(key).value(0); }
    int count(const QString &logLine) const { return log.count(logLine); }
};

// Owns the temporary folder with the program, profile and logs of one scenario. Everything in it
// is deleted with the object, so anything read from disk after a run must be read while the object
// still exists.
class StartupScenario
{
public:
    StartupScenario()
    {
        m_appDir = m_root.filePath(QStringLiteral("app"));
        m_configDir = m_root.filePath(QStringLiteral("config"));
        m_logDir = m_root.filePath(QStringLiteral("logs"));
        QDir().mkpath(m_appDir);
        QDir().mkpath(m_configDir);
        QDir().mkpath(m_logDir);
        // STARTUP_SCENARIO is the path of the built program. A hard link works only within one
        // file system, so the copy below takes over when the temporary folder lies on another.
        const QString program = QStringLiteral(STARTUP_SCENARIO);
        m_program = QDir(m_appDir).filePath(QStringLiteral("orbilux"));
        // A hard link keeps the binary's own folder apart from the build's.
        if (::link(QFile::encodeName(program).constData(), QFile::encodeName(m_program).constData()) != 0)
            QFile::copy(program, m_program);
        // The presets file the build installs next to the binary.
        QFile::copy(QStringLiteral(ORBILUX_SHIPPED_PRESETS), presetsFile());
        // The log must go to m_logDir, as run() looks for orbilux.log there. A test may overwrite
        // these defaults with setSetting() before it calls run().
        setSetting(QStringLiteral("General/Log_path"), m_logDir);
        setSetting(QStringLiteral("General/Log_level"), 3);
    }

    QString presetsFile() const { return QDir(m_appDir).filePath(QStringLiteral("hx_config.xml")); }

    void setSetting(const QString &key, const QVariant &value)
    {
        // The object lives only for this call: its destructor writes the change to the file, so a
        // child started afterwards sees it.
        QSettings settings(m_configDir + QStringLiteral("/Tarvelon/Orbilux.conf"), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    QVariant setting(const QString &key) const
    {
        // A new object for each call, so the value comes from the file as the child left it.
        return QSettings(m_configDir + QStringLiteral("/Tarvelon/Orbilux.conf"), QSettings::IniFormat).value(key);
    }

    // Returns void because ASSERT_TRUE needs it; a failed assertion leaves only this function, and
    // the calling test goes on. The file is closed on return, so the content is on disk before
    // run().
    void writeStartFile(const QByteArray &content)
    {
        QFile file(QDir(m_appDir).filePath(QStringLiteral("startConfig.cfg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Only a path: nothing creates this folder, so a start file can name a source that is certain
    // not to exist.
    QString missingFolder() const { return m_root.filePath(QStringLiteral("no-such-cd")); }

    // Blocks until the child has ended or two minutes have passed. It asserts nothing itself;
    // failures show up as exit code -1 or as missing values and log lines.
    ScenarioResult run(const QString &scenario, const QMap<QString, QString> &extraEnvironment = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORBILUX_SCENARIO"), scenario);
        // The caller's variables go in before the two below, so they cannot replace the private
        // profile folder or the offscreen platform, without which the child would use the user's
        // settings and need a display.
        for (auto it = extraEnvironment.constBegin(); it != extraEnvironment.constEnd(); ++it)
            env.insert(it.key(), it.value());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // The parent of the program's folder, so a relative path does not happen to find the start
        // file or presets lying beside the program.
        process.setWorkingDirectory(m_root.path());
        process.start(m_program, QStringList());
        ScenarioResult result;
        // Also false when the program could not be started. The result then goes back with its
        // defaults, and killing and waiting first keeps the child from outliving this call.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // The exit code means nothing after a crash, so a crash is reported as -1.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        for (const QString &line : result.output.split('\n', Qt::SkipEmptyParts)) {
            // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". Lines without
            // "=" or starting with it are left out of values but remain in output for failure
            // messages.
            const int eq = line.indexOf('=');
            if (eq > 0)
                result.values[line.left(eq)].append(line.mid(eq + 1));
        }
        QFile log(QDir(m_logDir).filePath(QStringLiteral("orbilux.log")));
        if (log.open(QIODevice::ReadOnly)) {
            // Text ending in a newline splits into one empty item too many: "a\nb\n" gives "a",
            // "b" and "". Only that last one is dropped; empty lines further up are kept and count
            // in tests that compare the whole log.
            QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            // Cuts the prefix up to and including the three characters " ] ", since it differs
            // from run to run, and leaves the "LEVEL : text" that tests compare.
            for (const QString &line : lines)
                result.log.append(line.mid(line.indexOf(QStringLiteral(" ] ")) + 3));
        }
        return result;
    }

private:
    QTemporaryDir m_root;
    QString m_appDir;
    QString m_configDir;
    QString m_logDir;
    QString m_program;
};

// The order matters: the test of the whole log expects the modules' lines in this sequence.
const QStringList kModuleNames = {
    QStringLiteral("Image viewer"), QStringLiteral("Study list"), QStringLiteral("3D reconstruction"),
    QStringLiteral("Series fusion"), QStringLiteral("ECG viewer"), QStringLiteral("Mesh viewer 3D"),
    QStringLiteral("Virtual Endoscopy 3D")};

} // namespace

TEST(StartupTest, LogOfOneRunWithoutStartFile)
{
    StartupScenario scenario;
    QFile presets(scenario.presetsFile());
    ASSERT_TRUE(presets.open(QIODevice::ReadOnly));
    // Taken before the run, so that the bytes can be compared with those found after it.
    const QByteArray shipped = presets.readAll();
    presets.close();
    const ScenarioResult result = scenario.run(QStringLiteral("quit"));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
    // The presets are read, never written back, by a run of the viewer.
    ASSERT_TRUE(presets.open(QIODevice::ReadOnly));
    EXPECT_EQ(presets.readAll(), shipped);

    // "started" and "finished" are placeholders for lines that hold a time and are matched by
    // pattern below; the other entries must match exactly. With the seven modules the list comes
    // to 14 lines.
    QStringList expected = {
        QStringLiteral("ERROR : Unable to load or install localization file Common.qm"),
        QStringLiteral("ERROR : Unable to load or install localization file qt_ru"),
        QStringLiteral("INFO : "),
        QStringLiteral("INFO : ") + kStars,
        QStringLiteral("started"),
    };
    for (const QString &name : kModuleNames)
        expected.append(QStringLiteral("INFO : Initializing module %1 - success").arg(name));
    expected << QStringLiteral("finished") << QStringLiteral("INFO : ") + kStars;

    // An assertion rather than an expectation, because the loop below reads both lists with the
    // same index.
    ASSERT_EQ(result.log.size(), expected.size()) << qPrintable(result.log.join('\n'));
    const QRegularExpression started(QStringLiteral("^INFO : \\*\\*\\*\\* Application started at [ ]*\\S.* \\*\\*\\*\\*$"));
    const QRegularExpression finished(QStringLiteral("^INFO : \\*\\*\\*\\* Application finished at [ ]*\\S.* \\*\\*\\*\\*$"));
    for (int i = 0; i < expected.size(); ++i) {
        const QString &line = result.log.at(i);
        if (expected.at(i) == QLatin1String("started")) {
            EXPECT_TRUE(started.match(line).hasMatch()) << qPrintable(line);
            // "INFO : " takes 7 characters, so the text after it must be 59 long, exactly the
            // width of the row of stars in kStars. The padding the pattern allows before the time
            // makes this possible.
            EXPECT_EQ(line.size() - 7, 59) << qPrintable(line);
        } else if (expected.at(i) == QLatin1String("finished")) {
            EXPECT_TRUE(finished.match(line).hasMatch()) << qPrintable(line);
            EXPECT_EQ(line.size() - 7, 59) << qPrintable(line);
        } else {
            EXPECT_EQ(line, expected.at(i));
        }
    }

    // The frames as the user sees them.
    EXPECT_EQ(result.value("frames"), "1");
    EXPECT_EQ(result.value("title"), "Orbilux - primary screen");
    EXPECT_EQ(result.value("maximized"), "1");
    EXPECT_EQ(result.value("menus"), "&File|&View|&Options|&Help");
    EXPECT_EQ(result.value("tabs"), "1");
    EXPECT_EQ(result.value("studylist"), "1");
    EXPECT_EQ(result.value("sourcetype"), "0");
    EXPECT_EQ(result.value("tab"), "No data source");
    EXPECT_EQ(result.value("dialogs"), "0");
    EXPECT_EQ(result.value("stylesheet"), "1");
    EXPECT_EQ(result.value("version"), "1.8.3.13145");
    // The same version as above with its dots removed.
    EXPECT_EQ(result.value("crashversion"), "18313145");
    EXPECT_EQ(result.value("product"), "Orbilux");
    // The study list's form object adds its own when it comes.
    EXPECT_TRUE(result.value("metatypes").startsWith("QSharedPointer<Series>|")) << qPrintable(result.value("metatypes"));
    EXPECT_TRUE(result.value("metatypes").endsWith("|QSharedPointer<BaseFormObject>")) << qPrintable(result.value("metatypes"));
    EXPECT_EQ(result.values.value("pass"), QStringList{"1"});
}

TEST(StartupTest, RestartRunsThePassAgainWithoutRegisteringModulesAgain)
{
    StartupScenario scenario;
    scenario.writeStartFile("dicomdir=" + QFile::encodeName(scenario.missingFolder()) + "\n");
    const ScenarioResult result = scenario.run(QStringLiteral("restart"));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);

    EXPECT_EQ(result.values.value("pass"), (QStringList{"1", "2"}));
    // Two passes ran, yet each module may be logged only once.
    for (const QString &name : kModuleNames)
        EXPECT_EQ(result.count(QStringLiteral("INFO : Initializing module %1 - success").arg(name)), 1) << qPrintable(name);
    // The start file task ran under the dialog in both passes.
    EXPECT_EQ(result.value("dialogs"), "2");
    EXPECT_EQ(result.value("firstformdeleted"), "1");
    EXPECT_EQ(result.value("freshform"), "1");
    EXPECT_EQ(result.value("frames"), "1");
    EXPECT_EQ(result.value("tabs"), "1");
    // The failed load leaves the study list without a source.
    EXPECT_EQ(result.value("sourcetype"), "0");
    // One row of stars at the start and one at the end, as in a run without a restart: both passes
    // share one opening and one closing of the log.
    EXPECT_EQ(result.count(QStringLiteral("INFO : ") + kStars), 2);
}

TEST(StartupTest, ViewersAndEditorsEndCleanlyAndTilesLoadAfterARestart)
{
    // Two passes, each with the sample DICOMDIR's tiles, an image viewer and
    // its colour-table editor open when the frames go.
    StartupScenario scenario;
    // Needs the pydicom sample files installed at this path.
    scenario.writeStartFile(
        "dicomdir=" + QFile::encodeName(QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests")) + "\n");
    const ScenarioResult result = scenario.run(QStringLiteral("viewers"));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
    EXPECT_EQ(result.values.value("pass"), (QStringList{"1", "2"}));
    const QStringList tiles = result.values.value("tiles");
    // Guards the two at() calls below. The first pass must show some tiles, and the second the
    // same number, so two empty passes do not count as equal.
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_GT(tiles.at(0).toInt(), 0);
    EXPECT_EQ(tiles.at(1), tiles.at(0));
    EXPECT_EQ(result.values.value("editor"), (QStringList{"1", "1"}));
    // The study list, the viewer and the editor.
    EXPECT_EQ(result.values.value("viewertabs"), (QStringList{"3", "3"}));
    EXPECT_EQ(result.value("exit"), "0");
    // What was written before the restart is on the disk.
    EXPECT_EQ(scenario.setting(QStringLiteral("Scenario/WrittenBeforeRestart")).toInt(), 1);
}

TEST(StartupTest, TabRoundTripsLeaveNoObjectsBehind)
{
    // Between the study list (a tile selected) and an image viewer, as a
    // user clicks the tabs; counted after ten round trips and at the end.
    StartupScenario scenario;
    scenario.writeStartFile(
        "dicomdir=" + QFile::encodeName(QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests")) + "\n");
    const ScenarioResult result = scenario.run(QStringLiteral("tabs"), {{QStringLiteral("ORBILUX_ROUND_TRIPS"), QStringLiteral("100")}});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
    EXPECT_EQ(result.value("tabs"), "2");
    // No class of object grows (actions, menus, widgets, timers...).
    EXPECT_TRUE(result.values.contains("grown"));
    EXPECT_EQ(result.value("grown"), "") << qPrintable(result.value("grown"));
    // Nor the pixmap cache, which a repainted selected tile once filled.
    EXPECT_EQ(result.value("pixmapcache"), result.value("pixmapcache.warm"));
}

TEST(StartupTest, StartFileDecidesWhetherTheLoaderRuns)
{
    // write tells a missing start file from an empty one, as content is empty in both cases;
    // dialogs is the count the child should print.
    struct Case
    {
        const char *name;
        bool write;
        QByteArray content;
        const char *dialogs;
    };
    // Never run; it only lends the path of a folder that does not exist, and lives until the last
    // case is done.
    StartupScenario probe;
    const QByteArray missing = QFile::encodeName(probe.missingFolder());
    // The binary case passes its length because its first byte is zero, which would otherwise end
    // the string at once and make it the empty case again. The byte order mark is a literal of its
    // own because the "d" of "dicomdir" would be read as another hexadecimal digit of the last
    // escape.
    const Case cases[] = {
        {"no start file", false, {}, "0"},
        {"empty file", true, {}, "0"},
        {"binary file", true, QByteArray("\x00\x01\xff\xfe\x89PNG\r\n\x1a\n", 11), "0"},
        {"bare key without value", true, "dicomdir\n", "0"},
        {"blank value on the last line", true, "dicomdir=" + missing + "\ndicomxml=", "0"},
        {"BOM and CRLF", true, "\xef\xbb\xbf" "dicomdir=" + missing + "\r\nlogo=/no/logo.png\r\n", "1"},
        {"missing XML index", true, "dicomxml=" + missing + "/index.xml\n", "1"},
    };
    for (const Case &c : cases) {
        // A new folder for each case, so no start file or log carries over from the one before.
        StartupScenario scenario;
        if (c.write)
            scenario.writeStartFile(c.content);
        const ScenarioResult result = scenario.run(QStringLiteral("quit"));
        EXPECT_EQ(result.exitCode, 0) << c.name << qPrintable(result.output);
        EXPECT_EQ(result.value("dialogs"), c.dialogs) << c.name;
        EXPECT_EQ(result.value("studylist"), "1") << c.name;
        EXPECT_EQ(result.value("sourcetype"), "0") << c.name;
    }
}

// A start file that names a source the study list cannot show says so
// where the status would say "OK": what was looked for, and where. A path
// to the DICOMDIR file itself is read as its folder's DICOMDIR.
TEST(StartupTest, StartFileSourceThatGivesNoStudyIsTold)
{
    const QString sample = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests");
    StartupScenario probe;
    const QString missing = probe.missingFolder();
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    QTemporaryDir broken;
    ASSERT_TRUE(broken.isValid());
    // Named in lower case on purpose: the status expected for its folder gives the name as it is
    // on disk.
    QFile junk(broken.filePath(QStringLiteral("dicomdir")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a DICOMDIR");
    // Closing writes the text out before a child process reads it.
    junk.close();
    // A DICOMDIR reached through a link named by hand, beside no image.
    QTemporaryDir linked;
    ASSERT_TRUE(linked.isValid());
    const QString link = linked.filePath(QStringLiteral("DICOMDIR"));
    ASSERT_TRUE(QFile::link(sample + QStringLiteral("/DICOMDIR"), link));
    const QString otherLink = linked.filePath(QStringLiteral("other/DICOMDIR"));
    ASSERT_TRUE(QDir(linked.path()).mkdir(QStringLiteral("other")));
    ASSERT_TRUE(QFile::link(sample + QStringLiteral("/DICOMDIR-implicit"), otherLink));
    struct Case
    {
        QString line;
        const char *sourceType;
        QString status;
    };
    // Source type "0" goes with a status that tells what was not found or not read, "1" with the
    // record count of the sample. An empty folder and a missing one are expected to give the same
    // message.
    const Case cases[] = {
        {QStringLiteral("dicomdir=") + empty.path(), "0", QStringLiteral("No DICOMDIR in ") + empty.path()},
        {QStringLiteral("dicomdir=") + missing, "0", QStringLiteral("No DICOMDIR in ") + missing},
        {QStringLiteral("dicomdir=") + broken.path(), "0",
         QStringLiteral("No study read from ") + broken.filePath(QStringLiteral("dicomdir"))},
        {QStringLiteral("dicomxml=") + missing + QStringLiteral("/index.xml"), "0",
         QStringLiteral("No study read from ") + missing + QStringLiteral("/index.xml")},
        {QStringLiteral("dicomdir=") + sample + QStringLiteral("/DICOMDIR"), "1", QStringLiteral("Found records: 6")},
        {QStringLiteral("dicomdir=") + broken.filePath(QStringLiteral("dicomdir")), "0",
         QStringLiteral("No study read from ") + broken.filePath(QStringLiteral("dicomdir"))},
        {QStringLiteral("dicomdir=") + link, "1", QStringLiteral("Found records: 6")},
        // Its target's folder holds another DICOMDIR, not this one.
        {QStringLiteral("dicomdir=") + otherLink, "0",
         QStringLiteral("No DICOMDIR in ") + linked.filePath(QStringLiteral("other"))},
    };
    for (const Case &c : cases) {
        // Puts the start file line into each failure message, as the checks below do not name
        // their case.
        SCOPED_TRACE(qPrintable(c.line));
        StartupScenario scenario;
        scenario.writeStartFile(QFile::encodeName(c.line) + "\n");
        const ScenarioResult result = scenario.run(QStringLiteral("quit"));
        ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
        // Both sides are compared as text, and std::string makes a failure print readably.
        EXPECT_EQ(result.value("sourcetype").toStdString(), c.sourceType);
        EXPECT_EQ(result.value("status").toStdString(), c.status.toStdString());
    }
}

TEST(StartupTest, UnknownSkinFallsBackToClassic)
{
    StartupScenario scenario;
    scenario.setSetting(QStringLiteral("Skins/Skin_name"), QStringLiteral("nosuch"));
    const ScenarioResult result = scenario.run(QStringLiteral("quit"));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
    // Once when the application initialises, once when the pass starts.
    EXPECT_EQ(result.count(QStringLiteral("ERROR : Cannot find nosuch skin. Trying to use classic")), 2)
        << qPrintable(result.log.join('\n'));
    EXPECT_EQ(result.value("classicskin"), "1");
}

TEST(StartupTest, FloatingFramesHideWhileAnotherApplicationIsActive)
{
    StartupScenario scenario;
    const ScenarioResult result = scenario.run(QStringLiteral("floating"));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
    // "0" and then "1" for the floating frame shows it hidden and brought back, while the main
    // frame stays visible throughout.
    EXPECT_EQ(result.value("deactivated.floating"), "0");
    EXPECT_EQ(result.value("deactivated.frame"), "1");
    EXPECT_EQ(result.value("activated.floating"), "1");
    EXPECT_EQ(result.value("activated.frame"), "1");
}

TEST(StartupTest, XmlIndexOfTheStartFileFillsTheStudyList)
{
    StartupScenario scenario;
    // The path must be absolute: the child runs in the scenario's folder, not in the test's
    // current directory, where this file is written.
    const QString index = QDir::current().absoluteFilePath(QStringLiteral("index.xml"));
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<DicomInfo><PatientInfo><PID>P1</PID><Study UID=\"1.2\"><Series UID=\"1.2.3\">"
               "<Image UID=\"1.2.3.4\"><Path>\\DICOM\\IM1</Path></Image>"
               "</Series></Study></PatientInfo></DicomInfo>\n");
    file.close();
    scenario.writeStartFile("dicomxml=" + QFile::encodeName(index) + "\n");
    const ScenarioResult result = scenario.run(QStringLiteral("quit"));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
    EXPECT_EQ(result.value("dialogs"), "1");
    EXPECT_EQ(result.value("sourcetype"), "1");
}

TEST(StartupTest, GeometryMessagesGoToTheLogNotTheStandardOutput)
{
    StartupScenario scenario;
    // Replaces the level 3 set by the constructor; the lines expected below are DEBUG messages.
    scenario.setSetting(QStringLiteral("General/Log_level"), 4);
    const ScenarioResult result = scenario.run(QStringLiteral("geometry"));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.output);
    // output holds only the child's standard output, so these two checks show that neither
    // geometry message was printed there.
    EXPECT_FALSE(result.output.contains(QStringLiteral("triangles"))) << qPrintable(result.output);
    EXPECT_FALSE(result.output.contains(QStringLiteral("ERROR"))) << qPrintable(result.output);
    EXPECT_EQ(result.count(QStringLiteral("DEBUG : 178 triangles created")), 1) << qPrintable(result.log.join('\n'));
    // "ERROR" here is part of the message's own text; the line itself is logged at DEBUG level.
    EXPECT_EQ(result.count(QStringLiteral("DEBUG : ERROR: unable open file: /nowhere")), 1);
}
