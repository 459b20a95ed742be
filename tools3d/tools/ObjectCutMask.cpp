#include "ObjectCutMask.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "voxelmap.h"
#include "voxelregion.h"

#include <QVector3D>

#include <cmath>
#include <cstdlib>

namespace {

// Voxels of at most this opacity count as empty space around an object.
constexpr float kVisibleOpacity = 0.01f;

// The visible voxel holding p, as its linear index in the map. The view's
// picks put voxel centres at integers, so the voxel holding p is the nearest
// centre; points outside the volume hold none.
bool visibleVoxelAt(const VoxelMap *map, int sizeX, const QVector3D &p, uint64_t *index)
{
    const double c[3] = {std::floor(double(p.x()) + 0.5), std::floor(double(p.y()) + 0.5),
                         std::floor(double(p.z()) + 0.5)};
    const double size[3] = {double(sizeX), double(map->sizeY), double(map->sizeZ)};
    for (int i = 0; i < 3; ++i)
        if (!(c[i] >= 0.0 && c[i] < size[i]))
            return false;
    const uint64_t i = (uint64_t(c[2]) * uint64_t(map->sizeY) + uint64_t(c[1])) * uint64_t(map->sizeX)
        + uint64_t(c[0]);
    if (!((map->bits[i >> 5] >> (i & 31)) & 1u))
        return false;
    *index = i;
    return true;
}

// The surface point may sit on an invisible voxel (the surface query and the
// read-back draw the line between visible and empty differently): walk on
// along the ray one voxel at a time to the first visible one.
bool findSeed(VolumeRenderView *view, const VoxelMap *map, int sizeX, const QPointF &position,
              const QVector3D &surface, uint64_t *seed)
{
    if (visibleVoxelAt(map, sizeX, surface, seed))
        return true;
    QVector3D entry, path;
    if (!view->pickPoint(position, &entry, &path, 0))
        return false;
    const double length = path.length();
    if (!(length > 0.0))
        return false;
    const QVector3D step = path / float(length);
    double t = (surface - entry).length();
    QVector3D p = surface;
    while (length > t) {
        if (visibleVoxelAt(map, sizeX, p, seed))
            return true;
        p += step;
        t += 1.0;
    }
    return false;
}

} // namespace

VoxelMap *objectCutMask(VolumeRenderView *view, int x, int y)
{
    if (!view)
        return nullptr;
    VolumeModel *model = view->volumeModel(0);
    if (!model || !model->volume())
        return nullptr;
    const QPointF position(x, y);
    const QVector3D surface = view->findSurfacePoint(position, 0);
    if (!isFinite(surface))
        return nullptr;

    HXVolume *volume = model->volume();
    const int sizeX = hxGetVolumeSize(volume, HXXAxis);
    const int sizeY = hxGetVolumeSize(volume, HXYAxis);
    const int sizeZ = hxGetVolumeSize(volume, HXZAxis);
    if (sizeX < 1 || sizeY < 1 || sizeZ < 1)
        return nullptr;
    const int rowWidth = ((sizeX - 1) / 32 + 1) * 32;
    VoxelMap *map = createVoxelMap(0, rowWidth - 1, 0, sizeY - 1, 0, sizeZ - 1, VoxelMapPadded);
    if (!map)
        return nullptr;
    uint64_t seed = 0;
    if (!view->readVisibleVoxels(map->bits, rowWidth, kVisibleOpacity, 0)
        || !findSeed(view, map, sizeX, position, surface, &seed)) {
        freeVoxelMap(map);
        return nullptr;
    }

    VoxelRegionBuffer *region = createVoxelRegionBuffer(map, 0);
    if (!region) {
        freeVoxelMap(map);
        return nullptr;
    }
    // Blocked: the invisible voxels, the spare columns and the bits past the end.
    invertVoxelMapBits(map, region->visited, map->bits);
    setVoxelMapTailBits(map, region->visited);
    // -1 is a region with more runs than the buffer holds: no cut rather
    // than part of the object.
    if (collectVoxelRegion(region, map, seed, nullptr) <= 0) {
        free(region);
        freeVoxelMap(map);
        return nullptr;
    }
    transferVoxelRegionRuns(nullptr, map->work3, region->runs, 0, region->runCount);
    free(region);
    return map;
}
