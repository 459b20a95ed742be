/* The frame driver: tables brought up to date, a trace method per layer, the
 * output cleared, each layer traced over the previous ones. */
#include "hxflags.h"
#include "hxraycast.h"

#include <string.h>

/* The trace method of a layer in a frame of several separate layers. */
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
    return context->qualityLevel > 0 ? HXTraceFractional : HXTraceDefault;
}

/* Tables of every layer current for the next frame or ray query. */
HXError hxUpdateLayerTables(HXContext *context)
{
    for (int i = 0; i < context->layerCount; ++i) {
        HXLayer *layer = &context->layers[i];
        if (!layer->volume)
            return HXErrorInvalidContextState;
        if (!layer->tablesValid)
            hxComputeIntegralTables(context, i);
        if (context->qualityLevel > 0 && layer->resampledLevel == 0) {
            const HXError error = hxComputeResampledTables(context, i);
            if (error != HXNoError)
                return error;
        }
    }
    if (context->planesChanged) {
        const HXError error = hxPrepareClipPlanes(context);
        if (error != HXNoError)
            return error;
        context->planesChanged = 0;
    }
    return HXNoError;
}

HXError hxRender(HXContext *context)
{
    if (!context)
        return HXErrorBadValue;
    if (!context->outputImage || context->layerCount < 1)
        return HXErrorInvalidContextState;
    HXError error = hxUpdateLayerTables(context);
    if (error != HXNoError)
        return error;
    for (int i = 0; i < context->layerCount; ++i) {
        if (context->layers[i].volume->device != 0 || !context->layers[i].volume->cpuBricks)
            return HXErrorNotImplemented;
    }
    /* A camera that cannot be used fails the frame before the output is
     * cleared, so the caller keeps the last good picture. */
    for (int i = 0; i < context->layerCount; ++i) {
        RAY_CAST_DATA_CPU frame;
        error = hxSetupFrame(context, i, context->imageScale, 0.5, &frame);
        if (error != HXNoError)
            return error;
    }
    if (context->lightType == HXLightDirectional) {
        double inverse[16];
        memcpy(inverse, context->viewMatrix, sizeof inverse);
        error = hxMatrixInvert(inverse);
        if (error != HXNoError)
            return error;
    }
    memset(context->outputImage, 0, (size_t)context->outputBytesPerLine * (size_t)context->outputHeight);
    for (int i = 0; i < context->layerCount && error == HXNoError; ++i) {
        context->traceMethod = hxChooseTraceMethod(context, &context->layers[i]);
        error = hxRenderCpu(context, i);
    }
    return error;
}
