// Small volumes built slice by slice for the Halvex tests.
#pragma once

#include <Halvex.h>
#include <hxvolume.h>

#include <cstdint>
#include <memory>
#include <vector>

struct VolumeDeleter {
    void operator()(HXVolume *volume) const { hxDestroyVolume(volume); }
};
using VolumePtr = std::unique_ptr<HXVolume, VolumeDeleter>;

struct ThreadsDeleter {
    void operator()(HXThreads *threads) const { hxDestroyThreads(threads); }
};
using ThreadsPtr = std::unique_ptr<HXThreads, ThreadsDeleter>;

// The caller must keep the returned pool alive, since loadVolume hands a volume just the raw
// pointer.
inline ThreadsPtr startedPool(int count)
{
    ThreadsPtr threads(hxCreateThreads(count));
    hxStartThreads(threads.get());
    return threads;
}

// Densities x fastest, then y, then z.
template <typename T>
struct Densities {
    int nx, ny, nz;
    std::vector<T> values;
    // Casting z first makes the whole index a size_t, so a large volume does not overflow int.
    // With nx 4 and ny 3, (1, 2, 1) gives (1 * 3 + 2) * 4 + 1 = 21.
    T at(int x, int y, int z) const { return values[(size_t(z) * ny + y) * nx + x]; }
};

// A placed volume of the given range loaded from the densities, unresampled.
template <typename T>
VolumePtr loadVolume(const Densities<T> &d, HXEnum type, int min, int max, unsigned short offset,
                     HXThreads *threads = nullptr, double sx = 1.0, double sy = 1.0, double sz = 1.0)
{
    VolumePtr volume(hxCreateVolume());
    // The chain stops at the first error, and the unique_ptr then destroys the half-built volume.
    if (hxSetVolumeDimensions(volume.get(), d.nx, d.ny, d.nz, sx, sy, sz) != HXNoError
        || hxSetVolumeDensityOffset(volume.get(), offset) != HXNoError
        || hxSetVolumeDensityRange(volume.get(), min, max) != HXNoError
        || hxSetVolumeThreads(volume.get(), threads) != HXNoError
        || hxAllocateVolume(volume.get(), 0, 0) != HXNoError)
        return nullptr;
    const size_t slice = size_t(d.nx) * d.ny;
    for (int z = 0; z < d.nz; ++z) {
        // The offset counts elements of T, not bytes. The type argument must describe T, as
        // nothing here checks one against the other.
        if (hxAddVolumeSlice(volume.get(), d.values.data() + z * slice, type) != HXNoError)
            return nullptr;
    }
    return volume;
}
