// Where a window manager stacks the dialogs the dialog layer places: the
// flags it sets count for nothing if the window manager keeps a dialog beneath
// a floating frame all the same. The program runs on an X display of its own
// (Xvfb) with a window manager, Openbox or the one ORBILUX_TEST_WINDOW_MANAGER
// names: on the display test.sh shares, the window manager would handle the
// windows of every other test program too. It skips without Xvfb or the
// window manager.
#include "FrameFixtures.h"

#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *windowManagerName()
{
    const char *named = std::getenv("ORBILUX_TEST_WINDOW_MANAGER");
    return named && *named ? named : "openbox";
}

// A child process that ends with this one, however it ends.
pid_t spawn(std::vector<std::string> arguments)
{
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// ctest lists the tests by running the program: no display for that.
bool listingTests()
{
    const int file = open("/proc/self/cmdline", O_RDONLY);
    if (file < 0)
        return false;
    std::string line;
    char buffer[4096];
    for (ssize_t count; (count = read(file, buffer, sizeof buffer)) > 0;)
        line.append(buffer, size_t(count));
    close(file);
    return line.find("--gtest_list_tests") != std::string::npos;
}

// Set up before main: the application connects to its display as it starts.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        if (listingTests())
            return;
        int ends[2];
        if (pipe(ends) != 0)
            return;
        m_server = spawn({"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "1920x1080x24",
                          "-nolisten", "tcp"});
        close(ends[1]);
        // The server writes its display's number once it takes clients. The
        // time bound only guards against one that never does.
        std::string number;
        pollfd ready{ends[0], POLLIN, 0};
        char digit = 0;
        while (poll(&ready, 1, 60000) > 0 && read(ends[0], &digit, 1) == 1 && digit != '\n')
            number += digit;
        close(ends[0]);
        if (number.empty()) {
            stop(m_server);
            m_server = -1;
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const std::string manager = windowManagerName();
        if (manager == "openbox")
            m_manager = spawn({manager, "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"});
        else
            m_manager = spawn({manager});
    }

    ~PrivateDisplay()
    {
        stop(m_manager);
        stop(m_server);
    }

    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

private:
    pid_t m_server = -1;
    pid_t m_manager = -1;
};

const PrivateDisplay s_display;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput());
}

QList<WId> windowIds(const QString &text)
{
    QList<WId> ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(text); it.hasNext();)
        ids.append(WId(it.next().captured(0).toULongLong(nullptr, 16)));
    return ids;
}

// A root window property of the window manager's, as xprop prints it.
QList<WId> rootProperty(const char *name)
{
    const QString text = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)});
    return windowIds(text.section(QLatin1Char('#'), 1));
}

bool windowManagerRunning()
{
    return !rootProperty("_NET_SUPPORTING_WM_CHECK").isEmpty();
}

WId activeWindow()
{
    return rootProperty("_NET_ACTIVE_WINDOW").value(0);
}

// The X window of the moment: Qt makes a new one when a window's stay-on-top
// flag changes before it is shown, and QWidget::winId keeps the old one.
WId nativeId(const QWidget *window)
{
    return window->windowHandle() ? window->windowHandle()->winId() : window->winId();
}

bool isViewable(WId id)
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)})
        .contains(QLatin1String("IsViewable"));
}

// The position in the stacking of the root's child holding the window (the
// window manager's frame around it), 0 the top: the X server's own order,
// as some window managers keep their _NET_CLIENT_LIST_STACKING in another.
int stackingPosition(WId id)
{
    // xwininfo lists the children top first, each indented beneath its parent.
    const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    const QStringList lines = tree.split(QLatin1Char('\n'));
    static const QRegularExpression window(QStringLiteral("^( +)(0x[0-9a-fA-F]+)"));
    int topIndent = -1;
    int position = -1;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = window.match(line);
        if (!match.hasMatch())
            continue;
        const int indent = match.capturedLength(1);
        if (topIndent < 0 || indent <= topIndent) {
            topIndent = indent;
            ++position;
        }
        if (WId(match.captured(2).toULongLong(nullptr, 16)) == id)
            return position;
    }
    return -1;
}

} // namespace

class DialogStackingTest : public FramesTest
{
protected:
    void SetUp() override
    {
        FramesTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display of its own (Xvfb)";
        if (QStandardPaths::findExecutable(QString::fromLatin1(windowManagerName())).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
            GTEST_SKIP() << "no " << windowManagerName() << ", xprop or xwininfo";
        // A time bound only against a window manager that never comes up.
        ASSERT_TRUE(QTest::qWaitFor(windowManagerRunning, 60000))
            << windowManagerName() << " did not come up";
    }

    // Whether the window, once the window manager has mapped it and given
    // it the focus, is stacked above the other: not left beneath to be
    // raised by some later event, if ever.
    static ::testing::AssertionResult stackedAboveAndActive(const QWidget *window, const QWidget *below)
    {
        const auto shownActive = [&] {
            const WId id = nativeId(window);
            return activeWindow() == id && isViewable(id);
        };
        // A time bound only against a window manager that never gives it the focus.
        if (!QTest::qWaitFor(shownActive, 20000))
            return ::testing::AssertionFailure() << "not given the focus";
        const int position = stackingPosition(nativeId(window));
        if (position < 0 || position > stackingPosition(nativeId(below)))
            return ::testing::AssertionFailure() << "beneath the floating frame";
        return ::testing::AssertionSuccess();
    }

    // As the user's click in it: a pager's request, which the window manager
    // does not weigh against the windows that asked for the focus last.
    static bool activate(const QWidget *window)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(nativeId(window))});
        return QTest::qWaitFor([&] { return activeWindow() == nativeId(window); }, 20000);
    }
};

// A form in the main frame warns while the user works in a floating frame
// (the volume form's uneven slices as the study list opens it): the message
// box, modal, comes over the floating frame and takes the focus, and so does
// the form's own settings dialog, which is not modal. Beneath the frame, the
// modal box would block every window unseen.
TEST_F(DialogStackingTest, AFormsDialogsOpenOverAFloatingFrame)
{
    buildFrames({1});
    ObjectsForm *docked = addForm(0, QStringLiteral("Docked"));
    frames->frame(0)->showNormal();
    frames->createFloatingFrame(QPoint(100, 100));
    frames->attachFormToActiveFloatingFrame(new ObjectsForm(QStringLiteral("Floating")));
    FloatingFrame *floating = frames->activeFloatingFrame();
    floating->showNormal();
    ASSERT_TRUE(activate(floating));

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), QStringLiteral("Uneven slices"),
                    QMessageBox::Ok, docked);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(stackedAboveAndActive(&box, floating));
        checked = true;
        box.accept();
    });
    box.exec();
    EXPECT_TRUE(checked);

    ASSERT_TRUE(activate(floating));
    QDialog settings(docked);
    settings.setWindowTitle(QStringLiteral("Render settings"));
    settings.show();
    EXPECT_TRUE(stackedAboveAndActive(&settings, floating));
}
