/*
 * Eight threads repeatedly request the same 16 studies of 8 series while also writing counts and
 * reading totals. Each thread notes the first pointer it got for a series UID and checks later
 * answers against it. After the join, the main thread compares these notes with what the
 * collection holds.
 */
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include <atomic>
#include <thread>
#include <vector>

// Builders on several threads ask for the same new studies and series at the
// same time: each UID must end up with exactly one record.
TEST(StudyCollectionStress, FindOrCreateFromEightThreads)
{
    constexpr int kThreads = 8;
    constexpr int kStudies = 16;
    constexpr int kSeries = 8;
    constexpr int kRounds = 20;

    StudyCollection collection;
    std::atomic<int> ready{0};
    // Sized before the threads start, and each thread touches only its own element, so no lock is
    // needed.
    std::vector<QHash<QString, Series *>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Holds the threads back until all eight run, so the first round, which creates the
            // records, really overlaps.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (int s = 0; s < kStudies; ++s) {
                    // Each thread walks the UIDs from its own starting point.
                    const int studyIndex = (s + t) % kStudies;
                    const QString studyUid = QStringLiteral("1.2.%1").arg(studyIndex);
                    QSharedPointer<Study> study = collection.findOrCreateStudy(studyUid);
                    for (int k = 0; k < kSeries; ++k) {
                        const QString seriesUid = studyUid + QStringLiteral(".%1").arg((k + t) % kSeries);
                        QSharedPointer<Series> series = Study::getOrCreateSeries(study, seriesUid);
                        // A new UID gets a null entry here. The reference is used only before the
                        // next insertion, which may move entries.
                        Series *&first = seen[t][seriesUid];
                        if (!first)
                            first = series.data();
                        EXPECT_EQ(first, series.data());
                        series->setInstanceCount(round + 1);
                        study->setInstanceCount(round);
                        (void)study->instanceCount();
                        (void)study->seriesIndex(seriesUid);
                        (void)collection.objectCount();
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    ASSERT_EQ(collection.count(), kStudies);
    QSet<QString> studyUids;
    for (int i = 0; i < collection.count(); ++i) {
        QSharedPointer<Study> study = collection.studyAt(i);
        studyUids.insert(study->studyInstanceUid());
        EXPECT_EQ(study->seriesCount(), kSeries);
        for (int k = 0; k < study->seriesCount(); ++k) {
            QSharedPointer<Series> series = study->seriesAt(k);
            ASSERT_TRUE(series);
            EXPECT_EQ(series->study(), study);
            // A thread can be consistent with itself and still hold a duplicate, so all eight must
            // have seen the stored series.
            for (int t = 0; t < kThreads; ++t)
                EXPECT_EQ(seen[t].value(series->seriesInstanceUid()), series.data());
        }
    }
    // The count alone would not reveal two records sharing one UID.
    EXPECT_EQ(studyUids.size(), kStudies);
}
