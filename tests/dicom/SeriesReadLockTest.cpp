#include "DecoderTestSupport.h"
#include "DicomFileRead.h"
#include "DicomObjectLoad.h"
#include "FileIdentity.h"
#include "Series.h"
#include "SeriesObjectFacts.h"
#include "SeriesPixelFixtures.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

::testing::Environment *const s_seriesReadLockTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// What another thread (the GUI thread drawing the study list) finds while a
// file of the series is read and while its header is parsed: whether the
// series' lock and the record's were free each time, and what the record
// held as the file was first read.
struct LockProbe
{
    QString path;
    Series *series = nullptr;
    DicomObject *record = nullptr;
    int reads = 0;
    int parses = 0;
    bool seriesFree = true;
    bool recordFree = true;
    bool recordLoaded = false;
    int recordFrames = 0;
    std::vector<std::thread> askers;
};
LockProbe *s_lockProbe = nullptr;

void askFromAnotherThread(LockProbe *probe, bool firstRead)
{
    auto seriesAnswered = std::make_shared<std::atomic<bool>>(false);
    auto recordAnswered = std::make_shared<std::atomic<bool>>(false);
    probe->askers.emplace_back([probe, firstRead, seriesAnswered, recordAnswered] {
        probe->series->thumbnail();
        seriesAnswered->store(true);
        const bool loaded = probe->record->isLoaded();
        const int frames = SeriesObjectFacts::pixelInfo(probe->record).numberOfFrames;
        if (firstRead) {
            probe->recordLoaded = loaded;
            probe->recordFrames = frames;
        }
        recordAnswered->store(true);
    });
    // Only a guard against waiting for ever: a lock held across the read or
    // the parse keeps the asker waiting until their caller lets it go.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!recordAnswered->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    probe->seriesFree = probe->seriesFree && seriesAnswered->load();
    probe->recordFree = probe->recordFree && recordAnswered->load();
}

// On the reading thread once the file is read, before its parse.
void askAsFileIsRead(const QString &path)
{
    LockProbe *probe = s_lockProbe;
    if (probe && path == probe->path)
        askFromAnotherThread(probe, probe->reads++ == 0);
}

// On the reading thread once a header is parsed, before the record takes it.
void askAsHeaderIsParsed(const DicomObject *)
{
    if (LockProbe *probe = s_lockProbe) {
        ++probe->parses;
        askFromAnotherThread(probe, false);
    }
}

} // namespace

// Whatever reads a file of the series (a save's reread of the header, a
// frame's decode, an unread header asked for a frame's description or the
// spatial sort) holds neither the series' lock nor the record's while it
// reads or parses; a save's reread leaves the record loaded with the header
// before until the new one is read, then takes it.
TEST(SeriesReadLock, AReadHoldsNoLockTheGuiThreadTakes)
{
    struct Case
    {
        const char *what;
        bool readFirst;
        std::function<void(Series &, const QString &)> read;
    };
    const Case cases[] = {
        {"a save's reread", true, [](Series &series, const QString &path) { EXPECT_TRUE(series.forgetFile(path)); }},
        {"a frame's decode", true,
         [](Series &series, const QString &) { EXPECT_TRUE(series.lockFramePixelData(0, 0, 0, 0).data()); }},
        {"a frame's description", false,
         [](Series &series, const QString &) { EXPECT_EQ(series.frameInfo(0, 0, 0, 0).size.width(), 64); }},
        {"the spatial sort", false, [](Series &series, const QString &) { series.prepareFrameSequence(1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.163.1");
        const QString path = dir.filePath(QStringLiteral("frames.dcm"));
        ASSERT_FALSE(SeriesPixelFixtures::derivedMultiFrame(path, uid, 3).isEmpty());
        Series series(QStringLiteral("1.2.826.0.1.3680043.10.163.2"), QWeakPointer<Study>());
        DicomObject *record = series.findOrCreateObject(uid, 1);
        record->setFilePath(path);
        if (c.readFirst) {
            ASSERT_TRUE(DicomUtils::loadObjectData(record, false, false, nullptr, nullptr, nullptr));
            // A save rewrote the file with a frame more.
            ASSERT_FALSE(SeriesPixelFixtures::derivedMultiFrame(path, uid, 4).isEmpty());
        }

        LockProbe probe;
        probe.path = path;
        probe.series = &series;
        probe.record = record;
        s_lockProbe = &probe;
        DicomFileRead::setReadObserver(&askAsFileIsRead);
        DicomUtils::setHeaderParseObserver(&askAsHeaderIsParsed);
        c.read(series, path);
        DicomFileRead::setReadObserver(nullptr);
        DicomUtils::setHeaderParseObserver(nullptr);
        s_lockProbe = nullptr;
        for (std::thread &asker : probe.askers)
            asker.join();

        ASSERT_GT(probe.reads, 0);
        ASSERT_GT(probe.parses, 0);
        EXPECT_TRUE(probe.seriesFree);
        EXPECT_TRUE(probe.recordFree);
        if (c.readFirst) {
            EXPECT_TRUE(probe.recordLoaded);
            EXPECT_EQ(probe.recordFrames, 3);
        }
        EXPECT_TRUE(record->isLoaded());
        EXPECT_EQ(SeriesObjectFacts::pixelInfo(record).numberOfFrames, c.readFirst ? 4 : 3);
        // What the export will compare its source with.
        EXPECT_TRUE(record->listedIdentity() == FileIdentity::of(path));
    }
}
