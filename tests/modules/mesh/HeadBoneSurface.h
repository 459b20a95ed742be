#pragma once

// The head CT's bone (226 HU and above) as the mesh tests' real surface.

#include "MeshBuilding.h"

#include "HeadCtData.h"
#include "shell.h"
#include "voxelmap.h"

#include <memory>

// Null when the map cannot be made. Built with the library's repair loop:
// without it (ShellNoRepair) edges where two pieces of bone touch keep four
// faces.
inline QSharedPointer<TriangleMesh> headBoneSurface(const HeadCt &ct)
{
    std::unique_ptr<VoxelMap, decltype(&freeVoxelMap)> map(
        createVoxelMap(0, HeadCt::sizeX - 1, 0, HeadCt::sizeY - 1, 0, HeadCt::sizeZ - 1, VoxelMapPadded),
        freeVoxelMap);
    if (!map)
        return {};
    for (size_t i = 0; i < ct.voxels.size(); ++i)
        if (ct.voxels[i] >= 226)
            map->bits[i / 32] |= 1u << (i % 32);
    return createSurfaceFromVoxels(map.get(), ShellFanCheck, QVector3D(0, 0, 0), 1.0);
}
