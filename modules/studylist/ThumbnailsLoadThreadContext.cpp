/*
 * Queues the series that need a thumbnail, hands the queue to one loader and translates the
 * loader's reports from Series Instance UIDs into model indexes. requestThumbnail() records the
 * asking index in m_pending, and startThread() moves the queued series into a loader. Requests
 * that arrive meanwhile wait for onThumbnailsLoadThreadFinished() to start the next one. m_pending
 * outlives the hand-over, so a UID cannot be queued again until its thumbnail report or clear().
 */
#include "ThumbnailsLoadThreadContext.h"

#include "Series.h"
#include "SeriesListModel.h"
#include "Study.h"
#include "ThreadHandOff.h"
#include "ThumbnailsLoadThread.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>

namespace {

// Set once the application has begun to quit: a loader started after its
// aboutToQuit() would be stopped by nobody and outlive the pixel cache.
std::atomic<bool> s_quitting{false};

void watchApplicationQuit()
{
    // One connection serves all contexts. The application must exist when the first context is
    // made, because the once flag is spent either way.
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, [] { s_quitting.store(true); });
    });
}

} // namespace

ThumbnailsLoadThreadContext::ThumbnailsLoadThreadContext()
{
    watchApplicationQuit();
}

ThumbnailsLoadThreadContext::~ThumbnailsLoadThreadContext()
{
    // Does not wait: the loader may outlive this object and deletes itself.
    detachLoader();
}

void ThumbnailsLoadThreadContext::requestThumbnail(const QModelIndex &index, const QSharedPointer<Study> &study,
                                                   const QSharedPointer<Series> &series)
{
    if (!series)
        return;
    const QString uid = series->seriesInstanceUid();
    if (m_pending.contains(uid) || !series->thumbnail().isNull())
        return;
    m_pending.insert(uid, index);
    m_series.append(series);
    if (study && !m_studies.contains(study))
        m_studies.append(study);
    startThread();
}

void ThumbnailsLoadThreadContext::allowLoadersAgain()
{
    // Starts nothing by itself; queued series wait for the next startThread().
    s_quitting.store(false);
}

void ThumbnailsLoadThreadContext::startThread()
{
    if (m_series.isEmpty() || m_loader || s_quitting.load())
        return;
    auto *loader = new ThumbnailsLoadThread(m_studies, m_series);
    // Independent of this context, so a detached loader is still deleted after its run.
    connect(loader, &QThread::finished, loader, &QObject::deleteLater);
    connect(loader, &ThumbnailsLoadThread::threadFinished, this,
            &ThumbnailsLoadThreadContext::onThumbnailsLoadThreadFinished);
    // threadFinished is emitted from the loader's thread and so is queued as well; Qt delivers in
    // posting order, so the last thumbnail report arrives while m_loader is still set.
    connect(loader, &ThumbnailsLoadThread::seriesInfoLoaded, this, &ThumbnailsLoadThreadContext::onSeriesInfoLoaded,
            Qt::QueuedConnection);
    connect(loader, &ThumbnailsLoadThread::thumbnailLoaded, this, &ThumbnailsLoadThreadContext::onThumbnailLoaded,
            Qt::QueuedConnection);
    connect(loader, &ThumbnailsLoadThread::needDownloadThumbnail, this,
            &ThumbnailsLoadThreadContext::needDownloadThumbnail);
    // At exit the loader finishes its series in progress and is waited for.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, loader, &ThumbnailsLoadThread::close);
    m_loader = loader;
    // The loader holds its own copies of both lists; from here they collect the next batch.
    m_studies.clear();
    m_series.clear();
    loader->start(QThread::InheritPriority);
}

void ThumbnailsLoadThreadContext::detachLoader()
{
    if (!m_loader)
        return;
    // It ends its series in progress, reports to nobody and deletes itself.
    disconnect(m_loader, nullptr, this, nullptr);
    // Only sets a flag, so the GUI thread is not held up.
    m_loader->requestStop();
    m_loader.clear();
}

void ThumbnailsLoadThreadContext::clear()
{
    detachLoader();
    m_pending.clear();
    m_series.clear();
    m_studies.clear();
}

bool ThumbnailsLoadThreadContext::isFromRunningLoader() const
{
    // sender() is null outside a signal delivery, so calling the report slots directly has no
    // effect.
    return m_loader && sender() == m_loader.data();
}

QModelIndex ThumbnailsLoadThreadContext::currentIndex(const QString &seriesInstanceUid) const
{
    const QModelIndex asked = m_pending.value(seriesInstanceUid);
    const QAbstractItemModel *model = asked.model();
    if (!model)
        return QModelIndex();
    // The study may have gained or lost series since the request: the row
    // is looked up again rather than trusted.
    if (const auto *series = qobject_cast<const SeriesListModel *>(model)) {
        // A series asked for at row 2 that now stands at row 3 yields row 3. The rowCount() bound
        // covers a study that has changed before the model shows it.
        const QSharedPointer<Study> study = series->study();
        const int row = study ? study->seriesIndex(seriesInstanceUid) : -1;
        return row >= 0 && row < model->rowCount() ? model->index(row, asked.column()) : QModelIndex();
    }
    return asked.row() < model->rowCount() ? asked : QModelIndex();
}

void ThumbnailsLoadThreadContext::onSeriesInfoLoaded(const QString &seriesInstanceUid)
{
    if (!isFromRunningLoader() || !m_pending.contains(seriesInstanceUid))
        return;
    // The request stays pending here; the thumbnail report closes it.
    const QModelIndex index = currentIndex(seriesInstanceUid);
    if (index.isValid())
        emit seriesInfoLoaded(index);
}

void ThumbnailsLoadThreadContext::onThumbnailLoaded(const QString &seriesInstanceUid)
{
    if (!isFromRunningLoader() || !m_pending.contains(seriesInstanceUid))
        return;
    // Looked up before the removal, since currentIndex() reads m_pending. The request is closed
    // even when no row shows the series any more.
    const QModelIndex index = currentIndex(seriesInstanceUid);
    m_pending.remove(seriesInstanceUid);
    if (index.isValid())
        emit thumbnailLoaded(index, index);
}

void ThumbnailsLoadThreadContext::onThumbnailsLoadThreadFinished(ThumbnailsLoadThread *thread)
{
    ThreadHandOff::take(thread);
    // A late finish of a detached loader must not clear its successor.
    if (thread == m_loader.data())
        m_loader.clear();
    if (!m_loader)
        startThread();
}
