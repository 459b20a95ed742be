/* Slice loading on a CUDA device: conversion, the resampling passes through
 * the slice ring, and storing output slices into the array. The steps are
 * those of the CPU and OpenCL paths; only the buffers live on the device. */
#include "cuda_internal.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

void hxCudaReleaseSlicePipeline(CUDA_VOLUME_DATA *storage)
{
    cudaFree(storage->pipeline);
    cudaFree(storage->tables);
    cudaGetLastError();
    storage->pipeline = NULL;
    storage->tables = NULL;
}

namespace {

/* All three tables in one device buffer, each from a whole entry on. */
HXError uploadTables(HXVolume *volume, CUDA_VOLUME_DATA *storage)
{
    const SampleData *tables[3] = { volume->tableX, volume->tableY, volume->tableZ };
    const int counts[3] = { volume->nx, volume->ny, volume->nz };
    size_t entries = 0;
    for (int axis = 0; axis < 3; ++axis) {
        storage->tableOffset[axis] = (int)entries;
        if (tables[axis])
            entries += hxSampleTableEntries(tables[axis], counts[axis]);
    }
    if (entries == 0)
        return HXNoError;
    if (entries > INT_MAX)
        return HXErrorOutOfMemory;
    SampleData *staging = (SampleData *)calloc(entries, sizeof *staging);
    if (!staging)
        return HXErrorOutOfMemory;
    for (int axis = 0; axis < 3; ++axis) {
        if (tables[axis])
            memcpy(staging + storage->tableOffset[axis], tables[axis],
                   (size_t)counts[axis] * sizeof(SampleData)
                       + hxSampleWeightCount(tables[axis], counts[axis]) * sizeof(float));
    }
    HXError error = HXErrorOutOfMemory;
    if (hxCudaOk(cudaMalloc((void **)&storage->tables, entries * sizeof *staging))) {
        error = hxCudaOk(cudaMemcpy(storage->tables, staging, entries * sizeof *staging, cudaMemcpyHostToDevice))
                    ? HXNoError
                    : HXErrorDevice;
    } else {
        storage->tables = NULL;
    }
    free(staging);
    return error;
}

struct Pass {
    HXVolume *volume;
    CUDA_VOLUME_DATA *storage;
    int low, high;
};

HXError tablePass(const Pass &pass, int axis, const VoxelType *input, size_t inputOffset, int inputRowLength,
                  int inputStride, VoxelType *output, size_t outputOffset, int width, int height, int entry)
{
    const int counts[3] = { pass.volume->nx, pass.volume->ny, pass.volume->nz };
    const int tableOffset = pass.storage->tableOffset[axis];
    return hxCudaResampleSlice(pass.volume, input, (int)inputOffset, inputRowLength, inputStride, output,
                               (int)outputOffset, width, height, pass.low, pass.high, tableOffset + counts[axis],
                               pass.storage->tables, tableOffset + entry, (HXEnum)(HXXAxis + axis));
}

/* Moves the ring down by shift slots, one slice at a time, so that no copy
 * overlaps itself. */
HXError shiftRing(const Pass &pass, int shift)
{
    HXVolume *volume = pass.volume;
    CUDA_VOLUME_DATA *storage = pass.storage;
    const size_t sliceVoxels = (size_t)volume->nx * (size_t)volume->ny;
    VoxelType *ring = storage->pipeline + storage->ringOffset;
    {
        HxDeviceLock lock;
        if (!hxCudaOk(cudaSetDevice(storage->device)))
            return HXErrorDevice;
        for (int slot = 0; slot + shift < volume->largestZSpan; ++slot) {
            if (!hxCudaOk(cudaMemcpy(ring + (size_t)slot * sliceVoxels, ring + (size_t)(slot + shift) * sliceVoxels,
                                     sliceVoxels * sizeof(VoxelType), cudaMemcpyDeviceToDevice)))
                return HXErrorDevice;
        }
    }
    volume->ringStart += shift;
    return HXNoError;
}

/* Converts source slice k and resamples it in-plane into target. */
HXError prepareSourceSlice(const Pass &pass, const void *pixels, HXEnum voxelType, VoxelType *target)
{
    HXVolume *volume = pass.volume;
    CUDA_VOLUME_DATA *storage = pass.storage;
    if (!volume->tableX && !volume->tableY)
        return hxCudaShiftDensity(volume, target, pixels, voxelType);
    HXError error = hxCudaShiftDensity(volume, storage->pipeline + storage->sourceOffset, pixels, voxelType);
    const VoxelType *input = storage->pipeline + storage->sourceOffset;
    if (error == HXNoError && volume->tableX) {
        VoxelType *output = volume->tableY ? storage->pipeline + storage->xPassOffset : target;
        error = tablePass(pass, 0, input, 0, volume->sourceNx, 1, output, 0, volume->nx, volume->sourceNy, 0);
        input = output;
    }
    if (error == HXNoError && volume->tableY)
        error = tablePass(pass, 1, input, 0, volume->nx, volume->nx, target, 0, volume->nx, volume->ny, 0);
    return error;
}

HXError storeOutputSlice(HXVolume *volume)
{
    const HXError error = hxCudaStoreSlice(volume, volume->slicesWritten);
    if (error == HXNoError)
        ++volume->slicesWritten;
    return error;
}

/* Every output slice whose source slices have all arrived. */
HXError writeReadyZSlices(const Pass &pass, int k)
{
    HXVolume *volume = pass.volume;
    CUDA_VOLUME_DATA *storage = pass.storage;
    const size_t sliceVoxels = (size_t)volume->nx * (size_t)volume->ny;
    while (volume->slicesWritten < volume->nz && k >= volume->tableZ[volume->slicesWritten].last) {
        const SampleData *entry = &volume->tableZ[volume->slicesWritten];
        const size_t first = storage->ringOffset + (size_t)(entry->first - volume->ringStart) * sliceVoxels;
        HXError error = tablePass(pass, 2, storage->pipeline, first, volume->nx, (int)sliceVoxels,
                                  storage->sliceBuffer, 0, volume->nx, volume->ny, volume->slicesWritten);
        if (error == HXNoError)
            error = storeOutputSlice(volume);
        if (error != HXNoError)
            return error;
        if (volume->slicesWritten >= volume->nz)
            break;
        const SampleData *next = &volume->tableZ[volume->slicesWritten];
        if (next->last - volume->ringStart >= volume->largestZSpan) {
            error = shiftRing(pass, next->last - volume->ringStart - volume->largestZSpan + 1);
            if (error != HXNoError)
                return error;
        }
    }
    return HXNoError;
}

/* The last slice's work finished on the device, and everything only the
 * loading needed released. */
HXError finishLoading(HXVolume *volume, CUDA_VOLUME_DATA *storage)
{
    HXError error;
    {
        HxDeviceLock lock;
        error = hxCudaOk(cudaSetDevice(storage->device)) && hxCudaSynchronized() ? HXNoError : HXErrorDevice;
        hxCudaReleaseSlicePipeline(storage);
    }
    storage->slicesPending = 0;
    hxReleaseVolumeResampling(volume);
    return error;
}

} // namespace

extern "C" HXError hxCudaPrepareSlices(HXVolume *volume)
{
    CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    if (!storage)
        return HXErrorInvalidContextState;
    HxDeviceLock lock;
    if (!hxCudaOk(cudaSetDevice(storage->device)))
        return HXErrorDevice;
    hxCudaReleaseSlicePipeline(storage);
    HXError error = uploadTables(volume, storage);
    if (error != HXNoError)
        return error;
    const size_t sliceVoxels = (size_t)volume->nx * (size_t)volume->ny;
    size_t samples = 0;
    storage->sourceOffset = samples;
    if (volume->tableX || volume->tableY)
        samples += (size_t)volume->sourceNx * (size_t)volume->sourceNy;
    storage->xPassOffset = samples;
    if (volume->tableX && volume->tableY)
        samples += (size_t)volume->nx * (size_t)volume->sourceNy;
    storage->ringOffset = samples;
    if (volume->tableZ)
        samples += (size_t)volume->largestZSpan * sliceVoxels;
    // The resampling passes take element offsets as int.
    if (samples > INT_MAX)
        return HXErrorOutOfMemory;
    if (samples > 0 && !hxCudaOk(cudaMalloc((void **)&storage->pipeline, samples * sizeof(VoxelType)))) {
        storage->pipeline = NULL;
        return HXErrorOutOfMemory;
    }
    // The host's work slices are not used on this device.
    free(volume->sliceRing);
    free(volume->sourceSlice);
    free(volume->xPassSlice);
    free(volume->outputSlice);
    volume->sliceRing = volume->sourceSlice = volume->xPassSlice = volume->outputSlice = NULL;
    storage->slicesPending = 1;
    return HXNoError;
}

extern "C" HXError hxCudaAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType)
{
    CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    if (!storage || !storage->slicesPending || volume->slicesWritten >= volume->nz
        || volume->slicesReceived >= volume->sourceNz)
        return HXErrorInvalidContextState;
    HXError error = hxCudaSelectVolumeDevice(volume);
    if (error != HXNoError)
        return error;
    const Pass pass = { volume, storage, volume->densityOffset,
                        (int)((int64_t)volume->densityOffset + volume->densityMax - volume->densityMin) };
    const int k = volume->slicesReceived;
    if (!volume->tableZ) {
        error = prepareSourceSlice(pass, pixels, voxelType, storage->sliceBuffer);
        if (error != HXNoError)
            return error;
        ++volume->slicesReceived;
        error = storeOutputSlice(volume);
    } else {
        // A slice that no output slice needs any more is not kept.
        if (k >= volume->ringStart) {
            if (k - volume->ringStart >= volume->largestZSpan)
                error = shiftRing(pass, k - volume->ringStart - volume->largestZSpan + 1);
            VoxelType *slot =
                storage->pipeline + storage->ringOffset
                + (size_t)(k - volume->ringStart) * (size_t)volume->nx * (size_t)volume->ny;
            if (error == HXNoError)
                error = prepareSourceSlice(pass, pixels, voxelType, slot);
            if (error != HXNoError)
                return error;
        }
        ++volume->slicesReceived;
        error = writeReadyZSlices(pass, k);
    }
    if (error == HXNoError && volume->slicesWritten >= volume->nz)
        error = finishLoading(volume, storage);
    return error;
}
