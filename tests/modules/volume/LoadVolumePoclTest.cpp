// The head CT built by the volume loader on PoCL's device, against the same
// volume built in host memory. A program of its own: the children pick the
// OpenCL devices, which they would inherit from a parent that another test
// had made list them.
#include "VolumeTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "PoclChild.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "SliceList.h"
#include "TestData.h"
#include "VolumeModel.h"

#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace VolumeTestSupport;

// LLVM inside PoCL gives the thread that starts it an alternate signal stack
// taken from malloc; AddressSanitizer would unmap it as its own when that
// thread ends.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

const QString kDeviceKey = QStringLiteral("Volume/Render_device");

// Runs a loader to its end; its error text.
QString runLoader(LoadVolumeForSeriesThread &thread, const QSharedPointer<Series> &series)
{
    thread.setSeries(series);
    thread.start();
    thread.wait();
    return thread.errorText();
}

std::vector<qint16> voxelsOf(const PixelDataHandle &handle)
{
    auto *model = static_cast<VolumeModel *>(handle.data());
    if (!model || !model->volume())
        return {};
    std::vector<qint16> voxels(size_t(model->byteSize() / 2));
    if (hxReadVolumeVoxels(model->volume(), voxels.data(), HXTypeSigned16) != HXNoError)
        return {};
    return voxels;
}

// In the child: a fresh cache (given back when cacheOut is not null) with
// the device's pool, the cache types registered and the folder's series read.
FolderSeries startChild(const QString &folder, PixelDataCache **cacheOut, int &failures)
{
    RenderDeviceManager::setDeviceList(nullptr);
    PixelDataCache::destroy();
    PixelDataCache *cache = PixelDataCache::create();
    if (cacheOut)
        *cacheOut = cache;
    CHILD_CHECK(cache != nullptr);
    if (!cache)
        return {};
    cache->definePool(1, 200u << 20, 400u << 20);
    CHILD_CHECK(DicomObject::registerCacheTypes() && VolumeModel::registerCacheType({0, 1}));
    FolderSeries loaded = loadFolderSeries(folder);
    CHILD_CHECK(loaded.series);
    return loaded;
}

} // namespace

TEST(LoadVolumeOnPocl, HeadCtEqualsTheHostVolume)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));

    const int failures = runOnPocl([&] {
        int failures = 0;
        PixelDataCache *cache = nullptr;
        FolderSeries loaded = startChild(folder, &cache, failures);
        if (!loaded.series)
            return failures;
        // Frames decoded beforehand: host memory then counts nothing new
        // but what a build reserves.
        const SliceList slices(loaded.series.data(), 0, 1);
        for (int k = 0; k < slices.sliceCount(); ++k)
            CHILD_CHECK(slices.lockSlicePixelData(k).size() == 1);
        const quint32 frameBytes = cache->poolUsed(0);

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(kPocl));
        CHILD_CHECK(RenderDeviceManager::currentDevice() == kPocl);
        {
            // Stopped while filling on the device; the retry in host memory
            // meets the stop too (nothing is cached there yet), and every
            // reserved byte goes back.
            LoadVolumeForSeriesThread stopped;
            int fills = 0;
            QObject::connect(&stopped, &FormThread::reportTotalCount, &stopped,
                             [&fills](int, const QString &text) {
                                 fills += text == QStringLiteral("Creating volume...");
                             },
                             Qt::DirectConnection);
            QObject::connect(&stopped, &FormThread::reportCurrentStep, &stopped,
                             [&stopped](int step) {
                                 if (step == 20)
                                     stopped.stop();
                             },
                             Qt::DirectConnection);
            CHILD_CHECK(runLoader(stopped, loaded.series) == QStringLiteral("stopped by user"));
            CHILD_CHECK(cache->poolUsed(1) == 0);
            CHILD_CHECK(cache->poolUsed(0) == frameBytes);
            CHILD_CHECK(fills == 2);
        }

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(0));
        LoadVolumeForSeriesThread host;
        CHILD_CHECK(runLoader(host, loaded.series).isEmpty());
        const std::vector<qint16> expected = voxelsOf(host.layerHandles().value(0).value(0));
        CHILD_CHECK(!expected.empty());

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(kPocl));
        LoadVolumeForSeriesThread device;
        CHILD_CHECK(runLoader(device, loaded.series).isEmpty());
        const PixelDataHandle handle = device.layerHandles().value(0).value(0);
        CHILD_CHECK(handle.entry() && handle.entry()->key().pool() == kPocl);
        auto *built = static_cast<VolumeModel *>(handle.data());
        CHILD_CHECK(built && hxGetVolumeDevice(built->volume()) == kPocl);
        CHILD_CHECK(built && cache->poolUsed(1) == built->byteSize());
        CHILD_CHECK(voxelsOf(handle) == expected);
        SettingsStore::instance()->remove(kDeviceKey);
        return failures;
    });
    EXPECT_EQ(failures, 0);
}

// A gantry-tilted stack: the voxels outside its leaning faces are cleared on
// the device as in host memory.
TEST(LoadVolumeOnPocl, TiltedStackEqualsTheHostVolume)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeTiltedSeries(dir.path(), "x", "18", "ramp"));
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));

    const int failures = runOnPocl([&] {
        int failures = 0;
        FolderSeries loaded = startChild(dir.path(), nullptr, failures);
        if (!loaded.series)
            return failures;

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(0));
        LoadVolumeForSeriesThread host;
        CHILD_CHECK(runLoader(host, loaded.series).isEmpty());
        const std::vector<qint16> expected = voxelsOf(host.layerHandles().value(0).value(0));
        CHILD_CHECK(!expected.empty());
        // The stack leans out of the grid's box: some voxels were cleared.
        CHILD_CHECK(std::count(expected.begin(), expected.end(), qint16(-32768)) > 100);

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(kPocl));
        LoadVolumeForSeriesThread device;
        CHILD_CHECK(runLoader(device, loaded.series).isEmpty());
        const PixelDataHandle handle = device.layerHandles().value(0).value(0);
        auto *built = static_cast<VolumeModel *>(handle.data());
        CHILD_CHECK(built && hxGetVolumeDevice(built->volume()) == kPocl);
        CHILD_CHECK(voxelsOf(handle) == expected);
        SettingsStore::instance()->remove(kDeviceKey);
        return failures;
    });
    EXPECT_EQ(failures, 0);
}
