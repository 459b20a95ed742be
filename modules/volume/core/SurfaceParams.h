#pragma once

// How the volume form builds a surface of the visible voxels. The form keeps
// its own copy; nothing of it is stored in the settings.
struct SurfaceParams
{
    int smoothingPassCount = 1;
    // 0 means no limit.
    int maxTrianglesCount = 0;
    bool removeSecondarySurfaces = true;
};

inline bool operator==(const SurfaceParams &a, const SurfaceParams &b)
{
    return a.smoothingPassCount == b.smoothingPassCount && a.maxTrianglesCount == b.maxTrianglesCount
        && a.removeSecondarySurfaces == b.removeSecondarySurfaces;
}

inline bool operator!=(const SurfaceParams &a, const SurfaceParams &b)
{
    return !(a == b);
}
