#pragma once

#include "surface.h"
#include "voxelmap.h"

#include <memory>

// Owning pointers for the geometry library's objects in tests.

struct MapDeleter {
    void operator()(VoxelMap *map) const { freeVoxelMap(map); }
};
using MapPtr = std::unique_ptr<VoxelMap, MapDeleter>;

struct SurfaceDeleter {
    void operator()(IndexedSurface *surface) const { freeIndexedSurface(surface); }
};
using SurfacePtr = std::unique_ptr<IndexedSurface, SurfaceDeleter>;
