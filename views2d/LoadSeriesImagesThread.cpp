#include "LoadSeriesImagesThread.h"

#include "DicomObject.h"
#include "LoadPlan.h"
#include "Logger.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "SeriesLoaderGroup.h"

#include <QThreadPool>

#include <algorithm>
#include <limits>

namespace {

// The decoded size of an item, 0 while its object's header is unread.
qint64 decodedBytes(Series *series, const LoadItem &item)
{
    DicomObject *object = series->object(item.objectUid);
    if (!object || !object->isLoaded())
        return 0;
    std::lock_guard<std::recursive_mutex> guard(object->mutex());
    const ImagePixelInfo &info = object->imagePixelInfo();
    qint64 frame = qint64(info.rows) * info.columns * info.samplesPerPixel * info.bitsAllocated / 8;
    frame += frame & 1;
    const qint64 frames = item.frame >= 0 ? 1 : std::max<qint64>(info.numberOfFrames, 1);
    return frame * frames;
}

// What the cache may still take for one of `loaders` loaders: its budget less
// what is held right now (that cannot be evicted), shared out evenly.
qint64 availableBytes(int loaders)
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache)
        return std::numeric_limits<qint64>::max();
    const qint64 free = qint64(cache->poolBudget(0)) - qint64(cache->poolHeldBytes(0));
    return std::max<qint64>(free, 0) / std::max(loaders, 1);
}

} // namespace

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

void LoadSeriesImagesThread::setGroup(const std::shared_ptr<SeriesLoaderGroup> &group)
{
    m_group = group;
}

void LoadSeriesImagesThread::setShownImage(const DicomFrameRef &reference)
{
    {
        std::lock_guard<std::mutex> lock(m_shownMutex);
        if (reference == m_shownImage)
            return;
        m_shownImage = reference;
    }
    if (isRunning())
        replan();
}

DicomFrameRef LoadSeriesImagesThread::shownImage() const
{
    std::lock_guard<std::mutex> lock(m_shownMutex);
    return m_shownImage;
}

void LoadSeriesImagesThread::replan()
{
    interruptRound();
}

void LoadSeriesImagesThread::run()
{
    if (!m_series)
        return;
    m_reports.store(0, std::memory_order_release);
    m_windowLimited.store(false, std::memory_order_release);
    if (m_group)
        m_group->join(this);
    loadSeries(m_series.data(), m_sequenceKind, true, m_group != nullptr);
    if (m_group)
        m_group->leave(this);
}

int LoadSeriesImagesThread::focusPosition(const QList<LoadItem> &items) const
{
    const DicomFrameRef shown = shownImage();
    if (!shown.isValid())
        return 0;
    int sameObject = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).objectUid != shown.objectUid())
            continue;
        if (items.at(i).frame == shown.frame())
            return i;
        if (sameObject < 0)
            sameObject = i;
    }
    return std::max(sameObject, 0);
}

// Items of a round that ended are not planned again; those of an interrupted
// round are, and are found in the cache at once.
LoadSeriesImagesThread::Round LoadSeriesImagesThread::planRound(Series *series,
                                                                const QList<LoadItem> &items,
                                                                const QSet<int> &done) const
{
    Round round;
    const QVector<int> order = outwardOrder(items.size(), focusPosition(items));
    if (order.isEmpty())
        return round;

    // Images whose header is still unread are taken to be as large as the
    // nearest one read; with none read, the image on show is loaded first to
    // learn the size.
    QVector<qint64> sizes;
    sizes.reserve(order.size());
    qint64 known = 0;
    for (int position : order) {
        const qint64 bytes = decodedBytes(series, items.at(position));
        if (bytes > 0 && known == 0)
            known = bytes;
        sizes.append(bytes);
    }
    if (known == 0) {
        round.sizeKnown = false;
        round.decode.append(items.at(order.first()));
        round.first = order.first();
        return round;
    }
    for (qint64 &bytes : sizes) {
        if (bytes == 0)
            bytes = known;
    }

    const int loaders = m_group ? std::max(m_group->runningCount(), 1) : 1;
    const int within = itemsWithinBudget(sizes, availableBytes(loaders));
    QVector<int> rest;
    for (int k = 0; k < order.size(); ++k) {
        if (done.contains(order.at(k)))
            continue;
        if (k < within)
            round.decode.append(items.at(order.at(k)));
        else
            rest.append(order.at(k));
    }
    std::sort(rest.begin(), rest.end());
    for (int position : rest)
        round.headers.append(items.at(position));
    return round;
}

void LoadSeriesImagesThread::loadPass(Series *series, const QList<LoadItem> &items,
                                      int workerCount, bool decodePixels, bool useWorkers)
{
    if (!decodePixels) {
        LoadSeriesThread::loadPass(series, items, workerCount, decodePixels, false);
        return;
    }
    // Each interrupt (the image on show moved, a loader of the group came or
    // went) plans the rest again. What is decoded already is found in the
    // cache at once, so a new round only costs the frames still missing.
    QSet<int> done;
    for (;;) {
        clearRoundInterrupt();
        if (isStopped())
            return;
        const Round round = planRound(series, items, done);
        if (!round.decode.isEmpty()) {
            const bool alone = useWorkers && m_group && m_group->isAlone(this);
            const int workers = std::min(QThreadPool::globalInstance()->maxThreadCount(),
                                         int(round.decode.size()));
            if (alone && workers > 1)
                loadWithWorkers(series, round.decode, workers, true);
            else
                loadOnThisThread(series, round.decode, true);
        }
        if (isStopped())
            return;
        if (isRoundInterrupted())
            continue;
        if (!round.sizeKnown) {
            done.insert(round.first);
            continue;
        }
        if (!round.headers.isEmpty()) {
            loadOnThisThread(series, round.headers, false);
            if (isStopped())
                return;
            if (isRoundInterrupted())
                continue;
            m_windowLimited.store(true, std::memory_order_release);
        }
        return;
    }
}

void LoadSeriesImagesThread::notifyImageLoaded(int, int)
{
    // Workers report on their own threads: the count is taken on the owner's
    // thread, where the single-thread reports arrive, so the values leave in
    // the order they were counted.
    if (QThread::currentThread() == thread())
        report();
    else
        QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
}

void LoadSeriesImagesThread::report()
{
    // A new round reports the images found cached again; the value stays at
    // the last image rather than run past it.
    const int last = imagesCount() - 1;
    const int loaded = m_reports.fetch_add(1, std::memory_order_acq_rel);
    emit imageLoaded(std::min(loaded, std::max(last, 0)), last);
}
