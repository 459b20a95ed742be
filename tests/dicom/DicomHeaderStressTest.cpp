/*
 * Checks that reading a DICOM header on first access holds up under threads. Eight workers are
 * released at once, either onto one shared record, whose file must be read a single time, or onto
 * eight separate records, which must all end up loaded. A helper runs the workers and gathers the
 * frame attributes each one returned, while the log serves as the counter of reads.
 */
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "TestData.h"

#include "../renderconfig/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace {

// Runs body on eight threads released together.
template <typename Body>
std::vector<DicomFrameAttributes> onEightThreads(Body body)
{
    // Declared before the futures on purpose: futures from std::async wait for their threads when
    // destroyed, and they are destroyed first, so the counter outlives the threads that refer to
    // it.
    std::atomic<int> ready{0};
    std::vector<std::future<DicomFrameAttributes>> futures;
    for (int t = 0; t < 8; ++t) {
        // The async policy is needed: a deferred body would start only at get(), and the first one
        // would then spin for ever waiting for the other seven.
        futures.push_back(std::async(std::launch::async, [&ready, body] {
            ++ready;
            while (ready.load() < 8) {
            }
            return body();
        }));
    }
    std::vector<DicomFrameAttributes> results;
    for (auto &future : futures)
        results.push_back(future.get());
    return results;
}

} // namespace

// The file has no Slice Location, so every fill of the record writes exactly
// one line about it: one line means one read, whatever the threads did.
TEST(DicomHeaderStress, EightThreadsOnOneRecordReadItOnce)
{
    for (bool lazy : {true, false}) {
        SCOPED_TRACE(lazy ? "frame attributes" : "header loads");
        LogCapture log;
        DicomObject object(QStringLiteral("1.2.3"), 1);
        object.setFilePath(pydicomTestFile("JPEG2000.dcm"));
        const auto results = onEightThreads([&object, lazy] {
            if (!lazy) {
                EXPECT_TRUE(DicomUtils::loadObjectData(&object, false, false, nullptr, nullptr,
                                                       nullptr));
            }
            return object.frameAttributes(0);
        });
        EXPECT_TRUE(object.isLoaded());
        for (const DicomFrameAttributes &attributes : results)
            EXPECT_EQ(attributes.pixelSpacing, 2.26f);
        EXPECT_EQ(log.linesContaining(QStringLiteral("Cannot read slice location")).size(), 1);
    }
}

TEST(DicomHeaderStress, RecordsLoadInParallel)
{
    const QStringList files = {"CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm", "rtdose.dcm",
                               "MR_small_bigendian.dcm", "image_dfl.dcm", "SC_rgb_small_odd.dcm",
                               "MR_small_jp2klossless.dcm"};
    std::vector<std::unique_ptr<DicomObject>> objects;
    for (const QString &file : files) {
        objects.push_back(std::make_unique<DicomObject>(file, 1));
        objects.back()->setFilePath(pydicomTestFile(file));
    }
    std::atomic<int> next{0};
    onEightThreads([&] {
        // The atomic counter hands each worker a different index from 0 to 7, so the list needs at
        // least eight files.
        const int i = next++;
        return objects[size_t(i)]->frameAttributes(0);
    });
    for (const auto &object : objects)
        EXPECT_TRUE(object->isLoaded()) << qPrintable(object->sopInstanceUid());
}
