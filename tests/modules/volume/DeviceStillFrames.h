#pragma once

// Still frames of the head CT rendered by a view on the CPU and on PoCL, and
// their channel differences: for the render-device tests of the 3-D views,
// inside a child of runOnPocl (PoclChild.h).
#include "FrameDifference.h"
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
#include "WindowLevel.h"

#include <QImage>

#include <cstdio>
#include <functional>
#include <memory>

namespace DeviceStillFrames {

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

// What a paint of the view at rest renders at the given size, at the
// window's resolution and the coarsest step: devices are compared at one
// image scale and quality level, since each chooses its own by its rating.
inline QImage stillFrame(VolumeRenderView &view, const QSize &size)
{
    view.resize(size);
    if (!view.requestRender())
        return QImage();
    hxSetImageScale(view.context(), 1.0);
    hxSetQualityLevel(view.context(), 0);
    if (!view.activateRenderParams(view.embeddedParams()))
        return QImage();
    view.renderFrame(view.embeddedParams(), false);
    return view.embeddedParams()->image.copy();
}

// In a child of runOnPocl: the head CT built on the CPU and on PoCL, the
// still frame frameOf renders of each, and the checks that the two agree
// within rounding over the covered pixels; the number of failed checks.
inline int checkStillFramesAgree(const QString &folder, const char *name,
                                 const std::function<QImage(VolumeModel *, WindowLevel *)> &frameOf)
{
    int failures = 0;
    VolumeTestSupport::FolderSeries loaded = prepareHeadCt(folder);
    CHILD_CHECK(loaded.series);
    if (!loaded.series)
        return failures;
    WindowLevel windowLevel;
    loaded.series->defaultWindowLevel(windowLevel);
    QImage frames[2];
    const int devices[2] = {0, kPocl};
    for (int i = 0; i < 2; ++i) {
        DeviceVolume volume(loaded.series, devices[i]);
        CHILD_CHECK(volume.model);
        if (!volume.model)
            return failures;
        frames[i] = frameOf(volume.model, &windowLevel);
    }
    SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
    PixelDataCache::destroy();
    const FrameDifference r = compareCovered(frames[0], frames[1]);
    std::fprintf(stderr, "%s %d x %d: covered %d, mean %.3f p99 %d largest %d\n", name, frames[0].width(),
                 frames[0].height(), r.covered, r.mean, r.p99, r.largest);
    CHILD_CHECK(!frames[0].isNull() && frames[0].size() == frames[1].size());
    CHILD_CHECK(r.covered > 50000);
    CHILD_CHECK(r.mean <= 1.0);
    CHILD_CHECK(r.p99 <= 3);
    return failures;
}

} // namespace DeviceStillFrames
