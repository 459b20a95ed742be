#include "FormThread.h"

#include "MethodController.h"
#include "ThreadHandOff.h"

#include <QCoreApplication>
#include <QList>
#include <QSet>

namespace {

// Touched on the GUI thread only, where owners let go of their threads and
// the deletions run.
QSet<FormThread *> &releasedThreads()
{
    static QSet<FormThread *> threads;
    return threads;
}

void waitForReleasedAtExit()
{
    FormThread::waitForReleased();
}

// Stopped threads still running when the application ends are waited for
// before its objects (the pixel cache among them) go.
void watchApplicationEnd()
{
    static bool watched = false;
    if (watched)
        return;
    watched = true;
    qAddPostRoutine(waitForReleasedAtExit);
    if (QCoreApplication *application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] { FormThread::waitForReleased(); });
}

} // namespace

FormThread::FormThread()
{
    connect(this, &QThread::started, this, [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runEnded = false;
    }, Qt::DirectConnection);
    // Runs on this thread once run() has returned: the hand-over that wait()
    // and the finished() receivers take.
    connect(this, &QThread::finished, this, [this] {
        bool released = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_runEnded = true;
            released = m_released;
        }
        // After the last touch of the object's own members on this thread.
        ThreadHandOff::give(this);
        if (released)
            QMetaObject::invokeMethod(this, [this] { deleteReleased(this); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

FormThread::~FormThread()
{
    releasedThreads().remove(this);
}

void FormThread::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    onStop();
    m_stopped = true;
}

bool FormThread::isStopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

bool FormThread::needsStopBeforeClose() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_needsStopBeforeClose;
}

void FormThread::setNeedsStopBeforeClose(bool needs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_needsStopBeforeClose = needs;
}

bool FormThread::wait(unsigned long time)
{
    const bool ended = QThread::wait(time);
    if (ended)
        ThreadHandOff::take(this);
    return ended;
}

bool FormThread::wait(QDeadlineTimer deadline)
{
    const bool ended = QThread::wait(deadline);
    if (ended)
        ThreadHandOff::take(this);
    return ended;
}

void FormThread::close()
{
    stop();
    wait();
    deleteLater();
}

void FormThread::release()
{
    stop();
    if (releasedThreads().contains(this))
        return;
    releasedThreads().insert(this);
    watchApplicationEnd();
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        // Never started, or its finished() has begun: no one else will
        // delete it.
        ended = m_runEnded || !isRunning();
    }
    if (ended)
        deleteReleased(this);
}

int FormThread::releasedCount()
{
    return releasedThreads().size();
}

bool FormThread::waitForReleased(QDeadlineTimer deadline)
{
    const QList<FormThread *> threads = releasedThreads().values();
    for (FormThread *thread : threads) {
        if (!thread->wait(deadline))
            return false;
    }
    for (FormThread *thread : threads) {
        if (releasedThreads().remove(thread))
            delete thread;
    }
    return true;
}

void FormThread::deleteReleased(FormThread *thread)
{
    if (!releasedThreads().remove(thread))
        return;
    // Its finished() has begun: the wait only sees the run's end through.
    thread->wait();
    thread->deleteLater();
}

void FormThread::onStop()
{
}

void FormThread::relayProgressOf(MethodController *controller)
{
    connect(controller, &MethodController::reportTotalCount, this, &FormThread::reportTotalCount,
            Qt::DirectConnection);
    connect(controller, &MethodController::reportCurrentStep, this, &FormThread::reportCurrentStep,
            Qt::DirectConnection);
    connect(controller, &MethodController::reportProgressMessage, this, &FormThread::reportProgressMessage,
            Qt::DirectConnection);
}
