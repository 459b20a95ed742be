#pragma once

// The head CT's bone shell at 226 HU as the surface service builds it
// (visible voxels, padded, gaps filled, shell with fan check), in voxel
// units, and its raw arrays written once to a scratch folder so that the
// python3-vtk9 scripts can load the very same triangles.

#include "log.h"
#include "shell.h"
#include "surface.h"
#include "voxelfilter.h"
#include "voxelmap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace headshell {

struct Triangles {
    std::vector<double> vertices;  // x, y, z
    std::vector<int32_t> triangles;
    std::string base;              // base + ".vertices" / ".triangles"; empty when not written
};

inline std::vector<int16_t> loadHeadCt()
{
    std::vector<int16_t> v((size_t)256 * 256 * 108);
    std::ifstream file(ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/matrix.dat", std::ios::binary);
    file.read(reinterpret_cast<char *>(v.data()), (std::streamsize)(v.size() * 2));
    if (file.gcount() != (std::streamsize)(v.size() * 2))
        v.clear();
    return v;
}

inline bool writeRaw(const std::string &path, const void *data, size_t bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    const bool ok = file && std::fwrite(data, 1, bytes, file) == bytes;
    return file && std::fclose(file) == 0 && ok;
}

// Removes the scratch folder when the program ends.
struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        char name[] = "/tmp/orbilux-headshell-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~ScratchFolder()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
};

inline const Triangles &boneShell()
{
    static ScratchFolder scratch;
    static const Triangles shell = [] {
        Triangles t;
        const std::vector<int16_t> voxels = loadHeadCt();
        if (voxels.empty())
            return t;
        VoxelMap *map = createVoxelMap(0, 255, 0, 255, 0, 107, VoxelMapBitsOnly);
        for (uint64_t i = 0; i < voxels.size(); ++i)
            if (voxels[i] >= 226)
                map->bits[i >> 5] |= 1u << (i & 31);
        map = padVoxelMap(map);
        fillVoxelGaps(map);
        map->setCount = countVoxelMapBits(map);
        const double origin[3] = { 0, 0, 0 };
        const int verbose = geometryVerbose;
        geometryVerbose = 0;
        IndexedSurface *surface = buildShellSurface(map, origin, 1.0, 1, ShellFanCheck);
        geometryVerbose = verbose;
        freeVoxelMap(map);
        if (!surface)
            return t;
        const double *v = static_cast<const double *>(surface->vertices);
        t.vertices.assign(v, v + 3 * (size_t)surface->vertexCount);
        t.triangles.assign(surface->triangles, surface->triangles + 3 * (size_t)surface->triangleCount);
        freeIndexedSurface(surface);
        if (!scratch.path.empty()) {
            const std::string base = scratch.path + "/bone-shell";
            if (writeRaw(base + ".vertices", t.vertices.data(), t.vertices.size() * sizeof(double))
                && writeRaw(base + ".triangles", t.triangles.data(), t.triangles.size() * sizeof(int32_t)))
                t.base = base;
        }
        return t;
    }();
    return shell;
}

} // namespace headshell
