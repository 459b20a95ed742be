/*
 * Checks how a form runs a worker thread: content blocked meanwhile, a progress panel if the work
 * lasts, and a worker that deletes itself in the end. A scripted worker reports progress at set
 * times and polls its stop flag, while atomics let the test thread see how far it got. Tests hold
 * workers in a QPointer and wait for it to turn null, because deletion comes through the event
 * loop after the thread has ended. Workers given 60000 ms are meant to be stopped, so a wait of a
 * few seconds shows that stopping works.
 */
#include "FrameworkFakes.h"
#include "WhenModal.h"

#include "DialogRunner.h"
#include "FormThread.h"
#include "ProgressIndicator.h"
#include "ProgressPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include <atomic>

namespace {

// Reports a total and steps at given times, then runs until its time is up or it is stopped.
class ScriptedWorker : public FormThread
{
public:
    // A step value and the time since the start of run() at which to report it. Steps must be
    // listed by rising time, as run() looks just at the next one.
    struct Step
    {
        int atMs;
        int step;
    };

    ScriptedWorker(int durationMs, int total, QList<Step> steps)
        : m_durationMs(durationMs), m_total(total), m_steps(std::move(steps))
    {
    }

    // Atomic because the worker's thread and the test's thread both touch these while the worker
    // runs.
    std::atomic<int> stopCalls{0};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> returned{false};

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        emit reportTotalCount(m_total, QStringLiteral("Reading the study"));
        int next = 0;
        // A duration of 0 skips the loop, so no step is reported and the stop flag is not looked
        // at.
        while (clock.elapsed() < m_durationMs) {
            if (isStopped()) {
                sawStop = true;
                break;
            }
            // A loop, not a single check, so that steps which fell due during one sleep are
            // reported together and in order. Steps due after the duration are not sent.
            while (next < m_steps.size() && clock.elapsed() >= m_steps.at(next).atMs)
                emit reportCurrentStep(m_steps.at(next++).step);
            msleep(5);
        }
        // Lingers a little, so a caller that did not wait would see it unfinished.
        msleep(30);
        // Set as the last statement, so true means that run() got through its lingering too.
        returned = true;
    }
    // Counts calls and does nothing to end the thread; run() ends by polling isStopped().
    void onStop() override { ++stopCalls; }

private:
    int m_durationMs;
    int m_total;
    QList<Step> m_steps;
};

// A form whose content is worth a snapshot.
class PictureForm : public RecordingForm
{
public:
    QWidget *createContentWidget() override
    {
        auto *label = new QLabel(QStringLiteral("CT chest 512 x 512\nSeries 3 of 7"), this);
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        label->setStyleSheet(QStringLiteral("background: #1d5f8a; color: #ffd27f; font-size: 36px;"));
        return label;
    }
};

// Shows a warning once the work is in and reads the worker after it, as a
// form that reports what it was handed does.
class WarningAfterCompletionForm : public RecordingForm
{
public:
    void onAsyncOperationCompleted() override
    {
        // Taken first, while the signal is being delivered. The pointer is used again after the
        // box has closed, which works only if the worker is not deleted while the box runs its own
        // event loop.
        QObject *finished = sender();
        Form::onAsyncOperationCompleted();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), QStringLiteral("Slices are uneven."),
                        QMessageBox::Ok, this);
        DialogRunner::exec(&box);
        auto *worker = qobject_cast<FormThread *>(finished);
        readAfterBox = worker && static_cast<ScriptedWorker *>(worker)->returned;
        // Raised last, so a test that sees 1 knows that the box is closed and the worker has been
        // read.
        ++completions;
    }

    int completions = 0;
    bool readAfterBox = false;
};

class AsyncFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        form.resize(640, 480);
        form.createContent();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        connect();
    }
    void connect()
    {
        // The signal carries the label it concerns; the filter keeps message texts out of the
        // recorded percentages.
        QObject::connect(form.progressPanel(), &ProgressPanel::changeLabelText, [this](QLabel *label, const QString &text) {
            if (label == form.progressPanel()->percentLabel())
                percents.append(text);
        });
    }
    // Waits for both ends of an operation: the form no longer counts it as running, and the worker
    // object is gone.
    bool finished(const QPointer<ScriptedWorker> &worker, int timeoutMs)
    {
        return waitFor([&] { return worker.isNull() && !form.isAsyncOperationRunning(); }, timeoutMs);
    }

    PictureForm form;
    QStringList percents;
};

} // namespace

TEST(FormThreadTest, CloseReturnsOnlyAfterRunReturned)
{
    QPointer<ScriptedWorker> worker = new ScriptedWorker(60000, 0, {});
    EXPECT_FALSE(worker->isStopped());
    worker->start();
    // Gives the thread time to enter its loop, so close() meets a worker that is busy.
    QTest::qWait(20);
    worker->close();
    // Read straight after close() with no further wait. The 30 ms the worker lingers would leave
    // this false if close() did not wait for the thread.
    EXPECT_TRUE(worker->returned);
    EXPECT_TRUE(worker->sawStop);
    EXPECT_TRUE(worker->isStopped());
    EXPECT_EQ(worker->stopCalls, 1);
    EXPECT_TRUE(waitFor([&] { return worker.isNull(); }));
}

TEST(FormThreadTest, StopIsSeenByTheWorkerAndStays)
{
    ScriptedWorker worker(60000, 0, {});
    worker.start();
    // Follows start() at once, so the flag may be raised before run() begins and must not be reset
    // by the start.
    worker.stop();
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_TRUE(worker.sawStop);
    EXPECT_TRUE(worker.isStopped());
    // Stopping a finished worker only raises the flag again.
    worker.stop();
    EXPECT_TRUE(worker.isStopped());
    // The second stop() reaches onStop() as well, although the thread has already ended.
    EXPECT_EQ(worker.stopCalls, 2);
    EXPECT_FALSE(worker.needsStopBeforeClose());
}

TEST_F(AsyncFormTest, ShortWorkerNeverShowsThePanel)
{
    // 200 ms is well short of the delay before the panel appears, which the long-running test puts
    // at 900 ms or more.
    QPointer<ScriptedWorker> worker = new ScriptedWorker(200, 10, {{0, 5}});
    bool panelShown = false;
    ASSERT_TRUE(form.startAsyncOperation(worker));
    EXPECT_FALSE(form.contentWidget()->isEnabled());
    EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);

    ASSERT_TRUE(waitFor([&] {
        // Sampled at every check of the wait, so a panel that appeared and went again between two
        // checks could be missed, but one that stayed is not.
        panelShown = panelShown || form.progressPanel()->isVisible();
        return worker.isNull() && !form.isAsyncOperationRunning();
    }));
    EXPECT_FALSE(panelShown);
    EXPECT_TRUE(form.contentWidget()->isEnabled());
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    // The operation may start again once the first has ended.
    QPointer<ScriptedWorker> again = new ScriptedWorker(10, 0, {});
    EXPECT_TRUE(form.startAsyncOperation(again));
    EXPECT_TRUE(finished(again, 5000));
}

TEST_F(AsyncFormTest, SecondOperationIsRefusedWhileOneRuns)
{
    QPointer<ScriptedWorker> worker = new ScriptedWorker(60000, 0, {});
    ASSERT_TRUE(form.startAsyncOperation(worker));
    // On the stack on purpose: a refused worker is neither started nor taken over, so it stays
    // with the caller.
    ScriptedWorker second(10, 0, {});
    EXPECT_FALSE(form.startAsyncOperation(&second));
    EXPECT_FALSE(second.isRunning());
    EXPECT_FALSE(form.startAsyncOperation(nullptr));
    worker->stop();
    EXPECT_TRUE(finished(worker, 5000));
}

TEST_F(AsyncFormTest, LongWorkerShowsThePanelAfterTheDelayWithPercentages)
{
    // With a total of 200, steps 0, 50 and 100 give 0%, 25% and 50%.
    QPointer<ScriptedWorker> worker = new ScriptedWorker(3000, 200, {{0, 0}, {1200, 50}, {1800, 100}});
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(form.startAsyncOperation(worker));
    ProgressPanel *panel = form.progressPanel();

    ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }, 2500));
    const qint64 shownAt = clock.elapsed();
    EXPECT_GE(shownAt, 900);
    EXPECT_EQ(form.cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(panel->indicator()->isAnimated());

    // Waits until 1500 ms after the start, between the steps at 1200 and 1800, when 50 of 200 is
    // showing. The maximum with 0 avoids a negative wait if the panel came late.
    QTest::qWait(int(std::max<qint64>(0, 1500 - clock.elapsed())));
    EXPECT_EQ(panel->percentLabel()->text(), QStringLiteral("25%"));
    EXPECT_EQ(panel->messageLabel()->text(), QStringLiteral("Reading the study"));
    const QByteArray folder = qgetenv("ORBILUX_SCREENSHOT_DIR");
    // A picture of the screen is saved if the variable names a folder; otherwise this part is
    // skipped. Its success does not affect the test.
    if (!folder.isEmpty()) {
        QScreen *screen = form.screen();
        const QImage shot = screen->grabWindow(0).toImage();
        shot.save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("busy-overlay.png")));
    }

    ASSERT_TRUE(finished(worker, 4000));
    EXPECT_EQ(percents, (QStringList{"0%", "25%", "50%"}));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->indicator()->isAnimated());
    EXPECT_TRUE(form.contentWidget()->isEnabled());
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

TEST(ProgressPanelTest, TotalOfZeroClearsThePercentage)
{
    ProgressPanel panel;
    panel.setTotalCount(0, 200, QStringLiteral("first"));
    panel.setCurrentStep(100);
    QTest::qWait(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.percentLabel()->text(), QStringLiteral("50%"));

    // A total of 0 leaves nothing to divide by. The percentage is cleared, and the step that
    // follows must not bring it back.
    panel.setTotalCount(0, 0, QStringLiteral("only a message"));
    panel.setCurrentStep(10);
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.percentLabel()->text().isEmpty());
    EXPECT_EQ(panel.messageLabel()->text(), QStringLiteral("only a message"));

    // The step is not reduced by the minimum.
    panel.setTotalCount(100, 300, QString());
    // The range 100 to 300 spans 200, so step 100 gives 100 / 200 = 50%. Reducing the step by the
    // minimum would give 0%.
    panel.setCurrentStep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.percentLabel()->text(), QStringLiteral("50%"));
}

TEST(AsyncFormLifetimeTest, DestroyedFormStopsItsWorkerOnceAndTheWorkerDeletesItself)
{
    // While the worker runs, and once it has ended with the form's completion still queued.
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended);
        auto *form = new RecordingForm;
        form->createContent();
        QPointer<ScriptedWorker> worker = new ScriptedWorker(ended ? 0 : 60000, 0, {});
        ASSERT_TRUE(form->startAsyncOperation(worker));
        // wait() blocks without running the event loop, so the thread has ended while its
        // completion has not yet reached the form.
        if (ended)
            ASSERT_TRUE(worker->wait(5000));
        else
            QTest::qWait(20);
        delete form;
        ASSERT_FALSE(worker.isNull());
        // One stop in both cases, even where the thread had already ended when the form was
        // deleted.
        EXPECT_EQ(worker->stopCalls, 1);
        EXPECT_TRUE(waitFor([&] { return worker.isNull(); }));
    }
}

TEST(AsyncFormLifetimeTest, QuittingClosesEveryRunningWorker)
{
    RecordingForm form;
    form.createContent();
    QPointer<ScriptedWorker> worker = new ScriptedWorker(60000, 0, {});
    ASSERT_TRUE(form.startAsyncOperation(worker));
    QTest::qWait(20);
    // Sends the signal without ending the application. The direct connection makes the call return
    // after the handlers have run, so the worker can be checked at once.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    // Closed but not yet deleted: that needs the event loop, which the last wait provides.
    ASSERT_FALSE(worker.isNull());
    EXPECT_TRUE(worker->returned);
    EXPECT_TRUE(worker->isFinished());
    EXPECT_TRUE(waitFor([&] { return worker.isNull() && !form.isAsyncOperationRunning(); }));
}

TEST(AsyncFormLifetimeTest, FinishedWorkerLastsWhileItsCompletionHandlerShowsAModalBox)
{
    // Clears any substitute runner, so that a real modal box opens with its own event loop.
    DialogRunner::setRunner(nullptr);
    WarningAfterCompletionForm form;
    form.resize(640, 480);
    form.createContent();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QPointer<ScriptedWorker> worker = new ScriptedWorker(10, 0, {});
    bool boxShown = false;
    // Registered before the operation starts, because the box opens inside the completion handler
    // and blocks it until closed.
    whenModal([&](QWidget *modal) {
        boxShown = true;
        // Time for everything queued behind the completion to run under the box.
        QTest::qWait(100);
        modal->close();
    });
    ASSERT_TRUE(form.startAsyncOperation(worker));
    ASSERT_TRUE(waitFor([&] { return form.completions == 1; }, 60000));
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(form.readAfterBox);
    EXPECT_FALSE(form.isAsyncOperationRunning());
    // Deleted once the handler has returned.
    EXPECT_TRUE(waitFor([&] { return worker.isNull(); }));
}
