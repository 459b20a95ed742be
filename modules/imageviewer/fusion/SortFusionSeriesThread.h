#pragma once

#include "LoadSeriesThread.h"

#include <QSharedPointer>

class Series;

// Reads the headers of every image of a series and has it build a frame
// sequence, so that it can take part in a fusion. Whether it could be sorted
// is read afterwards from the series.
class SortFusionSeriesThread : public LoadSeriesThread
{
    Q_OBJECT

public:
    SortFusionSeriesThread(const QSharedPointer<Series> &series, int sequenceKind);
    ~SortFusionSeriesThread() override;

    QSharedPointer<Series> series() const { return m_series; }

protected:
    void run() override;
    void notifyImageLoaded(int imageIndex, int order) override;

private:
    QSharedPointer<Series> m_series;
    int m_sequenceKind = 1;
};
