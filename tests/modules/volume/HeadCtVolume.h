#pragma once

// The derived head CT, built once per test suite by the volume loader on the
// CPU device: the set-up the render view's GL test programs share.
#include "FakeRenderDevices.h"
#include "VolumeTestSupport.h"

#include "DicomObject.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "VolumeModel.h"

#include <gtest/gtest.h>

#include <memory>

class HeadCtVolume
{
public:
    // The cache, its types and the CPU device, then the head CT when its
    // folder is there. A failed step fails the calling suite's set-up;
    // model() stays null.
    void load()
    {
        PixelDataCache::destroy();
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        ASSERT_TRUE(VolumeModel::registerCacheType({0}));
        SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
        m_devices = std::make_unique<FakeRenderDevices>();
        m_devices->devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
        RenderDeviceManager::setDeviceList(m_devices.get());
        if (headCtSeriesFolder().isEmpty())
            return;
        m_loaded = std::make_unique<VolumeTestSupport::FolderSeries>(VolumeTestSupport::loadFolderSeries(headCtSeriesFolder()));
        ASSERT_TRUE(m_loaded->series);
        m_loader = std::make_unique<LoadVolumeForSeriesThread>();
        m_loader->setSeries(m_loaded->series);
        m_loader->start();
        m_loader->wait();
        ASSERT_TRUE(m_loader->errorText().isEmpty()) << qPrintable(m_loader->errorText());
        m_model = static_cast<VolumeModel *>(m_loader->layerHandles().value(0).value(0).data());
    }

    // In the order the cache needs: the loader's handles before the cache,
    // the cache before the device list it rendered on.
    void release()
    {
        m_model = nullptr;
        m_loader.reset();
        m_loaded.reset();
        PixelDataCache::destroy();
        RenderDeviceManager::setDeviceList(nullptr);
        m_devices.reset();
    }

    VolumeModel *model() const { return m_model; }

private:
    std::unique_ptr<FakeRenderDevices> m_devices;
    std::unique_ptr<VolumeTestSupport::FolderSeries> m_loaded;
    std::unique_ptr<LoadVolumeForSeriesThread> m_loader;
    VolumeModel *m_model = nullptr;
};
