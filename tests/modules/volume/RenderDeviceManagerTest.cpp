// Device choice, flags, rates and names on a fixed device list; the real
// library without the opt-in in a child process, so that this program's
// parent never lists the OpenCL devices.
#include "FakeRenderDevices.h"
#include "PoclChild.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "VolumeViewerModuleInfo.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <QVector>

#include <cmath>
#include <limits>

namespace render_device_test {

// The last number is the device's rating. For the CPU it counts per thread of the global pool, so
// 3.0 with 8 threads scores 24, between the 5 of kSlow and the 30 of kFast.
static const FakeRenderDevice kCpu = {HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0};
static const FakeRenderDevice kFast = {HXDeviceCUDA, QStringLiteral("Fast"), QStringLiteral("CUDA.Fast"), 30.0};
static const FakeRenderDevice kSlow = {HXDeviceOpenCL, QStringLiteral("Slow"), QStringLiteral("opencl.Slow"), 5.0};

// Puts a fixed device list in place of the real one and leaves the process-wide state, namely the
// list, the pool's thread count and the settings, ready for the next test.
class RenderDeviceManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_threads = QThreadPool::globalInstance()->maxThreadCount();
        clearSettings();
        // The manager gets a pointer, not a copy, so a test can fill or swap m_devices.devices
        // afterwards and the next call sees it.
        RenderDeviceManager::setDeviceList(&m_devices);
    }
    void TearDown() override
    {
        // The list has to be detached here, because m_devices dies with the fixture and the
        // manager would keep a dangling pointer.
        RenderDeviceManager::setDeviceList(nullptr);
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
        clearSettings();
    }
    static void clearSettings()
    {
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
        // The per-device keys lie below this name, so the one call clears them for whatever ids a
        // test has used.
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device_list"));
    }
    static void set(const QString &key, const QVariant &value) { SettingsStore::instance()->setValue(key, value); }

    FakeRenderDevices m_devices;
    // The pool's thread count from before the test; the tests change it because it enters the
    // CPU's score.
    int m_threads = 0;
};

} // namespace render_device_test

using render_device_test::kCpu;
using render_device_test::kFast;
using render_device_test::kSlow;
using RenderDeviceManagerTest = render_device_test::RenderDeviceManagerTest;

// The configured device wins if it is in the list and enabled; otherwise the enabled device with
// the highest score is taken, the lower index on a tie. The CPU stays in the running even when its
// key says disabled, so there is a device to fall back on.
TEST_F(RenderDeviceManagerTest, AutomaticAndChosenDevice)
{
    struct Case
    {
        const char *name;
        QVector<FakeRenderDevice> devices;
        int threads;
        QMap<QString, QVariant> settings;
        // The index of the device named in the settings, or -1 if the name is empty, absent or not
        // in the list. It says nothing about use: a disabled choice still gives 2 here while
        // current moves on to 1.
        int configured;
        int current;
    };
    const QString fastEnabled = QStringLiteral("Volume/Render_device_list/CUDA.Fast/enabled");
    const QString slowEnabled = QStringLiteral("Volume/Render_device_list/opencl.Slow/enabled");
    const QString cpuEnabled = QStringLiteral("Volume/Render_device_list/software.CPU/enabled");
    const QString chosen = QStringLiteral("Volume/Render_device");
    const FakeRenderDevice rated10 = {HXDeviceCUDA, QStringLiteral("Ten"), QStringLiteral("CUDA.Ten"), 10.0};
    const FakeRenderDevice rated24 = {HXDeviceCUDA, QStringLiteral("Even"), QStringLiteral("CUDA.Even"), 24.0};
    // With the best GPU disabled, the thread count decides: 8 threads give the CPU 24 against the
    // 5 of kSlow, so index 0 wins, but one thread gives it 3 and index 2 wins. The enabled flag
    // may also be text, as in a settings file edited by hand: "false" and "0" disable, "true" and
    // "2" enable.
    const Case cases[] = {
        {"a GPU rated 10 against 8 threads: the CPU scores 24", {kCpu, rated10}, 8, {}, -1, 0},
        {"a GPU rated 30 against 8 threads", {kCpu, kFast}, 8, {}, -1, 1},
        {"equal scores: the lower index", {kCpu, rated24}, 8, {}, -1, 0},
        {"the chosen device", {kCpu, kFast, kSlow}, 8, {{chosen, "opencl.Slow"}}, 2, 2},
        {"an empty choice", {kCpu, kFast, kSlow}, 8, {{chosen, ""}}, -1, 1},
        {"a chosen device that is disabled", {kCpu, kFast, kSlow}, 8, {{chosen, "opencl.Slow"}, {slowEnabled, 0}}, 2, 1},
        {"an unknown device id", {kCpu, kFast}, 8, {{chosen, "CUDA.Some GPU"}}, -1, 1},
        {"the best GPU disabled", {kCpu, kFast, kSlow}, 8, {{fastEnabled, 0}}, -1, 0},
        {"the best GPU disabled, one thread", {kCpu, kFast, kSlow}, 1, {{fastEnabled, 0}}, -1, 2},
        {"enabled as text \"false\"", {kCpu, kFast}, 8, {{fastEnabled, "false"}}, -1, 0},
        {"enabled as text \"true\"", {kCpu, kFast}, 8, {{fastEnabled, "true"}}, -1, 1},
        {"enabled as text \"0\"", {kCpu, kFast}, 8, {{fastEnabled, "0"}}, -1, 0},
        {"enabled as text \"2\"", {kCpu, kFast}, 8, {{fastEnabled, "2"}}, -1, 1},
        {"every device disabled by hand", {kCpu, kFast}, 8, {{fastEnabled, 0}, {cpuEnabled, 0}}, -1, 0},
        {"no device scores", {{HXDeviceCPU, "CPU", "software.CPU", 0.0}, {HXDeviceCUDA, "Dead", "CUDA.Dead", 0.0}}, 8, {}, -1, 0},
    };
    for (const Case &c : cases) {
        // Keys of the previous case would otherwise still count, as a case sets just the ones it
        // needs.
        clearSettings();
        m_devices.devices = c.devices;
        QThreadPool::globalInstance()->setMaxThreadCount(c.threads);
        for (auto it = c.settings.cbegin(); it != c.settings.cend(); ++it)
            set(it.key(), it.value());
        EXPECT_EQ(RenderDeviceManager::configuredDevice(), c.configured) << c.name;
        EXPECT_EQ(RenderDeviceManager::currentDevice(), c.current) << c.name;
    }
}

// A stored rate counts if it is a finite number above zero, also when written as text. Anything
// else gives the default: 1 for a still image on the CPU, 3 on a GPU, and 20 for the dynamic rate
// on both.
TEST_F(RenderDeviceManagerTest, FrameRatesFallBackToTheirDefaults)
{
    m_devices.devices = {kCpu, kFast};
    struct Case
    {
        const char *name;
        QVariant stored;
        float cpuStatic, gpuStatic, dynamic;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // "1e60" is a valid double but far above the largest float, about 3.4e38, so it has to be
    // rejected after the conversion as well. The accepted values, 12.5 and 7.25, are exact in
    // binary, which allows the plain equality checks.
    const Case cases[] = {
        {"absent", QVariant(), 1.0f, 3.0f, 20.0f},
        {"a float", 12.5f, 12.5f, 12.5f, 12.5f},
        {"a number as text", "7.25", 7.25f, 7.25f, 7.25f},
        {"zero", 0.0f, 1.0f, 3.0f, 20.0f},
        {"negative", -4.0f, 1.0f, 3.0f, 20.0f},
        {"NaN", nan, 1.0f, 3.0f, 20.0f},
        {"infinite", inf, 1.0f, 3.0f, 20.0f},
        {"NaN as text", "nan", 1.0f, 3.0f, 20.0f},
        {"text", "fast", 1.0f, 3.0f, 20.0f},
        {"beyond a float", "1e60", 1.0f, 3.0f, 20.0f},
    };
    for (const Case &c : cases) {
        clearSettings();
        for (int device : {0, 1}) {
            for (int attribute : {RenderDeviceManager::StaticFps, RenderDeviceManager::DynamicFps}) {
                // An invalid variant stands for a key that is not there, so nothing is written for
                // it.
                if (c.stored.isValid())
                    set(RenderDeviceManager::settingKey(device, attribute), c.stored);
            }
        }
        EXPECT_EQ(RenderDeviceManager::staticFps(0), c.cpuStatic) << c.name;
        EXPECT_EQ(RenderDeviceManager::staticFps(1), c.gpuStatic) << c.name;
        EXPECT_EQ(RenderDeviceManager::dynamicFps(0), c.dynamic) << c.name;
        EXPECT_EQ(RenderDeviceManager::dynamicFps(1), c.dynamic) << c.name;
    }

    // The group list checked below must show just what the following setters store.
    clearSettings();
    RenderDeviceManager::setStaticFps(1, 4.5f);
    RenderDeviceManager::setDynamicFps(1, 25.0f);
    EXPECT_EQ(RenderDeviceManager::staticFps(1), 4.5f);
    EXPECT_EQ(RenderDeviceManager::dynamicFps(1), 25.0f);
    EXPECT_EQ(RenderDeviceManager::staticFps(0), 1.0f);
    // No key for a device that does not exist: nothing is stored.
    RenderDeviceManager::setStaticFps(7, 9.0f);
    RenderDeviceManager::setDeviceEnabled(7, false);
    SettingsStore::instance()->beginGroup(QStringLiteral("Volume/Render_device_list"));
    // A key stored for device 7 would show up here as a second group.
    EXPECT_EQ(SettingsStore::instance()->childGroups(), QStringList{QStringLiteral("CUDA.Fast")});
    // The group prefix belongs to the shared store, so leaving it open would shift the keys of
    // later calls.
    SettingsStore::instance()->endGroup();
}

TEST_F(RenderDeviceManagerTest, KeysNamesAndFlags)
{
    // 4711 matches no known device type, which leads to the "unknown" suffix below. The suffix
    // follows the type, not the "odd" at the front of the id.
    m_devices.devices = {kCpu, kFast, kSlow, {4711, QStringLiteral("Odd"), QStringLiteral("odd.Odd"), 1.0}};
    EXPECT_EQ(RenderDeviceManager::settingKey(0, RenderDeviceManager::Enabled),
              QStringLiteral("Volume/Render_device_list/software.CPU/enabled"));
    EXPECT_EQ(RenderDeviceManager::settingKey(2, RenderDeviceManager::DynamicFps),
              QStringLiteral("Volume/Render_device_list/opencl.Slow/dynamic_fps"));
    // With four devices the indices run from 0 to 3, so -1 and 4 miss on both sides; the other two
    // pairs have a valid device but an attribute out of range. An empty key is how the setters
    // know to store nothing.
    for (const QPair<int, int> &invalid : {qMakePair(-1, 0), qMakePair(4, 0), qMakePair(0, 3), qMakePair(0, -1)})
        EXPECT_TRUE(RenderDeviceManager::settingKey(invalid.first, invalid.second).isEmpty());
    EXPECT_FALSE(RenderDeviceManager::isDeviceEnabled(4));

    EXPECT_EQ(RenderDeviceManager::deviceNames(),
              (QStringList{"CPU(software)", "Fast(CUDA)", "Slow(OpenCL)", "Odd(unknown)"}));
    EXPECT_EQ(RenderDeviceManager::deviceName(1, false), QStringLiteral("Fast"));

    // The CPU can always be used.
    RenderDeviceManager::setDeviceEnabled(0, false);
    // The request is dropped when writing, so no key is left behind that claims the CPU is off.
    EXPECT_FALSE(SettingsStore::instance()->contains(RenderDeviceManager::settingKey(0, RenderDeviceManager::Enabled)));
    EXPECT_TRUE(RenderDeviceManager::isDeviceEnabled(0));
    RenderDeviceManager::setDeviceEnabled(1, false);
    EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("Volume/Render_device_list/CUDA.Fast/enabled")).toInt(), 0);
    EXPECT_FALSE(RenderDeviceManager::isDeviceEnabled(1));
    RenderDeviceManager::setDeviceEnabled(1, true);
    EXPECT_TRUE(RenderDeviceManager::isDeviceEnabled(1));

    RenderDeviceManager::setConfiguredDevice(2);
    // The choice is stored as the device's id, so it does not depend on the device's place in the
    // list.
    EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("Volume/Render_device")).toString(),
              QStringLiteral("opencl.Slow"));
    RenderDeviceManager::setConfiguredDevice(-1);
    // Going back to automatic choice stores an empty text, which configuredDevice() reads as -1.
    EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("Volume/Render_device")), QVariant(QString()));
    EXPECT_EQ(RenderDeviceManager::configuredDevice(), -1);
}

// An id serves as one level of a settings key and as part of a cache file name, so a separator
// inside it would split either of them.
TEST_F(RenderDeviceManagerTest, IdsAreOneKeyAndFileNameComponent)
{
    // Slash, backslash and the zero character become % and two lower-case hex digits; spaces, dots
    // and a plain % stay. With its slashes escaped, "/../.." can no longer climb out of a folder.
    // The id with the zero character is built with its length of 10, because the conversion would
    // otherwise stop at the zero.
    const QPair<QString, QString> cases[] = {
        {"opencl.Plain Device 3", "opencl.Plain Device 3"},
        {"opencl.50% off", "opencl.50% off"},
        {"opencl.a/b", "opencl.a%2fb"},
        {"opencl.a\\b", "opencl.a%5cb"},
        {QString::fromLatin1("opencl.a\0b", 10), "opencl.a%00b"},
        {"opencl./../..", "opencl.%2f..%2f.."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RenderDeviceManager::escapedDeviceId(c.first), c.second) << c.second.toStdString();

    m_devices.devices = {kCpu, {HXDeviceOpenCL, QStringLiteral("Odd/Name"), QStringLiteral("opencl.Odd/Name\\x"), 1.0}};
    EXPECT_EQ(RenderDeviceManager::deviceId(1), QStringLiteral("opencl.Odd%2fName%5cx"));
    // The four parts are Volume, Render_device_list, the id and enabled; a raw slash in the name
    // would make five.
    EXPECT_EQ(RenderDeviceManager::settingKey(1, RenderDeviceManager::Enabled).split(QLatin1Char('/')).size(), 4);
    RenderDeviceManager::setDeviceEnabled(1, false);
    EXPECT_FALSE(RenderDeviceManager::isDeviceEnabled(1));
    SettingsStore::instance()->beginGroup(QStringLiteral("Volume/Render_device_list"));
    // Unescaped, the group would be called "opencl.Odd", with the rest of the name nested below
    // it.
    EXPECT_EQ(SettingsStore::instance()->childGroups(), QStringList{QStringLiteral("opencl.Odd%2fName%5cx")});
    SettingsStore::instance()->endGroup();
    RenderDeviceManager::setConfiguredDevice(1);
    // The setter and the lookup have to use the same escaped form, or the stored id would match no
    // device.
    EXPECT_EQ(RenderDeviceManager::configuredDevice(), 1);
}

// The library itself, as a machine without the opt-in sees it.
TEST(RenderDevicesWithoutOptIn, OnlyTheCpuAndNoTask)
{
    // A failed EXPECT in the child process would be recorded there and lost to this one, so the
    // result travels back as a number and is compared here.
    const int withoutOptIn = runInChild([] {
        int failures = 0;
        // This changes the child's environment alone, and it comes before the first call that
        // lists devices.
        unsetenv("HALVEX_OPENCL_CPU_DEVICES");
        // Without a fixed list, the manager asks the real library.
        RenderDeviceManager::setDeviceList(nullptr);
        SettingsStore *settings = SettingsStore::instance();
        // Separate settings keep values of this program's other tests out of the checks below.
        settings->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("devices-without-opt-in"));
        CHILD_CHECK(RenderDeviceManager::deviceNames() == QStringList{QStringLiteral("CPU(software)")});
        // An id as it could remain from a machine with a GPU: it is not in the list, so the CPU at
        // index 0 is used.
        settings->setValue(QStringLiteral("Volume/Render_device"), QStringLiteral("CUDA.Some GPU"));
        CHILD_CHECK(RenderDeviceManager::configuredDevice() == -1);
        CHILD_CHECK(RenderDeviceManager::currentDevice() == 0);
        RenderDeviceManager::setDeviceEnabled(0, false);
        CHILD_CHECK(!settings->contains(QStringLiteral("Volume/Render_device_list/software.CPU/enabled")));
        CHILD_CHECK(RenderDeviceManager::staticFps(0) == 1.0f && RenderDeviceManager::dynamicFps(0) == 20.0f);
        VolumeViewerModuleInfo module;
        // With the CPU as the sole device, the module has nothing to prepare at start.
        CHILD_CHECK(module.initializationTasks().isEmpty());
        return failures;
    });
    EXPECT_EQ(withoutOptIn, 0);
}
