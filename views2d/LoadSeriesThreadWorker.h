#pragma once

#include "LoadItem.h"

#include <QList>
#include <QThread>

class LoadSeriesThread;
class MethodController;
class Series;

// Loads one share of a series' images for a loader that splits the work.
// Lives only inside one load of its owner.
class LoadSeriesThreadWorker : public QThread
{
    Q_OBJECT

public:
    LoadSeriesThreadWorker(LoadSeriesThread *owner, Series *series,
                           const QList<LoadItem> &items, bool decodePixels);
    ~LoadSeriesThreadWorker() override;

protected:
    void run() override;

private slots:
    // On this worker's thread, inside the series' load.
    void onImageLoaded(int step);

private:
    LoadSeriesThread *m_owner;
    Series *m_series;
    QList<LoadItem> m_items;
    bool m_decodePixels;
    // Touched only on this worker's thread.
    MethodController *m_controller = nullptr;
};
