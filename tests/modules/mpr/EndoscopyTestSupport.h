#pragma once

// Volumes in the pixel-data cache for the endoscopy surface tests: a
// synthetic cavity and the head CT, and the presets they are seen with.

#include "../volume/FakeRenderDevices.h"
#include "../volume/TableSeries.h"
#include "../volume/VolumeTestSupport.h"

#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "PixelDataHandle.h"
#include "RenderConfig.h"
#include "RenderConfigStore.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "StudyCollection.h"
#include "VolumeModel.h"

#include <QVector>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace EndoscopyTestSupport {

// A fresh cache with the volume type and the CPU as the only render device.
class CacheScope
{
public:
    CacheScope()
    {
        PixelDataCache::destroy();
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        VolumeModel::registerCacheType({0});
        SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
        m_devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
        RenderDeviceManager::setDeviceList(&m_devices);
    }
    ~CacheScope()
    {
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
    }
    CacheScope(const CacheScope &) = delete;
    CacheScope &operator=(const CacheScope &) = delete;

private:
    FakeRenderDevices m_devices;
};

// An n x n x n volume of 0.5 mm voxels with the given values, stored in the
// cache under its own key; a null handle on failure. Its slices are axial, or
// sagittal (rows towards the back, columns towards the feet).
inline PixelDataHandle cachedVolume(const QString &key, int n, const std::function<qint16(int, int, int)> &value,
                                    bool sagittal = false)
{
    using namespace VolumeTestSupport;
    QVector<Frame> frames = axialFrames(QVector<double>(n - 1, 0.5));
    for (int i = 0; i < frames.size(); ++i) {
        Frame &f = frames[i];
        f.size = QSize(n, n);
        if (sagittal) {
            f.row = Vector3d(0.0, 1.0, 0.0);
            f.column = Vector3d(0.0, 0.0, -1.0);
            // Down the sequence along the normal (-1, 0, 0).
            f.position = Vector3d(-16.0 + 0.5 * i, -16.0, 16.0);
        }
    }
    TableSeries series({frames});
    auto model = std::make_unique<VolumeModel>(&series, 0, 1);
    HXVolume *volume = model->volume();
    if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError)
        return {};
    std::vector<qint16> slice(size_t(n) * n);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                slice[size_t(y) * n + x] = value(x, y, z);
        if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError)
            return {};
    }
    PixelDataCache *cache = PixelDataCache::instance();
    PixelDataHandle handle = cache->lock(PixelDataCacheKey(key, VolumeModel::cacheTypeId(), 0));
    if (!handle.entry() || !cache->reserve(0, model->byteSize()))
        return {};
    const quint32 size = model->byteSize();
    handle.entry()->setData(model.release(), size);
    cache->endLoading(handle.entry());
    return handle;
}

// Air (-1000) in an ellipsoid round (44, 50, 47.5) with half-axes 20, 14 and
// 10 voxels and in the eight corners beyond the octahedron |dx|+|dy|+|dz| =
// 100 round the volume's centre, tissue (1000) elsewhere. Each corner's air
// is larger than the ellipsoid, in voxels and in its box.
inline qint16 cavityValue(int x, int y, int z)
{
    const double ex = (x - 44.0) / 20.0, ey = (y - 50.0) / 14.0, ez = (z - 47.5) / 10.0;
    if (ex * ex + ey * ey + ez * ez <= 1.0)
        return -1000;
    if (std::abs(x - 47.5) + std::abs(y - 47.5) + std::abs(z - 47.5) > 100.0)
        return -1000;
    return 1000;
}

// Voxels from `step` on are opaque, those below transparent.
inline RenderConfig stepConfig(double step)
{
    RenderConfig config;
    QVector<ChartPoint> &points = config.chartPoints(QStringLiteral("Step"));
    ChartPoint below, above;
    below.density = FixedDecimal(step - 1.0, 3);
    below.opacity = FixedDecimal(0.0, 3);
    above.density = FixedDecimal(step, 3);
    above.opacity = FixedDecimal(1.0, 3);
    points << below << above;
    return config;
}

// What the endoscopy form hands its surface form: the preset's transparent
// densities opaque and everything else transparent.
inline RenderConfig invertedConfig(const RenderConfig &preset)
{
    const QVector<ChartPoint> combined = preset.combinedPoints();
    RenderConfig config;
    config.setMarked(false);
    RenderConfigChart chart;
    chart.name = QStringLiteral("Main");
    if (!combined.isEmpty()) {
        ChartPoint first;
        first.density = FixedDecimal(combined.first().density.toDouble() - 1.0, 3);
        first.opacity = FixedDecimal(1.0, 3);
        chart.points << first;
        for (const ChartPoint &point : combined) {
            ChartPoint next = first;
            next.density = point.density;
            next.opacity = FixedDecimal(point.opacity.toDouble() > 0.01 ? 0.0 : 1.0, 3);
            chart.points << next;
        }
    }
    config.addChart(chart);
    return config;
}

// A preset of the shipped file by name; an empty preset when absent.
inline RenderConfig shippedPreset(const QString &name)
{
    RenderConfigStore store;
    if (!store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS)))
        return {};
    for (const RenderConfig &config : store.configs())
        if (config.name() == name)
            return config;
    return {};
}

// The head CT's phase-0 volume built by the viewer's loader into the cache.
inline PixelDataHandle cachedHeadCt(const QString &folder)
{
    StudyCollection collection;
    if (!DicomUtils::createStudyListByFolder(folder, &collection, nullptr) || collection.count() < 1
        || collection.studyAt(0)->seriesCount() < 1)
        return {};
    LoadVolumeForSeriesThread thread;
    thread.setSeries(collection.studyAt(0)->seriesAt(0));
    thread.start();
    if (!thread.wait(600000) || !thread.errorText().isEmpty())
        return {};
    const auto handles = thread.layerHandles();
    if (handles.isEmpty() || handles[0].isEmpty())
        return {};
    return handles[0][0];
}

} // namespace EndoscopyTestSupport
