/* A context's data on CUDA devices: each layer's transfer tables, matrix,
 * shading data and clip planes, kept on the device between frames and
 * refreshed only when the library changed them. */
#include "cuda_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

/* Two opacity tables of floats, then six colour tables of three floats. */
const size_t kOpacityFloats = HX_TABLE_ENTRIES;
const size_t kColorFloats = (size_t)HX_TABLE_ENTRIES * 3;
const size_t kTableFloats = 2 * kOpacityFloats + 6 * kColorFloats;

void setIdentity(HXVec4 *rows)
{
    const HXVec4 identity[3] = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } };
    memcpy(rows, identity, sizeof identity);
}

void releaseLayer(CUDA_LAYER_DATA *layer)
{
    if (layer->device >= 0 && (layer->tables || layer->clipPlanes))
        cudaSetDevice(layer->device);
    if (layer->tables)
        cudaFree(layer->tables);
    if (layer->clipPlanes)
        cudaFree(layer->clipPlanes);
    memset(layer, 0, sizeof *layer);
    layer->device = -1;
    setIdentity(layer->record.layerMatrix);
}

/* The table pointers of the record: each at entry 1 of its table. */
void pointTables(CUDA_LAYER_DATA *layer)
{
    float *t = layer->tables;
    CUDA_DEVICE_LAYER *r = &layer->record;
    r->integralOpacity = t + 1;
    r->resampledOpacity = t + kOpacityFloats + 1;
    float *colors = t + 2 * kOpacityFloats;
    for (int kind = 0; kind < 3; ++kind) {
        r->integralColors[kind] = (const HXVec3 *)(colors + kind * kColorFloats) + 1;
        r->resampledColors[kind] = (const HXVec3 *)(colors + (3 + kind) * kColorFloats) + 1;
    }
}

/* One colour kind of the host records ([v][kind], a reserved word before
 * the three channels) into a packed table of three floats per entry. */
bool uploadColors(const HXVec3 *deviceEntry1, const HXColorRecord *records, int kind)
{
    return hxCudaOk(cudaMemcpy2D((void *)(deviceEntry1 - 1), sizeof(HXVec3), records[kind].c,
                                 sizeof(HXColorRecord) * HX_COLOR_KINDS, sizeof(HXVec3), HX_TABLE_ENTRIES,
                                 cudaMemcpyHostToDevice));
}

} // namespace

extern "C" void hxCudaFreeContextData(HXContext *context)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data)
        return;
    HxDeviceLock lock;
    for (int i = 0; i < data->layerCount; ++i)
        releaseLayer(&data->layers[i]);
    hxCudaFreeFrameHistory(data);
    hxCudaReleaseGLResources(data);
    free(data->layers);
    free(data);
    context->cudaData = NULL;
}

extern "C" HXError hxCudaCreateContextData(HXContext *context, int layerCount)
{
    hxCudaFreeContextData(context);
    CUDA_CONTEXT_DATA *data = (CUDA_CONTEXT_DATA *)calloc(1, sizeof *data);
    if (!data)
        return HXErrorOutOfMemory;
    data->layers = (CUDA_LAYER_DATA *)calloc(layerCount > 0 ? (size_t)layerCount : 1, sizeof *data->layers);
    if (!data->layers) {
        free(data);
        return HXErrorOutOfMemory;
    }
    data->layerCount = layerCount;
    for (int i = 0; i < layerCount; ++i) {
        data->layers[i].device = -1;
        setIdentity(data->layers[i].record.layerMatrix);
    }
    data->frame.device = data->frame.previousDevice = -1;
    context->cudaData = data;
    /* Objects handed over before the data existed are registered now; one
     * that fails is dropped, as a failed registration is at once. */
    if (context->colorResource
        && hxCudaSetBackgroundImageResource(context, context->colorResource, (HXEnum)context->colorResourceKind)
            != HXNoError)
        context->colorResource = context->colorResourceKind = 0;
    if (context->depthResource
        && hxCudaSetBackgroundDepthResource(context, context->depthResource, (HXEnum)context->depthResourceKind)
            != HXNoError)
        context->depthResource = context->depthResourceKind = 0;
    return HXNoError;
}

extern "C" void hxCudaFreeLayerDevice(HXContext *context, int layer)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data || layer < 0 || layer >= data->layerCount)
        return;
    HxDeviceLock lock;
    releaseLayer(&data->layers[layer]);
}

extern "C" HXError hxCudaSetLayerDevice(HXContext *context, int layer, int device)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data || layer < 0 || layer >= data->layerCount)
        return HXErrorBadValue;
    CUDA_LAYER_DATA *target = &data->layers[layer];
    if (target->device == device && target->tables)
        return HXNoError;
    HxDeviceLock lock;
    releaseLayer(target);
    if (!hxCudaOk(cudaSetDevice(device)))
        return HXErrorInvalidContextState;
    if (!hxCudaOk(cudaMalloc((void **)&target->tables, kTableFloats * sizeof(float)))) {
        target->tables = NULL;
        return HXErrorOutOfMemory;
    }
    target->device = device;
    pointTables(target);
    return HXNoError;
}

extern "C" HXError hxCudaPrepareLayer(HXContext *context, int layer)
{
    const HXLayer *source = hxContextLayer(context, layer);
    const CUDA_VOLUME_DATA *storage = source && source->volume ? hxCudaStorage(source->volume) : NULL;
    if (!storage)
        return HXErrorInvalidContextState;
    const CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data || data->layerCount != context->layerCount) {
        const HXError error = hxCudaCreateContextData(context, context->layerCount);
        if (error != HXNoError)
            return error;
    }
    return hxCudaSetLayerDevice(context, layer, storage->device);
}

extern "C" HXError hxCudaSetLayerMatrix(HXContext *context, int layer)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data || layer < 0 || layer >= data->layerCount || layer >= context->layerCount)
        return HXErrorBadValue;
    CUDA_LAYER_DATA *target = &data->layers[layer];
    if (target->device < 0 || !context->layers[0].volume || !context->layers[layer].volume)
        return HXNoError;
    double m[16];
    const HXError error = hxLayerFromLayer0Matrix(context, layer, m);
    if (error != HXNoError)
        return error;
    for (int row = 0; row < 3; ++row) {
        HXVec4 *r = &target->record.layerMatrix[row];
        r->x = (float)m[4 * row];
        r->y = (float)m[4 * row + 1];
        r->z = (float)m[4 * row + 2];
        r->w = (float)m[4 * row + 3];
    }
    const HXVolume *volume = context->layers[layer].volume;
    LAYER_SHADE_DATA_CUDA *shade = &target->record.shadeData;
    shade->volumeDim = hxGpuVec3((float)volume->nx, (float)volume->ny, (float)volume->nz);
    shade->gradDelta = hxGpuGradientDelta(shade->volumeDim);
    shade->scale = hxGpuShadingScale(volume->spacingX, volume->spacingY, volume->spacingZ);
    return HXNoError;
}

extern "C" HXError hxCudaUploadLayerTables(HXContext *context, int layer)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    HXLayer *source = hxContextLayer(context, layer);
    if (!data || !source || layer >= data->layerCount || data->layers[layer].device < 0)
        return HXErrorInvalidContextState;
    if (!source->tablesValid)
        hxComputeIntegralTables(context, layer);
    CUDA_LAYER_DATA *target = &data->layers[layer];
    CUDA_DEVICE_LAYER *record = &target->record;
    HxDeviceLock lock;
    if (!hxCudaOk(cudaSetDevice(target->device)))
        return HXErrorDevice;
    const size_t opacityBytes = kOpacityFloats * sizeof(float);
    bool ok = hxCudaOk(cudaMemcpy((void *)(record->integralOpacity - 1), source->integralOpacity, opacityBytes,
                                  cudaMemcpyHostToDevice))
        && hxCudaOk(cudaMemcpy((void *)(record->resampledOpacity - 1), source->resampledIntegralOpacity,
                               opacityBytes, cudaMemcpyHostToDevice));
    for (int kind = 0; ok && kind < 3; ++kind) {
        ok = uploadColors(record->integralColors[kind], source->integralColors, kind)
            && uploadColors(record->resampledColors[kind], source->resampledIntegralColors, kind);
    }
    if (!ok) {
        /* Half-written tables must not pass for current ones. */
        target->uploadedRevision = 0;
        return HXErrorOutOfMemory;
    }
    record->color = hxGpuVec3(source->oneColor[0], source->oneColor[1], source->oneColor[2]);
    record->flags = source->layerFlags;
    record->gradientThreshold = source->gradientThreshold;
    record->stepRatio = (float)source->stepRatio;
    target->uploadedRevision = source->tablesRevision;
    target->uploadedLevel = source->resampledLevel;
    return HXNoError;
}

extern "C" HXError hxCudaUploadClipPlanes(HXContext *context)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data)
        return HXErrorInvalidContextState;
    const int count = context->preparedPlaneCount;
    HxDeviceLock lock;
    for (int i = 0; i < data->layerCount && i < context->layerCount; ++i) {
        CUDA_LAYER_DATA *target = &data->layers[i];
        if (target->device < 0)
            continue;
        if (!hxCudaOk(cudaSetDevice(target->device)))
            return HXErrorDevice;
        if (target->clipPlaneCount != count) {
            if (target->clipPlanes)
                cudaFree(target->clipPlanes);
            target->clipPlanes = NULL;
            target->clipPlaneCount = 0;
            if (count > 0 && !hxCudaOk(cudaMalloc((void **)&target->clipPlanes, (size_t)count * sizeof(HXVec4)))) {
                target->clipPlanes = NULL;
                return HXErrorOutOfMemory;
            }
            target->clipPlaneCount = count;
        }
        if (count > 0
            && !hxCudaOk(cudaMemcpy(target->clipPlanes, context->layers[i].clipPlanes, (size_t)count * sizeof(HXVec4),
                                    cudaMemcpyHostToDevice)))
            return HXErrorDevice;
    }
    data->deviceContext.cntClippingPlanes = count;
    return HXNoError;
}

extern "C" HXError hxCudaFillDeviceContext(HXContext *context, int layer)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    const HXLayer *source = hxContextLayer(context, layer);
    if (!data || !source || layer >= data->layerCount)
        return HXErrorInvalidContextState;
    CUDA_DEVICE_CONTEXT *record = &data->deviceContext;
    record->layer = data->layers[layer].record;
    record->minOpacity = (float)context->minOpacity;
    record->maxOpacity = (float)context->maxOpacity;
    record->specularShinyness = (float)context->lightParameter;
    record->specularThreshold = (float)context->specularThreshold;
    record->nRayFractionalSteps = 1 << context->qualityLevel;
    record->rayStepFactor = 1.0f / (float)record->nRayFractionalSteps;
    record->lightType = context->lightType;
    record->renderMethod = context->traceMethod;
    record->flags = (int)context->flags | source->layerFlags;
    record->currentLayer = layer;
    record->cntLayers = context->layerCount;
    record->cntClippingPlanes = data->layers[layer].clipPlanes ? data->layers[layer].clipPlaneCount : 0;
    return HXNoError;
}

extern "C" HXError hxCudaSyncLayerTables(HXContext *context, int layer)
{
    HXError error = hxCudaPrepareLayer(context, layer);
    if (error == HXNoError)
        error = hxCudaSetLayerMatrix(context, layer);
    if (error != HXNoError)
        return error;
    const CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    const HXLayer *source = hxContextLayer(context, layer);
    const CUDA_LAYER_DATA *target = &data->layers[layer];
    if (source->tablesValid && target->uploadedRevision != 0 && target->uploadedRevision == source->tablesRevision
        && target->uploadedLevel == source->resampledLevel)
        return HXNoError;
    return hxCudaUploadLayerTables(context, layer);
}
