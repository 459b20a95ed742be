// The loader's two ways of loading, its passes over late images and its
// stop, against a series whose loading is scripted.
#include "LoadSeriesImagesThread.h"
#include "RecordingLoader.h"
#include "ScriptedSeries.h"
#include "SeriesLoaderGroup.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

int imageOfUid(const QString &uid)
{
    return uid.section(QLatin1Char('.'), -1).toInt();
}

// The images each thread was notified of, in notification order.
QMap<QThread *, QVector<int>> imagesByThread(const QVector<RecordingLoader::Notification> &all)
{
    QMap<QThread *, QVector<int>> result;
    for (const RecordingLoader::Notification &n : all)
        result[n.thread].append(n.imageIndex);
    return result;
}

QVector<QVector<int>> sortedShares(QList<QVector<int>> shares)
{
    std::sort(shares.begin(), shares.end());
    return shares.toVector();
}

} // namespace

TEST(LoadSeriesThread, SplitsImagesOverWorkersInTurn)
{
    PoolLimit pool(4);
    struct Case
    {
        const char *name;
        int images;
        int kind;
        // Empty: the single-thread way.
        QVector<QVector<int>> shares;
    };
    const Case cases[] = {
        {"ten images over four workers", 10, 1, {{0, 4, 8}, {1, 5, 9}, {2, 6}, {3, 7}}},
        {"one image on the loader thread", 1, 1, {}},
        {"no image", 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSeries series(c.images);
        RecordingLoader loader(&series, c.kind, true, true);
        ASSERT_TRUE(runLoader(&loader));

        EXPECT_TRUE(loader.result());
        EXPECT_TRUE(series.hasFrameSequence(c.kind));
        const QVector<ScriptedSeries::Call> calls = series.calls();
        const QVector<RecordingLoader::Notification> notes = loader.notifications();
        ASSERT_EQ(notes.size(), c.images);
        if (c.shares.isEmpty()) {
            // One load on the loader thread; its reports reach this thread queued, in order.
            ASSERT_EQ(calls.size(), 1);
            EXPECT_EQ(calls[0].thread, loader.loaderThread());
            EXPECT_EQ(calls[0].references.size(), c.images);
            for (int i = 0; i < notes.size(); ++i) {
                EXPECT_EQ(notes[i].imageIndex, i);
                EXPECT_EQ(notes[i].thread, QThread::currentThread());
            }
            continue;
        }
        // One load per worker, each on its own thread, holding its share.
        ASSERT_EQ(calls.size(), c.shares.size());
        QList<QVector<int>> loaded;
        QSet<QThread *> callThreads;
        for (const ScriptedSeries::Call &call : calls) {
            QVector<int> share;
            for (const DicomFrameRef &reference : call.references)
                share.append(imageOfUid(reference.objectUid()));
            loaded.append(share);
            callThreads.insert(call.thread);
        }
        EXPECT_EQ(sortedShares(loaded), c.shares);
        EXPECT_EQ(callThreads.size(), c.shares.size());
        EXPECT_FALSE(callThreads.contains(loader.loaderThread()));
        EXPECT_FALSE(callThreads.contains(QThread::currentThread()));

        // Notified on the workers, one at a time, each worker in its own order.
        const QMap<QThread *, QVector<int>> byThread = imagesByThread(notes);
        EXPECT_EQ(QSet<QThread *>(byThread.keyBegin(), byThread.keyEnd()), callThreads);
        EXPECT_EQ(sortedShares(byThread.values()), c.shares);
        EXPECT_EQ(loader.maxConcurrentNotifications(), 1);
        for (const RecordingLoader::Notification &n : notes)
            EXPECT_EQ(n.order, n.imageIndex);
    }
}

TEST(LoadSeriesThread, ImagesAddedDuringTheLoadGetAPassOfTheirOwn)
{
    PoolLimit pool(4);
    for (const bool useWorkers : {true, false}) {
        SCOPED_TRACE(useWorkers ? "with workers" : "single thread");
        ScriptedSeries series(8);
        RecordingLoader loader(&series, 1, true, useWorkers);
        QStringList added;
        auto addTwo = [&] {
            if (added.isEmpty())
                added << series.addImage() << series.addImage();
        };
        // On the worker inside its first notification, or on the loader
        // thread before the first object: either way during the first pass.
        if (useWorkers)
            loader.setNotifyHook([&](int count) { if (count == 1) addTwo(); });
        else
            series.setObjectHook([&](const QString &) { addTwo(); return true; });
        ASSERT_TRUE(runLoader(&loader));

        EXPECT_TRUE(loader.result());
        EXPECT_EQ(loader.loadedCount(), 10);
        EXPECT_EQ(series.frameCount(1, 0), 10);
        const QHash<QString, int> loads = series.objectLoads();
        EXPECT_EQ(loads.size(), 10);
        for (auto it = loads.begin(); it != loads.end(); ++it)
            EXPECT_EQ(it.value(), 1) << qPrintable(it.key());

        // The second pass holds exactly the two new images, in calls of their own.
        QSet<QString> secondPass;
        for (const ScriptedSeries::Call &call : series.calls()) {
            int late = 0;
            for (const DicomFrameRef &reference : call.references) {
                if (added.contains(reference.objectUid())) {
                    secondPass.insert(reference.objectUid());
                    ++late;
                }
            }
            EXPECT_TRUE(late == 0 || late == call.references.size());
        }
        EXPECT_EQ(secondPass, QSet<QString>(added.begin(), added.end()));

        QVector<int> notified;
        for (const RecordingLoader::Notification &n : loader.notifications())
            notified.append(n.imageIndex);
        if (useWorkers) {
            std::sort(notified.begin(), notified.end());
            EXPECT_EQ(notified, QVector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        } else {
            // The single load reports its steps, counted from the start of each pass.
            EXPECT_EQ(notified, QVector<int>({0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
        }
    }
}

TEST(LoadSeriesThread, StopEndsEveryThreadAtItsNextObject)
{
    PoolLimit pool(4);
    enum When { BeforeStart, WhileLoading };
    struct Case
    {
        const char *name;
        bool useWorkers;
        When when;
    };
    const Case cases[] = {
        {"workers, stop while they run", true, WhileLoading},
        {"workers, stop before the start", true, BeforeStart},
        {"single thread, stop while it runs", false, WhileLoading},
        {"single thread, stop before the controller is published", false, BeforeStart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int images = 40;
        ScriptedSeries series(images);
        series.setFrameDelay(std::chrono::milliseconds(5));
        RecordingLoader loader(&series, 1, true, c.useWorkers);
        if (c.when == BeforeStart) {
            loader.stop();
        } else if (c.useWorkers) {
            loader.setNotifyHook([&](int count) { if (count == 3) loader.stop(); });
        } else {
            // The loader thread asks for the stop as it reaches the third object.
            series.setObjectHook([&, seen = 0](const QString &) mutable {
                if (++seen == 3)
                    loader.stop();
                return true;
            });
        }
        ASSERT_TRUE(runLoader(&loader));

        EXPECT_FALSE(loader.result());
        EXPECT_FALSE(series.hasFrameSequence(1));
        const int loaded = series.objectLoads().size();
        if (c.when == BeforeStart) {
            EXPECT_EQ(loaded, 0);
            continue;
        }
        EXPECT_LT(loaded, images);
        if (!c.useWorkers) {
            // The stop came as the third object began: it is not finished.
            EXPECT_EQ(loaded, 2);
            continue;
        }
        // No worker reports more than the image it was loading at the stop.
        const QVector<RecordingLoader::Notification> notes = loader.notifications();
        QHash<QThread *, int> afterStop;
        for (const RecordingLoader::Notification &n : notes) {
            if (n.afterStop)
                ++afterStop[n.thread];
        }
        for (auto it = afterStop.begin(); it != afterStop.end(); ++it)
            EXPECT_LE(it.value(), 1);
        EXPECT_LE(loaded, 3 + 4);
    }
}

TEST(LoadSeriesThread, WorkersLoadWholeMultiFrameObjectsAndStillHearTheStop)
{
    PoolLimit pool(4);
    // Two whole objects of 50 frames: each worker's share is one item while
    // the series reports a step per frame.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped after the first report" : "to the end");
        ScriptedSeries series;
        series.addImage(50);
        series.addImage(50);
        series.setFrameDelay(std::chrono::milliseconds(stop ? 2 : 0));
        RecordingLoader loader(&series, 0, true, true);
        if (stop)
            loader.setNotifyHook([&](int count) { if (count == 1) loader.stop(); });
        ASSERT_TRUE(runLoader(&loader));

        const QVector<RecordingLoader::Notification> notes = loader.notifications();
        if (!stop) {
            EXPECT_TRUE(loader.result());
            EXPECT_EQ(series.framesDecoded(), 100);
            ASSERT_EQ(notes.size(), 2);
            EXPECT_NE(notes[0].thread, notes[1].thread);
            continue;
        }
        // The steps past a worker's list are not notified but still end it.
        EXPECT_FALSE(loader.result());
        EXPECT_LE(notes.size(), 2);
        EXPECT_LT(series.framesDecoded(), 10);
    }
}

TEST(LoadSeriesImagesThread, ReportsEachImageWithTheLastIndexOnTheOwnerThread)
{
    struct Case
    {
        const char *name;
        QVector<int> framesPerObject;
        QVector<int> expectedLast;
    };
    const Case cases[] = {
        {"five single-frame images", {1, 1, 1, 1, 1}, {4, 4, 4, 4, 4}},
        // The total grows by the extra frames before the first of them is reported.
        {"a four-frame object, then one frame", {4, 1}, {4, 4, 4, 4, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSharedPointer<ScriptedSeries> series(new ScriptedSeries);
        for (int frames : c.framesPerObject)
            series->addImage(frames);
        LoadSeriesImagesThread loader(series, 0);
        QVector<QPair<int, int>> reports;
        bool onOwnerThread = true;
        QObject::connect(&loader, &LoadSeriesThread::imageLoaded, &loader,
                         [&](int current, int last) {
                             reports.append({current, last});
                             onOwnerThread &= QThread::currentThread() == qApp->thread();
                         },
                         Qt::DirectConnection);

        // A finished loader runs again from image 0.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            reports.clear();
            ASSERT_TRUE(runLoader(&loader));
            ASSERT_EQ(reports.size(), c.expectedLast.size());
            for (int i = 0; i < reports.size(); ++i) {
                EXPECT_EQ(reports[i].first, i);
                EXPECT_EQ(reports[i].second, c.expectedLast[i]);
            }
            EXPECT_TRUE(onOwnerThread);
        }
        EXPECT_EQ(series->calls().size(), 2);
        EXPECT_EQ(series->loadState(), 2);
    }
}

TEST(LoadSeriesImagesThread, CloseMidLoadReturnsAfterTheObjectInHand)
{
    const int images = 50;
    const int delayMs = 100;
    QSharedPointer<ScriptedSeries> series(new ScriptedSeries(images));
    series->setFrameDelay(std::chrono::milliseconds(delayMs));
    QPointer<LoadSeriesImagesThread> loader = new LoadSeriesImagesThread(series, 1);
    QSignalSpy finished(loader.data(), &LoadSeriesThread::threadFinished);
    QSignalSpy reports(loader.data(), &LoadSeriesThread::imageLoaded);
    loader->start();
    ASSERT_TRUE(reports.wait(10000));

    const int loadedAtClose = series->objectLoads().size();
    QElapsedTimer timer;
    timer.start();
    loader->close();
    const qint64 elapsed = timer.elapsed();

    // At most the object in hand is finished. The time bound is loose on
    // purpose (sanitizers on a busy machine); the count is the real check.
    EXPECT_LT(elapsed, images * delayMs / 2);
    EXPECT_LE(series->objectLoads().size(), loadedAtClose + 1);
    EXPECT_FALSE(series->hasFrameSequence(1));
    // threadFinished still comes, then the loader deletes itself.
    EXPECT_TRUE(finished.size() == 1 || finished.wait(5000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(loader.isNull());
}

TEST(LoadSeriesImagesThread, WithoutASeriesEndsAtOnce)
{
    LoadSeriesImagesThread loader(QSharedPointer<Series>(), 1);
    QSignalSpy reports(&loader, &LoadSeriesThread::imageLoaded);
    ASSERT_TRUE(runLoader(&loader));
    EXPECT_EQ(reports.size(), 0);
}

TEST(LoadSeriesImagesThread, DeletedWhileLoadingStopsTheLoadFirst)
{
    const int threads = 4;
    PoolLimit pool(threads);
    QSharedPointer<ScriptedSeries> series(new ScriptedSeries(50));
    series->setFrameDelay(std::chrono::milliseconds(50));
    auto *loader = new LoadSeriesImagesThread(series, 1);
    QSignalSpy reports(loader, &LoadSeriesThread::imageLoaded);
    loader->start();
    ASSERT_TRUE(reports.wait(10000));

    // An owner that forgot to stop and wait must not take the process down,
    // nor wait for the rest of the load: each loading thread ends at its next
    // frame. Counted in frames, not time, which a busy machine stretches.
    const int decodedBefore = series->framesDecoded();
    delete loader;
    EXPECT_LE(series->framesDecoded() - decodedBefore, threads);
    EXPECT_LT(series->objectLoads().size(), 50);
}

TEST(LoadSeriesImagesThread, KeepsToOneThreadWhileAnotherLoaderOfItsFormRuns)
{
    PoolLimit pool(4);
    const int images = 40;
    QSharedPointer<ScriptedSeries> series(new ScriptedSeries(images));
    series->setFrameDelay(std::chrono::milliseconds(10));
    int form = 0;
    const std::shared_ptr<SeriesLoaderGroup> group = SeriesLoaderGroup::of(&form);
    // Another cell's loader, running as far as the group knows.
    LoadSeriesImagesThread other(QSharedPointer<Series>(), 1);
    group->join(&other);

    LoadSeriesImagesThread loader(series, 1);
    loader.setGroup(group);
    QVector<int> progress;
    QObject::connect(&loader, &LoadSeriesThread::imageLoaded, &loader,
                     [&](int current, int) {
                         progress.append(current);
                         // Once a few images are in, the other loader ends.
                         if (progress.size() == 5)
                             group->leave(&other);
                     },
                     Qt::DirectConnection);
    ASSERT_TRUE(runLoader(&loader));

    // Shared, the loader used its own thread; alone, it took workers for the rest.
    const QVector<ScriptedSeries::Call> calls = series->calls();
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls.first().thread, &loader);
    QSet<QThread *> later;
    for (int i = 1; i < calls.size(); ++i)
        later.insert(calls[i].thread);
    EXPECT_GT(later.size(), 1);
    EXPECT_FALSE(later.contains(&loader));

    EXPECT_EQ(series->objectLoads().size(), images);
    EXPECT_TRUE(series->hasFrameSequence(1));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), images - 1);
    EXPECT_EQ(group->runningCount(), 0);
}

// A file whose header cannot be read (no Modality, no Rows) stays unloaded
// whatever the loader does: it is tried once and the load ends, instead of
// the loader trying it again for as long as its view is open.
TEST(LoadSeriesImagesThread, TriesAnUnreadableHeaderOnceAndEnds)
{
    struct Case
    {
        const char *name;
        int images;
        QSet<int> unreadable;
    };
    const Case cases[] = {
        {"the only image", 1, {0}},
        {"every image of three", 3, {0, 1, 2}},
        {"the image on show, the rest readable", 3, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSharedPointer<ScriptedSeries> series(new ScriptedSeries);
        QSet<QString> unreadableUids;
        for (int i = 0; i < c.images; ++i) {
            const QString uid = series->addImage();
            if (c.unreadable.contains(i)) {
                series->object(uid)->setLoaded(false);
                unreadableUids.insert(uid);
            }
        }
        std::mutex triesMutex;
        QHash<QString, int> tries;
        series->setObjectHook([&](const QString &uid) {
            std::lock_guard<std::mutex> lock(triesMutex);
            ++tries[uid];
            return !unreadableUids.contains(uid);
        });
        LoadSeriesImagesThread loader(series, 0);
        ASSERT_TRUE(runLoader(&loader, 20000)) << "the loader never ended";
        std::lock_guard<std::mutex> lock(triesMutex);
        for (const QString &uid : unreadableUids)
            EXPECT_EQ(tries.value(uid), 1) << qPrintable(uid);
    }
}
