// Shared main of every test program: a private profile and working directory
// per process, so no test touches a real profile and ctest can run in parallel.
// Tests of the layers below the widgets get a GUI application without widgets,
// so they need not link Qt Widgets.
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

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string makePrivateFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbilux-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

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
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromStdString(folder)).removeRecursively();
    return result;
}
