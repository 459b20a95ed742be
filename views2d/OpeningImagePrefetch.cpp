#include "OpeningImagePrefetch.h"

#include "CpuBudget.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "PixelDataHandle.h"
#include "Series.h"
#include "WindowLevel.h"

#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <chrono>

namespace {

// Owned by the prefetch, not by the pool, so that one not started yet can be
// taken back. The promise outlives the task: the owner may delete the task
// as soon as the promise is kept.
class DecodeTask : public QRunnable
{
public:
    DecodeTask(const QSharedPointer<Series> &series, const QString &objectUid, int frame,
               std::shared_ptr<std::promise<void>> done)
        : m_series(series)
        , m_objectUid(objectUid)
        , m_frame(frame)
        , m_done(std::move(done))
    {
        setAutoDelete(false);
    }

    void run() override
    {
        // The object is looked up here, as the series' loaders look theirs up.
        if (DicomObject *object = m_series->object(m_objectUid)) {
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
        const std::shared_ptr<std::promise<void>> done = m_done;
        done->set_value();
    }

private:
    QSharedPointer<Series> m_series;
    QString m_objectUid;
    int m_frame;
    std::shared_ptr<std::promise<void>> m_done;
};

bool isFinished(const std::future<void> &done)
{
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

OpeningImagePrefetch::~OpeningImagePrefetch()
{
    for (Running &running : m_running) {
        if (!QThreadPool::globalInstance()->tryTake(running.task.get()))
            running.done.wait();
    }
}

void OpeningImagePrefetch::start(const QSharedPointer<Series> &series, const DicomFrameRef &frame)
{
    if (!series || !frame.isValid() || CpuBudget::threads() < 2)
        return;
    // Finished ones are let go, so a form that opens many series keeps few.
    m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                   [](const Running &running) { return isFinished(running.done); }),
                    m_running.end());
    auto done = std::make_shared<std::promise<void>>();
    Running running;
    running.done = done->get_future();
    running.task = std::make_unique<DecodeTask>(series, frame.objectUid(), std::max(frame.frame(), 0), done);
    QThreadPool::globalInstance()->start(running.task.get());
    m_running.push_back(std::move(running));
}
