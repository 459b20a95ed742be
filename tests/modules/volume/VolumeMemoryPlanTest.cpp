// The module's division of the pixel-data cache, and its initialisation
// with the histogram of a cached volume.
#include "LoadVolumeTestSupport.h"

#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Halvex.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "VolumeMemoryPlan.h"
#include "VolumeModel.h"
#include "VolumeViewerModuleInfo.h"

#include <gtest/gtest.h>

#include <vector>

using namespace VolumeTestSupport;

namespace {
// Checks how the module divides cache memory between the host pool and one pool per render device,
// and what initialising it registers. The first test calls planVolumePools with given memory
// sizes; the second reaches the same figures through a fake device list and
// VolumeViewerModuleInfo. The last one loads a volume and compares the series' histogram with a
// count of the voxels read back. Cache, device list and histogram provider are shared by the whole
// process, so each test sets them up first and clears them at the end.
constexpr quint32 MiB = 1024u * 1024u;
// As a 32-bit value this can be multiplied by 3 at most; 4 * GiB would wrap to 0.
constexpr quint32 GiB = 1024u * MiB;
} // namespace

// In the expected figures a device's budget is half its memory less 50 MiB, but at least 50 MiB.
// The host budget gives up 1 GiB or an eighth of the device budgets, whichever is more, and keeps
// at least 300 MiB. The host capacity gives up an eighth of the device memory and keeps at least
// 500 MiB. For one GPU of 2 GiB: 1024 - 50 = 974 MiB of budget, and 256 MiB off the host capacity.
TEST(VolumeMemoryPlan, PoolsForTheDevices)
{
    struct Pool
    {
        quint32 budget;
        quint32 capacity;
    };
    struct Case
    {
        const char *name;
        quint32 hostBudget;
        quint32 hostCapacity;
        QVector<quint64> devices; // entry 0, the CPU, is not read
        Pool host;
        QVector<Pool> pools;      // of devices 1 on
    };
    // The largest 32-bit value, one byte short of 4 GiB.
    const quint32 most = 0xFFFFFFFFu;
    const Case cases[] = {
        {"CPU only, 1.5 GiB", GiB + GiB / 2, most, {0}, {GiB / 2, most}, {}},
        {"one GPU of 2 GiB", 3 * GiB, most, {0, 2 * GiB}, {2 * GiB, most - 256 * MiB}, {{974 * MiB, 2 * GiB}}},
        {"1.2 GiB keeps 300 MiB", quint32(1.2 * GiB), most, {0}, {300 * MiB, most}, {}},
        {"a GPU without memory", 3 * GiB, most, {0, 0}, {2 * GiB, most}, {{50 * MiB, 0}}},
        {"the capacity keeps 500 MiB", 3 * GiB, 600 * MiB, {0, most}, {2 * GiB, 500 * MiB},
         {{most / 2 - 50 * MiB, most}}},
        // Eight eighths of large budgets give up more than 1 GiB.
        {"eight large GPUs", 3 * GiB + GiB / 2, most, {0, most, most, most, most, most, most, most, most},
         {3 * GiB + GiB / 2 - 8 * ((most / 2 - 50 * MiB) / 8), 500 * MiB},
         QVector<Pool>(8, Pool{most / 2 - 50 * MiB, most})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so that pools set by the previous one can't affect the
        // figures.
        PixelDataCache::destroy();
        PixelDataCache *cache = PixelDataCache::create();
        ASSERT_NE(cache, nullptr);
        // The plan starts from the budget and capacity pool 0 already has, so these must be set
        // before it runs.
        ASSERT_TRUE(cache->setPoolBudget(0, c.hostBudget, c.hostCapacity));
        const QList<int> pools = planVolumePools(cache, c.devices);
        // Asserted first because the loop below indexes the returned list. Pool 0 is the host, and
        // pool i + 1 belongs to device i + 1.
        ASSERT_EQ(pools.size(), c.pools.size() + 1);
        EXPECT_EQ(pools.first(), 0);
        EXPECT_EQ(cache->poolBudget(0), c.host.budget);
        EXPECT_EQ(cache->poolCapacity(0), c.host.capacity);
        for (int i = 0; i < c.pools.size(); ++i) {
            EXPECT_EQ(pools[i + 1], i + 1);
            EXPECT_EQ(cache->poolBudget(i + 1), c.pools[i].budget) << "pool " << i + 1;
            EXPECT_EQ(cache->poolCapacity(i + 1), c.pools[i].capacity) << "pool " << i + 1;
        }
    }
    PixelDataCache::destroy();
    // The library's own device list: its CPU has no device memory (the
    // 32-bit query's -1 is not read as a size).
    RenderDeviceManager::setDeviceList(nullptr);
    EXPECT_EQ(deviceMemoryBytes(0), 0u);
}

// Cards of 2 GiB and more: the library's 32-bit figure is negative from
// 2 GiB and holds only the low 32 bits (0 for 8 and 12 GiB) of a CUDA card.
TEST(VolumeViewerModuleInit, DevicePoolsFollowTheWholeDeviceMemory)
{
    // Memory sizes from 4 GiB up need 64-bit arithmetic, while budgets and capacities stay 32-bit
    // and stop at most. For 12 GiB, half less 50 MiB is 6094 MiB, which doesn't fit, so the budget
    // is most. The host's share is still reckoned from the 6094: in the last case (974 + 1998 +
    // 4046 + 6094) / 8 = 1639 MiB.
    const quint64 GiB64 = quint64(GiB);
    const quint32 most = 0xFFFFFFFFu;
    struct Pool
    {
        quint32 budget;
        quint32 capacity;
    };
    struct Case
    {
        const char *name;
        QVector<quint64> memory; // of devices 1 on
        QVector<Pool> pools;
        Pool host;
    };
    const Case cases[] = {
        {"2 GiB", {2 * GiB64}, {{974 * MiB, 2 * GiB}}, {2 * GiB, most - 256 * MiB}},
        {"4 GiB", {4 * GiB64}, {{1998 * MiB, most}}, {2 * GiB, most - 512 * MiB}},
        {"8 GiB", {8 * GiB64}, {{4046 * MiB, most}}, {2 * GiB, most - GiB}},
        {"12 GiB", {12 * GiB64}, {{most, most}}, {2 * GiB, most - GiB - GiB / 2}},
        // Eighths of 974 + 1998 + 4046 + 6094 MiB of budget, of 26 GiB of memory.
        {"all four", {2 * GiB64, 4 * GiB64, 8 * GiB64, 12 * GiB64},
         {{974 * MiB, 2 * GiB}, {1998 * MiB, most}, {4046 * MiB, most}, {most, most}},
         {3 * GiB - 1639 * MiB, most - 3 * GiB - GiB / 4}},
    };
    SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderDevices devices;
        // The CPU takes index 0, so memory[i] belongs to device and pool i + 1.
        devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
        for (int i = 0; i < c.memory.size(); ++i) {
            const QString name = QStringLiteral("Card %1").arg(i + 1);
            devices.devices.append({HXDeviceOpenCL, name, QStringLiteral("opencl.") + name, 30.0, c.memory[i]});
        }
        // Has to precede initialize, which sizes the pools from the devices listed at that moment.
        RenderDeviceManager::setDeviceList(&devices);
        PixelDataCache::destroy();
        PixelDataCache *cache = PixelDataCache::create();
        ASSERT_NE(cache, nullptr);
        ASSERT_TRUE(cache->setPoolBudget(0, 3 * GiB, most));
        {
            // The module is gone before the pools are read, so the division has to outlast it.
            VolumeViewerModuleInfo module;
            ASSERT_TRUE(module.initialize());
        }
        for (int i = 0; i < c.pools.size(); ++i) {
            EXPECT_EQ(cache->poolBudget(i + 1), c.pools[i].budget) << "pool " << i + 1;
            EXPECT_EQ(cache->poolCapacity(i + 1), c.pools[i].capacity) << "pool " << i + 1;
        }
        EXPECT_EQ(cache->poolBudget(0), c.host.budget);
        EXPECT_EQ(cache->poolCapacity(0), c.host.capacity);
        Series::setHistogramProvider(nullptr);
        // The fake list is local to this iteration, so its address must be withdrawn before it is
        // destroyed.
        RenderDeviceManager::setDeviceList(nullptr);
    }
    PixelDataCache::destroy();
}

TEST(VolumeViewerModuleInit, RegistersTheVolumesAndTheirHistogram)
{
    FakeRenderDevices devices;
    devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
    RenderDeviceManager::setDeviceList(&devices);
    SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));

    // Without a cache nothing can be registered: no name, no description.
    PixelDataCache::destroy();
    {
        VolumeViewerModuleInfo module;
        EXPECT_FALSE(module.initialize());
        EXPECT_TRUE(module.name().isEmpty());
        EXPECT_TRUE(module.description().isEmpty());
    }

    PixelDataCache *cache = PixelDataCache::create();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    ASSERT_TRUE(cache->setPoolBudget(0, 3 * GiB, 0xFFFFFFFFu));
    VolumeViewerModuleInfo module;
    ASSERT_TRUE(module.initialize());
    EXPECT_EQ(module.name(), QStringLiteral("3D reconstruction"));
    // With only a CPU the host gives up the fixed 1 GiB of its 3.
    EXPECT_EQ(cache->poolBudget(0), 2 * GiB);
    EXPECT_GE(VolumeModel::cacheTypeId(), 0);

    // The series' histogram comes from its cached volume.
    QVector<Frame> frames = axialFrames(QVector<double>(5, 0.5));
    for (Frame &f : frames)
        f.size = QSize(16, 8);
    auto series = QSharedPointer<PixelTableSeries>::create(QVector<QVector<Frame>>{frames});
    const int low = -1000, high = 1000;
    // One bin per value from -1000 to 1000, 2001 in all. The -1 shows bins the histogram leaves
    // unwritten, which must hold 0 when no voxel has their value.
    std::vector<int> counts(size_t(high - low + 1), -1);
    // Nothing has loaded the series yet, so there is no cached volume to count. The same call
    // succeeds once the loader has finished.
    EXPECT_FALSE(series->frameHistogram(counts.data(), low, high, 0, QString()));
    LoadVolumeForSeriesThread thread;
    thread.setSeries(series);
    thread.start();
    ASSERT_TRUE(thread.wait(600000));
    ASSERT_EQ(thread.errorText(), QString());
    ASSERT_TRUE(series->frameHistogram(counts.data(), low, high, 0, QString()));
    // The loader's handles lead to the cached model, so thread has to stay alive while the model
    // is read.
    auto *model = static_cast<VolumeModel *>(thread.layerHandles()[0][0].data());
    ASSERT_NE(model, nullptr);
    // Voxels are 16-bit, two bytes each.
    std::vector<qint16> voxels(model->byteSize() / 2);
    ASSERT_EQ(hxReadVolumeVoxels(model->volume(), voxels.data(), HXTypeSigned16), HXNoError);
    std::vector<int> expected(counts.size(), 0);
    for (qint16 v : voxels)
        ++expected[size_t(v - low)];
    EXPECT_EQ(counts, expected);

    // Cleared while the fake list and the module still exist, so no process-wide pointer to the
    // list outlives this test.
    Series::setHistogramProvider(nullptr);
    RenderDeviceManager::setDeviceList(nullptr);
    PixelDataCache::destroy();
}
