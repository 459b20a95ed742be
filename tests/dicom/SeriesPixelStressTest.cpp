// Four loader workers run loadFramesPixelData on overlapping reference lists
// of one series while the main thread asks for frame images holding the
// series lock, as a view does: no deadlock, each frame decoded once, every
// image as a one-thread run gives it.
#include "DecoderTestSupport.h"
#include "DicomDirReader.h"
#include "DicomFrameDecoder.h"
#include "Series.h"
#include "StudyListFixtures.h"

#include "RasterImage.h"

#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QDirIterator>
#include <QHash>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

::testing::Environment *const s_seriesPixelStressTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// Worker w starts at object 10 w and takes 30, wrapping at 50: the starts 0, 10, 20 and 30 cover
// the whole series, and worker 3 ends on objects 0 to 9. Another count changes that coverage and
// overlap.
constexpr int kWorkers = 4;
constexpr int kWatchdogSeconds = 60;

// The series' own recursive mutex, which views hold while they wait for a frame.
struct SeriesLock : Series
{
    static std::recursive_mutex &of(const Series *series)
    {
        // Naming the member through SeriesLock satisfies the access rule for a protected member,
        // while the pointer still has the type of the class declaring it. It therefore applies to
        // a plain Series, with no cast and no SeriesLock object.
        return (series->*(&SeriesLock::mutex))();
    }
};

// Guards s_decodes, since decodes may finish on several threads at once.
std::mutex s_decodeMutex;
QHash<QString, int> s_decodes;

void countDecode(const PixelDataCacheKey &key, bool finished)
{
    // A decode adds one at its finishing call; calls with finished false are left out of the
    // count.
    if (!finished)
        return;
    std::lock_guard<std::mutex> guard(s_decodeMutex);
    ++s_decodes[key.id()];
}

// TINY_ALPHA's 50 records carry no pixels: each gets MR_small's frame raised
// by 10 per instance number, RLE-encoded (a derived fixture). The values put
// in are returned by SOP Instance UID, as the images must hold them.
bool deriveTinyAlpha(const QString &root, QHash<QString, QByteArray> *expected)
{
    if (!copyTree(dicomDirTests(QStringLiteral("TINY_ALPHA")), root))
        return false;
    DcmFileFormat source;
    if (source.loadFile(QFile::encodeName(pydicomTestFile(QStringLiteral("MR_small.dcm"))).constData()).bad())
        return false;
    // Points into source's own dataset, so source must outlive the loop below.
    const Uint16 *mr = nullptr;
    unsigned long count = 0;
    if (source.getDataset()->findAndGetUint16Array(DCM_PixelData, mr, &count).bad() || count != 64 * 64)
        return false;

    // The RLE encoder has to be registered before chooseRepresentation can produce that transfer
    // syntax.
    DcmRLEEncoderRegistration::registerCodecs();
    QDirIterator it(root, { QStringLiteral("IM*") }, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        DcmFileFormat file;
        if (file.loadFile(path.constData()).bad())
            return false;
        DcmDataset *dataset = file.getDataset();
        long instance = 0;
        OFString uid;
        dataset->findAndGetLongInt(DCM_InstanceNumber, instance);
        dataset->findAndGetOFString(DCM_SOPInstanceUID, uid);
        std::vector<Uint16> pixels(count);
        // For instance 3 a stored -5 becomes 25; a negative sum is kept as its 16-bit two's
        // complement, which matches the signed PixelRepresentation set below. Different instance
        // numbers give different pixels, so an image of the wrong object shows up in the
        // comparison.
        for (unsigned long i = 0; i < count; ++i)
            pixels[i] = Uint16(Sint16(mr[i]) + 10 * instance);
        dataset->putAndInsertUint16(DCM_Rows, 64);
        dataset->putAndInsertUint16(DCM_Columns, 64);
        dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
        dataset->putAndInsertUint16(DCM_BitsStored, 16);
        dataset->putAndInsertUint16(DCM_HighBit, 15);
        dataset->putAndInsertUint16(DCM_PixelRepresentation, 1);
        dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(count));
        if (dataset->chooseRepresentation(EXS_RLELossless, nullptr).bad()
            || file.saveFile(path.constData(), EXS_RLELossless).bad())
            return false;
        // A deep copy of 4096 * 2 = 8192 bytes, as pixels ends with this pass. It is taken before
        // encoding, so the comparison covers the RLE round trip too.
        expected->insert(QString::fromLatin1(uid.c_str()),
                         QByteArray(reinterpret_cast<const char *>(pixels.data()), int(count * 2)));
        ++files;
    }
    DcmRLEEncoderRegistration::cleanup();
    return files == 50;
}

QSharedPointer<Series> readSeries(const QString &root, StudyCollection &collection)
{
    if (!DicomUtils::createStudyListByDicomDir(root, &collection, nullptr) || collection.count() != 1
        || collection.studyAt(0)->seriesCount() != 1)
        return QSharedPointer<Series>();
    return collection.studyAt(0)->seriesAt(0);
}

// The bytes are copied, so the result outlives a temporary image. Rows are taken to follow one
// another without padding; an invalid image gives an empty array, which differs from a frame's
// 8192 bytes.
QByteArray imageBytes(const RasterImage &image)
{
    if (!image.isValid())
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(image.constBits()),
                      image.width() * image.height() * RasterImage::bytesPerPixel(image.format()));
}

// Overlapping lists: worker w takes 30 of the 50 objects from 10 w on, half
// of them whole, half as frame 0, forwards or backwards.
QVector<DicomFrameRef> referencesOf(int worker, const QStringList &uids)
{
    QVector<DicomFrameRef> references;
    for (int i = 0; i < 30; ++i) {
        const QString &uid = uids.at((10 * worker + i) % uids.size());
        // Neighbouring workers ask for a shared object in different ways: object 10 is i = 10 for
        // worker 0, which takes it whole (-1), and i = 0 for worker 1, which takes frame 0.
        references.append(DicomFrameRef(uid, (i + worker) % 2 == 0 ? -1 : 0));
    }
    // Worker 1 runs from object 39 down to 10 while worker 0 runs from 0 up to 29, so the two meet
    // from opposite ends.
    if (worker % 2 == 1)
        std::reverse(references.begin(), references.end());
    return references;
}

// Ends the process when the test has not finished in time: a deadlock
// would hang the run otherwise.
class Watchdog
{
public:
    Watchdog()
        : m_thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate covers spurious wakeups and a test that finishes before this wait
            // begins.
            if (!m_done.wait_for(lock, std::chrono::seconds(kWatchdogSeconds), [this] { return m_finished; })) {
                std::fprintf(stderr, "SeriesPixelStress: no end after %d s, a deadlock\n", kWatchdogSeconds);
                std::fflush(nullptr);
                // Skips destructors and exit handlers, which could block on the stuck threads;
                // hence the explicit flush before it.
                std::_Exit(1);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            // Set under the mutex, so the change cannot fall between the thread's check and its
            // sleep and lose the wakeup. The block releases it before join, because the thread
            // needs it to return from the wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last: members are constructed in this order, and the thread uses the three above as
    // soon as it starts.
    std::thread m_thread;
};

TEST(SeriesPixelStress, LoadersAndViewShareEachFrame)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("TINY_ALPHA"));
    QHash<QString, QByteArray> expected;
    ASSERT_TRUE(deriveTinyAlpha(root, &expected));

    // One thread: every frame through the series, as the values put in.
    QHash<QString, QByteArray> reference;
    QStringList uids;
    {
        StudyCollection collection;
        const QSharedPointer<Series> series = readSeries(root, collection);
        ASSERT_TRUE(series);
        ASSERT_EQ(series->objectCount(), 50);
        for (int i = 0; i < 50; ++i)
            uids.append(series->objectAt(i)->sopInstanceUid());
        QVector<DicomFrameRef> all;
        for (const QString &uid : uids)
            all.append(DicomFrameRef(uid, -1));
        ASSERT_TRUE(series->loadFramesPixelData(all, true, nullptr));
        for (int i = 0; i < 50; ++i) {
            const QByteArray bytes = imageBytes(series->frameImage(0, i, 0, 0));
            EXPECT_EQ(bytes, expected.value(series->objectAt(i)->sopInstanceUid())) << i;
            reference.insert(series->objectAt(i)->sopInstanceUid(), bytes);
        }
    }
    // Every frame evicted: the frames are decoded again.
    PixelDataCache::instance()->evict(0, 0xFFFFFFFFu);
    // A frame still cached here would need no new decode, and its count below would be missing.
    ASSERT_EQ(PixelDataCache::instance()->poolUsed(0), 0u);

    StudyCollection collection;
    const QSharedPointer<Series> series = readSeries(root, collection);
    ASSERT_TRUE(series);
    {
        std::lock_guard<std::mutex> guard(s_decodeMutex);
        s_decodes.clear();
    }
    DicomUtils::setFrameDecodeObserver(&countDecode);
    const Watchdog watchdog;

    // Starts at the full count, so the loop below cannot read zero before the workers have begun.
    std::atomic<int> running{kWorkers};
    // One int per worker, written without a lock; std::vector<bool> would pack neighbours into
    // shared storage. -1 marks a worker that stored no result.
    std::vector<int> results(kWorkers, -1);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is copied because the loop changes it; the rest can be references, as the workers are
        // joined before those locals end.
        workers.emplace_back([&, w] {
            results[size_t(w)] = series->loadFramesPixelData(referencesOf(w, uids), true, nullptr) ? 1 : 0;
            running.fetch_sub(1);
        });
    }
    // The fixed seed repeats the order of the views, though not the interleaving of the threads.
    std::mt19937 random(162);
    int viewed = 0;
    QStringList mismatches;
    while (running.load() > 0 || viewed < 100) {
        const int index = int(random() % 50);
        // Held over both calls, so the UID and the image come from one state of the series. Being
        // recursive, the mutex can be locked again by calls made on this thread; it is released
        // after each view to let the workers in.
        std::lock_guard<std::recursive_mutex> guard(SeriesLock::of(series.data()));
        const QString uid = series->frameEntry(0, index, 0).objectUid;
        if (imageBytes(series->frameImage(0, index, 0, 0)) != reference.value(uid))
            mismatches.append(uid);
        ++viewed;
    }
    for (std::thread &worker : workers)
        worker.join();
    // Removed after the joins, so the counts cover the concurrent part and not the image checks
    // below.
    DicomUtils::setFrameDecodeObserver(nullptr);

    EXPECT_EQ(results, std::vector<int>(kWorkers, 1));
    EXPECT_TRUE(mismatches.isEmpty()) << qPrintable(mismatches.join(' '));
    EXPECT_EQ(series->loadState(), 2);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(imageBytes(series->frameImage(0, i, 0, 0)), reference.value(series->objectAt(i)->sopInstanceUid())) << i;
    std::lock_guard<std::mutex> guard(s_decodeMutex);
    // Together with the loop below: 50 keys show that no frame was missed, and a count of 2 would
    // show two threads decoding the same frame.
    EXPECT_EQ(s_decodes.size(), 50);
    for (auto it = s_decodes.constBegin(); it != s_decodes.constEnd(); ++it)
        EXPECT_EQ(it.value(), 1) << qPrintable(it.key());
    QString problem;
    EXPECT_TRUE(PixelDataCache::instance()->checkInvariants(&problem)) << qPrintable(problem);
}

} // namespace
