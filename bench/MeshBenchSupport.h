// What the mesh benches share: the head CT's bone as a voxel map and as a
// surface, and the VTK side's timing scripts.
#pragma once

#include "GeometryHeadShell.h"

#include "MeshBuilding.h"

#include "log.h"
#include "shell.h"
#include "trianglemesh.h"
#include "voxelmap.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace meshbench {

// The head CT's voxels of 226 HU and above; null without the head CT.
inline VoxelMap *boneMap()
{
    const std::vector<int16_t> voxels = headshell::loadHeadCt();
    if (voxels.empty())
        return nullptr;
    VoxelMap *map = createVoxelMap(0, 255, 0, 255, 0, 107, VoxelMapPadded);
    for (uint64_t i = 0; i < voxels.size(); ++i)
        if (voxels[i] >= 226)
            map->bits[i >> 5] |= 1u << (i & 31);
    return map;
}

// The bone's closed surface; null without the head CT.
inline QSharedPointer<TriangleMesh> boneSurface()
{
    VoxelMap *map = boneMap();
    if (!map)
        return {};
    geometryVerbose = 0;
    QSharedPointer<TriangleMesh> mesh = createSurfaceFromVoxels(map, ShellFanCheck, QVector3D(0, 0, 0), 1.0);
    freeVoxelMap(map);
    return mesh;
}

// The first two numbers a python3-vtk9 script in sourceDir prints; -1 for
// each one it did not print.
inline std::pair<double, double> runVtkScript(const char *sourceDir, const std::string &arguments)
{
    FILE *pipe = popen(("/usr/bin/python3 " + std::string(sourceDir) + "/" + arguments).c_str(), "r");
    if (!pipe)
        return {-1.0, -1.0};
    double first = -1.0, second = -1.0;
    const int read = std::fscanf(pipe, "%lf %lf", &first, &second);
    pclose(pipe);
    return {read >= 1 ? first : -1.0, read >= 2 ? second : -1.0};
}

} // namespace meshbench
