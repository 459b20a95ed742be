#include "LoadSeriesImagesThread.h"

#include "Logger.h"
#include "Series.h"

LoadSeriesImagesThread::LoadSeriesImagesThread(const QSharedPointer<Series> &series,
                                               int sequenceKind)
    : m_series(series)
    , m_sequenceKind(sequenceKind)
{
}

LoadSeriesImagesThread::~LoadSeriesImagesThread()
{
    // Owners stop and wait before they delete; one that did not must not
    // leave the thread reading a released series.
    if (isRunning()) {
        Logger::warn() << "LoadSeriesImagesThread::~LoadSeriesImagesThread() - "
                             "deleted while loading; stopping the load first";
        stop();
        wait();
    }
}

void LoadSeriesImagesThread::run()
{
    if (!m_series)
        return;
    loadSeries(m_series.data(), m_sequenceKind, true, false);
}

void LoadSeriesImagesThread::notifyImageLoaded(int imageIndex, int)
{
    emit imageLoaded(imageIndex, imagesCount() - 1);
}
