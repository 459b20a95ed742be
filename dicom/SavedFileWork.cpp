/*
 * Runs queued work one piece after another on a single background thread and hands each result
 * back to the GUI thread. run() puts a request in the queue; serve() takes it out, runs it with
 * the mutex released and posts its callbacks to the application object. One mutex guards the queue
 * and its two flags, and one condition variable signals new work, finished work and shutdown
 * alike.
 */
#include "SavedFileWork.h"

#include <QCoreApplication>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Request {
    QString key;
    std::function<bool()> work;
    std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>> done;
};

class WorkQueue
{
public:
    static WorkQueue &instance()
    {
        static WorkQueue queue;
        return queue;
    }

    // Requests still waiting are run before the thread ends, since serve() returns only once the
    // queue is empty.
    ~WorkQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void add(QObject *context, std::function<bool()> work, std::function<void(bool)> done, const QString &key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A request serve() has taken out is no longer in m_waiting, so the same key asked for
        // while it runs is queued anew.
        if (!key.isEmpty()) {
            for (const std::shared_ptr<Request> &waiting : m_waiting) {
                if (waiting->key == key) {
                    waiting->done.emplace_back(context, std::move(done));
                    return;
                }
            }
        }
        auto request = std::make_shared<Request>();
        request->key = key;
        request->work = std::move(work);
        request->done.emplace_back(context, std::move(done));
        m_waiting.push_back(std::move(request));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { serve(); });
        m_changed.notify_all();
    }

    // Not to be called from within a piece of work: m_busy stays set until that work returns, so
    // the wait would never end.
    void waitForIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;
            std::shared_ptr<Request> request = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Set before the unlock, so that waitForIdle() does not take the emptied queue for
            // idle while the work runs.
            m_busy = true;
            lock.unlock();
            const bool result = request->work ? request->work() : false;
            // What the work holds (a series, a study) is let go of on the
            // GUI thread, where its objects live.
            if (QCoreApplication *application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(application, [request = std::move(request), result] {
                    for (auto &done : request->done) {
                        if (done.first && done.second)
                            done.second(result);
                    }
                }, Qt::QueuedConnection);
            }
            // Without an application object the request is still held here: it is freed before the
            // lock is taken again, and its callbacks do not run.
            request.reset();
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Request>> m_waiting;
    bool m_busy = false;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace

void SavedFileWork::run(QObject *context, std::function<bool()> work, std::function<void(bool)> done,
                        const QString &key)
{
    WorkQueue::instance().add(context, std::move(work), std::move(done), key);
}

void SavedFileWork::waitForIdle()
{
    WorkQueue::instance().waitForIdle();
}
