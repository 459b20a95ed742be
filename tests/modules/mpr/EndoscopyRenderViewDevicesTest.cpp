// The endoscope's direction search on PoCL against the CPU device, in a
// child process of its own (PoclChild.h): the same bent tube, the same eyes,
// the same chosen directions.
#include "EndoscopyViewTestSupport.h"

#include "../volume/DeviceStillFrames.h"
#include "../volume/FakeRenderDevices.h"
#include "../volume/ShippedPresets.h"

#include "DicomObject.h"
#include "PixelDataCache.h"
#include "PoclChild.h"
#include "RenderConfig.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "WindowLevel.h"

#include <memory>

using namespace EndoscopyViewTestSupport;

// PoCL hands threads stacks taken from malloc; AddressSanitizer would unmap
// them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

RenderConfig stepPreset()
{
    RenderConfig config;
    QVector<ChartPoint> &points = config.chartPoints(QStringLiteral("Step"));
    ChartPoint below, above;
    below.density = FixedDecimal(499.0, 3);
    below.opacity = FixedDecimal(0.0, 3);
    above.density = FixedDecimal(500.0, 3);
    above.opacity = FixedDecimal(1.0, 3);
    points << below << above;
    return config;
}

} // namespace

TEST(EndoscopyRenderViewDevices, PoclChoosesTheCpuDirections)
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
        {
            MmVolume cpu(64, tubeValue, 0), pocl(64, tubeValue, kPocl);
            CHILD_CHECK(cpu.model && pocl.model);
            if (!cpu.model || !pocl.model)
                return failures;
            RenderConfig config = stepPreset();
            WindowLevel windowLevel;
            FlightView cpuView, poclView;
            cpuView.setVolumeCount(1);
            cpuView.setVolume(cpu.model.get(), 0);
            cpuView.applyRenderConfigs(&config, &windowLevel, 0);
            poclView.setVolumeCount(1);
            poclView.setVolume(pocl.model.get(), 0);
            poclView.applyRenderConfigs(&config, &windowLevel, 0);
            CHILD_CHECK(cpuView.targetFps() == 1.0f);
            CHILD_CHECK(poclView.targetFps() == 3.0f);

            const double lookAhead = 20.0 / cpu.model->extent();
            double m[16];
            hxGetVolumeVoxelMatrix(cpu.model->volume(), m);
            for (double z : {6.0, 14.0, 20.0, 26.0}) {
                const double v[4] = {31.5, 31.5, z, 1.0};
                double w[4];
                hxMatrixTransformVector(w, m, v);
                cpuView.setEyePosition(w[0], w[1], w[2]);
                poclView.setEyePosition(w[0], w[1], w[2]);
                const bool cpuFound = cpuView.findDirection(lookAhead);
                const bool poclFound = poclView.findDirection(lookAhead);
                CHILD_CHECK(cpuFound && poclFound);
                CHILD_CHECK(std::fabs(cpuView.m_steerYaw - poclView.m_steerYaw) <= 1.0 / 9.0 + 1e-9);
                CHILD_CHECK(std::fabs(cpuView.m_steerPitch - poclView.m_steerPitch) <= 1.0 / 9.0 + 1e-9);
                if (std::fabs(cpuView.m_steerYaw - poclView.m_steerYaw) > 1.0 / 9.0 + 1e-9)
                    std::fprintf(stderr, "z %g: yaw %g on the CPU, %g on PoCL\n", z, cpuView.m_steerYaw,
                                 poclView.m_steerYaw);
            }
        }
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
        return failures;
    });
    EXPECT_EQ(failures, 0);
}

// The endoscope's still frame from the middle of the head CT is the same
// picture on the CPU and on PoCL at one image scale and quality level: with
// the bone preset the eye looks through clear tissue (measured mean 0.5, p99
// 1); with the skin preset the tissue at the eye is nearly opaque, and the
// first step of every ray, at the eye and its light, makes the picture.
// There PoCL lit the steps from half a voxel off the light, one half-plane
// bright and the other dark (measured mean 10.4, p99 53; now 0.6 and 1).
TEST(EndoscopyRenderViewDevices, StillFrameFromInsideTheHeadCtIsTheSameOnEveryDevice)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    for (const QString &name : {QStringLiteral("CT Bone"), QStringLiteral("CT Skin")}) {
        SCOPED_TRACE(name.toStdString());
        const RenderConfig preset = shippedPreset(name);
        const std::string label = "endoscope's still frame, " + name.toStdString();
        const int failures = runOnPocl([&] {
            return DeviceStillFrames::checkStillFramesAgree(folder, label.c_str(),
                                                            [&](VolumeModel *model, WindowLevel *windowLevel) {
                FlightView view;
                view.setVolumeCount(1);
                view.setVolume(model, 0);
                RenderConfig config = preset;
                view.applyRenderConfigs(&config, windowLevel, 0);
                HXVolume *grid = model->volume();
                double m[16], eye[4];
                hxGetVolumeVoxelMatrix(grid, m);
                const double centre[4] = {hxGetVolumeSize(grid, HXXAxis) / 2.0, hxGetVolumeSize(grid, HXYAxis) / 2.0,
                                          hxGetVolumeSize(grid, HXZAxis) / 2.0, 1.0};
                hxMatrixTransformVector(eye, m, centre);
                if (!view.setEyePosition(eye[0], eye[1], eye[2]))
                    return QImage();
                return DeviceStillFrames::stillFrame(view, QSize(900, 700));
            });
        });
        if (failures == 99)
            GTEST_SKIP() << "no PoCL device";
        EXPECT_EQ(failures, 0);
    }
}
