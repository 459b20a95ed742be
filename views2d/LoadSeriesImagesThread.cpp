#include "LoadSeriesImagesThread.h"

#include "CpuBudget.h"
#include "DicomFrameAttributes.h"
#include "DicomObject.h"
#include "LoadPlan.h"
#include "Logger.h"
#include "PixelDataCache.h"
#include "ReadStopScope.h"
#include "Series.h"
#include "SeriesLoaderGroup.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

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

// Where the item's first frame lies along the normal of its plane; NaN while
// its header is unread or states no plane.
double sliceLocation(Series *series, const LoadItem &item)
{
    DicomObject *object = series->object(item.objectUid);
    if (!object || !object->isLoaded())
        return std::numeric_limits<double>::quiet_NaN();
    std::lock_guard<std::recursive_mutex> guard(object->mutex());
    const DicomFrameAttributes attributes = object->frameAttributes(std::max(item.frame, 0));
    return attributes.isValid() ? attributes.sliceLocation()
                                : std::numeric_limits<double>::quiet_NaN();
}

// The share of the frame budget for one of `loaders` loaders. Blocks held by
// others are not taken off: they are held for a moment (a frame in paint or
// in decoding), and counting them would shrink the window at random.
qint64 availableBytes(int loaders)
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache)
        return std::numeric_limits<qint64>::max();
    return qint64(cache->poolBudget(0)) / std::max(loaders, 1);
}

// The cache evicts the least recently released frames first, and the window
// was decoded nearest first: released again from the farthest to the image on
// show, a frame decoded elsewhere later evicts the far edge of the window,
// not the image the user looks at.
void keepNearestLongest(Series *series, const QList<LoadItem> &window)
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache)
        return;
    for (auto item = window.crbegin(); item != window.crend(); ++item) {
        DicomObject *object = series->object(item->objectUid);
        if (!object)
            continue;
        int frames = 1;
        if (item->frame < 0) {
            std::lock_guard<std::recursive_mutex> guard(object->mutex());
            frames = std::max(object->imagePixelInfo().numberOfFrames, 1);
        }
        for (int f = 0; f < frames; ++f)
            cache->find(object->framePixelDataKey(item->frame < 0 ? f : item->frame));
    }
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
    // Owners let go of a running loader, which is deleted once it has
    // ended; one deleted while running must not leave the thread reading a
    // released series.
    if (isRunning()) {
        Logger::warn() << "LoadSeriesImagesThread::~LoadSeriesImagesThread() - "
                             "deleted while loading; stopping the load first";
        stop();
    }
    // Also when the load has ended: the wait orders its end before the
    // members go.
    wait();
}

void LoadSeriesImagesThread::setWindowOnly(bool windowOnly)
{
    m_windowOnly = windowOnly;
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

void LoadSeriesImagesThread::setFindsSeriesWindow(bool finds)
{
    m_findsSeriesWindow = finds;
}

bool LoadSeriesImagesThread::seriesWindow(WindowLevel *window) const
{
    std::lock_guard<std::mutex> lock(m_seriesWindowMutex);
    if (!m_seriesWindowFound)
        return false;
    if (window)
        *window = m_seriesWindow;
    return true;
}

void LoadSeriesImagesThread::findSeriesWindow()
{
    // Its header and, for a window of the values, its first frame: the view
    // shows no image before it has the window, so this goes first.
    WindowLevel window(0.0f, 0.0f, 0.0f);
    {
        const ReadStopScope stop([this] { return isStopped(); });
        m_series->defaultWindowLevel(window);
    }
    // A window from a parse the stop cut short is no window.
    if (isStopped())
        return;
    {
        std::lock_guard<std::mutex> lock(m_seriesWindowMutex);
        m_seriesWindow = window;
        m_seriesWindowFound = true;
    }
    emit seriesWindowFound();
}

void LoadSeriesImagesThread::run()
{
    if (!m_series)
        return;
    m_reports.store(0, std::memory_order_release);
    m_windowLimited.store(false, std::memory_order_release);
    if (m_findsSeriesWindow && !m_windowOnly && !seriesWindow(nullptr) && !isStopped()) {
        findSeriesWindow();
        if (isStopped())
            return;
    }
    if (m_group)
        m_group->join(this);
    if (m_windowOnly) {
        Series *series = m_series.data();
        QList<LoadItem> items;
        for (int i = 0; i < series->imageCount(); ++i) {
            const DicomFrameRef reference = series->imageFrameRef(i);
            items.append(LoadItem{reference.objectUid(), reference.frame(), i, i});
        }
        loadRounds(series, items, m_group != nullptr, false);
    } else {
        loadSeries(m_series.data(), m_sequenceKind, true, m_group != nullptr);
    }
    if (m_group)
        m_group->leave(this);
}

DicomFrameRef LoadSeriesImagesThread::plannedImage() const
{
    std::lock_guard<std::mutex> lock(m_shownMutex);
    return m_plannedImage;
}

int LoadSeriesImagesThread::focusPosition(const QList<LoadItem> &items) const
{
    DicomFrameRef shown;
    {
        std::lock_guard<std::mutex> lock(m_shownMutex);
        shown = m_shownImage;
        m_plannedImage = shown;
    }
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
                                                                const QSet<int> &done,
                                                                bool headersRead) const
{
    Round round;
    if (items.isEmpty())
        return round;

    // Neighbours in space, as the sorted series will show them, once every
    // header is read; the natural order until then.
    QVector<int> base(items.size());
    std::iota(base.begin(), base.end(), 0);
    QVector<double> locations;
    locations.reserve(items.size());
    bool located = true;
    for (const LoadItem &item : items) {
        locations.append(sliceLocation(series, item));
        located = located && !std::isnan(locations.last());
    }
    if (located) {
        std::stable_sort(base.begin(), base.end(),
                         [&](int a, int b) { return locations.at(a) < locations.at(b); });
    }
    const int focus = focusPosition(items);
    const int focusInBase = int(std::find(base.begin(), base.end(), focus) - base.begin());
    QVector<int> order;
    order.reserve(items.size());
    for (int k : outwardOrder(items.size(), focusInBase))
        order.append(base.at(k));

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
    // An image tried already whose header is still unread cannot be read:
    // trying it again would spin this thread for as long as the view lasts.
    // The next one outwards is tried instead; with none left the load ends.
    if (known == 0) {
        const auto untried = std::find_if(order.cbegin(), order.cend(),
                                          [&](int position) { return !done.contains(position); });
        if (untried == order.cend())
            return round;
        round.kind = Round::Size;
        round.decode.append(items.at(*untried));
        round.first = *untried;
        return round;
    }
    for (qint64 &bytes : sizes) {
        if (bytes == 0)
            bytes = known;
    }

    const int loaders = m_group ? std::max(m_group->runningCount(), 1) : 1;
    const int within = itemsWithinBudget(sizes, availableBytes(loaders));
    // Only part of the series fits: its neighbours in space decide which.
    // Headers that stay unread (a broken file) or images without a plane
    // leave the natural order.
    if (within < items.size() && !located && !headersRead) {
        round.kind = Round::HeadersFirst;
        for (int position = 0; position < items.size(); ++position) {
            if (std::isnan(locations.at(position)))
                round.headers.append(items.at(position));
        }
        return round;
    }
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
    loadRounds(series, items, useWorkers, true);
}

void LoadSeriesImagesThread::loadRounds(Series *series, const QList<LoadItem> &items,
                                        bool useWorkers, bool readRest)
{
    // Each interrupt (the image on show moved, a loader of the group came or
    // went) plans the rest again. What is decoded already is found in the
    // cache at once, so a new round only costs the frames still missing.
    QSet<int> done;
    bool headersRead = false;
    for (;;) {
        clearRoundInterrupt();
        if (isStopped())
            return;
        const Round round = planRound(series, items, done, headersRead);
        if (round.kind == Round::HeadersFirst) {
            loadOnThisThread(series, round.headers, false);
            if (isStopped())
                return;
            headersRead = !isRoundInterrupted();
            continue;
        }
        if (!round.decode.isEmpty()) {
            const bool alone = useWorkers && m_group && m_group->isAlone(this);
            const int workers = std::min({ QThreadPool::globalInstance()->maxThreadCount(),
                                           CpuBudget::threads(), int(round.decode.size()) });
            if (alone && workers > 1)
                loadWithWorkers(series, round.decode, workers, true);
            else
                loadOnThisThread(series, round.decode, true);
        }
        if (isStopped())
            return;
        if (isRoundInterrupted())
            continue;
        if (round.kind == Round::Window)
            keepNearestLongest(series, round.decode);
        if (round.kind == Round::Size) {
            done.insert(round.first);
            continue;
        }
        if (!round.headers.isEmpty()) {
            m_windowLimited.store(true, std::memory_order_release);
            if (!readRest) {
                if (plannedImage() != shownImage())
                    continue;
                return;
            }
            loadOnThisThread(series, round.headers, false);
            if (isStopped())
                return;
            if (isRoundInterrupted())
                continue;
        }
        // The image may have moved after the plan, too late to interrupt it.
        if (plannedImage() != shownImage())
            continue;
        return;
    }
}

void LoadSeriesImagesThread::notifyImageLoaded(int, int)
{
    keepShownImage();
    if (m_windowOnly)
        return;
    // Workers report on their own threads: the count is taken on the owner's
    // thread, where the single-thread reports arrive, so the values leave in
    // the order they were counted.
    if (QThread::currentThread() == thread())
        report();
    else
        QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
}

// The image on show is decoded first and may not be painted yet: a frame
// decoded elsewhere while the rest of the window is decoding (the series'
// default window, on the GUI thread) must evict another frame, not that one.
void LoadSeriesImagesThread::keepShownImage() const
{
    PixelDataCache *cache = PixelDataCache::instance();
    const DicomFrameRef shown = shownImage();
    if (!cache || !m_series || !shown.isValid())
        return;
    if (DicomObject *object = m_series->object(shown.objectUid()))
        cache->find(object->framePixelDataKey(std::max(shown.frame(), 0)));
}

void LoadSeriesImagesThread::report()
{
    // A new round reports the images found cached again; the value stays at
    // the last image rather than run past it.
    const int last = imagesCount() - 1;
    const int loaded = m_reports.fetch_add(1, std::memory_order_acq_rel);
    emit imageLoaded(std::min(loaded, std::max(last, 0)), last);
}
