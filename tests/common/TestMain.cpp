// Shared main of every test program: a private profile and working directory
// per process, so no test touches a real profile and ctest can run in parallel.
// Tests of the layers below the widgets get a GUI application without widgets,
// so they need not link Qt Widgets. OpenGL tests run on the X display
// (xvfb-run's in test.sh) and skip, saying so, where there is none.
#include <gtest/gtest.h>

#ifdef ORBILUX_TEST_WITHOUT_WIDGETS
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif
#include <QByteArray>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#ifdef ORBILUX_TEST_OPENGL
#include <dlfcn.h>
#endif

namespace {

std::string makePrivateFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbilux-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}

#ifdef ORBILUX_TEST_OPENGL
// Mesa unloads its software driver when the last context goes, before
// LeakSanitizer reports at exit. What the driver's shader compiler keeps for
// the process then shows as leaks with no module to match a suppression
// against. Keeping the driver mapped lets lsan.supp name it.
void keepSoftwareGLDriverLoaded()
{
    const QByteArray folders = qgetenv("LIBGL_DRIVERS_PATH");
    const QByteArray folder = folders.isEmpty() ? QByteArray("/usr/lib/x86_64-linux-gnu/dri")
                                                : folders.split(':').first();
    const QByteArray path = folder + "/swrast_dri.so";
    dlopen(path.constData(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

// Skips every test of the program.
class NoDisplayEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { GTEST_SKIP() << "no X display"; }
};
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef ORBILUX_TEST_OPENGL
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY");
    if (noDisplay) {
        // On stderr: test discovery reads the test list from stdout.
        std::fprintf(stderr, "OpenGL tests skipped: no X display (run them under xvfb-run)\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        keepSoftwareGLDriverLoaded();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
    }
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif

    const std::string folder = makePrivateFolder();
    if (folder.empty())
        return 2;
    const std::string config = folder + "/config";
    QDir().mkpath(QString::fromStdString(config));
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    if (chdir(folder.c_str()) != 0)
        return 2;

    int result = 0;
    {
        TestApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
#ifdef ORBILUX_TEST_OPENGL
        if (noDisplay)
            ::testing::AddGlobalTestEnvironment(new NoDisplayEnvironment);
#endif
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromStdString(folder)).removeRecursively();
    return result;
}
