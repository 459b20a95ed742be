#pragma once

#include <QImage>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>

class Series;
class Study;

// Makes the 96 x 96 previews of a list of series off the GUI thread: reads
// the header of each series' representative object when it is missing,
// renders the first frame and stores the preview into the series. Walks its
// list once, reports each series by its Series Instance UID and ends; it
// touches no widget and no model, so every report reaches the GUI queued.
class ThumbnailsLoadThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int PreviewSize = 96;

    ThumbnailsLoadThread(const QList<QSharedPointer<Study>> &studies, const QList<QSharedPointer<Series>> &series);
    ~ThumbnailsLoadThread() override;

    // Tested before each series and as a header is parsed: the series in
    // progress is left without a preview (and asked for again), no other is
    // begun.
    void requestStop() { m_stop.store(1); }
    bool isStopRequested() const { return m_stop.load() != 0; }

    // The opaque black preview of a series that has none (yet).
    static QImage placeholder();
    // The preview of an ECG series; the placeholder when the image is missing.
    static QImage ecgPreview();
    // The preview of a series whose objects are of no class this viewer
    // shows as images (segmentations, reports): the placeholder saying so.
    static QImage notShownPreview();

    // Process-wide counts, for callers that must know the loaders are done
    // (shutdown, tests): loaders alive, and series that any loader began.
    static int liveCount();
    static int seriesBegun();

signals:
    void seriesInfoLoaded(const QString &seriesInstanceUid);
    void thumbnailLoaded(const QString &seriesInstanceUid);
    void needDownloadThumbnail(QString studyUID, QString seriesUID, QString objectUID);
    void threadFinished(ThumbnailsLoadThread *thread);

public slots:
    // Stops (the series in progress where it is), waits for the run, then goes.
    void close();

protected:
    void run() override;

private:
    void loadSeries(const QSharedPointer<Series> &series);

    const QList<QSharedPointer<Study>> m_studies;
    const QList<QSharedPointer<Series>> m_series;
    std::atomic<int> m_stop{0};
};
