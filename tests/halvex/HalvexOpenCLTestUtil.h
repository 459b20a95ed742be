// OpenCL volume tests on PoCL: each case runs in a child process of its own
// (runOnPocl of PoclChild.h).
#pragma once

#include "HalvexVolumeTestUtil.h"
#include "PoclChild.h"

#include <Halvex.h>
#include <opencl_internal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

// A volume's geometry, density mapping and output spacings (0: as the
// source); gaps replace the z spacing when given.
struct VolumeShape {
    int nx, ny, nz;
    int min = 0, max = 4095;
    unsigned short offset = 1;
    double sx = 1.0, sy = 1.0, sz = 1.0;
    double outX = 0.0, outY = 0.0, outZ = 0.0;
    std::vector<double> gaps;

    VolumeShape(int nx, int ny, int nz, int min = 0, int max = 4095, unsigned short offset = 1)
        : nx(nx), ny(ny), nz(nz), min(min), max(max), offset(offset)
    {
    }
    VolumeShape &source(double x, double y, double z)
    {
        sx = x, sy = y, sz = z;
        return *this;
    }
    VolumeShape &output(double x, double y, double z)
    {
        outX = x, outY = y, outZ = z;
        return *this;
    }
    // One gap lies between two neighbouring slices, so nz slices take nz - 1 values: the volume
    // test gives 11 gaps for 12 slices. placeVolume hands on the bare pointer without a length, so
    // a list that is too short goes unnoticed here.
    VolumeShape &sliceGaps(std::vector<double> g)
    {
        gaps = std::move(g);
        return *this;
    }
};

// Sets geometry, output spacings and density mapping first and allocates last, so the storage is
// requested for the finished description. The first call that fails ends the chain, and its error
// is returned unchanged.
inline HXError placeVolume(HXVolume *volume, const VolumeShape &shape, int device, int fallback)
{
    HXError error = shape.gaps.empty()
        ? hxSetVolumeDimensions(volume, shape.nx, shape.ny, shape.nz, shape.sx, shape.sy, shape.sz)
        : hxSetVolumeDimensionsWithSliceGaps(volume, shape.nx, shape.ny, shape.nz, shape.sx, shape.sy,
                                             shape.gaps.data());
    // An output spacing of 0.0 skips the setter, and the axis keeps the spacing passed with the
    // dimensions.
    if (error == HXNoError && shape.outX > 0.0)
        error = hxSetVolumeSpacing(volume, HXXAxis, shape.outX);
    if (error == HXNoError && shape.outY > 0.0)
        error = hxSetVolumeSpacing(volume, HXYAxis, shape.outY);
    if (error == HXNoError && shape.outZ > 0.0)
        error = hxSetVolumeSpacing(volume, HXZAxis, shape.outZ);
    if (error == HXNoError)
        error = hxSetVolumeDensityOffset(volume, shape.offset);
    if (error == HXNoError)
        error = hxSetVolumeDensityRange(volume, shape.min, shape.max);
    if (error == HXNoError)
        error = hxAllocateVolume(volume, device, fallback);
    return error;
}

// A volume on the device loaded from source slices of the given type, or
// null when placing or a slice fails.
template <typename T>
VolumePtr buildVolume(const VolumeShape &shape, int device, const std::vector<T> &slices, HXEnum type)
{
    VolumePtr volume(hxCreateVolume());
    // Naming the device as its own fallback turns a refused device into a null result. With
    // fallback 0 a device case could end up comparing the CPU path with itself.
    if (placeVolume(volume.get(), shape, device, device) != HXNoError)
        return nullptr;
    const size_t slice = size_t(shape.nx) * shape.ny;
    for (int z = 0; z < shape.nz; ++z) {
        if (hxAddVolumeSlice(volume.get(), slices.data() + z * slice, type) != HXNoError)
            return nullptr;
    }
    return volume;
}

template <typename T>
std::vector<T> randomSlices(const VolumeShape &shape, int low, int high, unsigned seed)
{
    // A fixed seed gives both volumes of a comparison the same input in each run. Values are drawn
    // as int and then cast, because uniform_int_distribution is not defined for 8-bit types; low
    // and high must therefore fit T.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(low, high);
    std::vector<T> slices(size_t(shape.nx) * shape.ny * shape.nz);
    for (T &v : slices)
        v = (T)value(random);
    return slices;
}

// Smooth content with some noise: resampling it stays well inside the range.
inline std::vector<uint16_t> smoothSlices(const VolumeShape &shape, unsigned seed)
{
    // The values rise along each axis. For 24 x 22 x 30 voxels the largest possible one is 1000 +
    // 276 + 147 + 580 + 40 = 2043, below the default maximum of 4095.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(0, 40);
    std::vector<uint16_t> slices(size_t(shape.nx) * shape.ny * shape.nz);
    size_t i = 0;
    for (int z = 0; z < shape.nz; ++z)
        for (int y = 0; y < shape.ny; ++y)
            for (int x = 0; x < shape.nx; ++x)
                slices[i++] = (uint16_t)(1000 + 12 * x + 7 * y + 20 * z + noise(random));
    return slices;
}

inline std::vector<uint16_t> readDensities(HXVolume *volume, HXError *error = nullptr)
{
    // The buffer is sized from the volume, not from the VolumeShape, because output spacings can
    // change the voxel counts. The vector is returned after a failed read too, so a caller that
    // must tell the difference passes error.
    std::vector<uint16_t> values(size_t(hxGetVolumeSize(volume, HXXAxis)) * hxGetVolumeSize(volume, HXYAxis)
                                 * hxGetVolumeSize(volume, HXZAxis));
    const HXError result = hxReadVolumeVoxels(volume, values.data(), HXTypeUnsigned16);
    if (error)
        *error = result;
    return values;
}
