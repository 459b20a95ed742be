#pragma once

// The endoscope's view with its flight state in reach, and the synthetic
// volumes of 1 mm voxels its tests fly through.

#include "../volume/TableSeries.h"
#include "../volume/VolumeTestSupport.h"

#include "EndoscopyRenderView.h"
#include "Halvex.h"
#include "VolumeModel.h"

#include <QTimerEvent>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace EndoscopyViewTestSupport {

using namespace VolumeTestSupport;

// The view with its flight state in reach and the timer's tick on call.
class FlightView : public EndoscopyRenderView
{
public:
    using EndoscopyRenderView::EndoscopyRenderView;
    using EndoscopyRenderView::findDirection;
    using EndoscopyRenderView::m_pathFound;
    using EndoscopyRenderView::m_searchTime;
    using EndoscopyRenderView::m_steerPitch;
    using EndoscopyRenderView::m_steerYaw;

    void tick()
    {
        QTimerEvent event(m_flightTimerId);
        timerEvent(&event);
    }
};

// An n^3 volume of 1 mm voxels on a device (0 the CPU).
struct MmVolume
{
    std::unique_ptr<TableSeries> series;
    std::unique_ptr<VolumeModel> model;

    MmVolume(int n, const std::function<qint16(int, int, int)> &value, int device = 0)
    {
        QVector<Frame> frames = axialFrames(QVector<double>(n - 1, 1.0));
        for (Frame &f : frames) {
            f.size = QSize(n, n);
            f.spacing = 1.0f;
        }
        Pixels pixels;
        pixels.pixelSpacing = 1.0f;
        series = std::make_unique<TableSeries>(QVector<QVector<Frame>>{frames}, pixels);
        model = std::make_unique<VolumeModel>(series.get(), 0, 1);
        HXVolume *volume = model->volume();
        if (!volume || hxAllocateVolume(volume, device, device) != HXNoError) {
            model.reset();
            return;
        }
        std::vector<qint16> slice(size_t(n) * n);
        for (int z = 0; z < n; ++z) {
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    slice[size_t(y) * n + x] = value(x, y, z);
            if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError) {
                model.reset();
                return;
            }
        }
        // As the loader does: device volumes build their octree only when asked.
        hxBuildVolumeOctree(volume);
    }
};

// Tissue (1000) round an air tube (0) of radius 8 voxels along z through the
// middle, bent by 30 degrees toward +x half way (z = 32).
inline qint16 tubeValue(int x, int y, int z)
{
    const double c = 31.5;
    const double px = x - c, py = y - c, pz = z - 32.0;
    double distance;
    if (pz <= 0.0) {
        distance = std::hypot(px, py);
    } else {
        const double dx = 0.5, dz = std::sqrt(3.0) / 2.0;
        const double along = px * dx + pz * dz;
        const double qx = px - along * dx, qz = pz - along * dz;
        distance = std::sqrt(qx * qx + py * py + qz * qz);
    }
    return distance <= 8.0 ? 0 : 1000;
}

// Tissue round a closed air ball of radius 3 voxels in the middle.
inline qint16 ballValue(int x, int y, int z)
{
    const double c = 31.5;
    return std::pow(x - c, 2) + std::pow(y - c, 2) + std::pow(z - c, 2) <= 9.0 ? 0 : 1000;
}

} // namespace EndoscopyViewTestSupport
