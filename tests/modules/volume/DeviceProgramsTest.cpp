// The device programs of PoCL prepared at start-up, with their cache files.
// Each start of the viewer is a child process (runOnPocl) with a settings
// file of its test, kept between the starts of that test, and a log of its own.
#include "DeviceProgramsInitializationTask.h"
#include "PoclChild.h"
#include "ProgramBinaryCache.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "TestLog.h"
#include "VolumeViewerModuleInfo.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace {

// Program indices run from 0 to 4. The first-start test also spells the number out in its expected
// progress, as "5 Creating..." and the steps "0" to "4", so those literals have to change along
// with this constant.
const int kPrograms = 5;

// The name of a settings file that does not exist yet.
QString freshProfile(const QString &name)
{
    // QSettings is built here only to learn the path that belongs to this organisation and name.
    // startOnPocl passes the same pair to replaceSettings, so the names must match or a child
    // would start with leftovers of an earlier run. A missing file is fine, as the result of the
    // removal is ignored.
    QFile::remove(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarvelon"), name).fileName());
    return name;
}

// The returned path is absolute, which matters because each child changes its current directory
// before it uses the workspace. Whatever an earlier run left in the folder is deleted first.
QString freshFolder(const QString &name)
{
    const QString path = QDir::current().filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// One start in a child: the settings file "<profile>.conf", the workspace
// folder and a fresh log; the task flag as at a process start.
int startOnPocl(const QString &profile, const QString &workspace, const std::function<int(TestLog &)> &body,
                const char *stub = nullptr)
{
    return runOnPocl(
        [&] {
            // The folder is created below the directory that is current before the switch.
            // Auto-removal is off, so the folder and what was written there outlast the child's
            // body.
            QTemporaryDir logFolder(QDir::current().filePath(QStringLiteral("start-XXXXXX")));
            logFolder.setAutoRemove(false);
            QDir::setCurrent(logFolder.path());
            // The settings are replaced before the workspace path is set, so that the path lands
            // in this test's profile. Other values in the profile stay as they are, which is how a
            // second start sees the enabled flag left by the first.
            SettingsStore::instance()->replaceSettings(QStringLiteral("Tarvelon"), profile);
            SettingsStore::instance()->setValue(QStringLiteral("General/Workspace_path"), workspace);
            RenderDeviceManager::setDeviceList(nullptr);
            DeviceProgramsInitializationTask::setProgramsInitialized(false);
            TestLog log;
            return body(log);
        },
        stub);
}

// The module's task, run as the start-up runs it.
bool runModuleTask(int *failures)
{
    // The caller owns the tasks the module hands out: a single one goes to the unique_ptr, and a
    // list of any other length is deleted and counted as a failure. The result of execute() is
    // returned apart from the failure count, so callers check both.
    VolumeViewerModuleInfo module;
    QList<InitializationTask *> tasks = module.initializationTasks();
    if (tasks.size() != 1) {
        ++*failures;
        qDeleteAll(tasks);
        return false;
    }
    std::unique_ptr<InitializationTask> task(tasks.first());
    const bool result = task->execute();
    // Once the task has run, the module must offer no further task in this process.
    if (!module.initializationTasks().isEmpty())
        ++*failures;
    return result;
}

// Counts the lines that contain the text, not its occurrences; the match is a case-sensitive
// substring.
int count(const QStringList &lines, const QString &text)
{
    return lines.filter(text).size();
}

// The cache of a first start, made once per process and copied by the tests.
QString pristineCache()
{
    // The static initialiser runs one complete start at the first call. If that start fails, the
    // empty string is kept as the result and later calls do not try again, so the caller has to
    // test for it.
    static const QString folder = [] {
        const QString path = freshFolder(QStringLiteral("pristine-cache"));
        const int result = startOnPocl(freshProfile(QStringLiteral("programs-pristine")), path, [](TestLog &) {
            int failures = 0;
            CHILD_CHECK(runModuleTask(&failures));
            return failures;
        });
        return result == 0 ? path : QString();
    }();
    return folder;
}

// Tests damage the copy and leave the pristine folder intact. QFile::copy does not overwrite,
// which is no obstacle because the target folder has just been emptied.
QString copyOf(const QString &cache, const QString &name)
{
    const QString path = freshFolder(name);
    for (const QString &file : QDir(cache).entryList(QDir::Files))
        QFile::copy(QDir(cache).filePath(file), QDir(path).filePath(file));
    return path;
}

// "<id>.<program>.binary" of the folder; empty when missing.
QString cacheFile(const QString &folder, int program)
{
    // The device id is matched by a wildcard, so the parent process need not ask for it: program 1
    // is found as "*.1.binary". Two matches, such as files of two device ids, give an empty path
    // just as none does.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.%1.binary").arg(program)}, QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files.first()) : QString();
}

// A file that cannot be opened gives the same empty result as an empty file. It is read without
// text translation, so the byte offsets used by the tests hold.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(DeviceProgramsTest, FirstStartCompilesAndCachesSecondStartLoads)
{
    const QString workspace = freshFolder(QStringLiteral("first-start"));
    const QString profile = freshProfile(QStringLiteral("programs-first-start"));
    const int firstStart = startOnPocl(profile, workspace, [](TestLog &log) {
        int failures = 0;
        // Three per worker thread beat PoCL's rating: the CPU stays the automatic choice.
        CHILD_CHECK(hxGetDevicePerformance(kPocl) < 3.0 * QThreadPool::globalInstance()->maxThreadCount());
        CHILD_CHECK(RenderDeviceManager::chooseAutoRenderDevice() == 0);
        const QString id = RenderDeviceManager::deviceId(kPocl);
        const QString name = RenderDeviceManager::deviceName(kPocl, false);
        CHILD_CHECK(id.startsWith(QStringLiteral("opencl.")));
        CHILD_CHECK(RenderDeviceManager::deviceNames().value(kPocl) == name + QStringLiteral("(OpenCL)"));

        VolumeViewerModuleInfo module;
        // The steps of runModuleTask are written out here because the signals have to be connected
        // before execute() is called.
        QList<InitializationTask *> tasks = module.initializationTasks();
        CHILD_CHECK(tasks.size() == 1 && qobject_cast<DeviceProgramsInitializationTask *>(tasks.value(0)));
        if (tasks.size() != 1)
            return failures + 1;
        std::unique_ptr<InitializationTask> task(tasks.first());
        QStringList progress;
        QObject::connect(task.get(), &InitializationTask::reportTotalCount, [&](int total, const QString &text) {
            progress.append(QStringLiteral("%1 %2").arg(total).arg(text));
        });
        // The disabled flag is in the settings file before the driver builds.
        const QString settingsFile = SettingsStore::instance()->fileName();
        // The connection has no receiver object, so the lambda runs directly in the emitting
        // thread. The settings file is therefore read while execute() is still at step 0.
        QObject::connect(task.get(), &InitializationTask::reportCurrentStep, [&](int step) {
            progress.append(QString::number(step));
            if (step == 0) {
                // The file itself is read, not the settings store, since only a value already on
                // disk would survive a crash of the process. The search covers the whole file, so
                // no entry at all may read enabled=1 at this moment.
                const QByteArray stored = fileContent(settingsFile);
                CHILD_CHECK(stored.contains("enabled=0") && !stored.contains("enabled=1"));
            }
        });
        CHILD_CHECK(task->execute());
        CHILD_CHECK(progress
                    == (QStringList{QStringLiteral("5 Creating opencl device '%1' programs...").arg(name), "0", "1",
                                    "2", "3", "4"}));
        CHILD_CHECK(DeviceProgramsInitializationTask::programsInitialized());
        CHILD_CHECK(module.initializationTasks().isEmpty());
        CHILD_CHECK(RenderDeviceManager::isDeviceEnabled(kPocl));
        CHILD_CHECK(fileContent(settingsFile).contains("enabled=1"));

        const QStringList lines = log.lines();
        CHILD_CHECK(count(lines, QStringLiteral("Program binary: ")) == 0);
        CHILD_CHECK(count(lines, QStringLiteral("ERROR : ")) == 0);
        for (int j = 0; j < kPrograms; ++j) {
            const QString path = programBinaryCachePath(id, j);
            CHILD_CHECK(lines.contains(QStringLiteral("INFO : Compiling binary: ") + path));
            CHILD_CHECK(lines.contains(QStringLiteral("DEBUG : Binary: %1 saved").arg(path)));
            // The first header line is 50 bytes long: 17 for the label with its space, 32 hex
            // digits and the newline. The digest must be that of the current program sources.
            const QByteArray content = fileContent(path);
            CHILD_CHECK(content.left(50)
                        == "source text md5: " + programSourcesDigest(kPocl, j).toHex() + "\n");
            // The flag starts as true, so the check passes only if the loader clears it.
            bool damaged = true;
            CHILD_CHECK(!loadCachedProgramBinary(id, kPocl, j, &damaged).isEmpty() && !damaged);
        }
        // Together with the check of each path above, the total shows that each program was
        // compiled exactly once.
        CHILD_CHECK(count(lines, QStringLiteral("Compiling binary: ")) == kPrograms);
        return failures;
    });
    EXPECT_EQ(firstStart, 0);
    EXPECT_EQ(QDir(workspace).entryList(QDir::Files).size(), kPrograms);

    // The same profile and workspace are passed again, so this child finds the five files and the
    // enabled flag of the first start.
    const int secondStart = startOnPocl(profile, workspace, [](TestLog &log) {
        int failures = 0;
        CHILD_CHECK(runModuleTask(&failures));
        const QStringList lines = log.lines();
        const QString id = RenderDeviceManager::deviceId(kPocl);
        for (int j = 0; j < kPrograms; ++j)
            CHILD_CHECK(lines.contains(QStringLiteral("INFO : Program binary: %1 loaded").arg(programBinaryCachePath(id, j))));
        CHILD_CHECK(count(lines, QStringLiteral("Program binary: ")) == kPrograms);
        CHILD_CHECK(count(lines, QStringLiteral("Compiling binary: ")) == 0);
        CHILD_CHECK(RenderDeviceManager::isDeviceEnabled(kPocl));
        return failures;
    });
    EXPECT_EQ(secondStart, 0);
}

// Each bad file costs one compile and is rewritten; none reaches the driver.
TEST(DeviceProgramsTest, BadCacheFilesAreRebuilt)
{
    const QString pristine = pristineCache();
    ASSERT_FALSE(pristine.isEmpty());
    const int program = 1;
    const QByteArray good = fileContent(cacheFile(pristine, program));
    ASSERT_FALSE(good.isEmpty());
    // The first line fills bytes 0 to 49, so the search from 50 finds the end of the second header
    // line. Adding 1 gives the offset of the first byte of the binary.
    const int headerEnd = good.indexOf('\n', 50) + 1;
    const QByteArray firstLine = good.left(50);
    const QByteArray header = good.left(headerEnd);
    const QByteArray binary = good.mid(headerEnd);
    // Skips the 17-character label and takes the 32 hex digits.
    const QByteArray digest = firstLine.mid(17, 32);

    // The content functions refer to locals of the test and are called in the loop below, within
    // the same scope.
    struct Case
    {
        const char *name;
        std::function<QByteArray()> content; // null: the file is removed
        bool invalid;                          // logged as an invalid binary
    };
    // The rows form two groups. Where the first line is absent, cut or carries another digest, a
    // quiet recompile is expected; where it matches but the rest is bad, an error line is expected
    // as well. Using good.mid(49) keeps everything from the first newline on, so only the digest
    // changes.
    const Case cases[] = {
        {"missing", nullptr, false},
        {"truncated header", [&] { return good.left(30); }, false},
        {"other digest",
         [&] { return "source text md5: " + QCryptographicHash::hash("x", QCryptographicHash::Md5).toHex() + good.mid(49); },
         false},
        {"upper-case digest", [&] { return "source text md5: " + digest.toUpper() + good.mid(49); }, false},
        {"binary cut to half", [&] { return header + binary.left(binary.size() / 2); }, true},
        {"a 10-byte binary", [&] { return header + binary.left(10); }, true},
        {"flipped bytes",
         [&] {
             QByteArray altered = good;
             // Inverts 64 bytes from the middle of the binary, leaving header and length as they
             // were. The binary must have at least 128 bytes for the range to fit.
             for (int i = 0; i < 64; ++i)
                 altered[headerEnd + binary.size() / 2 + i] = char(altered[headerEnd + binary.size() / 2 + i] ^ 0xff);
             return altered;
         },
         true},
        {"empty binary", [&] { return firstLine + "binary md5: d41d8cd98f00b204e9800998ecf8427e 0\n"; }, true},
        {"older layout", [&] { return firstLine + binary; }, true},
    };
    // The row number goes into both the workspace and the profile name, so no row sees the files
    // or settings of another.
    int row = 0;
    for (const Case &c : cases) {
        const QString workspace = copyOf(pristine, QStringLiteral("bad-cache-%1").arg(++row));
        const QString path = cacheFile(workspace, program);
        if (c.content) {
            // The file object ends with this block, which closes and flushes it before the child
            // starts.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.content());
        } else {
            QFile::remove(path);
        }
        const bool invalid = c.invalid;
        const QString profile = freshProfile(QStringLiteral("programs-bad-cache-%1").arg(row));
        const int rowStart = startOnPocl(profile, workspace, [invalid, program](TestLog &log) {
            int failures = 0;
            CHILD_CHECK(runModuleTask(&failures));
            const QString id = RenderDeviceManager::deviceId(kPocl);
            const QString path = programBinaryCachePath(id, program);
            const QStringList lines = log.lines();
            // Comparing the whole filtered list shows that the damaged program was compiled once
            // and no other was.
            CHILD_CHECK(lines.filter(QStringLiteral("Compiling binary: ")) == QStringList{"INFO : Compiling binary: " + path});
            CHILD_CHECK(count(lines, QStringLiteral("Program binary: ")) == kPrograms - 1);
            // The comparison with the flag works both ways: the error line must be there for an
            // invalid binary and absent for the other rows.
            CHILD_CHECK(lines.contains(QStringLiteral("ERROR : Error: binary %1 is invalid").arg(path)) == invalid);
            CHILD_CHECK(count(lines, QStringLiteral("ERROR : ")) == (invalid ? 1 : 0));
            CHILD_CHECK(RenderDeviceManager::isDeviceEnabled(kPocl));
            bool damaged = true;
            // Loading the file again after the start shows that it was rewritten in a valid form.
            CHILD_CHECK(!loadCachedProgramBinary(id, kPocl, program, &damaged).isEmpty() && !damaged);
            return failures;
        });
        EXPECT_EQ(rowStart, 0) << c.name;
    }
}

// A build that fails leaves the device disabled for good; the start goes on.
TEST(DeviceProgramsTest, CompileFailureDisablesTheDeviceAcrossRestarts)
{
    const QString workspace = freshFolder(QStringLiteral("compile-failure"));
    const QString profile = freshProfile(QStringLiteral("programs-compile-failure"));
    const int failingStart = startOnPocl(profile, workspace, [](TestLog &log) {
        int failures = 0;
        VolumeViewerModuleInfo module;
        QList<InitializationTask *> tasks = module.initializationTasks();
        CHILD_CHECK(tasks.size() == 1);
        if (tasks.size() != 1)
            return failures;
        std::unique_ptr<InitializationTask> task(tasks.first());
        // Step 2 is reported before program 2 is built, so programs 0 and 1 still build normally
        // and the failure hits the third. This relies on the stub library that is passed to
        // startOnPocl at the end of this call.
        QObject::connect(task.get(), &InitializationTask::reportCurrentStep, [](int step) {
            if (step == 2)
                failEntryPoints(HALVEX_OPENCL_STUB, "clBuildProgram");
        });
        // The task is expected to report success even though a build failed, since a failed device
        // must not stop the start-up.
        CHILD_CHECK(task->execute());
        const QString id = RenderDeviceManager::deviceId(kPocl);
        const QStringList lines = log.lines();
        // Programs 0, 1 and 2 are attempted; after the failure, 3 and 4 are not.
        CHILD_CHECK(count(lines, QStringLiteral("Compiling binary: ")) == 3);
        CHILD_CHECK(lines.contains(QStringLiteral("ERROR : Error: failed to compile binary %1")
                                       .arg(programBinaryCachePath(id, 2))));
        // The two files saved before the failure stay in the workspace, and none exists for
        // programs 2 to 4.
        for (int j = 0; j < kPrograms; ++j)
            CHILD_CHECK(QFile::exists(programBinaryCachePath(id, j)) == (j < 2));
        CHILD_CHECK(!RenderDeviceManager::isDeviceEnabled(kPocl));
        CHILD_CHECK(DeviceProgramsInitializationTask::programsInitialized());
        return failures;
    }, HALVEX_OPENCL_STUB);
    EXPECT_EQ(failingStart, 0);

    // This start has no stub, so nothing makes the build fail any more. The device is off solely
    // because of the flag stored in the profile.
    const int restart = startOnPocl(profile, workspace, [](TestLog &log) {
        int failures = 0;
        CHILD_CHECK(!RenderDeviceManager::isDeviceEnabled(kPocl));
        CHILD_CHECK(runModuleTask(&failures));
        const QStringList lines = log.lines();
        // With the device disabled, the task neither compiles nor loads, although two cached files
        // are present.
        CHILD_CHECK(count(lines, QStringLiteral("Compiling binary: ")) == 0);
        CHILD_CHECK(count(lines, QStringLiteral("Program binary: ")) == 0);
        CHILD_CHECK(!RenderDeviceManager::isDeviceEnabled(kPocl));
        return failures;
    });
    EXPECT_EQ(restart, 0);
}

// A workspace folder that does not exist: the compiled programs are used,
// nothing is cached, and the next start compiles again.
TEST(DeviceProgramsTest, MissingWorkspaceFolderCompilesEveryStart)
{
    // The path is built by hand because freshFolder would create the folder.
    const QString workspace = QDir::current().filePath(QStringLiteral("no-such-workspace"));
    QDir(workspace).removeRecursively();
    const QString profile = freshProfile(QStringLiteral("programs-no-workspace"));
    for (int start = 0; start < 2; ++start) {
        const int eachStart = startOnPocl(profile, workspace, [](TestLog &log) {
            int failures = 0;
            CHILD_CHECK(runModuleTask(&failures));
            const QStringList lines = log.lines();
            CHILD_CHECK(count(lines, QStringLiteral("Compiling binary: ")) == kPrograms);
            // The "saved" line is expected although there is no folder to write to, so it does not
            // prove that a file exists. The folder check after the loop covers that.
            CHILD_CHECK(count(lines, QStringLiteral("saved")) == kPrograms);
            CHILD_CHECK(RenderDeviceManager::isDeviceEnabled(kPocl));
            return failures;
        });
        EXPECT_EQ(eachStart, 0) << "start " << start;
    }
    // Neither start may create the missing folder on its own.
    EXPECT_FALSE(QDir(workspace).exists());
}
