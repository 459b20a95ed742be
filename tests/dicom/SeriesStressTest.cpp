/*
 * Puts one series, or a pair, under load from several threads and checks that nothing deadlocks,
 * tears or gets lost. The work runs in std::async tasks, and the main thread passes their futures
 * to waitOrAbort before it looks at the results. Where two threads must collide, both stop at a
 * StartLine first.
 */
#include "SeriesFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

using namespace SeriesFixtures;

namespace {

// A deadlock must end the run, not hang it: the threads cannot be joined.
void waitOrAbort(std::future<void> &done, const char *what)
{
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: no progress within 60 s, deadlocked\n", what);
        std::fflush(stderr);
        // _Exit skips destructors. A future from std::async waits for its thread when destroyed,
        // so leaving by return or exception would hang after all.
        std::_Exit(1);
    }
    done.get();
}

// Releases every waiting thread at once, so calls really overlap.
class StartLine
{
public:
    explicit StartLine(int count) : m_waiting(count) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The count must equal the number of threads. It never goes back up, so an instance serves
        // one start only.
        if (--m_waiting == 0)
            m_go.notify_all();
        else
            m_go.wait(lock, [this] { return m_waiting == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_go;
    int m_waiting;
};

} // namespace

TEST(SeriesStress, ReadersWhileALoaderAddsObjects)
{
    Series series(QStringLiteral("1.1"), QWeakPointer<Study>());
    const int total = 2000;
    std::atomic<bool> loading{true};
    std::atomic<int> emitted{0};
    // A direct connection counts in the loader's thread; a queued call would wait for an event
    // loop that does not run here.
    QObject::connect(&series, &Series::dcmObjectAdded, &series,
                     [&emitted](const QString &) { emitted.fetch_add(1); }, Qt::DirectConnection);

    std::vector<std::future<void>> readers;
    std::atomic<int> badEntries{0};
    for (int r = 0; r < 3; ++r) {
        readers.push_back(std::async(std::launch::async, [&] {
            while (loading.load()) {
                const int count = series.frameCount(0, 0);
                // Reads just the newest 50 entries, next to where the loader adds: with 2000
                // frames, indices 1950 to 1999.
                for (int i = (count > 50 ? count - 50 : 0); i < count; ++i) {
                    const DicomFrameEntry entry = series.frameEntry(0, i, 0);
                    if (!entry.object || entry.objectUid != entry.object->sopInstanceUid())
                        badEntries.fetch_add(1);
                }
                series.representativeObject();
                series.imageCount();
            }
        }));
    }
    std::future<void> loader = std::async(std::launch::async, [&] {
        for (int i = 0; i < total; ++i) {
            const QString uid = QStringLiteral("1.1.%1").arg(i);
            if (i % 2 == 0)
                series.addObject(imageObject(uid, axialAt(i), i));
            else
                series.findOrCreateObject(uid, 1);
        }
        loading.store(false);
    });
    waitOrAbort(loader, "loader");
    for (std::future<void> &reader : readers)
        waitOrAbort(reader, "reader");

    EXPECT_EQ(badEntries.load(), 0);
    EXPECT_EQ(series.frameCount(0, 0), total);
    EXPECT_EQ(series.imageObjectCount(), total);
    EXPECT_EQ(emitted.load(), total);
}

TEST(SeriesStress, TwoThreadsPrepareOneSequence)
{
    Series series(QStringLiteral("1.2"), QWeakPointer<Study>());
    // 37 and 150 share no factor, so each run of 150 objects visits the positions 0 to 149 once,
    // out of order: 0, 37, 74, 111, 148, 35. Two runs give two objects per position, hence the two
    // groups expected below.
    for (int i = 0; i < 300; ++i)
        series.addObject(imageObject(QStringLiteral("o%1").arg(i), axialAt((i * 37) % 150), i / 150));

    for (int round = 0; round < 20; ++round) {
        series.resetDerivedSequences();
        StartLine start(2);
        QVector<QString> seen[2];
        std::future<void> threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::async(std::launch::async, [&, t] {
                start.arriveAndWait();
                if (!series.prepareFrameSequence(1))
                    return;
                for (int g = 0; g < series.groupCount(1); ++g) {
                    for (int i = 0; i < series.frameCount(1, g); ++i)
                        seen[t].append(series.frameEntry(1, i, g).objectUid);
                }
            });
        }
        for (std::future<void> &thread : threads)
            waitOrAbort(thread, "prepareFrameSequence");
        ASSERT_EQ(series.groupCount(1), 2);
        // Guards the comparison: two empty lists, left by failed preparations, would be equal too.
        ASSERT_EQ(seen[0].size(), 300);
        EXPECT_EQ(seen[0], seen[1]);
    }
}

TEST(SeriesStress, CopyingAttributesIntoEachOther)
{
    Series a(QStringLiteral("a"), QWeakPointer<Study>());
    Series b(QStringLiteral("b"), QWeakPointer<Study>());
    a.setSeriesDescription(QStringLiteral("A"));
    b.setSeriesDescription(QStringLiteral("B"));
    StartLine start(2);
    auto copyLoop = [&start](Series *from, Series *to) {
        start.arriveAndWait();
        for (int i = 0; i < 20000; ++i) {
            // One thread copies a to b while the other copies b to a, so locking the source and
            // then the target would deadlock.
            from->copyAttributesTo(to);
            to->setModality(QStringLiteral("MR"));
        }
    };
    std::future<void> forward = std::async(std::launch::async, copyLoop, &a, &b);
    std::future<void> backward = std::async(std::launch::async, copyLoop, &b, &a);
    waitOrAbort(forward, "copyAttributesTo a->b");
    waitOrAbort(backward, "copyAttributesTo b->a");
    // Whichever copy finishes first makes both descriptions equal, and later copies carry the same
    // text. Interleaved halves could swap A and B instead.
    EXPECT_EQ(a.seriesDescription(), b.seriesDescription());
}
