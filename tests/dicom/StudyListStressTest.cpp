/*
 * Copies three patient folders and their DICOMDIR into a temporary medium, then lets three threads
 * fill one collection from it and checks the totals once all have joined.
 */
#include "StudyListFixtures.h"

#include "DicomDirReader.h"
#include "DicomFolderScan.h"

#include <QTemporaryDir>

#include <thread>
#include <vector>

// Two DICOMDIR reads and a folder scan of one medium fill one collection at
// once: every study, series and object exists once.
TEST(StudyListStress, ConcurrentBuildersShareOneCollection)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("medium"));
    for (const char *patient : {"77654033", "98892001", "98892003"}) {
        const QString name = QString::fromLatin1(patient);
        ASSERT_TRUE(copyTree(dicomDirTests(name), root + QLatin1Char('/') + name));
    }
    // QFile::copy creates no folders, so root must already exist from the tree copies above.
    ASSERT_TRUE(QFile::copy(dicomDirTests(QStringLiteral("DICOMDIR")),
                            root + QStringLiteral("/DICOMDIR")));

    // Thread timing differs from run to run, so three rounds, each with an empty collection, give
    // a clash more chances to show.
    for (int round = 0; round < 3; ++round) {
        StudyCollection collection;
        // Each thread writes its own element and the test reads them after the joins, so the array
        // needs no lock.
        bool results[3] = {false, false, false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            results[0] = DicomUtils::createStudyListByDicomDir(root, &collection, nullptr);
        });
        threads.emplace_back([&] {
            results[1] = DicomUtils::createStudyListByFolder(root, &collection, nullptr);
        });
        threads.emplace_back([&] {
            results[2] = DicomUtils::createStudyListByDicomDir(root, &collection, nullptr);
        });
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_TRUE(results[0] && results[1] && results[2]);
        EXPECT_EQ(collection.count(), 6);
        EXPECT_EQ(seriesTotal(collection), 13);
        EXPECT_EQ(collection.objectCount(), 31);
    }
}
