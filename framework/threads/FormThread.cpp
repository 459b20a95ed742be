#include "FormThread.h"

FormThread::FormThread() = default;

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

void FormThread::close()
{
    stop();
    wait();
    deleteLater();
}

void FormThread::onStop()
{
}
