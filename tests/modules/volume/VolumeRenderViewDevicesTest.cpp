// The render view's rating and device name with layers on two devices: the
// CPU and PoCL's OpenCL device, in a child process of its own.
#include "VolumeTestSupport.h"

#include "DeviceStillFrames.h"
#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Halvex.h"
#include "PixelDataCache.h"
#include "PoclChild.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "ShippedPresets.h"
#include "TestData.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"

#include <memory>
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

// A small model placed on the device and filled.
std::unique_ptr<VolumeModel> modelOn(Series *series, int device)
{
    auto model = std::make_unique<VolumeModel>(series, 0, 1);
    HXVolume *volume = model->volume();
    if (!volume || hxAllocateVolume(volume, device, device) != HXNoError || hxGetVolumeDevice(volume) != device)
        return nullptr;
    const std::vector<qint16> slice(16 * 16, 100);
    for (int z = 0; z < 4; ++z)
        if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError)
            return nullptr;
    return model;
}

} // namespace

// Whichever device is the faster, attaching it after the slower one keeps
// the slower rating and name; attaching the slower one second takes them.
TEST(VolumeRenderViewDevices, TheSlowestLayerDeviceIsShown)
{
    const int failures = runOnPocl([] {
        int failures = 0;
        PixelDataCache::destroy();
        CHILD_CHECK(PixelDataCache::create() != nullptr);
        CHILD_CHECK(DicomObject::registerCacheTypes());
        FakeRenderDevices devices;
        devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0},
                           {HXDeviceOpenCL, QStringLiteral("PoCL"), QStringLiteral("opencl.PoCL"), 1.0}};
        RenderDeviceManager::setDeviceList(&devices);

        QVector<Frame> frames = axialFrames(QVector<double>(3, 1.0));
        for (Frame &f : frames)
            f.size = QSize(16, 16);
        TableSeries series({frames});
        const double cpu = hxGetDevicePerformance(0), pocl = hxGetDevicePerformance(kPocl);
        CHILD_CHECK(cpu > 0.0 && pocl > 0.0 && cpu != pocl);
        const int slow = cpu < pocl ? 0 : kPocl, fast = slow == 0 ? kPocl : 0;
        auto slowModel = modelOn(&series, slow), fastModel = modelOn(&series, fast);
        CHILD_CHECK(slowModel && fastModel);
        if (!slowModel || !fastModel)
            return failures;
        const double slowRating = hxGetDevicePerformance(slow);
        const QString slowName = RenderDeviceManager::deviceName(slow, true);
        {
            VolumeRenderView view(nullptr, HXPerspectiveProjection);
            CHILD_CHECK(view.renderDeviceName() == QStringLiteral("undefined"));
            CHILD_CHECK(view.performanceRating() == 1.0);
            view.setVolumeCount(2);
            view.setVolume(slowModel.get(), 0);
            view.setVolume(fastModel.get(), 1);
            CHILD_CHECK(view.volumeModel(1) == fastModel.get());
            CHILD_CHECK(view.performanceRating() == slowRating);
            CHILD_CHECK(view.renderDeviceName() == slowName);
        }
        {
            VolumeRenderView view(nullptr, HXPerspectiveProjection);
            view.setVolumeCount(2);
            view.setVolume(fastModel.get(), 0);
            view.setVolume(slowModel.get(), 1);
            CHILD_CHECK(view.performanceRating() == slowRating);
            CHILD_CHECK(view.renderDeviceName() == slowName);
        }
        slowModel.reset();
        fastModel.reset();
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
        std::fprintf(stderr, "CPU rating %g, PoCL rating %g\n", cpu, pocl);
        return failures;
    });
    if (failures == 99)
        GTEST_SKIP() << "no PoCL device";
    EXPECT_EQ(failures, 0);
}

// The view's still frame of the head CT with the shipped bone preset, as a
// user sees it after switching the render device and opening the form again,
// at one image scale and quality level: the frame follows the volume and the
// preset, not the device (measured mean 0.7, p99 2).
TEST(VolumeRenderViewDevices, StillFrameOfTheHeadCtIsTheSameOnEveryDevice)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    const RenderConfig bone = shippedPreset(QStringLiteral("CT Bone"));
    const int failures = runOnPocl([&] {
        return DeviceStillFrames::checkStillFramesAgree(folder, "still frame",
                                                        [&](VolumeModel *model, WindowLevel *windowLevel) {
            VolumeRenderView view(nullptr, HXPerspectiveProjection);
            view.setVolumeCount(1);
            view.setVolume(model, 0);
            RenderConfig config = bone;
            view.applyRenderConfigs(&config, windowLevel, 0);
            return DeviceStillFrames::stillFrame(view, QSize(900, 700));
        });
    });
    if (failures == 99)
        GTEST_SKIP() << "no PoCL device";
    EXPECT_EQ(failures, 0);
}
