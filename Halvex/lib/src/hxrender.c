/* The frame driver: tables and classifications brought up to date, a trace
 * method per layer, the output prepared, each layer traced over the previous
 * ones, an incremental frame merged into the last one. */
#include "hxflags.h"
#include "hxcuda.h"
#include "hxopencl.h"
#include "hxraycast.h"
#include "hxstepopacity.h"

#include <math.h>

#include <string.h>

/* The frame's device: layer 0's, or -1 when the layers' volumes lie on
 * different devices. */
static int hxFrameDevice(const HXContext *context)
{
    const int device = context->layers[0].volume->device;
    for (int i = 1; i < context->layerCount; ++i) {
        if (context->layers[i].volume->device != device)
            return -1;
    }
    return device;
}

/* The shaded method of a layer with a light and diffuse or specular colours. */
static HXEnum hxShadedMethod(const HXContext *context)
{
    return context->qualityLevel > 0 ? HXTraceFractional : HXTraceDefault;
}

/* The trace method of a layer in a frame of separate layers. */
static HXEnum hxChooseTraceMethod(const HXContext *context, const HXLayer *layer)
{
    const uint32_t flags = context->flags;
    if (flags & HX_FLAG_MPR_RENDER)
        return HXTraceMPR;
    if (flags & HX_FLAG_MINIP_RENDER)
        return HXTraceMinIP;
    if (flags & HX_FLAG_AIP_RENDER)
        return HXTraceAIP;
    if (flags & HX_FLAG_MIP_RENDER)
        return HXTraceMIP;
    if (layer->layerFlags & HX_LAYER_ONE_COLOR)
        return HXTraceOneColor;
    if (context->lightType == HXUndefined || !(layer->layerFlags & (HX_LAYER_DIFFUSE | HX_LAYER_SPECULAR)))
        return HXTraceNoShade;
    return hxShadedMethod(context);
}

/* The method of a fused frame: shaded as soon as one layer is lit and has
 * diffuse or specular colours, one colour only when every layer is. */
static HXEnum hxFusedTraceMethod(const HXContext *context)
{
    HXEnum method = HXTraceOneColor;
    for (int i = 0; i < context->layerCount; ++i) {
        const int32_t flags = context->layers[i].layerFlags;
        if (flags & HX_LAYER_ONE_COLOR)
            continue;
        if (context->lightType != HXUndefined && (flags & (HX_LAYER_DIFFUSE | HX_LAYER_SPECULAR)))
            return hxShadedMethod(context);
        method = HXTraceNoShade;
    }
    return method;
}

static HXError hxUpdateLayer(HXContext *context, int index, int classify)
{
    HXLayer *layer = &context->layers[index];
    if (!layer->tablesValid || layer->stepRatio != layer->frameStepRatio) {
        const HXError error = hxComputeStepTables(context, index, layer->frameStepRatio);
        if (error != HXNoError)
            return error;
    }
    if (context->qualityLevel > 0 && layer->resampledLevel == 0) {
        const HXError error = hxComputeResampledTables(context, index);
        if (error != HXNoError)
            return error;
    }
    if (classify && layer->classifiedOctree
        && (!layer->classificationValid || layer->classifiedModificationCount != layer->volume->modificationCount))
        return hxClassifyOctree(context, index);
    return HXNoError;
}

static int hxOnOpenCL(const HXLayer *layer)
{
    return layer->volume->openclStorage != NULL;
}

static int hxOnCuda(const HXLayer *layer)
{
    return layer->volume->cudaStorage != NULL;
}

/* Several layers on one device trace in one pass, each step of a ray
 * through every layer; the projections stay layer by layer. */
static int hxFusedFrame(const HXContext *context, int device)
{
    return context->layerCount > 1 && device > 0 && (hxOnOpenCL(&context->layers[0]) || hxOnCuda(&context->layers[0]))
        && !(context->flags & (HX_FLAG_MPR_RENDER | HX_FLAG_PROJECTIONS));
}

/* The step ratio each layer's composite rays will take in this frame. The
 * projections and planes show the opacity of one density, not of a step:
 * their tables are the uncorrected ones. A ratio within a millionth of the
 * tables' keeps them, so a still camera does not rebuild them. */
static HXError hxPrepareStepRatios(HXContext *context, int device)
{
    if (context->flags & (HX_FLAG_MPR_RENDER | HX_FLAG_PROJECTIONS)) {
        for (int i = 0; i < context->layerCount; ++i)
            context->layers[i].frameStepRatio = 1.0;
        return HXNoError;
    }
    const int fused = hxFusedFrame(context, device);
    for (int i = 0; i < context->layerCount; ++i) {
        HXLayer *layer = &context->layers[i];
        double ratio;
        const HXError error = hxFrameStepRatio(context, i, fused, &ratio);
        if (error != HXNoError)
            return error;
        layer->frameStepRatio = fabs(ratio - layer->stepRatio) <= 1e-6 * ratio ? layer->stepRatio : ratio;
    }
    return HXNoError;
}

HXError hxUpdateLayerTables(HXContext *context)
{
    for (int i = 0; i < context->layerCount; ++i) {
        if (!context->layers[i].volume)
            return HXErrorInvalidContextState;
    }
    const int device = hxFrameDevice(context);
    if (context->outputImage) {
        const HXError error = hxPrepareStepRatios(context, device);
        if (error != HXNoError)
            return error;
    }
    int onOpenCL = 0;
    int onCuda = 0;
    for (int i = 0; i < context->layerCount; ++i) {
        HXError error = hxUpdateLayer(context, i, device <= 0);
        if (error == HXNoError && hxOnOpenCL(&context->layers[i])) {
            error = hxOpenCLSyncLayerTables(context, i);
            onOpenCL = 1;
        }
        if (error == HXNoError && hxOnCuda(&context->layers[i])) {
            error = hxCudaSyncLayerTables(context, i);
            onCuda = 1;
        }
        if (error != HXNoError)
            return error;
    }
    if (context->planesChanged) {
        const HXError error = hxPrepareClipPlanes(context);
        if (error != HXNoError)
            return error;
        context->planesChanged = 0;
    }
    /* Also when no plane changed: a layer bound since has no planes yet. */
    HXError error = onOpenCL ? hxOpenCLUploadClipPlanes(context) : HXNoError;
    if (error == HXNoError && onCuda)
        error = hxCudaUploadClipPlanes(context);
    return error;
}

/* A camera that cannot be used fails the frame before the output is touched,
 * so the caller keeps the last good picture. */
static HXError hxCheckCamera(HXContext *context)
{
    for (int i = 0; i < context->layerCount; ++i) {
        RAY_CAST_DATA_CPU frame;
        const HXError error = hxSetupFrame(context, i, context->imageScale, 0.5, &frame);
        if (error != HXNoError)
            return error;
    }
    if (context->lightType == HXLightDirectional) {
        double inverse[16];
        memcpy(inverse, context->viewMatrix, sizeof inverse);
        return hxMatrixInvert(inverse);
    }
    return HXNoError;
}

/* Output preparation, one layer and the finish on the device of a layer's
 * volume. */
static int hxRenderable(const HXLayer *layer)
{
    return hxOnOpenCL(layer) || hxOnCuda(layer) || (layer->volume->device == 0 && layer->volume->cpuBricks);
}

static HXError hxPrepareOutputOn(HXContext *context, int layer, int incremental)
{
    if (hxOnOpenCL(&context->layers[layer]))
        return hxOpenCLPrepareFrame(context, layer, incremental);
    if (hxOnCuda(&context->layers[layer]))
        return hxCudaPrepareFrame(context, layer, incremental);
    return hxPrepareOutput(context, incremental);
}

static HXError hxRenderLayerOn(HXContext *context, int layer)
{
    if (hxOnOpenCL(&context->layers[layer]))
        return hxOpenCLRenderFrame(context, layer);
    if (hxOnCuda(&context->layers[layer]))
        return hxCudaRenderFrame(context, layer);
    return hxRenderCpu(context, layer);
}

static HXError hxFinishOutputOn(HXContext *context, int layer, int incremental, HXError result)
{
    if (hxOnOpenCL(&context->layers[layer]) || hxOnCuda(&context->layers[layer])) {
        const HXError error = hxOnCuda(&context->layers[layer]) ? hxCudaFinishFrame(context, result == HXNoError)
                                                                 : hxOpenCLFinishFrame(context, result == HXNoError);
        return result != HXNoError ? result : error;
    }
    hxFinishOutput(context, incremental, result);
    return result;
}

/* Layers on different devices: the output is prepared and finished in host
 * memory, and each layer is drawn on its own device over what the layers
 * before it left. */
static HXError hxRenderMixedLayers(HXContext *context, int incremental)
{
    HXError error = hxPrepareOutput(context, incremental);
    if (error != HXNoError)
        return error;
    for (int i = 0; i < context->layerCount && error == HXNoError; ++i) {
        context->traceMethod = hxChooseTraceMethod(context, &context->layers[i]);
        if (hxOnCuda(&context->layers[i])) {
            error = hxCudaPrepareFrameOver(context, i);
            if (error != HXNoError)
                break;
            error = hxCudaRenderFrame(context, i);
            const HXError finish = hxCudaFinishFrame(context, error == HXNoError);
            error = error != HXNoError ? error : finish;
            continue;
        }
        if (!hxOnOpenCL(&context->layers[i])) {
            error = hxRenderCpu(context, i);
            continue;
        }
        error = hxOpenCLPrepareFrameOver(context, i);
        if (error != HXNoError)
            break;
        error = hxOpenCLRenderFrame(context, i);
        const HXError finish = hxOpenCLFinishFrame(context, error == HXNoError);
        error = error != HXNoError ? error : finish;
    }
    hxFinishOutput(context, incremental, error);
    return error;
}

static HXError hxRenderLayers(HXContext *context, int incremental)
{
    if (!context)
        return HXErrorBadValue;
    if (!context->outputImage || context->layerCount < 1)
        return HXErrorInvalidContextState;
    HXError error = hxUpdateLayerTables(context);
    if (error != HXNoError)
        return error;
    const int device = hxFrameDevice(context);
    for (int i = 0; i < context->layerCount; ++i) {
        if (!hxRenderable(&context->layers[i]))
            return HXErrorNotImplemented;
    }
    error = hxCheckCamera(context);
    if (error != HXNoError)
        return error;
    if (device < 0)
        return hxRenderMixedLayers(context, incremental);
    if (hxFusedFrame(context, device)) {
        context->traceMethod = hxFusedTraceMethod(context);
        error = hxPrepareOutputOn(context, 0, incremental);
        if (error != HXNoError)
            return error;
        const HXError result = hxOnCuda(&context->layers[0]) ? hxCudaRenderFrame(context, -1)
                                                              : hxOpenCLRenderFrame(context, -1);
        return hxFinishOutputOn(context, 0, incremental, result);
    }
    error = hxPrepareOutputOn(context, 0, incremental);
    if (error != HXNoError)
        return error;
    for (int i = 0; i < context->layerCount && error == HXNoError; ++i) {
        context->traceMethod = hxChooseTraceMethod(context, &context->layers[i]);
        error = hxRenderLayerOn(context, i);
    }
    return hxFinishOutputOn(context, 0, incremental, error);
}

HXError hxRender(HXContext *context)
{
    return hxRenderLayers(context, 0);
}

HXError hxRenderIncremental(HXContext *context)
{
    return hxRenderLayers(context, 1);
}

HXError hxTraceRays(HXContext *context, int layer, int steps, const float *origins, const float *directions,
                    hx_uint32 *colours, int count)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || count < 0 || (count > 0 && (!origins || !directions || !colours)))
        return HXErrorBadValue;
    if (!target->volume)
        return HXErrorInvalidContextState;
    HXError error = hxUpdateLayer(context, layer, 0);
    if (error != HXNoError)
        return error;
    if (target->volume->openclStorage)
        return hxOpenCLTraceRays(context, layer, steps, origins, directions, colours, count);
    if (target->volume->cudaStorage)
        return hxCudaTraceRays(context, layer, steps, origins, directions, colours, count,
                               target->layerFlags & (HX_LAYER_AMBIENT | HX_LAYER_DIFFUSE));
    if (target->volume->device != 0 || !target->volume->cpuBricks)
        return HXErrorNotImplemented;
    hxInitReciprocalTable();
    return hxTraceRaysCpu(context, layer, steps, origins, directions, colours, count,
                          target->layerFlags & (HX_LAYER_AMBIENT | HX_LAYER_DIFFUSE));
}
