#pragma once

#include <QString>

struct VoxelMap;

// Reduces the map's main bit array to its 6-connected regions of at least
// 1000 voxels whose voxel count over surface count is at most maxRatio: the
// large thin plates of a mask (a patient table), not the thick body. The map
// needs all four work arrays, the fourth empty; afterwards the fourth holds
// the voxels examined and setCount is stale. False when the region buffer
// cannot be had, the main array then unchanged.
bool selectThinVoxelRegions(VoxelMap *map, double maxRatio);

// Writes slice z (0-based in the map) as a monochrome image, set voxels as
// bit 1, in the format the file name's extension names; for inspection only.
void saveVoxelMapSliceImage(const VoxelMap *map, const QString &fileName, int z);
