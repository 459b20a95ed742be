/*
 * Readies the programs of each enabled device, trying the cached binary first and compiling when
 * that fails. execute() brackets prepareDevice() between disabling and re-enabling the device in
 * the settings, and prepareDevice() reports progress program by program and gives up at the first
 * one it cannot build. A process-wide flag records that the pass has been made.
 */
#include "DeviceProgramsInitializationTask.h"

#include "Logger.h"
#include "ProgramBinaryCache.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"

#include <Halvex.h>

#include <atomic>
#include <climits>

namespace {

std::atomic<bool> s_programsInitialized{false};

} // namespace

bool DeviceProgramsInitializationTask::programsInitialized()
{
    return s_programsInitialized.load();
}

void DeviceProgramsInitializationTask::setProgramsInitialized(bool initialized)
{
    s_programsInitialized.store(initialized);
}

// Ignores whether a device is enabled, so execute() may still find nothing to do after a true
// result.
bool DeviceProgramsInitializationTask::anyDeviceHasPrograms()
{
    const int count = hxGetDeviceCount();
    for (int i = 0; i < count; ++i) {
        if (hxGetDeviceProgramCount(i) > 0)
            return true;
    }
    return false;
}

bool DeviceProgramsInitializationTask::execute()
{
    const int count = hxGetDeviceCount();
    for (int i = 0; i < count; ++i) {
        // A device found disabled is left so: nothing in this task enables it again.
        if (!RenderDeviceManager::isDeviceEnabled(i) || hxGetDeviceProgramCount(i) == 0)
            continue;
        // On disk before the driver sees anything: a crash inside it leaves
        // the device disabled at the next start.
        RenderDeviceManager::setDeviceEnabled(i, false);
        SettingsStore::instance()->sync();
        if (prepareDevice(i)) {
            RenderDeviceManager::setDeviceEnabled(i, true);
            // Synced per device, so that a crash on the next one does not leave this one disabled.
            SettingsStore::instance()->sync();
        }
    }
    // Set even when devices failed: it tells that the pass was made, not that it succeeded.
    setProgramsInitialized(true);
    return true;
}

bool DeviceProgramsInitializationTask::prepareDevice(int device)
{
    const QString id = RenderDeviceManager::deviceId(device);
    const QString name = RenderDeviceManager::deviceName(device, false);
    const QString kind = RenderDeviceManager::deviceKindName(device).toLower();
    const int programs = hxGetDeviceProgramCount(device);
    emit reportTotalCount(programs, tr("Creating %1 device '%2' programs...").arg(kind, name));

    for (int j = 0; j < programs; ++j) {
        // Steps count from zero: three programs report 0, 1 and 2, each before its work begins.
        emit reportCurrentStep(j);
        const QString path = programBinaryCachePath(id, j);
        bool damaged = false;
        // Empty for a missing, outdated or damaged file alike; only the damaged one is logged as
        // an error.
        const QByteArray cached = loadCachedProgramBinary(id, device, j, &damaged);
        if (!cached.isEmpty()) {
            Logger::info() << QStringLiteral("Program binary: %1 loaded").arg(path);
            // A binary the library refuses falls through to the build below, whose result then
            // replaces the cache file.
            if (hxLoadDeviceProgramBinary(device, j, cached.constData(), cached.size()) == HXNoError)
                continue;
            Logger::error() << QStringLiteral("Error: binary %1 is invalid").arg(path);
        } else if (damaged) {
            Logger::error() << QStringLiteral("Error: binary %1 is invalid").arg(path);
        }

        Logger::info() << QStringLiteral("Compiling binary: %1").arg(path);
        if (hxBuildDeviceProgram(device, j) != HXNoError) {
            Logger::error() << QStringLiteral("Error: failed to compile binary %1").arg(path);
            // Later programs of this device are not tried; binaries saved so far stay in the
            // cache.
            return false;
        }
        Logger::debug() << QStringLiteral("Requesting binary: %1").arg(path);
        void *data = nullptr;
        size_t size = 0;
        if (hxGetDeviceProgramBinary(device, j, &data, &size) != HXNoError) {
            Logger::error() << QStringLiteral("Error: failed to request binary %1").arg(path);
            return false;
        }
        // A binary the library could not take back as an int size is used
        // but not cached.
        const QByteArray binary = data && size <= size_t(INT_MAX) - 64
            ? QByteArray(static_cast<const char *>(data), int(size))
            : QByteArray();
        // QByteArray made its own copy, so the library's buffer can go before the save.
        hxFreeDeviceProgramBinary(device, data);
        Logger::debug() << QStringLiteral("Saving binary: %1").arg(path);
        // The result is not needed: the program is already built, and a failed save only costs
        // another compilation at a later start.
        saveProgramBinary(id, device, j, binary);
        Logger::debug() << QStringLiteral("Binary: %1 saved").arg(path);
    }
    return true;
}
