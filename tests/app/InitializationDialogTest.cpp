/*
 * Tests the start-up dialog that runs a list of tasks and shows their progress. FunctionTask turns
 * a lambda into a task, so a case can send progress signals from inside execute and check the
 * label and the bar between them. setTasks passes the tasks in, and runTasks executes them in
 * order until one fails. The dialog deletes itself when closed, so cases that close it create it
 * with new and watch it through a QPointer.
 */
#include "InitializationDialog.h"
#include "InitializationTask.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <functional>

namespace {

// Passes itself to the lambda so that the body can emit the base class's signals through total and
// step. The cases keep these tasks on the stack and give the dialog bare pointers, so a task must
// live until runTasks has returned.
class FunctionTask : public InitializationTask
{
public:
    explicit FunctionTask(std::function<bool(FunctionTask *)> body) : m_body(std::move(body)) {}
    bool execute() override
    {
        ++runs;
        return m_body(this);
    }
    void total(int count, const QString &text) { emit reportTotalCount(count, text); }
    void step(int value) { emit reportCurrentStep(value); }

    int runs = 0;

private:
    std::function<bool(FunctionTask *)> m_body;
};

// The labels are told apart only by their position among the dialog's children, logo first and
// text second. Another label placed before them would break both helpers. value() gives null when
// there is no such label.
QLabel *logoLabel(InitializationDialog &dialog) { return dialog.findChildren<QLabel *>().value(0); }
QLabel *textLabel(InitializationDialog &dialog) { return dialog.findChildren<QLabel *>().value(1); }
QProgressBar *bar(InitializationDialog &dialog) { return dialog.findChild<QProgressBar *>(); }

TEST(InitializationDialogTest, BuiltAsFixedSizeWindowThatDeletesItself)
{
    QCoreApplication::setApplicationName("Orbilux");
    QPointer<InitializationDialog> dialog = new InitializationDialog;
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(dialog->windowTitle(), "Orbilux");
    EXPECT_EQ(bar(*dialog)->minimum(), 0);
    // An empty task list counts as success.
    EXPECT_TRUE(dialog->runTasks()); // no task

    dialog->show();
    QApplication::processEvents();
    EXPECT_FALSE(textLabel(*dialog)->isVisible());
    const QSize size = dialog->size();
    // Equal minimum and maximum sizes are what fixes the window, so the doubled size asked for
    // below is cut back to the old one.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    dialog->resize(size * 2);
    QApplication::processEvents();
    EXPECT_EQ(dialog->size(), size);

    dialog->close();
    // Closing only schedules the deletion, and processEvents does not carry out deferred deletes,
    // so they are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST(InitializationDialogTest, FailingTaskEndsTheRun)
{
    FunctionTask first([](FunctionTask *) { return false; });
    FunctionTask second([](FunctionTask *) { return true; });
    InitializationDialog dialog;
    dialog.setTasks({&first, &second});
    EXPECT_FALSE(dialog.runTasks());
    EXPECT_EQ(first.runs, 1);
    // The second task would succeed; a count of 0 shows that it was not even started.
    EXPECT_EQ(second.runs, 0);
}

TEST(InitializationDialogTest, TextLineAndBarFollowTheSignals)
{
    InitializationDialog dialog;
    dialog.show();
    QLabel *text = textLabel(dialog);
    QProgressBar *progress = bar(dialog);

    FunctionTask first([&](FunctionTask *task) {
        task->total(10, "Preparing programs");
        // Checked straight after the signal, so the dialog has to react before emit returns. A
        // queued connection would fail here.
        EXPECT_TRUE(text->isVisible());
        EXPECT_EQ(text->text(), "Preparing programs");
        EXPECT_EQ(progress->maximum(), 10);
        task->step(4);
        EXPECT_EQ(progress->value(), 4);
        return true;
    });
    FunctionTask second([&](FunctionTask *task) {
        // An empty text hides the line without clearing it.
        task->total(3, QString());
        EXPECT_FALSE(text->isVisible());
        EXPECT_EQ(text->text(), "Preparing programs");
        EXPECT_EQ(progress->maximum(), 3);
        task->step(3);
        EXPECT_EQ(progress->value(), 3);
        return true;
    });
    dialog.setTasks({&first, &second});
    EXPECT_TRUE(dialog.runTasks());
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 1);

    // A finished task no longer reaches the dialog.
    first.total(99, "late");
    first.step(1);
    // The 99 and the late text must change nothing: the bar keeps the 3 of the second task and the
    // label stays hidden.
    EXPECT_EQ(progress->maximum(), 3);
    EXPECT_EQ(progress->value(), 3);
    EXPECT_FALSE(text->isVisible());
}

// The steps process events: Escape or a close request of the window system
// met then would delete the dialog under its own task loop. It stays until
// the run is over, and goes at the close that follows.
TEST(InitializationDialogTest, StaysOpenWhileItsTasksRun)
{
    for (const char *request : {"Escape", "close"}) {
        SCOPED_TRACE(request);
        QPointer<InitializationDialog> dialog = new InitializationDialog;
        dialog->show();
        const bool escape = QByteArray(request) == "Escape";
        // Posted, not sent, so the request waits in the queue until a step processes events. The
        // queue takes ownership of the event, which is why it is made with new.
        auto asked = [&] {
            if (escape)
                QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            else
                QCoreApplication::postEvent(dialog, new QCloseEvent);
        };
        FunctionTask first([&](FunctionTask *task) {
            task->total(3, "Reading the medium");
            asked();
            task->step(1);
            task->step(2);
            return true;
        });
        FunctionTask second([&](FunctionTask *task) {
            task->total(2, QString());
            task->step(1);
            return true;
        });
        dialog->setTasks({&first, &second});
        EXPECT_TRUE(dialog->runTasks());
        // Without this flush a deletion that was already scheduled would go unnoticed and the null
        // check would pass too early.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(second.runs, 1);
        // The value comes from the second task, so the dialog was still following signals after
        // the close request.
        EXPECT_EQ(bar(*dialog)->value(), 1);

        dialog->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull());
    }
}

TEST(InitializationDialogTest, LogoShownAtOwnSizeOnlyWhenReadable)
{
    QImage image(64, 40, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    // These files go into the working directory. The mkdir below is asserted, so the case needs a
    // directory that does not hold folder.png yet.
    ASSERT_TRUE(image.save("logo.png"));
    QFile corrupt("corrupt.png");
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // Starts with the PNG signature, so the file looks like an image and fails only when it is
    // decoded.
    corrupt.write("\x89PNG\r\n\x1a\n this is not an image");
    corrupt.close();
    ASSERT_TRUE(QDir().mkdir("folder.png"));

    for (const char *path : {"", "missing.png", "folder.png", "corrupt.png"}) {
        InitializationDialog dialog;
        dialog.setLogo(QString::fromLatin1(path));
        EXPECT_TRUE(logoLabel(dialog)->pixmap(Qt::ReturnByValue).isNull()) << path;
    }

    InitializationDialog dialog;
    dialog.setLogo("logo.png");
    QLabel *logo = logoLabel(dialog);
    EXPECT_EQ(logo->pixmap(Qt::ReturnByValue).size(), QSize(64, 40));
    EXPECT_FALSE(logo->hasScaledContents());
    EXPECT_EQ(logo->alignment(), Qt::AlignCenter);
    dialog.show();
    QApplication::processEvents();
    // The label may be wider or taller than the 64 by 40 image, but never smaller, or the unscaled
    // logo would be cut off.
    EXPECT_GE(logo->width(), 64);
    EXPECT_GE(logo->height(), 40);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
}

} // namespace
