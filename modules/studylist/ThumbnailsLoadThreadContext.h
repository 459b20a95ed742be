#pragma once

#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class Series;
class Study;
class ThumbnailsLoadThread;

// The GUI-side broker between one series model and its thumbnail loader:
// collects requests (one per Series Instance UID), runs at most one loader at
// a time and turns the loader's reports back into model indexes. Lives and
// is used in the GUI thread only; its model deletes it.
class ThumbnailsLoadThreadContext : public QObject
{
    Q_OBJECT

public:
    ThumbnailsLoadThreadContext();
    ~ThumbnailsLoadThreadContext() override;

    void requestThumbnail(const QModelIndex &index, const QSharedPointer<Study> &study,
                          const QSharedPointer<Series> &series);
    void startThread();
    // Detaches and stops a running loader and forgets every pending request.
    void clear();

    // Loaders are refused from the application's aboutToQuit() on; a new pass
    // of the event loop (the restart after a settings change) lets them start again.
    static void allowLoadersAgain();

    int pendingCount() const { return m_pending.size(); }
    bool isPending(const QString &seriesInstanceUid) const { return m_pending.contains(seriesInstanceUid); }
    ThumbnailsLoadThread *runningLoader() const { return m_loader.data(); }

signals:
    void seriesInfoLoaded(const QModelIndex &index);
    void thumbnailLoaded(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void needDownloadThumbnail(QString studyUID, QString seriesUID, QString objectUID);

public slots:
    void onSeriesInfoLoaded(const QString &seriesInstanceUid);
    void onThumbnailLoaded(const QString &seriesInstanceUid);
    void onThumbnailsLoadThreadFinished(ThumbnailsLoadThread *thread);

private:
    void detachLoader();
    // Whether a report comes from the loader that serves the requests now:
    // one already queued by a loader that was cleared away is stale.
    bool isFromRunningLoader() const;
    // The row that shows the series now, for the index that asked.
    QModelIndex currentIndex(const QString &seriesInstanceUid) const;

    QHash<QString, QModelIndex> m_pending;
    QList<QSharedPointer<Study>> m_studies;
    QList<QSharedPointer<Series>> m_series;
    QPointer<ThumbnailsLoadThread> m_loader;
};
