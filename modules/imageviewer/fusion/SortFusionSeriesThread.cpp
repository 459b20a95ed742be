/*
 * Loads one series while reporting progress: the image count as total, then steps by image index,
 * and finally a zero total.
 */
#include "SortFusionSeriesThread.h"

#include "Series.h"

#include <QCoreApplication>

SortFusionSeriesThread::SortFusionSeriesThread(const QSharedPointer<Series> &series, int sequenceKind)
    : m_series(series), m_sequenceKind(sequenceKind)
{
}

SortFusionSeriesThread::~SortFusionSeriesThread()
{
    m_series.reset();
}

void SortFusionSeriesThread::run()
{
    if (!m_series)
        return;
    emit reportTotalCount(m_series->imageCount(),
                          QCoreApplication::translate("FusionViewerForm", "Sorting series images..."));
    emit reportCurrentStep(0);
    // The raw pointer stays valid for the whole load because m_series shares ownership until the
    // destructor resets it.
    loadSeries(m_series.data(), m_sequenceKind, false, false);
    emit reportTotalCount(0, QString());
}

void SortFusionSeriesThread::notifyImageLoaded(int imageIndex, int)
{
    emit reportCurrentStep(imageIndex);
}
