#pragma once

#include "LoadItem.h"
#include "ModuleFormThread.h"

#include <QList>

#include <atomic>
#include <mutex>

class MethodController;
class Series;

// The base of the threads that read and decode a series' images into the
// pixel-data cache. A subclass's run() calls loadSeries() and turns each
// loaded image, reported through notifyImageLoaded(), into its own signal.
//
// Lock order: the form thread's lock before m_controllerMutex (a stop
// request); m_imageMutex before the form thread's lock (a worker reading the
// stop flag).
class LoadSeriesThread : public ModuleFormThread
{
    Q_OBJECT

public:
    LoadSeriesThread();
    ~LoadSeriesThread() override;

signals:
    // imagesCount is the index of the last image, as far as it is known.
    void imageLoaded(int currentImage, int imagesCount);
    // On the thread that owns the loader, once run() has returned.
    void threadFinished(LoadSeriesThread *thread);

protected:
    void run() override = 0;
    void onStop() override;

    // Loads the images of the series in natural order, on this thread or
    // split over workers, then again for images added meanwhile; true when
    // the load ran to its end and the series prepared the frame sequence.
    bool loadSeries(Series *series, int sequenceKind, bool decodePixels, bool useWorkers);

    // Once per loaded image: queued to the owner's thread in the
    // single-thread way; on the reporting worker, under m_imageMutex and in
    // no defined order, when workers run. Keep it short.
    virtual void notifyImageLoaded(int imageIndex, int order);

    int imagesCount() const { return m_imagesCount.load(std::memory_order_acquire); }

    // One pass over the items of loadSeries: split over workerCount workers
    // when useWorkers is set and there is more than one, else on this thread.
    // A subclass may load the items in its own order or in several rounds.
    virtual void loadPass(Series *series, const QList<LoadItem> &items, int workerCount,
                          bool decodePixels, bool useWorkers);
    void loadOnThisThread(Series *series, const QList<LoadItem> &items, bool decodePixels);
    void loadWithWorkers(Series *series, const QList<LoadItem> &items, int workerCount,
                         bool decodePixels);

    // Ends the running round at its next object, like a stop, but leaves the
    // loader running: a subclass that asks for it plans the rest anew.
    void interruptRound();
    bool isRoundInterrupted() const { return m_interrupted.load(std::memory_order_acquire); }
    void clearRoundInterrupt() { m_interrupted.store(false, std::memory_order_release); }

private slots:
    void onImageLoaded(int image);
    void onImageToLoadCountChanged(int count);
    void onFinished();

private:
    friend class LoadSeriesThreadWorker;

    // A stop or an interrupt: a round ends at its next object.
    bool shouldEndRound() const { return isStopped() || isRoundInterrupted(); }

    std::mutex m_controllerMutex;
    MethodController *m_controller = nullptr;
    // Written by the loader thread and by the owner's thread, read wherever
    // the notification runs.
    std::atomic<int> m_imagesCount{0};
    std::mutex m_imageMutex;
    std::atomic<bool> m_interrupted{false};
};
