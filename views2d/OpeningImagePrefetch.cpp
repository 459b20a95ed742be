#include "OpeningImagePrefetch.h"

#include "CpuBudget.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "PixelDataHandle.h"
#include "ReadStopScope.h"
#include "Series.h"
#include "WindowLevel.h"

#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

struct OpeningImagePrefetch::State
{
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false};
};

namespace {

// Decodes under way or waiting on the pool, of every prefetch.
std::mutex s_mutex;
std::condition_variable s_ended;
int s_running = 0;

// Owned by the pool, which deletes it once run.
class DecodeTask : public QRunnable
{
public:
    DecodeTask(const QSharedPointer<Series> &series, const QString &objectUid, int frame,
               std::shared_ptr<OpeningImagePrefetch::State> state)
        : m_series(series)
        , m_objectUid(objectUid)
        , m_frame(frame)
        , m_state(std::move(state))
    {
    }

    void run() override
    {
        OpeningImagePrefetch::State *state = m_state.get();
        const ReadStopScope stop([state] { return state->stopped.load(); });
        // The object is looked up here, as the series' loaders look theirs up.
        DicomObject *object = state->stopped.load() ? nullptr : m_series->object(m_objectUid);
        if (object) {
            const PixelDataHandle handle = object->lockFramePixelData(m_frame);
            // A frame whose file states no window opens in the window of its
            // values. Read here, where the block was just written, and kept
            // beside it: the view's thread would otherwise read it all again
            // from another core's cache before its first paint.
            if (handle.data() && object->isLoaded() && object->imagePixelInfo().windowCoversStoredRange) {
                WindowLevel window;
                DicomRasterImage::valueWindowOfObject(object, m_frame, &window);
            }
        }
        // The series may outlive its form only through this task: it goes
        // on the thread it lives in, not on the pool's.
        QSharedPointer<Series> series = std::move(m_series);
        QObject *home = series.data();
        QMetaObject::invokeMethod(home, [series] {}, Qt::QueuedConnection);
        state->finished.store(true);
        std::lock_guard<std::mutex> lock(s_mutex);
        --s_running;
        s_ended.notify_all();
    }

private:
    QSharedPointer<Series> m_series;
    QString m_objectUid;
    int m_frame;
    std::shared_ptr<OpeningImagePrefetch::State> m_state;
};

} // namespace

OpeningImagePrefetch::~OpeningImagePrefetch()
{
    for (const std::shared_ptr<State> &state : m_running)
        state->stopped.store(true);
}

void OpeningImagePrefetch::waitForAll()
{
    std::unique_lock<std::mutex> lock(s_mutex);
    s_ended.wait(lock, [] { return s_running == 0; });
}

void OpeningImagePrefetch::start(const QSharedPointer<Series> &series, const DicomFrameRef &frame)
{
    if (!series || !frame.isValid() || CpuBudget::threads() < 2)
        return;
    // Finished ones are let go, so a form that opens many series keeps few.
    m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                   [](const std::shared_ptr<State> &state) { return state->finished.load(); }),
                    m_running.end());
    auto state = std::make_shared<State>();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        ++s_running;
    }
    QThreadPool::globalInstance()->start(
        new DecodeTask(series, frame.objectUid(), std::max(frame.frame(), 0), state));
    m_running.push_back(std::move(state));
}
