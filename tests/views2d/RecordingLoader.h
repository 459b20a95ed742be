#pragma once

#include "CpuBudget.h"
#include "LoadSeriesThread.h"
#include "Series.h"

#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QVector>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

// A loader that runs loadSeries with the given options and records every
// notification: image, order, thread, and whether the stop flag was already
// up when the image was reported.
class RecordingLoader : public LoadSeriesThread
{
public:
    struct Notification
    {
        int imageIndex;
        int order;
        QThread *thread;
        bool afterStop;
        int imagesCount;
    };
    // Runs inside the notification, after it was recorded, with the number
    // of notifications so far.
    using NotifyHook = std::function<void(int count)>;

    RecordingLoader(Series *series, int sequenceKind, bool decodePixels, bool useWorkers)
        : m_series(series)
        , m_kind(sequenceKind)
        , m_decodePixels(decodePixels)
        , m_useWorkers(useWorkers)
    {
    }

    void setNotifyHook(NotifyHook hook) { m_hook = std::move(hook); }

    QVector<Notification> notifications() const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_notifications;
    }
    int notificationCount() const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_notifications.size();
    }

    bool result() const { return m_result.load(); }
    QThread *loaderThread() const { return m_loaderThread.load(); }
    int maxConcurrentNotifications() const { return m_maxInside.load(); }
    int loadedCount() const { return imagesCount(); }

protected:
    void run() override
    {
        m_loaderThread = QThread::currentThread();
        m_result = loadSeries(m_series, m_kind, m_decodePixels, m_useWorkers);
    }

    void notifyImageLoaded(int imageIndex, int order) override
    {
        const int inside = ++m_inside;
        int seen = m_maxInside.load();
        while (inside > seen && !m_maxInside.compare_exchange_weak(seen, inside)) {
        }
        int count = 0;
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_notifications.append(Notification{imageIndex, order, QThread::currentThread(),
                                                isStopped(), imagesCount()});
            count = m_notifications.size();
        }
        if (m_hook)
            m_hook(count);
        --m_inside;
    }

private:
    Series *m_series;
    int m_kind;
    bool m_decodePixels;
    bool m_useWorkers;
    NotifyHook m_hook;
    mutable std::mutex m_recordMutex;
    QVector<Notification> m_notifications;
    std::atomic<bool> m_result{false};
    std::atomic<QThread *> m_loaderThread{nullptr};
    std::atomic<int> m_inside{0};
    std::atomic<int> m_maxInside{0};
};

// Starts the loader and spins the event loop until threadFinished, which
// comes after every queued notification. False on a time-out.
inline bool runLoader(LoadSeriesThread *loader, int timeoutMs = 60000)
{
    QSignalSpy finished(loader, &LoadSeriesThread::threadFinished);
    loader->start();
    if (!finished.wait(timeoutMs)) {
        loader->stop();
        loader->wait();
        return false;
    }
    return finished.size() == 1 && finished.at(0).at(0).value<LoadSeriesThread *>() == loader;
}

// Sets the global pool's limit for one test, and the CPUs the loaders count
// on to the same, so the split is the same on a machine of any size.
class PoolLimit
{
public:
    explicit PoolLimit(int limit) : m_old(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(limit);
        CpuBudget::setThreadsForTesting(limit);
    }
    ~PoolLimit()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(m_old);
        CpuBudget::setThreadsForTesting(0);
    }

private:
    int m_old;
};
