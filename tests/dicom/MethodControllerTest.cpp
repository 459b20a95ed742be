/*
 * Runs a MethodController through small counted phases, with signal spies recording what it
 * reports, and checks when a stop request ends a run. runPhase() plays the long operation: it
 * announces its total, then for each item asks isStopped() before the work and reports the step
 * after it. One test reads the meta object instead, and the last one loops on a worker thread,
 * where promises fix the order of first item, stop request and next check.
 */
#include "MethodController.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>
#include <QThread>

#include <future>
#include <memory>

namespace {

// A counted phase as the long operations run it: announce, then per item a
// stop point and a step report.
bool runPhase(MethodController *controller, int items, int *done)
{
    if (controller)
        controller->notifyTotalCount(items, QStringLiteral("Processing files..."));
    for (int i = 0; i < items; ++i) {
        // The stop point comes before the item is counted, so a stopped run returns false with
        // `done` holding the finished items only.
        if (controller && controller->isStopped())
            return false;
        ++*done;
        if (controller)
            controller->notifyCurrentStep(i + 1);
    }
    return true;
}

class StopRequester : public QObject
{
    Q_OBJECT
signals:
    void stopRequested();
};

} // namespace

TEST(MethodController, MetaObjectHasThreeSignalsThenOneSlot)
{
    // Starting at methodOffset() leaves out what the base class declares. The lists keep the meta
    // object's order, so a renamed, reordered or retyped signal fails the comparison.
    const QMetaObject &meta = MethodController::staticMetaObject;
    QStringList signalNames;
    QStringList slotNames;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signalNames << QString::fromLatin1(method.methodSignature());
        else if (method.methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(method.methodSignature());
    }
    EXPECT_EQ(signalNames, (QStringList{QStringLiteral("reportTotalCount(int,QString)"),
                                        QStringLiteral("reportCurrentStep(int)"),
                                        QStringLiteral("reportProgressMessage(QString)")}));
    EXPECT_EQ(slotNames, QStringList{QStringLiteral("stopMethod()")});
}

TEST(MethodController, NullControllerRunsToTheEnd)
{
    int done = 0;
    EXPECT_TRUE(runPhase(nullptr, 4, &done));
    EXPECT_EQ(done, 4);
}

TEST(MethodController, StepsIncludeTheOffset)
{
    MethodController controller;
    QSignalSpy totals(&controller, &MethodController::reportTotalCount);
    QSignalSpy steps(&controller, &MethodController::reportCurrentStep);
    QSignalSpy messages(&controller, &MethodController::reportProgressMessage);
    // The offset shifts the steps but not the total: steps 1, 2 and 3 go out as 6, 7 and 8 while
    // the announced total stays 3.
    controller.setStepOffset(5);
    int done = 0;
    ASSERT_TRUE(runPhase(&controller, 3, &done));
    controller.notifyProgressMessage(QStringLiteral("Updating DICOMDIR..."));

    ASSERT_EQ(totals.count(), 1);
    EXPECT_EQ(totals.at(0).at(0).toInt(), 3);
    EXPECT_EQ(totals.at(0).at(1).toString(), QStringLiteral("Processing files..."));
    ASSERT_EQ(steps.count(), 3);
    EXPECT_EQ(steps.at(0).at(0).toInt(), 6);
    EXPECT_EQ(steps.at(1).at(0).toInt(), 7);
    EXPECT_EQ(steps.at(2).at(0).toInt(), 8);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("Updating DICOMDIR..."));
}

TEST(MethodController, EmptyPhaseReportsItsTotalOnly)
{
    MethodController controller;
    QSignalSpy totals(&controller, &MethodController::reportTotalCount);
    QSignalSpy steps(&controller, &MethodController::reportCurrentStep);
    int done = 0;
    EXPECT_TRUE(runPhase(&controller, 0, &done));
    ASSERT_EQ(totals.count(), 1);
    EXPECT_EQ(totals.at(0).at(0).toInt(), 0);
    EXPECT_EQ(steps.count(), 0);
}

TEST(MethodController, StopBeforeTheFirstItemAddsNothing)
{
    MethodController controller;
    controller.stopMethod();
    EXPECT_TRUE(controller.isStopped());
    int done = 0;
    EXPECT_FALSE(runPhase(&controller, 3, &done));
    EXPECT_EQ(done, 0);
}

// The worker owns the controller; the GUI thread's stop request reaches it
// through a direct connection and ends the run at the next stop point.
TEST(MethodController, StopFromAnotherThreadTakesEffectAtTheNextStopPoint)
{
    StopRequester requester;
    std::promise<MethodController *> created;
    std::promise<void> firstItemDone;
    std::promise<void> stopSent;
    std::shared_future<void> stopSentFuture = stopSent.get_future().share();
    bool result = true;
    int done = 0;

    std::unique_ptr<QThread> worker(QThread::create([&] {
        MethodController controller;
        created.set_value(&controller);
        for (int i = 0; i < 1000; ++i) {
            if (controller.isStopped()) {
                result = false;
                break;
            }
            ++done;
            if (i == 0) {
                firstItemDone.set_value();
                // The worker parks here after item one, which also keeps the controller on its
                // stack alive while the main thread connects to it.
                stopSentFuture.wait();
            }
        }
    }));
    worker->start();
    MethodController *controller = created.get_future().get();
    // The connection has to be direct: the worker runs no event loop, so a queued call to
    // stopMethod() would never be delivered.
    QObject::connect(&requester, &StopRequester::stopRequested, controller,
                     &MethodController::stopMethod, Qt::DirectConnection);
    firstItemDone.get_future().wait();
    emit requester.stopRequested();
    // Set only after the emit has returned, so stopMethod() has already run when the worker goes
    // on to its second check.
    stopSent.set_value();
    // `result` and `done` are plain variables written by the worker; they may be read only once it
    // has ended.
    ASSERT_TRUE(worker->wait(30000));

    EXPECT_FALSE(result);
    EXPECT_EQ(done, 1);
}

#include "MethodControllerTest.moc"
