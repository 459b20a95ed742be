// Stops that arrive while a load is ending: the stop must never reach the
// load's controller once it is going away. Run under ThreadSanitizer too.
#include "StudyListMedia.h"

#include "StudyCollection.h"
#include "StudyListServiceThread.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <random>

TEST(StudyListServiceThreadStressTest, StopsRacingTheEndOfALoad)
{
    const QString media = dicomDirSample() + QStringLiteral("/TINY_ALPHA");

    // How long one load takes here, so the stops spread over its whole run.
    QElapsedTimer clock;
    clock.start();
    {
        StudyListServiceThread thread(nullptr);
        thread.setOperation(StudyListServiceThread::ReadDicomDir);
        thread.setSourcePath(media);
        thread.setStudyCollection(QSharedPointer<StudyCollection>::create());
        thread.start();
        ASSERT_TRUE(thread.wait(60000));
    }
    const qint64 loadMicroseconds = qMax<qint64>(clock.nsecsElapsed() / 1000, 50);

    std::mt19937 random(20);
    std::uniform_int_distribution<qint64> delay(0, loadMicroseconds + loadMicroseconds / 4);
    int stoppedEarly = 0;
    for (int i = 0; i < 150; ++i) {
        auto collection = QSharedPointer<StudyCollection>::create();
        StudyListServiceThread thread(nullptr);
        thread.setOperation(i % 2 == 0 ? StudyListServiceThread::ReadDicomDir : StudyListServiceThread::ScanFolder);
        thread.setSourcePath(media);
        thread.setStudyCollection(collection);
        thread.start();
        QThread::usleep(static_cast<unsigned long>(delay(random)));
        thread.stop();
        ASSERT_TRUE(thread.wait(60000));
        EXPECT_EQ(thread.errorMessage(), QString());
        if (collection->count() == 0)
            ++stoppedEarly;
    }
    // Some stops landed before the first study was read.
    EXPECT_GT(stoppedEarly, 0);
}
