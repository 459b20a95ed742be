#include "FormThread.h"

#include "MethodController.h"
#include "ThreadHandOff.h"

FormThread::FormThread()
{
    // Runs on this thread once run() has returned: the hand-over that wait()
    // and the finished() receivers take.
    connect(this, &QThread::finished, this, [this] { ThreadHandOff::give(this); }, Qt::DirectConnection);
}

FormThread::~FormThread() = default;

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
