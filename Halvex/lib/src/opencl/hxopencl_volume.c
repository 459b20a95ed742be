/* Volume storage on an OpenCL device: image, mask and slice buffers, its own
 * queue, the whole-volume read and the octree leaves. */
#include "opencl_internal.h"
#include "hxopencl.h"
#include "hxvolume.h"

#include <stdlib.h>

/* Room a placed volume must leave on the device, so that a volume that only
 * just fits goes to the fallback device instead. */
#define HX_HEADROOM_BYTES ((size_t)16 << 20)

/* Keeps a volume's storage on one device and moves samples into and out of it.
   hxOpenCLAllocateVolume creates the lasting buffers together and hangs their record on
   openclStorage, where NULL means that the volume has no device storage. A slice is loaded in two
   steps: hxOpenCLShiftDensity converts the caller's pixels, then, after any resampling,
   hxOpenCLStoreSlice copies the slice buffer into the image. The whole-volume read and the octree
   leaves work from that image. */
OPENCL_VOLUME_DATA *hxOpenCLVolumeData(const HXVolume *volume)
{
    return volume ? (OPENCL_VOLUME_DATA *)volume->openclStorage : NULL;
}

/* Clearing the handle makes a second release harmless; the pipeline is released after loading and
   again when the volume is freed. */
static void hxReleaseMem(cl_mem *memory)
{
    if (*memory)
        clReleaseMemObject(*memory);
    *memory = NULL;
}

/* Frees only what loading needs; image, mask and slice buffer stay with the volume. */
void hxOpenCLReleaseSlicePipeline(OPENCL_VOLUME_DATA *data)
{
    hxReleaseMem(&data->pipeline);
    hxReleaseMem(&data->tables);
}

/* Also cleans up after a partly failed hxOpenCLAllocateVolume: the record starts zeroed, so memory
   objects not yet created are skipped. */
void hxOpenCLFreeVolume(HXVolume *volume)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    if (!data)
        return;
    hxOpenCLReleaseSlicePipeline(data);
    hxReleaseMem(&data->image);
    hxReleaseMem(&data->maskBuffer);
    hxReleaseMem(&data->sliceBuffer);
    hxOpenCLReleaseQueue(hxOpenCLGetDevice(data->device), data->queue);
    free(data);
    volume->openclStorage = NULL;
}

/* Folds the status into the handle, so that callers need to test for NULL only. */
static cl_mem hxCreateBuffer(OPENCL_DEVICE_RECORD *record, cl_mem_flags flags, size_t bytes)
{
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(record->context, flags, bytes, NULL, &status);
    return status == CL_SUCCESS ? buffer : NULL;
}

/* One bit per voxel, with each row padded to whole 32-bit words: nx = 96 takes 3 words and nx =
   100 takes 4, or 16 bytes. nx must be at least 1, since 0 would wrap to a huge row. */
size_t hxOpenCLMaskBytes(const HXVolume *volume)
{
    const size_t rowWords = (size_t)(volume->nx - 1) / 32 + 1;
    return rowWords * (size_t)volume->ny * (size_t)volume->nz * 4;
}

/* The larger of the two slice sizes, so that one of either size fits: a 512x512 source with a
   256x256 output gives 262144 samples. */
static size_t hxSliceBufferSamples(const HXVolume *volume)
{
    const size_t output = (size_t)volume->nx * (size_t)volume->ny;
    const size_t source = (size_t)volume->sourceNx * (size_t)volume->sourceNy;
    return output > source ? output : source;
}

HXError hxOpenCLAllocateVolume(HXVolume *volume, int device)
{
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    if (!record)
        return HXErrorInvalidContextState;
    /* Asked for before the old storage is dropped, so a failure here leaves the volume as it was. */
    if (!hxOpenCLProgramKernels(record, HX_OPENCL_VOLUME_PROGRAM))
        return HXErrorDevice;
    hxOpenCLFreeVolume(volume);
    OPENCL_VOLUME_DATA *data = calloc(1, sizeof *data);
    if (!data)
        return HXErrorOutOfMemory;
    data->device = device;
    /* Attached before anything else is created, so that each failure below can clean up through
       hxOpenCLFreeVolume. That function also needs the device number to release the queue. */
    volume->openclStorage = data;
    cl_int status = CL_SUCCESS;
    data->queue = hxOpenCLCreateQueue(record, &status);
    if (!data->queue) {
        hxOpenCLFreeVolume(volume);
        return HXErrorDevice;
    }
    /* Read-only applies to kernels; the host can still enqueue copies into the image, which is how
       slices reach it. The pitches must be 0 because no host pointer is given. */
    data->image = clCreateImage3D(record->context, CL_MEM_READ_ONLY, &record->volumeImageFormat,
                                  (size_t)volume->nx, (size_t)volume->ny, (size_t)volume->nz, 0,
                                  0, NULL, &status);
    if (!data->image || status != CL_SUCCESS) {
        hxOpenCLFreeVolume(volume);
        return HXErrorOutOfMemory;
    }
    /* Checked here, so that a volume without them falls back now instead of
     * failing later inside a cut or a slice. */
    data->maskBuffer = hxCreateBuffer(record, CL_MEM_READ_WRITE, hxOpenCLMaskBytes(volume));
    data->sliceBuffer = hxCreateBuffer(record, CL_MEM_READ_WRITE,
                                       hxSliceBufferSamples(volume) * sizeof(VoxelType));
    /* A trial allocation of 16 MiB, released again at once; it only shows that this much room is
       left. */
    cl_mem headroom = hxCreateBuffer(record, CL_MEM_READ_ONLY, HX_HEADROOM_BYTES);
    if (!data->maskBuffer || !data->sliceBuffer || !headroom) {
        /* The trial buffer is not part of the record, so hxOpenCLFreeVolume would not release it. */
        if (headroom)
            clReleaseMemObject(headroom);
        hxOpenCLFreeVolume(volume);
        return HXErrorOutOfMemory;
    }
    clReleaseMemObject(headroom);
    return HXNoError;
}

/* Converts one caller slice into stored samples at the destination. */
HXError hxOpenCLShiftDensity(HXVolume *volume, cl_mem destination, size_t destinationOffset,
                             const void *pixels, HXEnum voxelType)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    OPENCL_DEVICE_RECORD *record = data ? hxOpenCLGetDevice(data->device) : NULL;
    cl_kernel kernel = record ? hxOpenCLKernel(record, HX_OPENCL_VOLUME_PROGRAM,
                                               HX_KERNEL_SHIFT_DENSITY)
                              : NULL;
    if (!kernel)
        return HXErrorDevice;
    /* The two 8-bit types take one byte per pixel and every other type is read as two, so pixels
       must hold sourceNx x sourceNy values of that size. */
    const size_t pixelBytes = voxelType == HXTypeSigned8 || voxelType == HXTypeUnsigned8 ? 1 : 2;
    const size_t bytes = (size_t)volume->sourceNx * (size_t)volume->sourceNy * pixelBytes;
    cl_mem source = hxOpenCLCreateInputBuffer(record, pixels, bytes);
    if (!source)
        return HXErrorOutOfMemory;
    /* Counted in samples. The cast holds for pipeline offsets because hxOpenCLPrepareSlices
       refuses a layout above INT_MAX. */
    const cl_int offset = (cl_int)destinationOffset;
    const cl_int type = voxelType;
    const cl_int width = volume->sourceNx;
    const cl_int height = volume->sourceNy;
    /* Takes densityMin to densityOffset: a minimum of -1024 with offset 0 gives 1024, so a maximum
       of 3071 lands on 4095. */
    const cl_int shift = (cl_int)volume->densityOffset - volume->densityMin;
    const cl_int low = volume->densityMin;
    const cl_int high = volume->densityMax;
    const HXKernelArg args[] = { HX_ARG(destination), HX_ARG(offset), HX_ARG(source), HX_ARG(type),
                                 HX_ARG(width), HX_ARG(height), HX_ARG(shift), HX_ARG(low),
                                 HX_ARG(high) };
    const size_t global[2] = { (size_t)width, (size_t)height };
    const size_t block[2] = { 16, 16 };
    cl_int status = hxOpenCLLaunch(data->queue, kernel, args, 9, 2, global, block, 0);
    /* Waits, so that the samples are in place before a filter pass or a copy to the image uses
       them. */
    if (status == CL_SUCCESS)
        status = clFinish(data->queue);
    clReleaseMemObject(source);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}

/* Writes the slice buffer's first nx x ny samples into slice z. */
HXError hxOpenCLStoreSlice(HXVolume *volume, int z)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    if (!data)
        return HXErrorDevice;
    const size_t origin[3] = { 0, 0, (size_t)z };
    const size_t region[3] = { (size_t)volume->nx, (size_t)volume->ny, 1 };
    /* Enqueued without waiting; whoever needs the finished image must drain the queue or use a
       blocking read on it. */
    return clEnqueueCopyBufferToImage(data->queue, data->sliceBuffer, data->image, 0, origin,
                                      region, 0, NULL, NULL) == CL_SUCCESS
               ? HXNoError
               : HXErrorDevice;
}

/* The read blocks, so host is filled when the call returns. It needs room for nx x ny x nz
   samples. */
HXError hxOpenCLReadVolume(HXVolume *volume, VoxelType *host)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    if (!data)
        return HXErrorDevice;
    const size_t origin[3] = { 0, 0, 0 };
    const size_t region[3] = { (size_t)volume->nx, (size_t)volume->ny, (size_t)volume->nz };
    /* Rows and slices are packed without padding, so voxel (x, y, z) lands at index (z * ny + y) *
       nx + x. */
    const size_t rowPitch = (size_t)volume->nx * sizeof(VoxelType);
    return clEnqueueReadImage(data->queue, data->image, CL_TRUE, origin, region, rowPitch,
                              rowPitch * (size_t)volume->ny, host, 0, NULL, NULL) == CL_SUCCESS
               ? HXNoError
               : HXErrorDevice;
}

/* Fills layer 0 of the octree only; the layers above are not touched here. layers[0] must already
   have room for every leaf. */
HXError hxOpenCLFillOctree(HXVolume *volume, Octree *octree)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    OPENCL_DEVICE_RECORD *record = data ? hxOpenCLGetDevice(data->device) : NULL;
    cl_kernel kernel = record ? hxOpenCLKernel(record, HX_OPENCL_VOLUME_PROGRAM,
                                               HX_KERNEL_FILL_OCTREE)
                              : NULL;
    if (!kernel)
        return HXErrorDevice;
    const size_t leaves = (size_t)octree->cntNodes[0][0] * (size_t)octree->cntNodes[0][1]
                          * (size_t)octree->cntNodes[0][2];
    cl_mem nodes = hxCreateBuffer(record, CL_MEM_READ_WRITE, leaves * sizeof(OctreeNode));
    if (!nodes)
        return HXErrorOutOfMemory;
    const cl_int3 volumeDim = { { volume->nx, volume->ny, volume->nz } };
    const cl_int3 octreeDim = { { octree->cntNodes[0][0], octree->cntNodes[0][1],
                                  octree->cntNodes[0][2] } };
    const HXKernelArg args[] = { HX_ARG(data->image), HX_ARG(record->nearestSampler),
                                 HX_ARG(volumeDim), HX_ARG(octreeDim), HX_ARG(nodes) };
    /* The range spans only x and y of the leaf grid, so each work item has a whole column of
       leaves along z to fill. */
    const size_t global[2] = { (size_t)octreeDim.s[0], (size_t)octreeDim.s[1] };
    const size_t block[2] = { 8, 8 };
    cl_int status = hxOpenCLLaunch(data->queue, kernel, args, 5, 2, global, block, 0);
    if (status == CL_SUCCESS)
        status = hxOpenCLReadBuffer(data->queue, nodes, octree->layers[0],
                                    leaves * sizeof(OctreeNode));
    clReleaseMemObject(nodes);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}
