/* Slice loading on an OpenCL device: conversion, the resampling passes
 * through the slice ring, and storing output slices into the image. The
 * steps are those of the CPU path; only the buffers live on the device. */
#include "opencl_internal.h"
#include "hxopencl.h"
#include "hxresample.h"
#include "hxvolume.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* Feeds source slices one at a time into a volume image on the device, scaling along each axis
   that has a table. hxOpenCLPrepareSlices packs the tables and lays out one pipeline buffer, and
   must succeed before hxOpenCLAddVolumeSlice accepts a slice. Each slice is converted, filtered in
   x and then y, and goes either straight to the slice buffer or into a ring, from which a z output
   is filtered once its last source slice is there. slicesReceived, slicesWritten and ringStart
   carry the progress from call to call. */
static HXError hxUploadTables(HXVolume *volume, OPENCL_VOLUME_DATA *data,
                              OPENCL_DEVICE_RECORD *record)
{
    const SampleData *tables[3] = { volume->tableX, volume->tableY, volume->tableZ };
    const int counts[3] = { volume->nx, volume->ny, volume->nz };
    size_t entries = 0;
    for (int axis = 0; axis < 3; ++axis) {
        /* Recorded for an axis without a table too, which then shares its offset with the next
           one: 100 entries for x and no y table give 0, 100, 100. No pass runs for such an axis. */
        data->tableOffset[axis] = (int)entries;
        if (tables[axis])
            entries += hxSampleTableEntries(tables[axis], counts[axis]);
    }
    /* With no axis scaled data->tables stays NULL, as the release in hxOpenCLPrepareSlices left
       it. */
    if (entries == 0)
        return HXNoError;
    if (entries > INT_MAX)
        return HXErrorOutOfMemory;
    SampleData *staging = calloc(entries, sizeof *staging);
    if (!staging)
        return HXErrorOutOfMemory;
    for (int axis = 0; axis < 3; ++axis) {
        /* The weights follow directly behind the counts[axis] entries of a table, so one copy
           takes both. */
        if (tables[axis])
            memcpy(staging + data->tableOffset[axis], tables[axis],
                   (size_t)counts[axis] * sizeof(SampleData)
                       + hxSampleWeightCount(tables[axis], counts[axis]) * sizeof(float));
    }
    data->tables = hxOpenCLCreateInputBuffer(record, staging, entries * sizeof *staging);
    free(staging);
    return data->tables ? HXNoError : HXErrorOutOfMemory;
}

/* Lays out the pipeline as source slice, x-pass slice and ring, with room only for the parts in
   use. Offsets count samples, not bytes. Source 512x512 to 256x256 with a z span of 4 puts the
   x-pass slice at 262144 and the ring at 393216, 655360 samples in all. */
HXError hxOpenCLPrepareSlices(HXVolume *volume)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    OPENCL_DEVICE_RECORD *record = data ? hxOpenCLGetDevice(data->device) : NULL;
    if (!record)
        return HXErrorInvalidContextState;
    /* Drops what an earlier preparation left, so that its buffers do not leak and both handles
       start as NULL. */
    hxOpenCLReleaseSlicePipeline(data);
    HXError error = hxUploadTables(volume, data, record);
    if (error != HXNoError)
        return error;
    const size_t sliceVoxels = (size_t)volume->nx * (size_t)volume->ny;
    size_t samples = 0;
    data->sourceOffset = samples;
    if (volume->tableX || volume->tableY)
        samples += (size_t)volume->sourceNx * (size_t)volume->sourceNy;
    data->xPassOffset = samples;
    /* The intermediate slice already has the output's width but still the source's height. With a
       single in-plane table the one pass writes directly to its target. */
    if (volume->tableX && volume->tableY)
        samples += (size_t)volume->nx * (size_t)volume->sourceNy;
    data->ringOffset = samples;
    if (volume->tableZ)
        samples += (size_t)volume->largestZSpan * sliceVoxels;
    /* The kernels take element offsets as int. */
    if (samples > INT_MAX)
        return HXErrorOutOfMemory;
    if (samples > 0) {
        data->pipeline = hxOpenCLAllocBuffer(record, samples * sizeof(VoxelType));
        if (!data->pipeline)
            return HXErrorOutOfMemory;
    }
    /* The host's work slices are not used on this device. */
    free(volume->sliceRing);
    free(volume->sourceSlice);
    free(volume->xPassSlice);
    free(volume->outputSlice);
    /* The pointers are cleared so that a later release of the volume does not free them again. */
    volume->sliceRing = volume->sourceSlice = volume->xPassSlice = volume->outputSlice = NULL;
    /* Set only once every allocation has succeeded; hxOpenCLAddVolumeSlice refuses slices while it
       is 0. */
    data->slicesPending = 1;
    return HXNoError;
}

/* Runs one filter pass and waits for it. The input stride is the distance between neighbouring
   samples along the filtered axis: 1 for x, a row for y, a whole slice for z. Input and output may
   be the same buffer if the ranges are apart, as in the x pass that y follows. */
HXError hxOpenCLResampleSlice(HXVolume *volume, cl_mem input, int inputOffset, int inputRowLength,
                              int inputStride, cl_mem output, int outputOffset, int outputWidth,
                              int outputHeight, int minOut, int maxOut, int weightsOffset,
                              cl_mem table, int tableOffset, HXEnum axis)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    OPENCL_DEVICE_RECORD *record = data ? hxOpenCLGetDevice(data->device) : NULL;
    cl_kernel kernel = record ? hxOpenCLKernel(record, HX_OPENCL_RESAMPLE_PROGRAM,
                                               HX_KERNEL_RESAMPLE_SLICE)
                              : NULL;
    if (!kernel)
        return HXErrorDevice;
    /* Turns the axis enum into 0, 1 or 2, the inverse of the sum in hxTablePass. */
    const cl_int axisIndex = (cl_int)axis - HXXAxis;
    const HXKernelArg args[] = { HX_ARG(input),        HX_ARG(inputOffset),  HX_ARG(inputRowLength),
                                 HX_ARG(inputStride),  HX_ARG(output),       HX_ARG(outputOffset),
                                 HX_ARG(outputWidth),  HX_ARG(outputHeight), HX_ARG(minOut),
                                 HX_ARG(maxOut),       HX_ARG(weightsOffset), HX_ARG(table),
                                 HX_ARG(tableOffset),  HX_ARG(axisIndex) };
    const size_t global[2] = { (size_t)outputWidth, (size_t)outputHeight };
    const size_t block[2] = { 16, 16 };
    cl_int status = hxOpenCLLaunch(data->queue, kernel, args, 14, 2, global, block, 0);
    /* The next pass reads this output, so it must be complete before the call returns. */
    if (status == CL_SUCCESS)
        status = clFinish(data->queue);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}

/* Moves the ring down by shift slots, one slice at a time, so that no copy
 * overlaps itself. */
static HXError hxShiftDeviceRing(HXVolume *volume, OPENCL_VOLUME_DATA *data, int shift)
{
    const size_t sliceBytes = (size_t)volume->nx * (size_t)volume->ny * sizeof(VoxelType);
    const size_t ring = data->ringOffset * sizeof(VoxelType);
    /* Slots are filled upwards, so each one is read before it is overwritten: span 4 and shift 1
       copy 1 to 0, 2 to 1, 3 to 2. A shift of the whole span or more copies nothing. */
    for (int slot = 0; slot + shift < volume->largestZSpan; ++slot) {
        if (hxOpenCLCopyBuffer(data->queue, data->pipeline, ring + (size_t)slot * sliceBytes,
                               data->pipeline, ring + (size_t)(slot + shift) * sliceBytes,
                               sliceBytes) != 0)
            return HXErrorDevice;
    }
    /* ringStart is the number of the source slice in slot 0, so it has to move together with the
       contents. */
    volume->ringStart += shift;
    return HXNoError;
}

/* What stays the same through all passes for one source slice; low and high bound the stored
   samples. */
typedef struct HXPass {
    HXVolume *volume;
    OPENCL_VOLUME_DATA *data;
    int low, high;
} HXPass;

/* Finds the axis's part of the shared table buffer. entry is 0 in-plane, where a pass covers the
   whole table, and the output slice number for z. A z table at offset 100 with 50 entries has its
   weights at 150, and slice 7 uses entry 107. */
static HXError hxTablePass(const HXPass *pass, int axis, cl_mem input, size_t inputOffset,
                           int inputRowLength, int inputStride, cl_mem output,
                           size_t outputOffset, int width, int height, int entry)
{
    const int counts[3] = { pass->volume->nx, pass->volume->ny, pass->volume->nz };
    const int tableOffset = pass->data->tableOffset[axis];
    return hxOpenCLResampleSlice(pass->volume, input, (int)inputOffset, inputRowLength, inputStride,
                                 output, (int)outputOffset, width, height, pass->low, pass->high,
                                 tableOffset + counts[axis], pass->data->tables, tableOffset + entry,
                                 (HXEnum)(HXXAxis + axis));
}

/* Converts and resamples source slice k in-plane into target. */
static HXError hxPrepareSourceSlice(const HXPass *pass, const void *pixels, HXEnum voxelType,
                                    cl_mem target, size_t targetOffset)
{
    HXVolume *volume = pass->volume;
    OPENCL_VOLUME_DATA *data = pass->data;
    /* The conversion writes sourceNx x sourceNy samples, so this path relies on those being equal
       to nx and ny. */
    if (!volume->tableX && !volume->tableY)
        return hxOpenCLShiftDensity(volume, target, targetOffset, pixels, voxelType);
    HXError error = hxOpenCLShiftDensity(volume, data->pipeline, data->sourceOffset, pixels, voxelType);
    cl_mem input = data->pipeline;
    size_t inputOffset = data->sourceOffset;
    if (error == HXNoError && volume->tableX) {
        cl_mem output = volume->tableY ? data->pipeline : target;
        const size_t outputOffset = volume->tableY ? data->xPassOffset : targetOffset;
        error = hxTablePass(pass, 0, input, inputOffset, volume->sourceNx, 1, output, outputOffset,
                            volume->nx, volume->sourceNy, 0);
        input = output;
        inputOffset = outputOffset;
    }
    /* Rows are nx long here even if the x pass was left out, because x is not scaled then. */
    if (error == HXNoError && volume->tableY)
        error = hxTablePass(pass, 1, input, inputOffset, volume->nx, volume->nx, target,
                            targetOffset, volume->nx, volume->ny, 0);
    return error;
}

/* slicesWritten is both the count and the index of the next output slice, so it advances only on
   success. */
static HXError hxStoreOutputSlice(HXVolume *volume)
{
    const HXError error = hxOpenCLStoreSlice(volume, volume->slicesWritten);
    if (error == HXNoError)
        ++volume->slicesWritten;
    return error;
}

/* Every output slice whose source slices have all arrived. */
static HXError hxWriteReadyZSlices(const HXPass *pass, int k)
{
    HXVolume *volume = pass->volume;
    OPENCL_VOLUME_DATA *data = pass->data;
    const size_t sliceVoxels = (size_t)volume->nx * (size_t)volume->ny;
    /* One source slice can complete several output slices or none. If the outputs' last sources
       are 0, 1, 1, 2, then k = 1 writes outputs 1 and 2 and stops at 3. */
    while (volume->slicesWritten < volume->nz && k >= volume->tableZ[volume->slicesWritten].last) {
        const SampleData *entry = &volume->tableZ[volume->slicesWritten];
        const size_t first = data->ringOffset + (size_t)(entry->first - volume->ringStart) * sliceVoxels;
        HXError error = hxTablePass(pass, 2, data->pipeline, first, volume->nx, (int)sliceVoxels,
                                    data->sliceBuffer, 0, volume->nx, volume->ny,
                                    volume->slicesWritten);
        if (error == HXNoError)
            error = hxStoreOutputSlice(volume);
        if (error != HXNoError)
            return error;
        /* Without this the lookup below would read past the end of the z table. */
        if (volume->slicesWritten >= volume->nz)
            break;
        const SampleData *next = &volume->tableZ[volume->slicesWritten];
        /* Makes just enough room for the next output's last source slice to take the top slot:
           ringStart 0, span 4 and last 5 shift by 2, leaving slices 2 to 5. */
        if (next->last - volume->ringStart >= volume->largestZSpan) {
            error = hxShiftDeviceRing(volume, data,
                                      next->last - volume->ringStart - volume->largestZSpan + 1);
            if (error != HXNoError)
                return error;
        }
    }
    return HXNoError;
}

HXError hxOpenCLAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    if (!data || !data->slicesPending || volume->slicesWritten >= volume->nz
        || volume->slicesReceived >= volume->sourceNz)
        return HXErrorInvalidContextState;
    /* The stored range matches the shift in hxOpenCLShiftDensity. The sum is 64-bit because
       densityOffset + densityMax could pass the int range before densityMin is subtracted. */
    const HXPass pass = { volume, data, volume->densityOffset,
                          (int)((int64_t)volume->densityOffset + volume->densityMax - volume->densityMin) };
    const int k = volume->slicesReceived;
    HXError error = HXNoError;
    /* Without a z table each source slice is an output slice, so the ring is bypassed. */
    if (!volume->tableZ) {
        error = hxPrepareSourceSlice(&pass, pixels, voxelType, data->sliceBuffer, 0);
        if (error != HXNoError)
            return error;
        ++volume->slicesReceived;
        error = hxStoreOutputSlice(volume);
    } else {
        /* A slice that no output slice needs any more is not kept. */
        if (k >= volume->ringStart) {
            if (k - volume->ringStart >= volume->largestZSpan)
                error = hxShiftDeviceRing(volume, data, k - volume->ringStart - volume->largestZSpan + 1);
            const size_t slot = data->ringOffset
                                + (size_t)(k - volume->ringStart) * (size_t)volume->nx * (size_t)volume->ny;
            if (error == HXNoError)
                error = hxPrepareSourceSlice(&pass, pixels, voxelType, data->pipeline, slot);
            if (error != HXNoError)
                return error;
        }
        /* Counted even if the slice was skipped, so that k stays its number in the source. */
        ++volume->slicesReceived;
        error = hxWriteReadyZSlices(&pass, k);
    }
    if (error == HXNoError && volume->slicesWritten >= volume->nz) {
        /* Copies into the image are only enqueued by hxOpenCLStoreSlice, so the queue is drained
           before the volume counts as loaded. The pipeline goes even if that fails. */
        error = clFinish(data->queue) == CL_SUCCESS ? HXNoError : HXErrorDevice;
        data->slicesPending = 0;
        hxOpenCLReleaseSlicePipeline(data);
        hxReleaseVolumeResampling(volume);
    }
    return error;
}
