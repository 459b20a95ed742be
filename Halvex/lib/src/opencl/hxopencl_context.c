/* A context's data on OpenCL devices: the layers buffer with each layer's
 * transfer tables, the layers' clip planes and the device context record. */
#include "opencl_internal.h"
#include "hxcontext.h"
#include "hxgpu_math.h"
#include "hxopencl.h"
#include "hxvolume.h"

#include <stdlib.h>
#include <string.h>

/* Keeps a rendering context's OpenCL state: one record per layer, bound to a device with its own
   command queue, and one shared buffer with a slot of tables for each layer. Syncing a layer makes
   the records if the layer count changed, binds the layer to its volume's device, refreshes its
   matrix and shading figures, and uploads the tables when the device does not hold their current
   revision. Clip planes and the device context are filled by separate calls. A device of -1 marks
   an unbound layer. */
OPENCL_CONTEXT_DATA *hxOpenCLContextData(const HXContext *context)
{
    return context ? (OPENCL_CONTEXT_DATA *)context->openclData : NULL;
}

/* Returns a layer to the unbound state. A layer that was never bound is accepted too: its null
   queue is skipped. Device is set back to -1 after the clearing because 0 is a valid device index. */
static void hxReleaseLayerData(OPENCL_LAYER_DATA *layer)
{
    if (layer->clipPlanes)
        clReleaseMemObject(layer->clipPlanes);
    hxOpenCLReleaseQueue(hxOpenCLGetDevice(layer->device), layer->queue);
    memset(layer, 0, sizeof *layer);
    layer->device = -1;
}

void hxOpenCLFreeContextData(HXContext *context)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    if (!data)
        return;
    for (int i = 0; i < data->layerCount; ++i)
        hxReleaseLayerData(&data->layers[i]);
    hxOpenCLFreeFrameHistory(data);
    if (data->layersBuffer)
        clReleaseMemObject(data->layersBuffer);
    free(data->layers);
    free(data);
    context->openclData = NULL;
}

/* Replaces the data the context had. The old data is gone even when an allocation here fails, and
   openclData is then null. */
HXError hxOpenCLCreateContextData(HXContext *context, int layerCount)
{
    hxOpenCLFreeContextData(context);
    OPENCL_CONTEXT_DATA *data = calloc(1, sizeof *data);
    if (!data)
        return HXErrorOutOfMemory;
    /* A count of zero still allocates one element, as calloc of zero bytes may return null and
       would look like a failure. */
    data->layers = calloc(layerCount > 0 ? (size_t)layerCount : 1, sizeof *data->layers);
    if (!data->layers) {
        free(data);
        return HXErrorOutOfMemory;
    }
    data->layerCount = layerCount;
    data->layersBufferDevice = -1;
    data->lastTraceKernel = -1;
    for (int i = 0; i < layerCount; ++i)
        data->layers[i].device = -1;
    context->openclData = data;
    return HXNoError;
}

/* Binding to the device the layer already has keeps its queue, planes and uploaded revision. Any
   other device drops them, as they belong to the old device's OpenCL context. */
HXError hxOpenCLSetLayerDevice(HXContext *context, int layer, int device)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    if (!data || layer < 0 || layer >= data->layerCount)
        return HXErrorBadValue;
    if (!record)
        return HXErrorInvalidContextState;
    OPENCL_LAYER_DATA *target = &data->layers[layer];
    if (target->device == device)
        return HXNoError;
    /* The layer is unbound from here on, and device is set only once the queue exists, so after a
       failure the next call tries to bind it again. */
    hxReleaseLayerData(target);
    cl_int status = CL_SUCCESS;
    target->queue = hxOpenCLCreateQueue(record, &status);
    if (!target->queue)
        return HXErrorDevice;
    target->device = device;
    /* The release cleared the matrix as well; identity stands in until hxOpenCLSetLayerMatrix
       computes the real one. */
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            target->common.layerMatrix[row].s[column] = row == column ? 1.0f : 0.0f;
    return HXNoError;
}

/* The layer's volume on an OpenCL device, or null. */
static OPENCL_VOLUME_DATA *hxLayerVolumeData(HXContext *context, int layer)
{
    const HXLayer *target = hxContextLayer(context, layer);
    return target ? hxOpenCLVolumeData(target->volume) : NULL;
}

/* Context data for every layer of the context and layer bound to its
 * volume's device: made on first use by the queries and cuts. */
HXError hxOpenCLPrepareLayer(HXContext *context, int layer)
{
    OPENCL_VOLUME_DATA *volume = hxLayerVolumeData(context, layer);
    if (!volume)
        return HXErrorInvalidContextState;
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    /* A changed layer count rebuilds everything, which unbinds the other layers too. They stay
       unbound until they are prepared themselves. */
    if (!data || data->layerCount != context->layerCount) {
        const HXError error = hxOpenCLCreateContextData(context, context->layerCount);
        if (error != HXNoError)
            return error;
    }
    return hxOpenCLSetLayerDevice(context, layer, volume->device);
}

/* Picks one kind out of a table that stores the kinds of an entry side by side: for kind 1, entry
   v comes from v * HX_COLOR_KINDS + 1. The fourth float is padding, zeroed so that no
   uninitialised memory is uploaded. */
static void hxCopyColors(HX_CL_FLOAT3 *out, const HXColorRecord *records, int kind)
{
    for (int v = 0; v < HX_CL_TABLE_ENTRIES; ++v) {
        const HXColorRecord *record = &records[(size_t)v * HX_COLOR_KINDS + kind];
        out[v].s[0] = record->c[0];
        out[v].s[1] = record->c[1];
        out[v].s[2] = record->c[2];
        out[v].s[3] = 0.0f;
    }
}

/* Builds the layer's slot in host memory and writes it in one piece. The matrix is taken as
   target->common holds it, so hxOpenCLSetLayerMatrix has to run first for it to be current. */
HXError hxOpenCLUploadLayerTables(HXContext *context, int layer)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    HXLayer *source = hxContextLayer(context, layer);
    if (!data || !source || layer >= data->layerCount || data->layers[layer].device < 0)
        return HXErrorInvalidContextState;
    OPENCL_LAYER_DATA *target = &data->layers[layer];
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(target->device);
    if (!source->tablesValid)
        hxComputeIntegralTables(context, layer);
    /* A buffer belongs to one device's OpenCL context and cannot be used from another device's
       queue. Dropping it loses the slots of the other layers too, so their revisions are reset as
       well. */
    if (data->layersBuffer && data->layersBufferDevice != target->device) {
        clReleaseMemObject(data->layersBuffer);
        data->layersBuffer = NULL;
        for (int i = 0; i < data->layerCount; ++i)
            data->layers[i].uploadedRevision = 0;
    }
    if (!data->layersBuffer) {
        cl_int status = CL_SUCCESS;
        data->layersBuffer = clCreateBuffer(record->context, CL_MEM_READ_ONLY,
                                            (size_t)data->layerCount * sizeof(OPENCL_DEVICE_LAYER),
                                            NULL, &status);
        if (!data->layersBuffer || status != CL_SUCCESS) {
            data->layersBuffer = NULL;
            return HXErrorOutOfMemory;
        }
        data->layersBufferDevice = target->device;
    }
    OPENCL_DEVICE_LAYER *staging = malloc(sizeof *staging);
    if (!staging)
        return HXErrorOutOfMemory;
    hxCopyColors(staging->integralAmbientColors, source->integralColors, 0);
    hxCopyColors(staging->integralDiffuseColors, source->integralColors, 1);
    hxCopyColors(staging->integralSpecularColors, source->integralColors, 2);
    hxCopyColors(staging->resampledAmbientColors, source->resampledIntegralColors, 0);
    hxCopyColors(staging->resampledDiffuseColors, source->resampledIntegralColors, 1);
    hxCopyColors(staging->resampledSpecularColors, source->resampledIntegralColors, 2);
    memcpy(staging->integralOpacity, source->integralOpacity, sizeof staging->integralOpacity);
    memcpy(staging->resampledOpacity, source->resampledIntegralOpacity, sizeof staging->resampledOpacity);
    target->common.color.s[0] = source->oneColor[0];
    target->common.color.s[1] = source->oneColor[1];
    target->common.color.s[2] = source->oneColor[2];
    target->common.flags = source->layerFlags;
    target->common.stepRatio = (float)source->stepRatio;
    staging->common = target->common;
    /* The blocking write has finished with staging when it returns, which allows the free right
       after it. */
    const cl_int status = clEnqueueWriteBuffer(target->queue, data->layersBuffer, CL_TRUE,
                                               (size_t)layer * sizeof *staging, sizeof *staging,
                                               staging, 0, NULL, NULL);
    free(staging);
    if (status != CL_SUCCESS)
        return HXErrorDevice;
    /* Recorded only after the write succeeded, so a failed upload is not taken for a current one. */
    target->uploadedRevision = source->tablesRevision;
    return HXNoError;
}

HXError hxOpenCLUploadClipPlanes(HXContext *context)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    if (!data)
        return HXErrorInvalidContextState;
    const int count = context->preparedPlaneCount;
    for (int i = 0; i < data->layerCount && i < context->layerCount; ++i) {
        OPENCL_LAYER_DATA *target = &data->layers[i];
        if (target->device < 0)
            continue;
        /* The buffer is reallocated only when the number of planes changes. The count drops to 0
           before the allocation, so a failure leaves a null buffer with a matching count. A plane
           takes four floats: 6 planes need 96 bytes. */
        if (target->clipPlaneCount != count) {
            if (target->clipPlanes)
                clReleaseMemObject(target->clipPlanes);
            target->clipPlanes = NULL;
            target->clipPlaneCount = 0;
            if (count > 0) {
                target->clipPlanes = hxOpenCLAllocBuffer(hxOpenCLGetDevice(target->device),
                                                         (size_t)count * 4 * sizeof(float));
                if (!target->clipPlanes)
                    return HXErrorOutOfMemory;
            }
            target->clipPlaneCount = count;
        }
        if (count > 0
            && hxOpenCLWriteBuffer(target->queue, target->clipPlanes, context->layers[i].clipPlanes,
                                   (size_t)count * 4 * sizeof(float)) != CL_SUCCESS)
            return HXErrorDevice;
    }
    data->deviceContext.cntClippingPlanes = count;
    return HXNoError;
}

/* Leaves cntClippingPlanes alone, as hxOpenCLUploadClipPlanes sets it. The shading figures come
   from the layer's host copy, which hxOpenCLSetLayerMatrix fills. */
HXError hxOpenCLFillDeviceContext(HXContext *context, int layer)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    const HXLayer *source = hxContextLayer(context, layer);
    if (!data || !source || layer >= data->layerCount)
        return HXErrorInvalidContextState;
    OPENCL_DEVICE_CONTEXT *record = &data->deviceContext;
    record->minOpacity = (float)context->minOpacity;
    record->maxOpacity = (float)context->maxOpacity;
    record->specularShinyness = (float)context->lightParameter;
    record->specularThreshold = (float)context->specularThreshold;
    /* Quality level 2 gives 1 << 2 = 4 fractional steps and a step factor of 0.25. */
    record->nRayFractionalSteps = 1 << context->qualityLevel;
    record->rayStepFactor = 1.0f / (float)record->nRayFractionalSteps;
    record->lightType = context->lightType;
    record->renderMethod = context->traceMethod;
    record->flags = (hx_int32)context->flags | source->layerFlags;
    record->currentLayer = layer;
    record->cntLayers = context->layerCount;
    record->shadeData = data->layers[layer].common.shadeData;
    return HXNoError;
}

HXError hxOpenCLSetLayerMatrix(HXContext *context, int layer)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    if (!data || layer < 0 || layer >= data->layerCount || layer >= context->layerCount)
        return HXErrorBadValue;
    OPENCL_LAYER_DATA *target = &data->layers[layer];
    /* An unbound layer gets its matrix when it is bound before a frame. */
    if (target->device < 0 || !context->layers[0].volume || !context->layers[layer].volume)
        return HXNoError;
    /* The volume may have been swapped since the tables went up. */
    double m[16];
    /* Computed into a local first, so an error leaves the stored matrix as it was. The layout is
       row-major: m[7] becomes row 1, column 3. */
    const HXError error = hxLayerFromLayer0Matrix(context, layer, m);
    if (error != HXNoError)
        return error;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            target->common.layerMatrix[row].s[column] = (float)m[4 * row + column];
    const HXVolume *volume = context->layers[layer].volume;
    const HXVec3 size = hxGpuVec3((float)volume->nx, (float)volume->ny, (float)volume->nz);
    const HXVec3 delta = hxGpuGradientDelta(size);
    const HXVec3 scale = hxGpuShadingScale(volume->spacingX, volume->spacingY, volume->spacingZ);
    const float fields[3][3] = { { size.x, size.y, size.z }, { delta.x, delta.y, delta.z },
                                 { scale.x, scale.y, scale.z } };
    for (int c = 0; c < 3; ++c) {
        target->common.shadeData.volumeDim.s[c] = fields[0][c];
        target->common.shadeData.gradDelta.s[c] = fields[1][c];
        target->common.shadeData.scale.s[c] = fields[2][c];
    }
    return HXNoError;
}

HXError hxOpenCLSyncLayerTables(HXContext *context, int layer)
{
    /* Preparing comes first, because hxOpenCLSetLayerMatrix does nothing for an unbound layer and
       the upload refuses one. */
    HXError error = hxOpenCLPrepareLayer(context, layer);
    if (error == HXNoError)
        error = hxOpenCLSetLayerMatrix(context, layer);
    if (error != HXNoError)
        return error;
    const OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    const HXLayer *source = hxContextLayer(context, layer);
    if (source->tablesValid && data->layersBuffer
        && data->layers[layer].uploadedRevision == source->tablesRevision)
        return HXNoError;
    return hxOpenCLUploadLayerTables(context, layer);
}
