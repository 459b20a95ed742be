/* Cuts of a volume on an OpenCL device: the contour mask, and cut records
 * applied to the stored samples slice block by slice block. */
#include "opencl_internal.h"
#include "hxcontext.h"
#include "hxcut.h"
#include "hxopencl.h"
#include "hxvolume.h"

#include <stdlib.h>
#include <string.h>

/* Runs volume cuts on the device that holds the volume. One function has a kernel test the volume
   against a screen contour and the clip planes, then reads the resulting bit mask back to the
   host. The other applies a cut record to the stored samples: block by block it reads a rectangle
   of one slice from the image, changes it in host memory and writes it back. */
HXError hxOpenCLCutByContour(HXContext *context, int layer, hx_uint32 *mask, const double *contour,
                             int pointCount)
{
    HXLayer *target = hxContextLayer(context, layer);
    OPENCL_VOLUME_DATA *data = target ? hxOpenCLVolumeData(target->volume) : NULL;
    if (!data)
        return HXErrorInvalidContextState;
    if (!data->maskBuffer)
        return HXErrorOutOfMemory;
    if (pointCount < 3 || !contour || !mask)
        return HXErrorBadValue;
    if (context->outputWidth < 1 || context->outputHeight < 1)
        return HXErrorInvalidContextState;
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(data->device);
    cl_kernel kernel = hxOpenCLKernel(record, HX_OPENCL_EDIT_PROGRAM, HX_KERNEL_CUT_CONTOUR);
    if (!kernel)
        return HXErrorDevice;
    /* Binding comes before the planes, because hxOpenCLUploadClipPlanes skips unbound layers. */
    HXError error = hxOpenCLPrepareLayer(context, layer);
    if (error == HXNoError)
        error = hxOpenCLUploadClipPlanes(context);
    if (error != HXNoError)
        return error;

    const HXVolume *volume = target->volume;
    CUT_DATA_OPENCL cut = { 0 };
    double projection[16];
    error = hxGetLayerModelViewProjectionMatrix(context, layer, projection);
    if (error != HXNoError)
        return error;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            cut.projection[row].s[column] = (float)projection[4 * row + column];
    /* A mask word covers 32 voxels along x. With nx = 100 there are 99 / 32 + 1 = 4 words, and 99
       % 32 = 3 makes the last mask 0xffffffff >> 28 = 0xf, for voxels 96 to 99. */
    cut.cntScanlineItems = (volume->nx - 1) / 32 + 1;
    cut.lastItemMask = (hx_uint32)(0xffffffffull >> (31 - (volume->nx - 1) % 32));
    /* When a row is a single word, its first word is also its last and needs the shortened mask. */
    cut.firstItemMask = cut.cntScanlineItems == 1 ? cut.lastItemMask : 0xffffffffu;
    cut.cntClippingPlanes = context->preparedPlaneCount;
    cut.contourLength = pointCount;

    cl_float2 *points = malloc((size_t)pointCount * sizeof *points);
    if (!points)
        return HXErrorOutOfMemory;
    for (int i = 0; i < pointCount; ++i) {
        /* Maps pixels to the range -1 to 1: at an output width of 800, x = 200 becomes -0.5. */
        points[i].s[0] = (float)(2.0 * contour[2 * i] / context->outputWidth - 1.0);
        points[i].s[1] = (float)(2.0 * contour[2 * i + 1] / context->outputHeight - 1.0);
    }
    cl_mem contourBuffer = hxOpenCLCreateInputBuffer(record, points, (size_t)pointCount * sizeof *points);
    free(points);
    if (!contourBuffer)
        return HXErrorOutOfMemory;
    const cl_int3 volumeDim = { { volume->nx, volume->ny, volume->nz } };
    /* Fetched after the upload, which may have replaced the buffer. It is null when there are no
       planes, matching a count of 0. */
    const cl_mem planes = hxOpenCLContextData(context)->layers[layer].clipPlanes;
    const HXKernelArg args[] = { HX_ARG(data->maskBuffer), HX_ARG(volumeDim), HX_ARG(cut), HX_ARG(contourBuffer),
                                 HX_ARG(planes) };
    const size_t global[2] = { (size_t)cut.cntScanlineItems, (size_t)volume->ny };
    const size_t block[2] = { 4, 16 };
    cl_int status = hxOpenCLLaunch(data->queue, kernel, args, 5, 2, global, block, 0);
    if (status == CL_SUCCESS)
        status = hxOpenCLReadBuffer(data->queue, data->maskBuffer, mask, hxOpenCLMaskBytes(volume));
    clReleaseMemObject(contourBuffer);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}

HXError hxOpenCLApplyCutRecord(HXVolume *volume, const HXRLEData *record, const VoxelType *newValues,
                               VoxelType *savedValues)
{
    OPENCL_VOLUME_DATA *data = hxOpenCLVolumeData(volume);
    if (!data)
        return HXErrorInvalidContextState;
    /* Holds a whole slice although only a rectangle is loaded at a time, so samples sit at their
       own x and y. */
    VoxelType *slice = malloc((size_t)volume->nx * (size_t)volume->ny * sizeof *slice);
    if (!slice)
        return HXErrorOutOfMemory;
    const size_t rowPitch = (size_t)volume->nx * sizeof *slice;
    const size_t slicePitch = rowPitch * (size_t)volume->ny;
    const uint8_t *block = record->blocks;
    HXError error = HXNoError;
    for (int b = 0; b < record->blockCount && error == HXNoError; ++b) {
        HXSliceBlock header;
        /* The header is copied out because its position in the byte stream need not be aligned for
           the struct. */
        memcpy(&header, block, sizeof header);
        const size_t origin[3] = { header.minX, header.minY, header.z };
        /* The maximum bounds are inclusive: x from 10 to 19 is 10 samples. With nx = 100 and minY
           = 5, corner is then slice + 510. */
        const size_t region[3] = { (size_t)(header.maxX - header.minX + 1), (size_t)(header.maxY - header.minY + 1),
                                   1 };
        VoxelType *corner = slice + (size_t)header.minY * (size_t)volume->nx + header.minX;
        if (clEnqueueReadImage(data->queue, data->image, CL_TRUE, origin, region, rowPitch, slicePitch, corner, 0,
                               NULL, NULL) != CL_SUCCESS) {
            error = HXErrorDevice;
            break;
        }
        /* The returned pointer is the start of the next block, and both value pointers are passed
           by address to carry on across blocks, so the order of blocks matters. */
        block = hxApplyBlockRows(record, &header, block + sizeof header, slice, volume->nx, &newValues,
                                 &savedValues);
        /* Blocking, so slice can be reused or freed at once. A failure ends the loop with earlier
           blocks already changed on the device. */
        if (clEnqueueWriteImage(data->queue, data->image, CL_TRUE, origin, region, rowPitch, slicePitch, corner, 0,
                                NULL, NULL) != CL_SUCCESS)
            error = HXErrorDevice;
    }
    free(slice);
    return error;
}
