#pragma once

// Still frames of the head CT rendered by a view on the CPU and on PoCL, and
// their channel differences: for the render-device tests of the 3-D views,
// inside a child of runOnPocl (PoclChild.h).
#include "VolumeTestSupport.h"

#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "PoclChild.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace DeviceStillFrames {

// Channel differences over the pixels either frame covers.
struct Difference
{
    int covered = 0;
    double mean = 0.0;
    int p99 = 0;
    int largest = 0;
};

inline Difference compare(const QImage &a, const QImage &b)
{
    Difference result;
    std::vector<int> differences;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            ++result.covered;
            for (int shift = 0; shift < 32; shift += 8)
                differences.push_back(std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
        }
    if (differences.empty())
        return result;
    double sum = 0.0;
    for (int d : differences)
        sum += d;
    result.mean = sum / double(differences.size());
    std::sort(differences.begin(), differences.end());
    result.p99 = differences[differences.size() * 99 / 100];
    result.largest = differences.back();
    return result;
}

// The library's own device list, a cache with PoCL's pool and the head CT
// series read; the series is null when it could not be read.
inline VolumeTestSupport::FolderSeries prepareHeadCt(const QString &folder)
{
    RenderDeviceManager::setDeviceList(nullptr);
    PixelDataCache::destroy();
    if (PixelDataCache *cache = PixelDataCache::create())
        cache->definePool(kPocl, 200u << 20, 400u << 20);
    if (!DicomObject::registerCacheTypes() || !VolumeModel::registerCacheType({0, kPocl}))
        return {};
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));
    return VolumeTestSupport::loadFolderSeries(folder);
}

// The series built by the loader on a device chosen in the settings, as a
// form opened after switching the device builds it; its model is null when
// the build failed or landed elsewhere.
struct DeviceVolume
{
    std::unique_ptr<LoadVolumeForSeriesThread> loader = std::make_unique<LoadVolumeForSeriesThread>();
    VolumeModel *model = nullptr;

    DeviceVolume(const QSharedPointer<Series> &series, int device)
    {
        SettingsStore::instance()->setValue(QStringLiteral("Volume/Render_device"),
                                            RenderDeviceManager::deviceId(device));
        loader->setSeries(series);
        loader->start();
        loader->wait();
        auto *built = static_cast<VolumeModel *>(loader->layerHandles().value(0).value(0).data());
        if (loader->errorText().isEmpty() && built && hxGetVolumeDevice(built->volume()) == device)
            model = built;
    }
};

// What a paint of the view at rest renders, at the given size.
inline QImage stillFrame(VolumeRenderView &view, const QSize &size)
{
    view.resize(size);
    if (!view.requestRender())
        return QImage();
    view.applyTargetFps(view.targetFps());
    if (!view.activateRenderParams(view.embeddedParams()))
        return QImage();
    view.renderFrame(view.embeddedParams(), false);
    return view.embeddedParams()->image.copy();
}

} // namespace DeviceStillFrames
