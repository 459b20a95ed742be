#include "LoadSeriesThread.h"

#include "CpuBudget.h"
#include "LoadSeriesThreadWorker.h"
#include "MethodController.h"
#include "ReadStopScope.h"
#include "Series.h"
#include "ThreadHandOff.h"

#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <vector>

LoadSeriesThread::LoadSeriesThread()
{
    // Automatic: the slot runs on the thread that created the loader. The
    // end of run() is marked for ThreadSanitizer by FormThread, and taken in
    // onFinished(), so what run() wrote is seen ordered before what the
    // receivers of threadFinished() do.
    connect(this, &QThread::finished, this, &LoadSeriesThread::onFinished);
}

LoadSeriesThread::~LoadSeriesThread() = default;

bool LoadSeriesThread::loadSeries(Series *series, int sequenceKind, bool decodePixels,
                                  bool useWorkers)
{
    if (!series)
        return false;
    int first = 0;
    int n = series->imageCount();
    for (;;) {
        QList<LoadItem> items;
        for (int i = first; i < n; ++i) {
            const DicomFrameRef reference = series->imageFrameRef(i);
            items.append(LoadItem{reference.objectUid(), reference.frame(), i, i});
        }
        // The whole series, also on a later pass: the notifications count
        // against its last image.
        m_imagesCount.store(n, std::memory_order_release);

        const int workers = std::min({ QThreadPool::globalInstance()->maxThreadCount(),
                                       CpuBudget::threads(), int(items.size()) });
        loadPass(series, items, workers, decodePixels, useWorkers);

        // What was decoded stays cached; the frame sequence is left as it was.
        if (isStopped())
            return false;

        const int m = series->imageCount();
        if (m <= n)
            break;
        first = n;
        n = m;
    }
    return series->prepareFrameSequence(sequenceKind);
}

void LoadSeriesThread::loadPass(Series *series, const QList<LoadItem> &items, int workerCount,
                                bool decodePixels, bool useWorkers)
{
    if (useWorkers && workerCount > 1)
        loadWithWorkers(series, items, workerCount, decodePixels);
    else
        loadOnThisThread(series, items, decodePixels);
}

void LoadSeriesThread::loadOnThisThread(Series *series, const QList<LoadItem> &items,
                                        bool decodePixels)
{
    MethodController controller;
    // Automatic connections: the reports reach the owner's thread queued,
    // in the order they were made.
    connect(&controller, &MethodController::reportCurrentStep, this,
            &LoadSeriesThread::onImageLoaded);
    connect(&controller, &MethodController::reportTotalCount, this,
            &LoadSeriesThread::onImageToLoadCountChanged);
    {
        std::lock_guard<std::mutex> lock(m_controllerMutex);
        m_controller = &controller;
    }
    // A stop that came before the controller was published found nothing to
    // stop; look once more, outside m_controllerMutex to keep the lock order.
    if (shouldEndRound())
        controller.stopMethod();

    {
        // A stop, not a new plan, ends a header's parse: the parse of a long
        // header is not begun again for each image the user scrolls to.
        const ReadStopScope stop([this] { return isStopped(); });
        series->loadFramesPixelData(frameRefsOf(items), decodePixels, &controller);
    }

    std::lock_guard<std::mutex> lock(m_controllerMutex);
    m_controller = nullptr;
}

void LoadSeriesThread::loadWithWorkers(Series *series, const QList<LoadItem> &items,
                                       int workerCount, bool decodePixels)
{
    // Dealt out in turn, so every worker holds images from the whole series
    // in ascending order and all finish at about the same time.
    std::vector<QList<LoadItem>> shares(static_cast<size_t>(workerCount));
    for (int k = 0; k < items.size(); ++k)
        shares[size_t(k % workerCount)].append(items.at(k));

    std::vector<std::unique_ptr<LoadSeriesThreadWorker>> workers;
    workers.reserve(shares.size());
    for (const QList<LoadItem> &share : shares) {
        workers.push_back(
            std::make_unique<LoadSeriesThreadWorker>(this, series, share, decodePixels));
        workers.back()->start();
    }
    for (const std::unique_ptr<LoadSeriesThreadWorker> &worker : workers) {
        worker->wait();
        ThreadHandOff::take(worker.get());
    }
}

void LoadSeriesThread::notifyImageLoaded(int, int)
{
}

void LoadSeriesThread::onStop()
{
    // Workers are not told here: each sees the stop flag at its next report.
    std::lock_guard<std::mutex> lock(m_controllerMutex);
    if (m_controller)
        m_controller->stopMethod();
}

void LoadSeriesThread::interruptRound()
{
    m_interrupted.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_controllerMutex);
    if (m_controller)
        m_controller->stopMethod();
}

void LoadSeriesThread::onImageLoaded(int image)
{
    notifyImageLoaded(image, image);
}

void LoadSeriesThread::onImageToLoadCountChanged(int count)
{
    m_imagesCount.store(count, std::memory_order_release);
}

void LoadSeriesThread::onFinished()
{
    ThreadHandOff::take(this);
    emit threadFinished(this);
}
