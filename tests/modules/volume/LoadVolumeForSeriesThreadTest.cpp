// The volume loader on synthetic phases (publishing, reuse by a second form,
// failures that must leave the cache as it was, the retry on host memory)
// and on real series checked against scipy.
#include "LoadVolumeTestSupport.h"
#include "VolumeTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Halvex.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "SliceList.h"
#include "TestData.h"
#include "VolumeModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <vector>

using namespace VolumeTestSupport;

// LLVM inside PoCL, which the library's device list loads, gives the thread
// that starts it an alternate signal stack taken from malloc; AddressSanitizer
// would unmap it as its own when that thread ends.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

const QString kModeKey = QStringLiteral("Volume/SeriesSlicesMode");
const QString kDeviceKey = QStringLiteral("Volume/Render_device");

QVector<Frame> framesOfSize(int count, const QSize &size)
{
    QVector<Frame> frames = axialFrames(QVector<double>(count - 1, 0.5));
    for (Frame &f : frames)
        f.size = size;
    return frames;
}

} // namespace

class LoadVolumeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(resetCache(0));
        SettingsStore::instance()->remove(kModeKey);
        SettingsStore::instance()->remove(kDeviceKey);
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device_list"));
        // The host alone, whatever this machine has.
        m_devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
        RenderDeviceManager::setDeviceList(&m_devices);
    }
    void TearDown() override
    {
        RenderDeviceManager::setDeviceList(nullptr);
        SettingsStore::instance()->remove(kModeKey);
        SettingsStore::instance()->remove(kDeviceKey);
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device_list"));
        PixelDataCache::destroy();
    }

    // Runs a loader on the series to its end.
    static void runLoader(LoadVolumeForSeriesThread &thread, const QSharedPointer<Series> &series)
    {
        thread.setSeries(series);
        thread.start();
        ASSERT_TRUE(thread.wait(600000));
    }

    static PixelDataCache *cache() { return PixelDataCache::instance(); }

    FakeRenderDevices m_devices;

    // A new cache with a device pool 1 of that budget (none for 0).
    static bool resetCache(quint32 devicePoolBudget)
    {
        PixelDataCache::destroy();
        PixelDataCache *created = PixelDataCache::create();
        if (!created)
            return false;
        QList<int> pools{0};
        if (devicePoolBudget > 0) {
            created->definePool(1, devicePoolBudget, devicePoolBudget);
            pools.append(1);
        }
        return DicomObject::registerCacheTypes() && VolumeModel::registerCacheType(pools);
    }

    static PixelDataHandle cached(Series *series, int group, int mode, int pool)
    {
        return cache()->find(PixelDataCacheKey(series->frameCacheKey(0, group, volumeCacheKeySuffix(mode)),
                                               VolumeModel::cacheTypeId(), pool));
    }
};

TEST_F(LoadVolumeTest, PublishesEveryPhaseAndASecondFormReusesThem)
{
    constexpr int nx = 24, ny = 8, nz = 6;
    auto series = QSharedPointer<PixelTableSeries>::create(
        QVector<QVector<Frame>>{framesOfSize(nz, QSize(nx, ny)), framesOfSize(nz, QSize(nx, ny))});

    LoadVolumeForSeriesThread first;
    ProgressLog log(&first);
    runLoader(first, series);
    EXPECT_EQ(first.errorText(), QString());
    EXPECT_EQ(log.texts(), (QStringList{QStringLiteral("Creating volume(1/2)..."),
                                        QStringLiteral("Creating volume(2/2)...")}));
    EXPECT_EQ(log.totals().first().first, nz - 1);
    EXPECT_EQ(log.totals().last(), qMakePair(0, QString()));
    EXPECT_EQ(series->images.load(), 2 * nz);
    EXPECT_EQ(series->locks.load(), 2 * nz);

    const QVector<QVector<PixelDataHandle>> handles = first.layerHandles();
    ASSERT_EQ(handles.size(), 1);
    ASSERT_EQ(handles[0].size(), 2);
    quint64 bytes = 0;
    for (int g = 0; g < 2; ++g) {
        const PixelDataHandle found = cached(series.data(), g, 1, 0);
        ASSERT_NE(found.data(), nullptr);
        EXPECT_EQ(found.entry(), handles[0][g].entry());
        auto *model = static_cast<VolumeModel *>(found.data());
        // The loader's thread has ended: the model and its markers live on
        // with the application's thread.
        EXPECT_EQ(model->thread(), QCoreApplication::instance()->thread());
        EXPECT_EQ(model->markerData()->thread(), QCoreApplication::instance()->thread());
        bytes += model->byteSize();

        // Slice k climbs along the normal: the last frame of the table.
        ASSERT_EQ(hxGetVolumeSize(model->volume(), HXZAxis), nz);
        std::vector<qint16> voxels(size_t(model->sliceSize().width()) * ny * nz);
        ASSERT_EQ(model->sliceSize(), QSize(nx, ny));
        ASSERT_EQ(hxReadVolumeVoxels(model->volume(), voxels.data(), HXTypeSigned16), HXNoError);
        const SliceList list(series.data(), g, 1);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    ASSERT_EQ(voxels[(size_t(z) * ny + y) * nx + x], framePattern(x, y, list.frameIndex(z), g))
                        << x << "," << y << "," << z << " phase " << g;
    }
    EXPECT_EQ(cache()->poolUsed(0), bytes);

    // Another form on the same series, device and mode reads no slice.
    LoadVolumeForSeriesThread second;
    ProgressLog secondLog(&second);
    runLoader(second, series);
    EXPECT_EQ(second.errorText(), QString());
    EXPECT_EQ(secondLog.totals(), (QList<QPair<int, QString>>{qMakePair(0, QString())}));
    EXPECT_EQ(series->images.load(), 2 * nz);
    EXPECT_EQ(series->locks.load(), 2 * nz);
    ASSERT_EQ(second.layerHandles().value(0).size(), 2);
    EXPECT_EQ(second.layerHandles()[0][1].entry(), handles[0][1].entry());
    EXPECT_EQ(cache()->poolUsed(0), bytes);

    // The other slices mode has keys of its own and builds anew.
    SettingsStore::instance()->setValue(kModeKey, 2);
    LoadVolumeForSeriesThread third;
    runLoader(third, series);
    EXPECT_EQ(third.errorText(), QString());
    EXPECT_EQ(series->images.load(), 4 * nz);
    const PixelDataHandle run = cached(series.data(), 1, 2, 0);
    ASSERT_NE(run.data(), nullptr);
    EXPECT_TRUE(run.entry()->key().id().endsWith(QStringLiteral("#1#mode=2")));
    EXPECT_EQ(static_cast<VolumeModel *>(run.data())->slicesMode(), 2);
    EXPECT_NE(run.entry(), handles[0][1].entry());
    QString problem;
    EXPECT_TRUE(cache()->checkInvariants(&problem)) << qPrintable(problem);
}

TEST_F(LoadVolumeTest, AFailedBuildLeavesTheCacheAsItWas)
{
    enum Fault { Stop, SizeOf, Missing, None };
    struct Case
    {
        const char *name;
        int firstCount;
        int secondCount;
        int faultySlice; // of phase 1, counted from 0
        Fault fault;
        QString error;
        int samplesPerPixel = 1;
        quint32 poolBytes = 0; // host pool's budget and capacity; 0 leaves them
    };
    // 50 slices pass more than one batch on any pool: the slice number must
    // count over the whole phase, not within a batch.
    const Case cases[] = {
        {"one-slice phase", 6, 1, -1, None, QStringLiteral("Error: not enough slices")},
        {"slice of another size", 6, 50, 45, SizeOf,
         QStringLiteral("Error: invalid slice #46: different slice size")},
        {"slice without pixels", 6, 50, 2, Missing, QStringLiteral("Error: invalid slice #3: no slice data")},
        {"stopped while filling", 6, 50, 10, Stop, QStringLiteral("stopped by user")},
        {"colour frames, no model", 6, 6, -1, None, QStringLiteral("Error: out of memory"), 3},
        {"volumes larger than the pool", 6, 50, -1, None,
         QStringLiteral("Error: the volume needs 14336 bytes, more than the volume memory (6000 bytes)"), 1, 6000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(resetCache(0));
        QVector<Frame> second = framesOfSize(c.secondCount, QSize(16, 8));
        auto probe = QSharedPointer<PixelTableSeries>::create(
            QVector<QVector<Frame>>{framesOfSize(c.firstCount, QSize(16, 8)), second});
        const int faultyFrame = c.faultySlice >= 0 ? SliceList(probe.data(), 1, 1).frameIndex(c.faultySlice) : -1;
        if (c.fault == SizeOf)
            second[faultyFrame].size = QSize(16, 9);
        Pixels pixels;
        pixels.samplesPerPixel = c.samplesPerPixel;
        auto series = QSharedPointer<PixelTableSeries>::create(
            QVector<QVector<Frame>>{framesOfSize(c.firstCount, QSize(16, 8)), second}, pixels);
        if (c.poolBytes > 0) {
            ASSERT_TRUE(cache()->setPoolBudget(0, c.poolBytes, c.poolBytes));
        }

        LoadVolumeForSeriesThread thread;
        if (c.fault == Missing) {
            series->missingGroup = 1;
            series->missingFrame = faultyFrame;
        }
        if (c.fault == Stop) {
            series->onFrame = [&thread, faultyFrame](int group, int frame) {
                if (group == 1 && frame == faultyFrame)
                    thread.stop();
            };
        }
        // Something cached before stays, counted as it was.
        PixelDataHandle other = cache()->lock(PixelDataCacheKey(QStringLiteral("other"), VolumeModel::cacheTypeId(), 0));
        ASSERT_TRUE(cache()->reserve(0, 1000));
        other.entry()->setData(new VolumeModel(nullptr, 0, 1), 1000);
        cache()->endLoading(other.entry());
        other.release();
        const quint32 used = cache()->poolUsed(0);

        ProgressLog log(&thread);
        runLoader(thread, series);
        EXPECT_EQ(thread.errorText(), c.error);
        EXPECT_EQ(log.totals().last(), qMakePair(0, QString()));
        EXPECT_EQ(cache()->poolUsed(0), used);
        for (int g = 0; g < 2; ++g)
            EXPECT_EQ(cached(series.data(), g, 1, 0).entry(), nullptr) << "phase " << g;
        QString problem;
        EXPECT_TRUE(cache()->checkInvariants(&problem)) << qPrintable(problem);

        // The faults were in the frames, not in the cache: once the thread's
        // handles are gone, a sound series builds under the same keys.
        const QSharedPointer<PixelTableSeries> sound = QSharedPointer<PixelTableSeries>::create(
            QVector<QVector<Frame>>{framesOfSize(6, QSize(16, 8)), framesOfSize(6, QSize(16, 8))});
        LoadVolumeForSeriesThread again;
        runLoader(again, sound);
        EXPECT_EQ(again.errorText(), QString());
    }
}

// Series that cannot become a volume for a reason of their own, not for
// want of memory: each is refused before anything is reserved, with its cause.
TEST_F(LoadVolumeTest, RefusalsNameTheirCause)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QString noSliceSpacing = QStringLiteral("Error: no usable spacing between slices");
    const QString noPixelSpacing = QStringLiteral("Error: no usable pixel spacing");
    struct Case
    {
        const char *name;
        int count;
        QSize size;
        double gap;          // between the middle slices, the others 0.5 mm apart
        float pixelSpacing;
        QString error;
    };
    const Case cases[] = {
        {"a gap that is not a number", 6, {16, 8}, nan, 0.5f, noSliceSpacing},
        {"coincident slices", 6, {16, 8}, 0.0, 0.5f, noSliceSpacing},
        {"an infinite gap", 6, {16, 8}, inf, 0.5f, noSliceSpacing},
        {"pixel spacing not a number", 6, {16, 8}, 0.5, float(nan), noPixelSpacing},
        {"pixel spacing 0", 6, {16, 8}, 0.5, 0.0f, noPixelSpacing},
        {"pixel spacing negative", 6, {16, 8}, 0.5, -0.5f, noPixelSpacing},
        {"pixel spacing infinite", 6, {16, 8}, 0.5, float(inf), noPixelSpacing},
        {"2000 slices of 1 x 1", 2000, {1, 1}, 0.5, 0.5f,
         QStringLiteral("Error: slices too small: a volume needs at least 2 voxels along each axis")},
        {"16 x 1 slices", 6, {16, 1}, 0.5, 0.5f,
         QStringLiteral("Error: slices too small: a volume needs at least 2 voxels along each axis")},
        // 65535 x 65535 x 3 voxels of 2 bytes; below, exactly 4 GiB.
        {"65535 x 65535", 3, {65535, 65535}, 0.5, 0.5f,
         QStringLiteral("Error: the volume needs 25769017350 bytes, more than the largest volume the viewer "
                        "holds (4294967295 bytes)")},
        {"4 GiB", 2, {32768, 32768}, 0.5, 0.5f,
         QStringLiteral("Error: the volume needs 4294967296 bytes, more than the largest volume the viewer "
                        "holds (4294967295 bytes)")},
        // Resampled to the pixel spacing along z: more slices than the
        // library's resampling tables index. A small volume, no memory matter.
        {"33000 slices of 2 x 2, resampled", 33000, {2, 2}, 0.5, 0.6f,
         QStringLiteral("Error: a volume of 2 x 2 x 27500 voxels from 33000 slices cannot be built: an axis "
                        "that is resampled may have at most 32767 slices or samples")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All the host memory the cache can count: no refusal is the budget's.
        ASSERT_TRUE(resetCache(0));
        ASSERT_TRUE(cache()->setPoolBudget(0, 0xFFFFFFFFu, 0xFFFFFFFFu));
        QVector<double> gaps(c.count - 1, 0.5);
        gaps[gaps.size() / 2] = c.gap;
        QVector<Frame> frames = axialFrames(gaps);
        for (Frame &f : frames) {
            f.size = c.size;
            f.spacing = c.pixelSpacing;
        }
        Pixels pixels;
        pixels.pixelSpacing = c.pixelSpacing;
        auto series = QSharedPointer<PixelTableSeries>::create(QVector<QVector<Frame>>{frames}, pixels);
        LoadVolumeForSeriesThread thread;
        runLoader(thread, series);
        EXPECT_EQ(thread.errorText().toStdString(), c.error.toStdString());
        EXPECT_EQ(series->images.load(), 0);
        EXPECT_EQ(cache()->poolUsed(0), 0u);
    }
}

TEST_F(LoadVolumeTest, ADeviceThatCannotHoldTheVolumeFallsBackToHostMemory)
{
    // A device the library does not have: placing a volume there fails
    // with nothing to evict.
    m_devices.devices.append({HXDeviceCUDA, QStringLiteral("Gone"), QStringLiteral("CUDA.Gone"), 30.0});
    SettingsStore::instance()->setValue(kDeviceKey, QStringLiteral("CUDA.Gone"));
    ASSERT_EQ(RenderDeviceManager::currentDevice(), 1);
    ASSERT_TRUE(resetCache(100000000u));

    struct Case
    {
        const char *name;
        bool stop;
        QString error;
    };
    const Case cases[] = {
        {"built in host memory", false, QString()},
        {"stopped in host memory after the retry", true, QStringLiteral("stopped by user")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Another frame count, another key: nothing of the first case is reused.
        auto series = QSharedPointer<PixelTableSeries>::create(
            QVector<QVector<Frame>>{framesOfSize(c.stop ? 14 : 12, QSize(16, 8))});
        LoadVolumeForSeriesThread thread;
        if (c.stop) {
            series->onFrame = [&thread](int, int frame) {
                if (frame == 4)
                    thread.stop();
            };
        }
        const quint32 used = cache()->poolUsed(0);
        runLoader(thread, series);
        EXPECT_EQ(thread.errorText(), c.error);
        EXPECT_EQ(cache()->poolUsed(1), 0u);
        EXPECT_EQ(cached(series.data(), 0, 1, 1).entry(), nullptr);
        const PixelDataHandle host = cached(series.data(), 0, 1, 0);
        EXPECT_EQ(host.entry() != nullptr, !c.stop);
        if (c.stop) {
            EXPECT_EQ(cache()->poolUsed(0), used);
        } else {
            EXPECT_EQ(thread.layerHandles()[0][0].entry(), host.entry());
        }
    }
}

TEST_F(LoadVolumeTest, WithoutASeries)
{
    LoadVolumeForSeriesThread thread;
    thread.start();
    ASSERT_TRUE(thread.wait(600000));
    EXPECT_EQ(thread.errorText(), QStringLiteral("Error: invalid thread parameters"));
    EXPECT_TRUE(thread.layerHandles().isEmpty());
}
