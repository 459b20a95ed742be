#include "LoadSeriesThreadWorker.h"

#include "LoadSeriesThread.h"
#include "MethodController.h"
#include "ReadStopScope.h"
#include "Series.h"
#include "ThreadHandOff.h"

LoadSeriesThreadWorker::LoadSeriesThreadWorker(LoadSeriesThread *owner, Series *series,
                                               const QList<LoadItem> &items,
                                               bool decodePixels)
    : m_owner(owner)
    , m_series(series)
    , m_items(items)
    , m_decodePixels(decodePixels)
{
}

LoadSeriesThreadWorker::~LoadSeriesThreadWorker() = default;

void LoadSeriesThreadWorker::run()
{
    m_controller = new MethodController();
    connect(m_controller, &MethodController::reportCurrentStep, this,
            &LoadSeriesThreadWorker::onImageLoaded, Qt::DirectConnection);
    // A stop or an interrupt that came before this worker started ends it before its first
    // object rather than after it.
    if (m_owner->shouldEndRound())
        m_controller->stopMethod();

    {
        LoadSeriesThread *owner = m_owner;
        const ReadStopScope stop([owner] { return owner->isStopped(); });
        m_series->loadFramesPixelData(frameRefsOf(m_items), m_decodePixels, m_controller);
    }

    delete m_controller;
    m_controller = nullptr;
    ThreadHandOff::give(this);
}

void LoadSeriesThreadWorker::onImageLoaded(int step)
{
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_owner->m_imageMutex);
        // The series counts decoded frames: the extra frames of a whole
        // multi-frame object carry steps past this worker's list.
        if (step >= 0 && step < m_items.size()) {
            const LoadItem &item = m_items.at(step);
            m_owner->notifyImageLoaded(item.imageIndex, item.order);
        }
        stopped = m_owner->shouldEndRound();
    }
    if (stopped && m_controller)
        m_controller->stopMethod();
}
