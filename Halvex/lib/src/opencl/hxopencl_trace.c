/* Rays of hxTraceRays through a layer whose volume lies on an OpenCL device. */
#include "opencl_internal.h"
#include "hxcontext.h"
#include "hxopencl.h"
#include "hxvolume.h"

#include <stdlib.h>

/* Traces a batch of rays through one layer on the device and returns one colour per ray.
   hxOpenCLTraceRays first brings the layer's tables and the device context up to date, then
   uploads origins and directions as padded vectors, runs the kernel on the layer's queue and reads
   the colours back. The three ray buffers live for one call only. */
enum { HX_KERNEL_TRACE_RAYS = 6 };

/* Three floats per ray as device float3s. The device samples with voxel
 * centres at half-integers, the callers' points have them at integers. */
static cl_float4 *hxPadVectors(const float *values, int count, float shift)
{
    /* A float3 in a device buffer takes the room of four floats; calloc leaves the fourth at zero. */
    cl_float4 *padded = calloc((size_t)count, sizeof *padded);
    if (!padded)
        return NULL;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            padded[i].s[c] = values[3 * i + c] + shift;
    return padded;
}

static void hxReleaseBuffer(cl_mem buffer)
{
    if (buffer)
        clReleaseMemObject(buffer);
}

HXError hxOpenCLTraceRays(HXContext *context, int layer, int steps, const float *origins,
                          const float *directions, hx_uint32 *colours, int count)
{
    HXLayer *target = hxContextLayer(context, layer);
    OPENCL_VOLUME_DATA *volume = target ? hxOpenCLVolumeData(target->volume) : NULL;
    if (!volume)
        return HXErrorInvalidContextState;
    /* No rays count as success. Going on would ask for buffers of size zero, or turn a negative
       count into a huge size_t. */
    if (count <= 0)
        return HXNoError;
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(volume->device);
    cl_kernel kernel = record ? hxOpenCLKernel(record, HX_OPENCL_TRACE_PROGRAM, HX_KERNEL_TRACE_RAYS)
                              : NULL;
    if (!kernel)
        return HXErrorDevice;
    /* Both updates must come before deviceContext is copied below, or the kernel would get the old
       state. */
    HXError error = hxOpenCLSyncLayerTables(context, layer);
    if (error == HXNoError)
        error = hxOpenCLFillDeviceContext(context, layer);
    if (error != HXNoError)
        return error;
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    /* Ray colours take the ambient and diffuse kinds only, as on the CPU. */
    OPENCL_DEVICE_CONTEXT deviceContext = data->deviceContext;
    /* Cleared in the local copy, so the context's own flags keep the bit. */
    deviceContext.flags &= ~(hx_int32)HX_LAYER_SPECULAR;

    cl_float4 *paddedOrigins = hxPadVectors(origins, count, 0.5f);
    /* A direction is a difference between two points, so the half-voxel shift cancels out; an
       origin at 10 becomes 10.5. */
    cl_float4 *paddedDirections = hxPadVectors(directions, count, 0.0f);
    cl_mem originBuffer = paddedOrigins
        ? hxOpenCLCreateInputBuffer(record, paddedOrigins, (size_t)count * sizeof *paddedOrigins)
        : NULL;
    cl_mem directionBuffer = paddedDirections
        ? hxOpenCLCreateInputBuffer(record, paddedDirections, (size_t)count * sizeof *paddedDirections)
        : NULL;
    free(paddedOrigins);
    free(paddedDirections);
    cl_mem colourBuffer = hxOpenCLAllocBuffer(record, (size_t)count * sizeof *colours);
    /* A failed padding has left its buffer NULL, so host and device shortages both end here. */
    if (!originBuffer || !directionBuffer || !colourBuffer) {
        hxReleaseBuffer(originBuffer);
        hxReleaseBuffer(directionBuffer);
        hxReleaseBuffer(colourBuffer);
        return HXErrorOutOfMemory;
    }
    const cl_float3 dim = { { (float)target->volume->nx, (float)target->volume->ny,
                              (float)target->volume->nz, 0.0f } };
    const cl_int stepCount = steps;
    const cl_int rays = count;
    const HXKernelArg args[] = { HX_ARG(volume->image), HX_ARG(record->linearSampler), HX_ARG(dim),
                                 HX_ARG(stepCount), HX_ARG(originBuffer), HX_ARG(directionBuffer),
                                 HX_ARG(rays), HX_ARG(colourBuffer), HX_ARG(deviceContext),
                                 HX_ARG(data->layersBuffer) };
    const size_t global[1] = { (size_t)count };
    const size_t block[1] = { 256 };
    cl_command_queue queue = data->layers[layer].queue;
    cl_int status = hxOpenCLLaunch(queue, kernel, args, 10, 1, global, block, 0);
    /* If the launch fails the read is skipped, and the caller's colours stay as they were. */
    if (status == CL_SUCCESS)
        status = hxOpenCLReadBuffer(queue, colourBuffer, colours, (size_t)count * sizeof *colours);
    hxReleaseBuffer(originBuffer);
    hxReleaseBuffer(directionBuffer);
    hxReleaseBuffer(colourBuffer);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}
