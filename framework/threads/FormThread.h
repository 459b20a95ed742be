#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <mutex>

class MethodController;

// The base of every worker that a form starts for a long operation. The work
// polls isStopped(); a stop request runs onStop() and raises the flag under
// one lock, so the work never sees the flag before onStop() has completed.
class FormThread : public QThread
{
    Q_OBJECT

public:
    FormThread();
    ~FormThread() override;

    // Requests a stop without waiting.
    void stop();
    bool isStopped() const;

    // QThread::wait() orders everything run() did before its return through
    // Qt's own lock, which ThreadSanitizer cannot see; these mark that
    // ordering for it. Callers holding a QThread pointer get Qt's plain wait.
    bool wait(unsigned long time = ULONG_MAX);
    bool wait(QDeadlineTimer deadline);

    // Stops the work and lets go of it without waiting: the thread is
    // deleted on the thread that owns it once its run has returned (at once
    // where it never started). Its owner keeps nothing of it.
    void release();
    // Threads let go of and not deleted yet. waitForReleased() waits for
    // them to end and deletes them (false when the deadline came first); it
    // runs as the application quits, and for tests.
    static int releasedCount();
    static bool waitForReleased(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // Forms that must not close while this worker exists stop it instead.
    bool needsStopBeforeClose() const;
    void setNeedsStopBeforeClose(bool needs);

signals:
    void reportTotalCount(int total, const QString &message);
    void reportCurrentStep(int step);
    void reportProgressMessage(const QString &message);

public slots:
    // Requests a stop, waits for the work to return and schedules the deletion.
    void close();

protected:
    // The subclass's reaction to a stop request; runs on the requesting thread with the lock held.
    virtual void onStop();
    // The progress `controller` reports becomes this worker's, on the
    // thread that reports it: the form queues it to the GUI thread.
    void relayProgressOf(MethodController *controller);

private:
    static void deleteReleased(FormThread *thread);

    mutable std::mutex m_mutex;
    bool m_stopped = false;
    bool m_needsStopBeforeClose = false;
    // Under m_mutex: whether finished() has begun since the last start, and
    // whether the owner let go of the thread.
    bool m_runEnded = false;
    bool m_released = false;
};
