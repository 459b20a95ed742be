/* Camera, projection, light, depth range, quality, image scale, images,
 * curve data, flags and clip planes of a context. */
#include "hxcontext.h"
#include "hxcuda.h"
#include "hxflags.h"
#include "hxvolume.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

static int hxFiniteMatrix(const double *m)
{
    for (int i = 0; i < 16; ++i) {
        if (!isfinite(m[i]))
            return 0;
    }
    return 1;
}

HXError hxSetViewMatrix(HXContext *context, const double *m)
{
    if (!context || !m || !hxFiniteMatrix(m))
        return HXErrorBadValue;
    memcpy(context->viewMatrix, m, sizeof context->viewMatrix);
    return HXNoError;
}

HXError hxGetViewMatrix(HXContext *context, double *m)
{
    if (!context || !m)
        return HXErrorBadValue;
    memcpy(m, context->viewMatrix, sizeof context->viewMatrix);
    return HXNoError;
}

HXError hxGetProjectionMatrix(HXContext *context, double *m)
{
    if (!context || !m)
        return HXErrorBadValue;
    memcpy(m, context->projectionMatrix, sizeof context->projectionMatrix);
    return HXNoError;
}

/* view = left * view */
static void hxPremultiplyView(HXContext *context, const double *left)
{
    double result[16];
    hxMatrixMultiply(result, left, context->viewMatrix);
    memcpy(context->viewMatrix, result, sizeof result);
}

HXError hxTranslateView(HXContext *context, double dx, double dy, double dz)
{
    if (!context || !isfinite(dx) || !isfinite(dy) || !isfinite(dz))
        return HXErrorBadValue;
    double t[16];
    hxMatrixTranslation(t, dx, dy, dz);
    hxPremultiplyView(context, t);
    return HXNoError;
}

HXError hxRotateView(HXContext *context, double cx, double cy, double cz, HXEnum axis, double degrees)
{
    if (!context || !isfinite(cx) || !isfinite(cy) || !isfinite(cz) || !isfinite(degrees))
        return HXErrorBadValue;
    double r[16];
    if (hxMatrixRotation(r, axis, degrees * 0.017453292222222222) != HXNoError)
        return HXErrorBadValue;
    double toCentre[16];
    double back[16];
    double step[16];
    double around[16];
    hxMatrixTranslation(toCentre, -cx, -cy, -cz);
    hxMatrixTranslation(back, cx, cy, cz);
    hxMatrixMultiply(step, r, toCentre);
    hxMatrixMultiply(around, back, step);
    hxPremultiplyView(context, around);
    return HXNoError;
}

HXError hxSetProjection(HXContext *context, HXEnum kind, double left, double right, double bottom, double top,
                        double nearPlane, double farPlane)
{
    if (!context)
        return HXErrorBadValue;
    const double w = right - left;
    const double h = top - bottom;
    const double n = nearPlane;
    const double f = farPlane;
    double m[16] = { 0 };
    if (kind == HXParallelProjection) {
        m[0] = 2.0 / w;
        m[5] = 2.0 / h;
        m[10] = 2.0 / (f - n);
        m[15] = 1.0;
        m[3] = (left + right) / (left - right);
        m[7] = (bottom + top) / (bottom - top);
        m[11] = (n + f) / (n - f);
    } else if (kind == HXPerspectiveProjection) {
        if (!(n < f))
            return HXErrorBadValue;
        m[0] = 2.0 * n / w;
        m[5] = 2.0 * n / h;
        m[2] = -(left + right) / w;
        m[6] = -(bottom + top) / h;
        m[10] = (n + f) / (f - n);
        m[14] = 1.0;
        m[11] = 2.0 * f * n / (n - f);
    } else {
        return HXErrorBadValue;
    }
    /* An empty frustum side divides by zero; nothing non-finite is kept. */
    if (!hxFiniteMatrix(m))
        return HXErrorBadValue;
    memcpy(context->projectionMatrix, m, sizeof m);
    context->projectionKind = kind;
    return HXNoError;
}

HXError hxSetProjectionByZoom(HXContext *context, HXEnum kind, double zoom, double distance, double centreX,
                              double centreY)
{
    if (!context)
        return HXErrorBadValue;
    if (!context->outputImage || context->outputWidth < 1 || context->outputHeight < 1)
        return HXErrorInvalidContextState;
    if (!(zoom > 0.0) || !isfinite(zoom) || !isfinite(distance) || !isfinite(centreX) || !isfinite(centreY)
        || (kind == HXPerspectiveProjection && !(distance > 0.0)))
        return HXErrorBadValue;
    const double aspect = (double)context->outputWidth / context->outputHeight;
    const double e = 0.5 / zoom;
    const double halfX = aspect >= 1.0 ? e * aspect : e;
    const double halfY = aspect >= 1.0 ? e : e / aspect;
    return hxSetProjection(context, kind, centreX - halfX, centreX + halfX, centreY - halfY, centreY + halfY, distance,
                           distance + 1.0);
}

HXError hxRotateViewAroundModel(HXContext *context, HXEnum axis, double degrees)
{
    if (!context)
        return HXErrorBadValue;
    const double *v = context->viewMatrix;
    return hxRotateView(context, v[3], v[7], v[11], axis, degrees);
}

HXError hxSetLayerMatrix(HXContext *context, int layer, const double *m)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !m || !hxFiniteMatrix(m))
        return HXErrorBadValue;
    memcpy(target->layerMatrix, m, sizeof target->layerMatrix);
    context->planesChanged = 1;
    return HXNoError;
}

HXError hxGetLayerMatrix(HXContext *context, int layer, double *m)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !m)
        return HXErrorBadValue;
    memcpy(m, target->layerMatrix, sizeof target->layerMatrix);
    return HXNoError;
}

HXError hxGetLayerVolumeMatrix(HXContext *context, int layer, double *m)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !m)
        return HXErrorBadValue;
    if (!target->volume)
        return HXErrorInvalidContextState;
    double voxel[16];
    hxGetVolumeVoxelMatrix(target->volume, voxel);
    hxMatrixMultiply(m, target->layerMatrix, voxel);
    return HXNoError;
}

HXError hxGetLayerModelViewMatrix(HXContext *context, int layer, double *m)
{
    double volumeMatrix[16];
    const HXError error = hxGetLayerVolumeMatrix(context, layer, volumeMatrix);
    if (error != HXNoError)
        return error;
    hxMatrixMultiply(m, context->viewMatrix, volumeMatrix);
    return HXNoError;
}

HXError hxGetLayerModelViewProjectionMatrix(HXContext *context, int layer, double *m)
{
    double modelView[16];
    const HXError error = hxGetLayerModelViewMatrix(context, layer, modelView);
    if (error != HXNoError)
        return error;
    hxMatrixMultiply(m, context->projectionMatrix, modelView);
    return HXNoError;
}

HXError hxSetLight(HXContext *context, HXEnum type, float x, float y, float z, double parameter)
{
    if (!context || !isfinite(x) || !isfinite(y) || !isfinite(z) || !isfinite(parameter))
        return HXErrorBadValue;
    float light[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    if (type == HXLightDirectional) {
        const double length = sqrt((double)x * x + (double)y * y + (double)z * z);
        if (length > 0.0) {
            light[0] = (float)(x / length);
            light[1] = (float)(y / length);
            light[2] = (float)(z / length);
        }
        light[3] = 0.0f;
    } else if (type == HXLightDotSource) {
        light[0] = x;
        light[1] = y;
        light[2] = z;
    } else if (type != HXUndefined) {
        return HXErrorBadValue;
    }
    memcpy(context->light, light, sizeof light);
    context->lightType = type;
    context->lightParameter = parameter;
    return HXNoError;
}

HXError hxSetDepthRange(HXContext *context, float nearDepth, float farDepth)
{
    if (!context || !(nearDepth <= farDepth))
        return HXErrorBadValue;
    context->depthNear = nearDepth;
    context->depthFar = farDepth;
    return HXNoError;
}

HXError hxSetQualityLevel(HXContext *context, int level)
{
    if (!context || level < 0 || level > HX_MAX_QUALITY_LEVEL)
        return HXErrorBadValue;
    if (level == context->qualityLevel)
        return HXNoError;
    if (level > 0) {
        for (int i = 0; i < context->layerCount; ++i) {
            if (context->layers[i].resampledLevel != level)
                context->layers[i].resampledLevel = 0;
        }
    }
    context->qualityLevel = level;
    return HXNoError;
}

/* Image tables for the output size at a scale; BadValue when the render
 * image would not fit the tables' 16-bit fields. */
static HXError hxBuildScaleTables(HXContext *context, double scale, ImageResampleData **data)
{
    *data = NULL;
    if (!(ceil(context->outputWidth * scale) <= HX_MAX_RESAMPLED_COUNT)
        || !(ceil(context->outputHeight * scale) <= HX_MAX_RESAMPLED_COUNT))
        return HXErrorBadValue;
    *data = hxBuildImageResampleData(context->outputWidth, context->outputHeight, context->outputBytesPerLine,
                                     scale);
    return *data ? HXNoError : HXErrorOutOfMemory;
}

HXError hxSetImageScale(HXContext *context, double scale)
{
    if (!context || !(scale > 0.0) || !isfinite(scale))
        return HXErrorBadValue;
    if (scale == context->imageScale)
        return HXNoError;
    ImageResampleData *data = NULL;
    if (scale != 1.0 && context->outputImage) {
        const HXError error = hxBuildScaleTables(context, scale, &data);
        if (error != HXNoError)
            return error;
    }
    free(context->imageResampleData);
    context->imageResampleData = data;
    context->imageScale = scale;
    context->scaled = scale != 1.0;
    return HXNoError;
}

HXError hxGetContextValue(HXContext *context, HXEnum value, int *out)
{
    if (!context || !out)
        return HXErrorBadValue;
    if (value != HXValueImageWidth && value != HXValueImageHeight)
        return HXErrorBadValue;
    if (!context->outputImage)
        return HXErrorInvalidContextState;
    *out = value == HXValueImageWidth ? context->outputWidth : context->outputHeight;
    return HXNoError;
}

HXError hxSetOutputImage(HXContext *context, void *pixels, unsigned short width, unsigned short height,
                         int bytesPerLine)
{
    /* A shorter scan line would put the last row past the caller's buffer. */
    if (!context || !pixels || width == 0 || height == 0 || bytesPerLine < 4 * (int)width)
        return HXErrorBadValue;
    const int32_t oldWidth = context->outputWidth;
    const int32_t oldHeight = context->outputHeight;
    const int32_t oldStride = context->outputBytesPerLine;
    context->outputWidth = width;
    context->outputHeight = height;
    context->outputBytesPerLine = bytesPerLine;
    if (context->scaled) {
        ImageResampleData *data = NULL;
        const HXError error = hxBuildScaleTables(context, context->imageScale, &data);
        if (error != HXNoError) {
            context->outputWidth = oldWidth;
            context->outputHeight = oldHeight;
            context->outputBytesPerLine = oldStride;
            return error;
        }
        free(context->imageResampleData);
        context->imageResampleData = data;
    }
    context->outputImage = pixels;
    return HXNoError;
}

HXError hxSetBackgroundImage(HXContext *context, const void *pixels)
{
    if (!context)
        return HXErrorBadValue;
    context->backgroundImage = pixels;
    return HXNoError;
}

HXError hxSetBackgroundDepth(HXContext *context, const float *depths)
{
    if (!context)
        return HXErrorBadValue;
    context->backgroundDepth = depths;
    return HXNoError;
}

/* GL objects are read by the CUDA backend only, straight from device
 * memory: every layer must be drawn there. */
static int hxAllLayersOnCuda(const HXContext *context)
{
    for (int i = 0; i < context->layerCount; ++i) {
        if (!context->layers[i].volume || !context->layers[i].volume->cudaStorage)
            return 0;
    }
    return context->layerCount > 0;
}

static HXError hxSetGLResource(HXContext *context, unsigned int object, HXEnum kind, int colour)
{
    if (!context)
        return HXErrorBadValue;
    if (!hxAllLayersOnCuda(context))
        return HXErrorNotSupported;
    uint32_t *slot = colour ? &context->colorResource : &context->depthResource;
    uint32_t *slotKind = colour ? &context->colorResourceKind : &context->depthResourceKind;
    *slot = object;
    *slotKind = object ? (uint32_t)kind : 0;
    if (!context->cudaData)
        return HXNoError;
    const HXError error = colour ? hxCudaSetBackgroundImageResource(context, object, kind)
                                 : hxCudaSetBackgroundDepthResource(context, object, kind);
    if (error != HXNoError)
        *slot = *slotKind = 0;
    return error;
}

HXError hxSetBackgroundImageGLResource(HXContext *context, unsigned int object, HXEnum kind)
{
    return hxSetGLResource(context, object, kind, 1);
}

HXError hxSetBackgroundDepthGLResource(HXContext *context, unsigned int object, HXEnum kind)
{
    return hxSetGLResource(context, object, kind, 0);
}

HXError hxSetCurveData(HXContext *context, int layer, const HXCurvePoint *records, int count)
{
    if (!context || !records || count < 1 || !hxContextLayer(context, layer))
        return HXErrorBadValue;
    HXCurvePoint *copy = context->curveData;
    if (!copy || count != context->curvePointCount) {
        copy = malloc((size_t)count * sizeof *copy);
        if (!copy)
            return HXErrorOutOfMemory;
        free(context->curveData);
    }
    memcpy(copy, records, (size_t)count * sizeof *copy);
    context->curveData = copy;
    context->curvePointCount = count;
    context->curveLayer = layer;
    return HXNoError;
}

static HXError hxSwitchFlag(HXContext *context, int flag, int on, int octreeEffects)
{
    if (!context)
        return HXErrorBadValue;
    const uint32_t bit = HX_FLAG_BIT(flag);
    if (!bit)
        return HXErrorBadValue;
    const int wasOn = (context->flags & bit) != 0;
    if (on) {
        if (bit & HX_FLAG_PROJECTIONS)
            context->flags &= ~HX_FLAG_PROJECTIONS;
        context->flags |= bit;
    } else {
        context->flags &= ~bit;
    }
    if (bit == HX_FLAG_DISABLE_OCTREE && octreeEffects) {
        if (on) {
            for (int i = 0; i < context->layerCount; ++i)
                hxReleaseClassification(&context->layers[i]);
        } else if (wasOn) {
            for (int i = 0; i < context->layerCount; ++i) {
                const HXLayer *layer = &context->layers[i];
                if (layer->volume && layer->volume->octree) {
                    const HXError error = hxCreateLayerClassification(context, i);
                    if (error != HXNoError)
                        return error;
                }
            }
        }
    }
    return HXNoError;
}

HXError hxEnable(HXContext *context, HXEnum flag)
{
    return hxSwitchFlag(context, flag, 1, 1);
}

HXError hxDisable(HXContext *context, HXEnum flag)
{
    return hxSwitchFlag(context, flag, 0, 1);
}

HXError hxSetFlag(HXContext *context, HXEnum flag, int on)
{
    return hxSwitchFlag(context, flag, on != 0, 0);
}

static int hxFinitePlane(float a, float b, float c, float d)
{
    return isfinite(a) && isfinite(b) && isfinite(c) && isfinite(d);
}

int hxAddClipPlane(HXContext *context, float a, float b, float c, float d)
{
    if (!context || context->clipPlaneCount >= context->clipPlaneCapacity || !hxFinitePlane(a, b, c, d))
        return -1;
    const int id = context->freeSlotHead;
    context->freeSlotHead = (int32_t)(context->clipSlots[id] & ~HX_FREE_SLOT);
    const int position = context->clipPlaneCount++;
    context->clipSlots[id] = (uint32_t)position;
    context->clipPlaneIds[position] = id;
    float *plane = context->clipPlanes + 4 * position;
    plane[0] = a;
    plane[1] = b;
    plane[2] = c;
    plane[3] = d;
    context->planesChanged = 1;
    return id;
}

static int hxClipPlaneInUse(const HXContext *context, int id)
{
    return context && id >= 0 && id < context->clipPlaneCapacity && !(context->clipSlots[id] & HX_FREE_SLOT);
}

HXError hxSetClipPlane(HXContext *context, int id, float a, float b, float c, float d)
{
    if (!hxClipPlaneInUse(context, id) || !hxFinitePlane(a, b, c, d))
        return HXErrorBadValue;
    float *plane = context->clipPlanes + 4 * context->clipSlots[id];
    plane[0] = a;
    plane[1] = b;
    plane[2] = c;
    plane[3] = d;
    context->planesChanged = 1;
    return HXNoError;
}

HXError hxRemoveClipPlane(HXContext *context, int id)
{
    if (!hxClipPlaneInUse(context, id))
        return HXErrorBadValue;
    const int position = (int)context->clipSlots[id];
    const int last = --context->clipPlaneCount;
    if (position != last) {
        memcpy(context->clipPlanes + 4 * position, context->clipPlanes + 4 * last, 4 * sizeof(float));
        const int moved = context->clipPlaneIds[last];
        context->clipPlaneIds[position] = moved;
        context->clipSlots[moved] = (uint32_t)position;
    }
    context->clipSlots[id] = HX_FREE_SLOT | (uint32_t)context->freeSlotHead;
    context->freeSlotHead = id;
    context->planesChanged = 1;
    return HXNoError;
}

/* A plane n.p >= d of layer 0's voxel space, in the voxel space of a layer
 * reached by m (layer 0 to layer i), is (A^T n).p >= d - n.b with A, b the
 * linear and translation parts of m's inverse. Transforming the normal by m
 * itself holds only where m keeps angles, not across anisotropic voxels. */
HXError hxPrepareClipPlanes(HXContext *context)
{
    if (!context)
        return HXErrorBadValue;
    const int count = context->clipPlaneCount;
    double inverse0[16];
    int haveLayer0 = hxGetLayerModelViewMatrix(context, 0, inverse0) == HXNoError;
    if (haveLayer0 && count > 0 && hxMatrixInvert(inverse0) != HXNoError) {
        context->preparedPlaneCount = 0;
        return HXErrorBadMatrix;
    }
    for (int i = 0; i < context->layerCount; ++i) {
        HXLayer *layer = &context->layers[i];
        if (count != context->preparedPlaneCount || (count > 0 && !layer->clipPlanes)) {
            free(layer->clipPlanes);
            layer->clipPlanes = NULL;
            if (count > 0) {
                layer->clipPlanes = malloc((size_t)count * 4 * sizeof(float));
                if (!layer->clipPlanes) {
                    context->preparedPlaneCount = 0;
                    return HXErrorOutOfMemory;
                }
            }
        }
        double modelView[16];
        if (count == 0 || !haveLayer0 || hxGetLayerModelViewMatrix(context, i, modelView) != HXNoError)
            continue;
        double toLayer0[16]; /* layer i's voxels to layer 0's */
        hxMatrixMultiply(toLayer0, inverse0, modelView);
        for (int p = 0; p < count; ++p) {
            const float *plane = context->clipPlanes + 4 * p;
            double n[3];
            for (int c = 0; c < 3; ++c)
                n[c] = toLayer0[c] * plane[0] + toLayer0[4 + c] * plane[1] + toLayer0[8 + c] * plane[2];
            const double d = plane[3] - (plane[0] * toLayer0[3] + plane[1] * toLayer0[7] + plane[2] * toLayer0[11]);
            const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const double scale = length > 0.0 ? 1.0 / length : 0.0;
            float *out = layer->clipPlanes + 4 * p;
            out[0] = (float)(n[0] * scale);
            out[1] = (float)(n[1] * scale);
            out[2] = (float)(n[2] * scale);
            out[3] = (float)(d * scale);
        }
    }
    context->preparedPlaneCount = count;
    return HXNoError;
}
