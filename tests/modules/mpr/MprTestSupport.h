// Volumes for the MPR tests: a series folder built into a volume model on the
// library's CPU device by the viewer's own loader.
#pragma once

#include "../volume/FakeRenderDevices.h"
#include "../volume/VolumeTestSupport.h"

#include "DicomObject.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "VolumeModel.h"

#include <memory>

namespace MprTestSupport {

struct LoadedVolume
{
    VolumeTestSupport::FolderSeries folder;
    std::unique_ptr<LoadVolumeForSeriesThread> loader;
    VolumeModel *model = nullptr;
};

// Sets up the cache and a CPU-only device list; call once per suite.
inline FakeRenderDevices *setUpCpuDevices()
{
    PixelDataCache::destroy();
    PixelDataCache::create();
    DicomObject::registerCacheTypes();
    VolumeModel::registerCacheType({0});
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));
    SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
    auto *devices = new FakeRenderDevices;
    devices->devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
    RenderDeviceManager::setDeviceList(devices);
    return devices;
}

inline void tearDownCpuDevices(FakeRenderDevices *devices)
{
    PixelDataCache::destroy();
    RenderDeviceManager::setDeviceList(nullptr);
    delete devices;
}

inline std::unique_ptr<LoadedVolume> loadVolume(const QString &folder)
{
    auto loaded = std::make_unique<LoadedVolume>();
    loaded->folder = VolumeTestSupport::loadFolderSeries(folder);
    if (!loaded->folder.series)
        return loaded;
    loaded->loader = std::make_unique<LoadVolumeForSeriesThread>();
    loaded->loader->setSeries(loaded->folder.series);
    loaded->loader->start();
    loaded->loader->wait();
    if (loaded->loader->errorText().isEmpty())
        loaded->model = static_cast<VolumeModel *>(loaded->loader->layerHandles().value(0).value(0).data());
    return loaded;
}

} // namespace MprTestSupport
