/*
 * Manages render contexts and their layers, and builds the tables of running sums that the
 * renderers read. Setters store a layer's opacities and colours by table index and mark the
 * derived tables stale; the hxCompute functions then sum them afresh and raise tablesRevision. The
 * resampled tables start from the step ratio that the main tables were built with, so the main
 * tables have to be built first. Storage for empty-space classification comes with the volume, and
 * an opacity change makes its contents invalid. Volumes and the thread pool are only borrowed,
 * whereas tables, layers and clip-plane arrays belong to the context and are freed with it.
 */
#include "hxcontext.h"
#include "hxcuda.h"
#include "hxflags.h"
#include "hxopencl.h"
#include "hxraycast.h"
#include "hxstepopacity.h"
#include "hxthreads.h"
#include "hxvolume.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The pointer leads into the layers array, so hxSetLayerCount leaves it dangling. */
HXLayer *hxContextLayer(HXContext *context, int layer)
{
    if (!context || layer < 0 || layer >= context->layerCount)
        return NULL;
    return &context->layers[layer];
}

/* groupClasses is cleared but not freed because it points into the leafClasses allocation.
   Clearing the pointers makes a second call harmless. */
void hxReleaseClassification(HXLayer *layer)
{
    free(layer->classifiedOctree);
    free(layer->leafClasses);
    free(layer->leafDistanceBuffer);
    layer->classifiedOctree = NULL;
    layer->leafClasses = NULL;
    layer->groupClasses = NULL;
    layer->leafDistanceBuffer = NULL;
    layer->classificationValid = 0;
}

/* Only storage is made here: classificationValid stays 0 until the values are filled in. Old
   storage goes first, so a layer whose volume has no octree, or a shallow one, ends with null
   pointers and still reports success. */
HXError hxCreateLayerClassification(HXContext *context, int layer)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target)
        return HXErrorBadValue;
    hxReleaseClassification(target);
    if (!target->volume || !target->volume->octree || target->volume->octree->depth < 3)
        return HXNoError; /* too small to skip anything */
    target->classifiedOctree = hxCreateClassifiedOctree(target->volume->octree);
    if (!target->classifiedOctree)
        return HXErrorOutOfMemory;
    if (!hxCreateLeafClasses(target, target->volume->octree)) {
        hxReleaseClassification(target);
        return HXErrorOutOfMemory;
    }
    return HXNoError;
}

/* Works on a partly initialised layer too, since unset pointers are null. The volume is not freed;
   only the reference to it is wiped by the memset. */
static void hxFreeLayer(HXLayer *layer)
{
    hxReleaseClassification(layer);
    free(layer->integralColors);
    free(layer->resampledIntegralColors);
    free(layer->integralOpacity);
    free(layer->resampledIntegralOpacity);
    free(layer->opacity);
    free(layer->colors);
    free(layer->clipPlanes);
    memset(layer, 0, sizeof *layer);
}

static void hxFreeLayers(HXContext *context)
{
    for (int i = 0; i < context->layerCount; ++i)
        hxFreeLayer(&context->layers[i]);
    free(context->layers);
    context->layers = NULL;
    context->layerCount = 0;
    /* The prepared planes lived in the layers just freed, so they have to be derived again for
       whatever layers come next. */
    context->preparedPlaneCount = 0;
    context->planesChanged = 1;
}

static HXError hxInitLayer(HXLayer *layer)
{
    memset(layer, 0, sizeof *layer);
    hxMatrixIdentity(layer->layerMatrix);
    layer->stepRatio = 1.0;
    layer->frameStepRatio = 1.0;
    const size_t records = (size_t)HX_TABLE_ENTRIES * HX_COLOR_KINDS;
    layer->integralColors = calloc(records, sizeof(HXColorRecord));
    layer->resampledIntegralColors = calloc(records, sizeof(HXColorRecord));
    layer->colors = calloc(records, sizeof(HXColorRecord));
    layer->integralOpacity = calloc(HX_TABLE_ENTRIES, sizeof(float));
    layer->resampledIntegralOpacity = calloc(HX_TABLE_ENTRIES, sizeof(float));
    layer->opacity = calloc(HX_TABLE_ENTRIES, sizeof(float));
    /* All six allocations are checked together; hxFreeLayer releases those that succeeded and
       leaves the layer zeroed. */
    if (!layer->integralColors || !layer->resampledIntegralColors || !layer->colors || !layer->integralOpacity
        || !layer->resampledIntegralOpacity || !layer->opacity) {
        hxFreeLayer(layer);
        return HXErrorOutOfMemory;
    }
    return HXNoError;
}

/* Replaces every layer, even when the count stays the same, so volumes, opacities and colours have
   to be set again. The old layers go before the new ones are allocated, and a failure therefore
   leaves the context with no layers. */
HXError hxSetLayerCount(HXContext *context, int count)
{
    if (!context || count < 0)
        return HXErrorBadValue;
    hxFreeLayers(context);
    hxOpenCLFreeContextData(context);
    hxCudaFreeContextData(context);
    if (count == 0)
        return HXNoError;
    HXLayer *layers = calloc((size_t)count, sizeof *layers);
    if (!layers)
        return HXErrorOutOfMemory;
    for (int i = 0; i < count; ++i) {
        if (hxInitLayer(&layers[i]) != HXNoError) {
            /* hxInitLayer has already cleaned up layer i, so only the ones before it remain: a
               failure at i = 2 frees layers 0 and 1. */
            for (int j = 0; j < i; ++j)
                hxFreeLayer(&layers[j]);
            free(layers);
            return HXErrorOutOfMemory;
        }
    }
    context->layers = layers;
    context->layerCount = count;
    return HXNoError;
}

/* A failure leaves the arrays allocated so far in the context, where hxDestroyContext frees them. */
static HXError hxInitClipPlanes(HXContext *context)
{
    context->clipPlaneCapacity = HX_MAX_CLIP_PLANES;
    context->clipPlanes = calloc(HX_MAX_CLIP_PLANES * 4, sizeof(float));
    context->clipSlots = calloc(HX_MAX_CLIP_PLANES, sizeof(uint32_t));
    context->clipPlaneIds = calloc(HX_MAX_CLIP_PLANES, sizeof(int32_t));
    if (!context->clipPlanes || !context->clipSlots || !context->clipPlaneIds)
        return HXErrorOutOfMemory;
    /* Chains all ids into a free list through the slot table: id 0 points to 1, id 1 to 2, and id
       999 to 1000, which equals the capacity and is no valid id, so it ends the list. */
    for (int id = 0; id < HX_MAX_CLIP_PLANES; ++id)
        context->clipSlots[id] = HX_FREE_SLOT | (uint32_t)(id + 1);
    context->freeSlotHead = 0;
    return HXNoError;
}

HXContext *hxCreateContext(void)
{
    hxInitDeviceLock();
    HXContext *context = calloc(1, sizeof *context);
    if (!context)
        return NULL;
    hxMatrixIdentity(context->viewMatrix);
    hxMatrixIdentity(context->projectionMatrix);
    /* An infinite range on both sides cuts nothing off until a caller narrows it. */
    context->depthNear = -INFINITY;
    context->depthFar = INFINITY;
    context->light[3] = 1.0f;
    context->minOpacity = 0.001;
    context->maxOpacity = 0.999;
    context->projectionKind = HXParallelProjection;
    context->traceMethod = HXTraceDefault;
    context->imageScale = 1.0;
    /* hxDestroyContext copes with a half-built context, because calloc left every pointer not yet
       set at null. */
    if (hxInitClipPlanes(context) != HXNoError || hxSetLayerCount(context, 1) != HXNoError) {
        hxDestroyContext(context);
        return NULL;
    }
    return context;
}

void hxDestroyContext(HXContext *context)
{
    if (!context)
        return;
    free(context->imageResampleData);
    free(context->previousFrame);
    free(context->changesMask);
    free(context->scaledChangesMask);
    free(context->cachedBackgroundColor);
    free(context->cachedBackgroundDepth);
    free(context->curveData);
    hxFreeLayers(context);
    hxOpenCLFreeContextData(context);
    hxCudaFreeContextData(context);
    free(context->clipPlanes);
    free(context->clipSlots);
    free(context->clipPlaneIds);
    free(context);
}

HXError hxSetContextThreads(HXContext *context, HXThreads *threads)
{
    if (!context)
        return HXErrorBadValue;
    context->threads = threads;
    return HXNoError;
}

HXError hxSetLayerVolume(HXContext *context, int layer, HXVolume *volume)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target)
        return HXErrorBadValue;
    /* Refused before anything changes, so the layer keeps its former volume and classification. */
    if (volume && volume->device < 0)
        return HXErrorInvalidContextState;
    /* The volume is attached before the CUDA preparation. If that fails, the error is returned
       with the new volume in place and the old classification already gone. */
    target->volume = volume;
    hxReleaseClassification(target);
    if (volume && volume->cudaStorage) {
        HXError error = hxCudaPrepareLayer(context, layer);
        if (error == HXNoError)
            error = hxCudaSetLayerMatrix(context, layer);
        if (error != HXNoError)
            return error;
    } else if (volume) {
        /* GL objects are read on CUDA devices only; a registration kept
         * would be read by the next CUDA frame behind the caller's back. */
        context->colorResource = context->depthResource = 0;
        context->colorResourceKind = context->depthResourceKind = 0;
        if (context->cudaData) {
            hxCudaSetBackgroundImageResource(context, 0, HXUndefined);
            hxCudaSetBackgroundDepthResource(context, 0, HXUndefined);
        }
    }
    if (volume) {
        if (volume->octree && !(context->flags & HX_FLAG_DISABLE_OCTREE))
            return hxCreateLayerClassification(context, layer);
    }
    return HXNoError;
}

int hxGetLayerDevice(HXContext *context, int layer)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !target->volume)
        return -1;
    /* Cannot be mistaken for the -1 above, since hxSetLayerVolume refuses volumes with a negative
       device. */
    return target->volume->device;
}

HXVolume *hxGetLayerVolume(HXContext *context, int layer)
{
    HXLayer *target = hxContextLayer(context, layer);
    return target ? target->volume : NULL;
}

/* The layer and the table index of a density, after the common checks. */
static HXError hxDensityIndex(HXContext *context, int layer, int density, HXLayer **target, int *index)
{
    *target = hxContextLayer(context, layer);
    if (!*target)
        return HXErrorBadValue;
    const HXVolume *volume = (*target)->volume;
    if (!volume)
        return HXErrorInvalidContextState;
    /* Both ends of the range are allowed. The index counts from densityMin and is then shifted by
       densityOffset: with a minimum of -1024 and an offset of 0, density -1000 gives 24. The
       subtraction is done in 64 bits so that a wide range cannot overflow an int. */
    if (density < volume->densityMin || density > volume->densityMax)
        return HXErrorBadValue;
    *index = (int)((int64_t)density - volume->densityMin + volume->densityOffset);
    return HXNoError;
}

/* Covers both sets of tables: tablesValid stands for the main ones, and resampledLevel 0 says that
   no quality level has current resampled ones. */
static void hxMarkTablesStale(HXLayer *layer)
{
    layer->tablesValid = 0;
    layer->resampledLevel = 0;
}

HXError hxSetLayerOpacity(HXContext *context, int layer, int density, float opacity)
{
    HXLayer *target;
    int index;
    HXError error = hxDensityIndex(context, layer, density, &target, &index);
    if (error != HXNoError)
        return error;
    /* Opacities beyond 0..1 give NaN corrected opacities; a NaN reaches the
     * float-to-byte conversion of every pixel. */
    if (!(opacity >= 0.0f && opacity <= 1.0f))
        return HXErrorBadValue;
    /* Setting the same value again keeps the tables and the classification valid, which spares a
       full rebuild. */
    if (target->opacity[index] == opacity)
        return HXNoError;
    target->opacity[index] = opacity;
    hxMarkTablesStale(target);
    /* The classification is derived from the opacities, so it goes stale along with the tables.
       Colour changes leave it alone. */
    target->classificationValid = 0;
    return HXNoError;
}

HXError hxSetLayerColor(HXContext *context, int layer, HXEnum kind, int density, float red, float green,
                        float blue)
{
    HXLayer *target;
    int index;
    HXError error = hxDensityIndex(context, layer, density, &target, &index);
    if (error != HXNoError)
        return error;
    /* Colours need only be finite; unlike opacities they are not held to 0..1. */
    if (kind < HXAmbientColor || kind > HXSpecularColor || !isfinite(red) || !isfinite(green)
        || !isfinite(blue))
        return HXErrorBadValue;
    /* The kinds of one index lie side by side, so the kind one above HXAmbientColor at index 100
       is record 100 * 3 + 1 = 301. */
    HXColorRecord *record = &target->colors[(size_t)index * HX_COLOR_KINDS + (kind - HXAmbientColor)];
    if (record->c[0] == blue && record->c[1] == green && record->c[2] == red)
        return HXNoError;
    record->reserved = 0.0f;
    record->c[0] = blue;
    record->c[1] = green;
    record->c[2] = red;
    hxMarkTablesStale(target);
    return HXNoError;
}

HXError hxSetLayerGradientThreshold(HXContext *context, int layer, float threshold)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !isfinite(threshold))
        return HXErrorBadValue;
    if (target->gradientThreshold == threshold)
        return HXNoError;
    /* The sums themselves do not use the threshold, but rebuilding them raises tablesRevision, by
       which device copies notice a change. */
    target->gradientThreshold = threshold;
    hxMarkTablesStale(target);
    return HXNoError;
}

/* Entry 0 (the stored value of cut voxels) is always transparent and black. */
static void hxClearEntryZero(HXLayer *layer, HXColorRecord *integral, float *opacitySums)
{
    /* This overwrites the layer's own opacity and colours, so anything a setter stored at index 0
       is lost at the next build. */
    layer->opacity[0] = 0.0f;
    memset(layer->colors, 0, HX_COLOR_KINDS * sizeof(HXColorRecord));
    memset(integral, 0, HX_COLOR_KINDS * sizeof(HXColorRecord));
    opacitySums[0] = 0.0f;
}

/* Running sums of opacity and opacity-weighted colour over the stored values,
 * accumulated in double so that long ranges keep their precision. */
static void hxIntegrate(HXLayer *layer, const float *alpha, HXColorRecord *integral, float *opacitySums)
{
    double opacity = 0.0;
    double colour[HX_COLOR_KINDS][3] = { { 0 } };
    /* Entry v + 1 holds the sum over values 0..v, so values a..b sum to entry b + 1 minus entry a.
       Opacities 0, 0.2, 0.3 give entries 0, 0, 0.2, 0.5, and values 1..2 sum to 0.5 - 0 = 0.5.
       Dividing a colour difference by the opacity difference gives the opacity-weighted mean
       colour. */
    for (int v = 0; v < 65536; ++v) {
        const double a = alpha[v];
        opacity += a;
        opacitySums[v + 1] = (float)opacity;
        for (int k = 0; k < HX_COLOR_KINDS; ++k) {
            const HXColorRecord *c = &layer->colors[(size_t)v * HX_COLOR_KINDS + k];
            HXColorRecord *out = &integral[(size_t)(v + 1) * HX_COLOR_KINDS + k];
            out->reserved = (float)opacity;
            for (int channel = 0; channel < 3; ++channel) {
                colour[k][channel] += c->c[channel] * a;
                out->c[channel] = (float)colour[k][channel];
            }
        }
    }
}

/* Builds the main tables from alpha, which is either the layer's opacities or a corrected copy,
   then derives layerFlags from the result. The caller sets stepRatio to match alpha. */
static void hxIntegrateLayer(HXContext *context, HXLayer *target, const float *alpha)
{
    hxInitReciprocalTable(); /* every tracer of these tables divides by it */
    ++target->tablesRevision;
    hxClearEntryZero(target, target->integralColors, target->integralOpacity);
    hxIntegrate(target, alpha, target->integralColors, target->integralOpacity);

    /* The last sum covers all 65536 values. Being weighted by opacity, it ignores colours given
       only to fully transparent values. */
    const HXColorRecord *total = &target->integralColors[(size_t)65536 * HX_COLOR_KINDS];
    target->layerFlags = 0;
    static const int kindFlags[HX_COLOR_KINDS] = { HX_LAYER_AMBIENT, HX_LAYER_DIFFUSE, HX_LAYER_SPECULAR };
    for (int k = 0; k < HX_COLOR_KINDS; ++k) {
        if (total[k].c[0] > 0.001f || total[k].c[1] > 0.001f || total[k].c[2] > 0.001f)
            target->layerFlags |= kindFlags[k];
    }
    /* With a light and a diffuse or specular part, the one-colour search is skipped and its flag
       stays clear. The light type is read at build time, so the flags reflect the light set at
       that moment. */
    if (context->lightType != HXUndefined && (target->layerFlags & (HX_LAYER_DIFFUSE | HX_LAYER_SPECULAR))) {
        target->tablesValid = 1;
        return;
    }

    /* Assumed true until a visible value disagrees. If no value is visible the flag stays set and
       oneColor keeps its earlier contents. */
    target->layerFlags |= HX_LAYER_ONE_COLOR;
    int found = 0;
    for (int v = 0; v < 65536; ++v) {
        if (target->opacity[v] == 0.0f)
            continue;
        const float *ambient = target->colors[(size_t)v * HX_COLOR_KINDS].c;
        if (!found) {
            memcpy(target->oneColor, ambient, sizeof target->oneColor);
            found = 1;
            continue;
        }
        /* Each colour is compared with the first visible one, not with its neighbour, so a slow
           drift is caught as well: after 0.5, a channel of 0.5005 passes and 0.502 clears the
           flag. */
        if (fabs((double)ambient[0] - target->oneColor[0]) > 0.001
            || fabs((double)ambient[1] - target->oneColor[1]) > 0.001
            || fabs((double)ambient[2] - target->oneColor[2]) > 0.001) {
            target->layerFlags &= ~HX_LAYER_ONE_COLOR;
            break;
        }
    }
    target->tablesValid = 1;
}

void hxComputeIntegralTables(HXContext *context, int layer)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target)
        return;
    target->stepRatio = 1.0;
    /* The resampled tables depend on stepRatio and the opacities, so they no longer count as
       current. */
    target->resampledLevel = 0;
    hxIntegrateLayer(context, target, target->opacity);
}

HXError hxComputeStepTables(HXContext *context, int layer, double ratio)
{
    HXLayer *target = hxContextLayer(context, layer);
    /* Written as a negated comparison so that NaN is refused as well. */
    if (!target || !(ratio > 0.0) || !isfinite(ratio))
        return HXErrorBadValue;
    if (ratio == 1.0) {
        hxComputeIntegralTables(context, layer);
        return HXNoError;
    }
    float *corrected = malloc(65536 * sizeof(float));
    /* Returning before stepRatio is touched keeps it in agreement with the tables still in place. */
    if (!corrected)
        return HXErrorOutOfMemory;
    hxCorrectOpacities(target->opacity, ratio, corrected);
    target->stepRatio = ratio;
    target->resampledLevel = 0;
    hxIntegrateLayer(context, target, corrected);
    free(corrected);
    return HXNoError;
}

HXError hxComputeResampledTables(HXContext *context, int layer)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target)
        return HXErrorBadValue;
    if (context->qualityLevel < 1)
        return HXNoError;
    /* Each quality level halves the step: a step ratio of 1 at level 3 gives 1 / 8 = 0.125. */
    const double f = target->stepRatio / (double)(1 << context->qualityLevel);
    /* Done before the correction below reads the opacities, so stored value 0 enters it as
       transparent. */
    hxClearEntryZero(target, target->resampledIntegralColors, target->resampledIntegralOpacity);
    float *corrected = malloc(65536 * sizeof(float));
    if (!corrected)
        return HXErrorOutOfMemory;
    hxCorrectOpacities(target->opacity, f, corrected);
    hxIntegrate(target, corrected, target->resampledIntegralColors, target->resampledIntegralOpacity);
    free(corrected);
    /* Set only once the tables are complete; after a failed allocation the earlier level still
       stands. */
    target->resampledLevel = context->qualityLevel;
    ++target->tablesRevision;
    return HXNoError;
}

/* The matrix is row-major, so a column's entries lie four apart. The length is how far one unit
   along that axis reaches after the mapping. */
static double hxColumnLength(const double *m, int column)
{
    return sqrt(m[column] * m[column] + m[4 + column] * m[4 + column] + m[8 + column] * m[8 + column]);
}

HXError hxLayerFromLayer0Matrix(HXContext *context, int layer, double *m)
{
    double toLayer[16], fromLayer0[16];
    if (hxGetLayerModelViewMatrix(context, layer, toLayer) != HXNoError
        || hxGetLayerModelViewMatrix(context, 0, fromLayer0) != HXNoError)
        return HXErrorInvalidContextState;
    /* toLayer maps voxels to eye space until this inversion turns it round. The product then takes
       layer 0's voxels to eye space and on into this layer's voxels; m is written only on success. */
    if (hxMatrixInvert(toLayer) != HXNoError)
        return HXErrorBadMatrix;
    hxMatrixMultiply(m, toLayer, fromLayer0);
    return HXNoError;
}

/* Falls back to 1 when a matrix is unavailable or b's column has no length, so callers never
   divide by zero here. Column lengths of 0.5 for a and 0.25 for b give 2. */
double hxLayerUnitRatio(HXContext *context, int a, int b)
{
    if (a == b)
        return 1.0;
    double ma[16];
    double mb[16];
    if (hxGetLayerVolumeMatrix(context, a, ma) != HXNoError || hxGetLayerVolumeMatrix(context, b, mb) != HXNoError)
        return 1.0;
    const double lb = hxColumnLength(mb, 0);
    return lb > 0.0 ? hxColumnLength(ma, 0) / lb : 1.0;
}
