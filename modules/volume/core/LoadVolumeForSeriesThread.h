#pragma once

#include "LoadSeriesThread.h"
#include "PixelDataHandle.h"
#include "WindowLevel.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <mutex>

class Series;
class SliceList;

// Turns the series of a volume form into ready volume models: decodes and
// sorts every layer into the pixel-data cache, then builds one model per
// layer and phase in the pool of the current render device and publishes it
// there, so that another form on the same series and device takes the same
// models without any work. Failure leaves an error text and nothing half
// built in the cache.
class LoadVolumeForSeriesThread : public LoadSeriesThread
{
    Q_OBJECT

public:
    // Slices locked per task of the private pool while a volume fills.
    static constexpr int SlicesPerThread = 5;

    LoadVolumeForSeriesThread();
    ~LoadVolumeForSeriesThread() override;

    void setSeries(const QSharedPointer<Series> &series);
    // Has the series' default window found first, before any volume: a form
    // that opens takes it from here instead of reading for it on its own
    // thread. seriesWindowFound() tells when it is there.
    void setFindsSeriesWindow(bool finds);
    // False until found.
    bool seriesWindow(WindowLevel *window) const;

    // Read by the form once finished() has arrived.
    QString errorText() const { return m_errorText; }
    // Where a built volume takes slices from files that a save which did not
    // finish left beside the originals it kept: what to tell the user; empty
    // otherwise.
    QString keptOriginalsText() const { return m_keptOriginalsText; }
    // By layer, then by phase: the cache entries of the models.
    QVector<QVector<PixelDataHandle>> layerHandles() const { return m_layerHandles; }
    // By layer: each layer series' default window, found once its headers
    // were read.
    QVector<WindowLevel> layerDefaultWindows() const { return m_layerDefaultWindows; }

signals:
    void seriesWindowFound();

protected:
    void run() override;
    void notifyImageLoaded(int imageIndex, int order) override;

private:
    bool loadAndSortLayers();
    bool buildLayerVolumes(int layer, int pool);
    bool fillVolume(class VolumeModel *model, const SliceList &slices);
    // The pixel data of up to maxThreadCount * perThread slices from start,
    // one element per slice, locked on a private pool.
    QVector<QList<PixelDataHandle>> loadPixelDataBatch(const SliceList &slices, int start,
                                                       int perThread) const;
    void fail(const QString &text);
    void findSeriesWindow();

    QSharedPointer<Series> m_series;
    QString m_errorText;
    QString m_keptOriginalsText;
    QVector<QVector<PixelDataHandle>> m_layerHandles;
    QVector<WindowLevel> m_layerDefaultWindows;
    bool m_findsSeriesWindow = false;
    mutable std::mutex m_seriesWindowMutex;
    bool m_seriesWindowFound = false;
    WindowLevel m_seriesWindow;
    // Raised by workers in no order; the bar only moves forward.
    std::atomic<int> m_lastStep{0};
    int m_sequenceKind = 1;
};
